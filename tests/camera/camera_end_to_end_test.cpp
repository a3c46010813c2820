// The built program on a virtual X server with the shipped test pattern as its camera: the path
// typed into the settings dialog, the first frame on screen, Grab taking a new one, and the
// process ending with 0 after the close command.
#include <gtest/gtest.h>

#include "tests/framework/x_session.h"

namespace {

bool IsGrey(QRgb pixel) { return qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel); }

struct Frame {
  QRect image;  // the picture: long runs of dark grey, which no text or button of the window has
  int lit = 0;  // pixels in it that are not black: a camera frame, not the fresh black image
  QRect ball;   // the test pattern's bright ball
};

constexpr int kLongRun = 200;

Frame Analyse(const QImage& screen, const QRect& window) {
  Frame frame;
  for (int y = window.top(); y <= window.bottom(); ++y) {
    int runStart = 0;
    int runLength = 0;
    for (int x = window.left(); x <= window.right(); ++x) {
      const QRgb pixel = screen.pixel(x, y);
      if (IsGrey(pixel) && qRed(pixel) < 40) {
        if (runLength++ == 0) runStart = x;
      } else {
        runLength = 0;
      }
      if (runLength == kLongRun) frame.image |= QRect(runStart, y, kLongRun, 1);
      if (runLength > kLongRun) frame.image |= QRect(x, y, 1, 1);
    }
  }
  for (int y = frame.image.top(); y <= frame.image.bottom(); ++y) {
    for (int x = frame.image.left(); x <= frame.image.right(); ++x) {
      const QRgb pixel = screen.pixel(x, y);
      if (pixel != qRgb(0, 0, 0)) ++frame.lit;
      if (IsGrey(pixel) && qRed(pixel) > 200) frame.ball |= QRect(x, y, 1, 1);
    }
  }
  return frame;
}

class CameraEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString tool = XSession::MissingTool(); !tool.isEmpty())
      GTEST_SKIP() << tool.toStdString() << " is not installed";
    ASSERT_TRUE(x.Start(TARNWELL_LSAN_SUPPRESSIONS)) << "Xvfb did not start";
  }

  // The frame in the window once the display shows one with the ball in it.
  Frame ShownFrame(const QRect& area) {
    Frame frame;
    x.ScreenUntil([&](const QImage& screen) {
      frame = Analyse(screen, area.intersected(screen.rect()));
      return frame.lit != 0 && !frame.ball.isEmpty();
    });
    return frame;
  }

  XSession x;
};

TEST_F(CameraEndToEndTest, TheTestPatternTypedIntoTheSettingsDialogIsShownAndGrabTakesANewFrame) {
  ASSERT_TRUE(x.StartProgram(TARNWELL_EXECUTABLE));

  const std::optional<QString> window = x.AnswerSettingsWith(TARNWELL_TEST_PATTERN_SETTINGS);
  ASSERT_TRUE(window) << "the settings dialog or the window did not appear";
  const QRect area = x.Geometry(*window);
  ASSERT_GT(area.width(), 400);

  const Frame first = ShownFrame(area);
  ASSERT_GT(first.image.width(), 100) << "no picture in the display";
  EXPECT_GT(first.lit, first.image.width() * first.image.height() / 2) << "the display still shows the black image";
  ASSERT_FALSE(first.ball.isEmpty()) << "no test pattern in the display";

  // Grab is the first control that takes the focus once the camera runs: the space bar presses it.
  ASSERT_TRUE(x.Xdotool({"windowfocus", "--sync", *window}));
  ASSERT_TRUE(x.Xdotool({"key", "space"}));
  Frame next = ShownFrame(area);
  for (int attempt = 0; attempt < 20 && next.ball == first.ball; ++attempt) next = ShownFrame(area);
  EXPECT_NE(next.ball, first.ball) << "the ball did not move: no new frame";
  EXPECT_EQ(next.image, first.image);

  ASSERT_TRUE(x.Xdotool({"key", "--clearmodifiers", "alt+F4"}));
  ASSERT_TRUE(x.program.waitForFinished(XSession::kTimeoutMs)) << "the program did not end";
  EXPECT_EQ(x.program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(x.program.exitCode(), 0);
}

}  // namespace
