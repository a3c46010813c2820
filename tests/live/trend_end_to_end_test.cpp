// The built program on a virtual X server under a window manager: the trend window opens beside
// the inspection window, off the picture, and stays above it when the inspection window is
// clicked; where the inspection window opens at 1280 × 1024 it covers none of it, and at twice the
// scale, where no side has room, only its picture.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/framework/x_session.h"

namespace {

// The client windows from the bottom of the stack to the top, as the window manager keeps them.
QList<qulonglong> Stacking(const XSession& x) {
  const QByteArray list = x.Run("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}).value_or(QByteArray());
  QList<qulonglong> windows;
  for (const QByteArray& id : list.mid(list.indexOf('#') + 1).split(','))
    windows.push_back(id.trimmed().toULongLong(nullptr, 16));
  return windows;
}

// Opens the trend window from the system menu of window; its id.
std::optional<QString> OpenTrend(const XSession& x, const QString& window) {
  const QRect inspection = x.FrameGeometry(window);
  if (!x.Xdotool({"windowfocus", "--sync", window})) return std::nullopt;
  // A click gives the picture the keyboard: in an edit box Shift+F10 would open the box's own menu.
  if (!x.Xdotool({"mousemove", QString::number(inspection.left() + inspection.width() * 2 / 3),
                  QString::number(inspection.top() + inspection.height() / 3), "click", "1"}))
    return std::nullopt;
  QThread::msleep(300);
  // Shift+F10 opens the system menu (the window manager takes Alt+Space for its own).
  if (!x.Xdotool({"key", "--clearmodifiers", "shift+F10"})) return std::nullopt;
  QThread::msleep(300);
  if (!x.Xdotool({"key", "t"})) return std::nullopt;
  const std::optional<QString> trend = x.Window("^推移$");
  QThread::msleep(300);
  return trend;
}

TEST(TrendEndToEndTest, WhereTheInspectionWindowOpensItCoversNoneOfItAndAtTwiceTheScaleOnlyThePicture) {
  if (const QString tool = XSession::MissingTool(); !tool.isEmpty())
    GTEST_SKIP() << tool.toStdString() << " is not installed";
  for (const char* scale : {"1", "2"}) {
    SCOPED_TRACE(std::string("scale ") + scale);
    XSession x;
    ASSERT_TRUE(x.Start(TARNWELL_LSAN_SUPPRESSIONS)) << "Xvfb did not start";
    if (!x.StartWindowManager()) GTEST_SKIP() << "openbox is not installed or did not start";
    x.environment.insert("QT_SCALE_FACTOR", scale);
    ASSERT_TRUE(x.StartProgram(TARNWELL_EXECUTABLE, {"--no-camera"}));
    const std::optional<QString> window = x.InspectionWindow();
    ASSERT_TRUE(window) << "the inspection window did not appear";
    QThread::msleep(300);
    const QRect inspection = x.FrameGeometry(*window);
    const std::optional<QString> trend = OpenTrend(x, *window);
    ASSERT_TRUE(trend) << "the trend window did not open";
    const QRect placed = x.FrameGeometry(*trend);
    const QString where = QStringLiteral("trend %1,%2 %3x%4, inspection %5,%6 %7x%8")
                              .arg(placed.x())
                              .arg(placed.y())
                              .arg(placed.width())
                              .arg(placed.height())
                              .arg(inspection.x())
                              .arg(inspection.y())
                              .arg(inspection.width())
                              .arg(inspection.height());
    EXPECT_TRUE(QRect(0, 0, 1280, 1024).contains(placed)) << where.toStdString();
    if (std::string(scale) == "1") {
      EXPECT_FALSE(placed.intersects(inspection)) << where.toStdString();
    } else {
      // The picture starts at 114 of the template's 430 units; left of it are 判定, the criteria
      // and the buttons.
      EXPECT_GE(placed.left(), inspection.left() + inspection.width() * 114 / 430) << where.toStdString();
    }
    ASSERT_TRUE(x.Xdotool({"windowfocus", "--sync", *window}));
    ASSERT_TRUE(x.Xdotool({"key", "--clearmodifiers", "alt+F4"}));
    ASSERT_TRUE(x.program.waitForFinished(XSession::kTimeoutMs)) << "the program did not end";
  }
}

TEST(TrendEndToEndTest, OpensBesideTheInspectionWindowAndStaysAboveItWhenItIsClicked) {
  if (const QString tool = XSession::MissingTool(); !tool.isEmpty())
    GTEST_SKIP() << tool.toStdString() << " is not installed";
  XSession x;
  ASSERT_TRUE(x.Start(TARNWELL_LSAN_SUPPRESSIONS)) << "Xvfb did not start";
  if (!x.StartWindowManager()) GTEST_SKIP() << "openbox is not installed or did not start";
  ASSERT_TRUE(x.StartProgram(TARNWELL_EXECUTABLE));
  const std::optional<QString> window = x.InspectionWindow();
  ASSERT_TRUE(window) << "the inspection window did not appear";
  // On the left of the screen, so that there is room on its right.
  ASSERT_TRUE(x.Xdotool({"windowmove", "--sync", *window, "0", "0"}));
  QThread::msleep(300);
  const QRect inspection = x.FrameGeometry(*window);

  ASSERT_TRUE(x.Xdotool({"windowfocus", "--sync", *window}));
  // A click gives the picture the keyboard: in an edit box Shift+F10 would open the box's own menu.
  ASSERT_TRUE(x.Xdotool(
      {"mousemove", QString::number(inspection.left() + 400), QString::number(inspection.top() + 200), "click", "1"}));
  QThread::msleep(300);
  // Shift+F10 opens the system menu (the window manager takes Alt+Space for its own).
  ASSERT_TRUE(x.Xdotool({"key", "--clearmodifiers", "shift+F10"}));
  QThread::msleep(300);
  ASSERT_TRUE(x.Xdotool({"key", "t"}));
  const std::optional<QString> trend = x.Window("^推移$");
  ASSERT_TRUE(trend) << "the trend window did not open";
  QThread::msleep(300);
  const QRect beside = x.FrameGeometry(*trend);
  EXPECT_FALSE(beside.intersects(inspection))
      << "trend " << beside.x() << "," << beside.y() << " " << beside.width() << "x" << beside.height()
      << ", inspection " << inspection.width() << "x" << inspection.height();
  EXPECT_TRUE(QRect(0, 0, 1280, 1024).contains(beside));
  EXPECT_GE(beside.left(), inspection.right()) << "not on the right, where the screen has room";

  // A click into the inspection window's picture: the trend window stays on top of it.
  ASSERT_TRUE(x.Xdotool(
      {"mousemove", QString::number(inspection.left() + 100), QString::number(inspection.top() + 150), "click", "1"}));
  QThread::msleep(500);
  const QList<qulonglong> stack = Stacking(x);
  const qsizetype below = stack.indexOf(window->toULongLong());
  const qsizetype above = stack.indexOf(trend->toULongLong());
  ASSERT_GE(below, 0);
  ASSERT_GE(above, 0);
  EXPECT_GT(above, below) << "the trend window dropped behind the inspection window";

  ASSERT_TRUE(x.Xdotool({"windowfocus", "--sync", *window}));
  ASSERT_TRUE(x.Xdotool({"key", "--clearmodifiers", "alt+F4"}));
  ASSERT_TRUE(x.program.waitForFinished(XSession::kTimeoutMs)) << "the program did not end";
  EXPECT_EQ(x.program.exitCode(), 0);
}

}  // namespace
