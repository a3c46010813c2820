// The built program on a virtual X server with the shipped test pattern as its camera: the
// picture stands still until F5 turns live on, then the ball moves from screenshot to screenshot
// with no Grab pressed; the trend window opens from the system menu's key; F5 again stops the
// picture, and the program ends with 0.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/framework/x_session.h"

namespace {

bool IsGrey(QRgb pixel) { return qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel); }

// The camera's picture: long runs of dark grey (the pattern's black is 16 in video range).
QRect Picture(const QImage& screen, const QRect& window) {
  return LongRuns(screen, window, [](QRgb pixel) { return IsGrey(pixel) && qRed(pixel) < 40; });
}

// The test pattern's bright ball inside the picture on screen.
QRect Ball(const QImage& screen, const QRect& window) {
  const QRect picture = Picture(screen, window);
  QRect ball;
  for (int y = picture.top(); y <= picture.bottom(); ++y) {
    for (int x = picture.left(); x <= picture.right(); ++x) {
      const QRgb pixel = screen.pixel(x, y);
      if (IsGrey(pixel) && qRed(pixel) > 200) ball |= QRect(x, y, 1, 1);
    }
  }
  return ball;
}

// The sign that live is on: white on red, on the picture's top-left corner. Looked for on the
// picture only, where nothing else is red.
QRect LiveSign(const QImage& screen, const QRect& window) {
  // The picture's top-left corner, where the sign stands: the trend window, which stays above the
  // inspection window, may cover the rest of the picture with its red NG marks.
  const QRect picture = Picture(screen, window);
  const QRect corner = picture.intersected(QRect(picture.topLeft(), QSize(160, 60)));
  QRect sign;
  for (int y = corner.top(); y <= corner.bottom(); ++y) {
    for (int x = corner.left(); x <= corner.right(); ++x) {
      const QRgb pixel = screen.pixel(x, y);
      if (qRed(pixel) > 150 && qGreen(pixel) < 60 && qBlue(pixel) < 60) sign |= QRect(x, y, 1, 1);
    }
  }
  return sign;
}

class LiveEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString tool = XSession::MissingTool(); !tool.isEmpty())
      GTEST_SKIP() << tool.toStdString() << " is not installed";
    ASSERT_TRUE(x.Start(TARNWELL_LSAN_SUPPRESSIONS)) << "Xvfb did not start";
  }

  QRect BallNow(const QRect& window) {
    const QImage screen = x.Screenshot();
    if (screen.isNull()) return {};
    return Ball(screen, window);
  }
  // Screenshots until the ball is somewhere else than `from`; empty when it never moved.
  QRect BallMovedFrom(const QRect& window, const QRect& from) {
    QRect ball;
    x.ScreenUntil([&](const QImage& screen) {
      ball = Ball(screen, window);
      return !ball.isEmpty() && ball != from;
    });
    return ball != from ? ball : QRect();
  }

  XSession x;
};

TEST_F(LiveEndToEndTest, F5TurnsLiveOnAndTheBallMovesBetweenScreenshotsWithoutAGrab) {
  ASSERT_TRUE(x.StartProgram(TARNWELL_EXECUTABLE));
  const std::optional<QString> window = x.AnswerSettingsWith(TARNWELL_TEST_PATTERN_SETTINGS);
  ASSERT_TRUE(window) << "the settings dialog or the window did not appear";
  const QRect area = x.Geometry(*window);

  // Before F5 the picture stands still.
  QRect still;
  ASSERT_TRUE(x.ScreenUntil([&](const QImage& screen) {
    still = Ball(screen, area);
    return !still.isEmpty();
  })) << "no test pattern on screen";
  QThread::msleep(400);
  EXPECT_EQ(BallNow(area), still) << "the picture changed before live was on";
  EXPECT_TRUE(LiveSign(x.Screenshot(), area).isEmpty()) << "a live sign before live was on";

  ASSERT_TRUE(x.Xdotool({"windowfocus", "--sync", *window}));
  ASSERT_TRUE(x.Xdotool({"key", "F5"}));
  const QRect first = BallMovedFrom(area, still);
  ASSERT_FALSE(first.isEmpty()) << "F5 did not start live: the ball stands still";
  const QRect second = BallMovedFrom(area, first);
  EXPECT_FALSE(second.isEmpty()) << "the ball moved once, then stood still";
  {
    const QImage screen = x.Screenshot();
    const QRect sign = LiveSign(screen, area);
    const QRect picture = Picture(screen, area);
    ASSERT_FALSE(sign.isEmpty()) << "no live sign on screen";
    EXPECT_LE(std::abs(sign.left() - picture.left()), 8) << "the sign is not on the picture's left edge";
    EXPECT_LE(std::abs(sign.top() - picture.top()), 8) << "the sign is not on the picture's top edge";
  }

  // Alt+Space, then the trend item's access key.
  ASSERT_TRUE(x.Xdotool({"key", "--clearmodifiers", "alt+space"}));
  QThread::msleep(300);
  ASSERT_TRUE(x.Xdotool({"key", "t"}));
  EXPECT_TRUE(x.Window("^推移$")) << "the trend window did not open";

  ASSERT_TRUE(x.Xdotool({"windowfocus", "--sync", *window}));
  ASSERT_TRUE(x.Xdotool({"key", "F5"}));
  QThread::msleep(300);
  const QRect stopped = BallNow(area);
  QThread::msleep(400);
  EXPECT_EQ(BallNow(area), stopped) << "F5 did not stop live";
  EXPECT_TRUE(LiveSign(x.Screenshot(), area).isEmpty()) << "the live sign outlived live";

  ASSERT_TRUE(x.Xdotool({"key", "--clearmodifiers", "alt+F4"}));
  ASSERT_TRUE(x.program.waitForFinished(XSession::kTimeoutMs)) << "the program did not end";
  EXPECT_EQ(x.program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(x.program.exitCode(), 0);
}

}  // namespace
