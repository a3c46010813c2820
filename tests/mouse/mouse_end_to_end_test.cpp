// The built program on a virtual X server, edited with real X input: a left drag moves the drawn
// circle to the pointer, a right drag to the right grows its radius by the distance moved, and
// after a click the keys move and size it pixel by pixel, all seen in screenshots.
#include <gtest/gtest.h>

#include <QPointF>
#include <QRectF>
#include <cmath>
#include <utility>

#include "tests/framework/x_session.h"

namespace {

class MouseEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString tool = XSession::MissingTool(); !tool.isEmpty())
      GTEST_SKIP() << tool.toStdString() << " is not installed";
    ASSERT_TRUE(x.Start(TARNWELL_LSAN_SUPPRESSIONS)) << "Xvfb did not start";
  }

  // Shoots until the circle is drawn as wanted; the repaint follows the last event by a moment.
  PictureOnScreen ShootUntil(const QRect& area, const std::function<bool(const PictureOnScreen&)>& wanted) {
    PictureOnScreen found;
    x.ScreenUntil([&](const QImage& screen) {
      found = FindPicture(screen, area);
      return !found.circle.isEmpty() && wanted(found);
    });
    return found;
  }

  // A drag with the button of xdotool's numbering, in steps as a hand moves.
  bool Drag(int button, QPoint from, QPoint to) {
    const QString number = QString::number(button);
    if (!x.Xdotool({"mousemove", "--sync", QString::number(from.x()), QString::number(from.y())})) return false;
    if (!x.Xdotool({"mousedown", number})) return false;
    constexpr int kSteps = 8;
    for (int step = 1; step <= kSteps; ++step) {
      const QPoint at = from + (to - from) * step / kSteps;
      if (!x.Xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())})) return false;
    }
    return x.Xdotool({"mouseup", number});
  }

  XSession x;
};

TEST_F(MouseEndToEndTest, LeftDragMovesTheCircleToThePointerRightDragGrowsItsRadiusByTheDistance) {
  ASSERT_TRUE(x.StartProgram(TARNWELL_EXECUTABLE));

  const std::optional<QString> window = x.InspectionWindow();
  ASSERT_TRUE(window) << "the inspection window did not appear";
  const QRect area = x.Geometry(*window);

  // The circle starts at (100, 100) with radius 50 on the fitted 512 x 480 picture.
  const PictureOnScreen start = ShootUntil(area, [](const PictureOnScreen&) { return true; });
  ASSERT_FALSE(start.circle.isEmpty()) << "no blue circle on screen";
  ASSERT_GT(start.image.width(), 100);
  const double scale = start.image.width() / 512.0;
  const auto onScreen = [&](double x, double y) {
    return QPoint(static_cast<int>(start.image.left() + (x + 0.5) * scale),
                  static_cast<int>(start.image.top() + (y + 0.5) * scale));
  };
  // The outline covers the screen pixels of image columns x - r to x + r.
  const auto centreOf = [&](const PictureOnScreen& found) {
    return (QRectF(found.circle).center() - QPointF(start.image.topLeft())) / scale - QPointF(0.5, 0.5);
  };
  const auto radiusOf = [&](const PictureOnScreen& found) { return (found.circle.width() / scale - 1) / 2; };
  ASSERT_NEAR(radiusOf(start), 50, 1.5);
  // Where a pointer lands is one image pixel either way at a scale below 1.
  const double slack = 1.0 + 1.0 / scale;

  // Pressed anywhere on the picture, the circle jumps there and follows the pointer.
  ASSERT_TRUE(Drag(1, onScreen(150, 150), onScreen(300, 250)));
  const PictureOnScreen moved = ShootUntil(area, [&](const PictureOnScreen& found) {
    return std::abs(centreOf(found).x() - 300) <= slack && std::abs(centreOf(found).y() - 250) <= slack;
  });
  EXPECT_NEAR(centreOf(moved).x(), 300, slack);
  EXPECT_NEAR(centreOf(moved).y(), 250, slack);
  EXPECT_NEAR(radiusOf(moved), 50, 1.5);

  // To the right by 150 image pixels, and down a little, which changes nothing.
  const QPoint from = onScreen(200, 300);
  const int distance = static_cast<int>(std::lround(150 * scale));
  ASSERT_TRUE(Drag(3, from, from + QPoint(distance, 40)));
  const double grown = 50 + distance / scale;
  const PictureOnScreen resized =
      ShootUntil(area, [&](const PictureOnScreen& found) { return std::abs(radiusOf(found) - grown) <= slack; });
  EXPECT_NEAR(radiusOf(resized), grown, slack);
  EXPECT_NEAR(centreOf(resized).x(), 300, slack);
  EXPECT_NEAR(centreOf(resized).y(), 250, slack);

  ASSERT_TRUE(x.Xdotool({"windowfocus", "--sync", *window}));
  ASSERT_TRUE(x.Xdotool({"key", "--clearmodifiers", "alt+F4"}));
  ASSERT_TRUE(x.program.waitForFinished(XSession::kTimeoutMs)) << "the program did not end";
  EXPECT_EQ(x.program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(x.program.exitCode(), 0);
}

TEST_F(MouseEndToEndTest, AClickGivesTheDisplayTheKeysWhichMoveAndSizeTheCirclePixelExactly) {
  ASSERT_TRUE(x.StartProgram(TARNWELL_EXECUTABLE));
  const std::optional<QString> window = x.InspectionWindow();
  ASSERT_TRUE(window) << "the inspection window did not appear";
  const QRect area = x.Geometry(*window);
  const PictureOnScreen start = ShootUntil(area, [](const PictureOnScreen&) { return true; });
  // At the template's size the picture is shown 1:1, so a key's pixel is a screen pixel.
  ASSERT_EQ(start.image.size(), QSize(512, 480));
  const QPoint origin = start.image.topLeft();
  const auto circleAt = [&](int x, int y, int r) {
    return QRect(origin + QPoint(x - r, y - r), QSize(2 * r + 1, 2 * r + 1));
  };
  ASSERT_EQ(start.circle, circleAt(100, 100, 50));

  // The click puts the centre at (200, 200) and gives the display the keyboard.
  const QPoint click = origin + QPoint(200, 200);
  ASSERT_TRUE(x.Xdotool({"mousemove", "--sync", QString::number(click.x()), QString::number(click.y())}));
  ASSERT_TRUE(x.Xdotool({"click", "1"}));
  ASSERT_TRUE(x.Xdotool({"key", "--delay", "50", "Right", "Right", "Right", "shift+Right", "Down", "plus", "plus",
                         "Next", "shift+Prior"}));
  const QRect wanted = circleAt(213, 201, 61);
  const PictureOnScreen moved = ShootUntil(area, [&](const PictureOnScreen& found) { return found.circle == wanted; });
  EXPECT_EQ(moved.circle, wanted);

  // Enter and Escape on the display leave the window open.
  ASSERT_TRUE(x.Xdotool({"key", "--delay", "50", "Return", "Escape"}));
  QThread::msleep(300);
  EXPECT_TRUE(x.Window(XSession::kInspectionTitle, false).has_value());
  ASSERT_TRUE(x.Xdotool({"key", "--clearmodifiers", "alt+F4"}));
  ASSERT_TRUE(x.program.waitForFinished(XSession::kTimeoutMs)) << "the program did not end";
  EXPECT_EQ(x.program.exitCode(), 0);
}

}  // namespace
