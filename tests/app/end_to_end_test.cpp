// The built program on a virtual X server: started with image files only, its window appears
// with the blue circle where (100, 100) with radius 50 falls on screen, real X input closes it,
// and the process ends with 0.
#include <gtest/gtest.h>

#include "tests/framework/x_session.h"

namespace {

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString tool = XSession::MissingTool(); !tool.isEmpty())
      GTEST_SKIP() << tool.toStdString() << " is not installed";
    ASSERT_TRUE(x.Start(TARNWELL_LSAN_SUPPRESSIONS)) << "Xvfb did not start";
  }

  XSession x;
};

TEST_F(EndToEndTest, WindowShowsTheCircleAndTheCloseCommandEndsTheProgram) {
  ASSERT_TRUE(x.StartProgram(TARNWELL_EXECUTABLE));

  // The video settings dialog comes first: tick "files only" (the third tab stop), then Escape.
  const std::optional<QString> settings = x.Window("ビデオ設定ファイルの選択");
  ASSERT_TRUE(settings) << "the video settings dialog did not appear";
  ASSERT_TRUE(x.Xdotool({"windowfocus", "--sync", *settings}));
  ASSERT_TRUE(x.Xdotool({"key", "--delay", "100", "Tab", "Tab", "space", "Escape"}));

  const std::optional<QString> window = x.Window("QuarnSample");
  ASSERT_TRUE(window) << "the window did not appear";
  const QRect area = x.Geometry(*window);
  ASSERT_GT(area.width(), 400);

  PictureOnScreen found;
  ASSERT_TRUE(x.ScreenUntil([&](const QImage& screen) {
    found = FindPicture(screen, area);
    return !found.circle.isEmpty();
  })) << "no blue circle on screen";
  // The 512 x 480 picture, fitted into the display; the circle's pixels where its image pixels are.
  ASSERT_GT(found.image.width(), 100);
  const double scale = found.image.width() / 512.0;
  EXPECT_NEAR(found.image.height(), 480 * scale, 2.0);
  EXPECT_NEAR(found.circle.center().x(), found.image.left() + 100.5 * scale, 2.0);
  EXPECT_NEAR(found.circle.center().y(), found.image.top() + 100.5 * scale, 2.0);
  EXPECT_NEAR(found.circle.width(), 101 * scale, 2.0);
  EXPECT_NEAR(found.circle.height(), 101 * scale, 2.0);

  ASSERT_TRUE(x.Xdotool({"windowfocus", "--sync", *window}));
  ASSERT_TRUE(x.Xdotool({"key", "--clearmodifiers", "alt+F4"}));
  ASSERT_TRUE(x.program.waitForFinished(XSession::kTimeoutMs)) << "the program did not end";
  EXPECT_EQ(x.program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(x.program.exitCode(), 0);
}

}  // namespace
