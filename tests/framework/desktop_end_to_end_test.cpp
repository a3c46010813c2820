// The built program on a virtual X server, as the desktop sees its windows: the inspection
// window names the class of the desktop entry and is not marked modal; with a window manager
// it opens centred by its frame, and at twice the scale, where its template would be larger than
// the screen, as large as fits on it.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include "tests/framework/x_session.h"

namespace {

class DesktopEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString tool = XSession::MissingTool(); !tool.isEmpty())
      GTEST_SKIP() << tool.toStdString() << " is not installed";
    ASSERT_TRUE(x.Start(TARNWELL_LSAN_SUPPRESSIONS)) << "Xvfb did not start";
  }
  void TearDown() override {
    if (x.program.state() == QProcess::NotRunning) return;
    if (std::optional<QString> window = x.Window(XSession::kInspectionTitle, false)) {
      x.Xdotool({"windowfocus", "--sync", *window});
      x.Xdotool({"key", "--clearmodifiers", "alt+F4"});
      EXPECT_TRUE(x.program.waitForFinished(XSession::kTimeoutMs)) << "the program did not end";
    }
  }

  QString Property(const QString& window, const QString& name) const {
    return QString::fromUtf8(x.Run("xprop", {"-id", window, name}).value_or(QByteArray()));
  }
  // A window manager frames the window a moment after it is mapped, and the window then centres again.
  QRect SettledFrame(const QString& window) const {
    QRect frame = x.FrameGeometry(window);
    for (int attempt = 0; attempt < 20; ++attempt) {
      QThread::msleep(150);
      const QRect now = x.FrameGeometry(window);
      if (now == frame && now != x.Geometry(window)) break;
      frame = now;
    }
    return frame;
  }

  XSession x;
};

TEST_F(DesktopEndToEndTest, TheWindowNamesItsDesktopEntrysClassAndIsNotModal) {
  QFile entry(TARNWELL_DESKTOP_ENTRY);
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  const QRegularExpressionMatch wmClass =
      QRegularExpression("^StartupWMClass=(.+)$", QRegularExpression::MultilineOption).match(entry.readAll());
  ASSERT_TRUE(wmClass.hasMatch()) << "the desktop entry names no window class";

  ASSERT_TRUE(x.StartProgram(TARNWELL_EXECUTABLE));
  const std::optional<QString> window = x.InspectionWindow();
  ASSERT_TRUE(window) << "the inspection window did not appear";
  // WM_CLASS is the instance, then the class the desktop matches.
  const QRegularExpressionMatch shown =
      QRegularExpression("WM_CLASS\\(STRING\\) = \"([^\"]*)\", \"([^\"]*)\"").match(Property(*window, "WM_CLASS"));
  ASSERT_TRUE(shown.hasMatch()) << Property(*window, "WM_CLASS").toStdString();
  EXPECT_EQ(shown.captured(2), wmClass.captured(1));
  EXPECT_FALSE(Property(*window, "_NET_WM_STATE").contains("_NET_WM_STATE_MODAL"));
}

TEST_F(DesktopEndToEndTest, WithAWindowManagerTheWindowIsCentredByItsFrame) {
  if (!x.StartWindowManager()) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(x.StartProgram(TARNWELL_EXECUTABLE));
  const std::optional<QString> window = x.InspectionWindow();
  ASSERT_TRUE(window) << "the inspection window did not appear";
  const QRect frame = SettledFrame(*window);
  const QRect client = x.Geometry(*window);
  ASSERT_GT(frame.height(), client.height()) << "the window manager drew no title bar";
  // Openbox keeps no panel: the available area is the 1280 x 1024 screen.
  EXPECT_NEAR(frame.left(), 1280 - frame.right() - 1, 1);
  EXPECT_NEAR(frame.top(), 1024 - frame.bottom() - 1, 1);
}

TEST_F(DesktopEndToEndTest, AtTwiceTheScaleTheWindowIsLaidOutAsLargeAsFitsTheScreen) {
  const bool framed = x.StartWindowManager();
  x.environment.insert("QT_SCALE_FACTOR", "2");
  ASSERT_TRUE(x.StartProgram(TARNWELL_EXECUTABLE));
  const std::optional<QString> window = x.InspectionWindow();
  ASSERT_TRUE(window) << "the inspection window did not appear";
  const QRect frame = framed ? SettledFrame(*window) : x.FrameGeometry(*window);
  // At twice the scale the template's client area alone would be 1506 x 1084: the window and
  // its frame, and so every control, are on the 1280 x 1024 screen, and no smaller than they
  // need be, with room left only for a usual frame.
  EXPECT_TRUE(QRect(0, 0, 1280, 1024).contains(frame))
      << frame.x() << ", " << frame.y() << " " << frame.width() << " x " << frame.height();
  EXPECT_TRUE(frame.width() > 1280 - 40 || frame.height() > 1024 - 40) << "the window is smaller than it need be";
  EXPECT_GT(x.Geometry(*window).width(), 1280 / 2) << "the window is not at twice the scale";
}

}  // namespace
