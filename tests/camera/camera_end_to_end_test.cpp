// The built program on a virtual X server with the shipped test pattern as its camera: the path
// typed into the settings dialog, the first frame on screen, Grab taking a new one, and the
// process ending with 0 after the close command.
#include <gtest/gtest.h>

#include <QImage>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <optional>

namespace {

constexpr int kTimeoutMs = 20000;

// The output of a short command; nothing when it fails or takes too long.
std::optional<QByteArray> Output(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  if (!process.waitForFinished(kTimeoutMs)) {
    process.kill();
    process.waitForFinished();
    return std::nullopt;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
  return process.readAllStandardOutput();
}

bool IsGrey(QRgb pixel) { return qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel); }

struct Frame {
  QRect image;      // the picture: long runs of dark grey, which no text or button of the window has
  int lit = 0;      // pixels in it that are not black: a camera frame, not the fresh black image
  QRect ball;       // the test pattern's bright ball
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
    for (const char* tool : {"Xvfb", "xdotool", "import"}) {
      if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " is not installed";
    }
    server.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    ASSERT_TRUE(server.waitForStarted(kTimeoutMs));
    QByteArray number;
    while (!number.contains('\n') && server.waitForReadyRead(kTimeoutMs)) number += server.readAllStandardOutput();
    ASSERT_TRUE(number.contains('\n')) << "Xvfb gave no display number";
    environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", ":" + QString::fromLatin1(number.trimmed()));
    environment.remove("QT_QPA_PLATFORM");
    if (!environment.value("LSAN_OPTIONS").contains("suppressions")) {
      environment.insert("LSAN_OPTIONS", "suppressions=" TARNWELL_LSAN_SUPPRESSIONS ":print_suppressions=0");
    }
  }
  void TearDown() override {
    if (program.state() != QProcess::NotRunning) {
      program.kill();
      program.waitForFinished();
    }
    if (server.state() != QProcess::NotRunning) {
      server.terminate();
      if (!server.waitForFinished(5000)) server.kill();
    }
  }

  // The first visible window whose name matches.
  std::optional<QString> FindWindow(const QString& name) {
    const std::optional<QByteArray> ids = Output("xdotool", {"search", "--sync", "--onlyvisible", "--name", name}, environment);
    if (!ids) return std::nullopt;
    return QString::fromLatin1(ids->split('\n').front().trimmed());
  }
  QRect Geometry(const QString& window) {
    const std::optional<QByteArray> shell = Output("xdotool", {"getwindowgeometry", "--shell", window}, environment);
    QMap<QString, int> geometry;
    for (const QByteArray& line : shell.value_or(QByteArray()).split('\n')) {
      const QList<QByteArray> pair = line.split('=');
      if (pair.size() == 2) geometry[QString::fromLatin1(pair[0])] = pair[1].toInt();
    }
    return QRect(geometry["X"], geometry["Y"], geometry["WIDTH"], geometry["HEIGHT"]);
  }
  // The frame in the window once the display shows one with the ball in it.
  Frame ShownFrame(const QRect& area) {
    Frame frame;
    for (int attempt = 0; attempt < 40 && (frame.lit == 0 || frame.ball.isEmpty()); ++attempt) {
      QThread::msleep(250);
      const std::optional<QByteArray> png = Output("import", {"-window", "root", "png:-"}, environment);
      if (!png) continue;
      const QImage screen = QImage::fromData(*png, "PNG").convertToFormat(QImage::Format_RGB32);
      if (!screen.isNull()) frame = Analyse(screen, area.intersected(screen.rect()));
    }
    return frame;
  }

  QProcess server;
  QProcess program;
  QProcessEnvironment environment;
};

TEST_F(CameraEndToEndTest, TheTestPatternTypedIntoTheSettingsDialogIsShownAndGrabTakesANewFrame) {
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(TARNWELL_EXECUTABLE, {});
  ASSERT_TRUE(program.waitForStarted(kTimeoutMs));

  const std::optional<QString> settings = FindWindow("ビデオ設定ファイルの選択");
  ASSERT_TRUE(settings) << "the video settings dialog did not appear";
  ASSERT_TRUE(Output("xdotool", {"windowfocus", "--sync", *settings}, environment));
  // The path goes into the edit, which has the focus; Enter presses OK.
  ASSERT_TRUE(Output("xdotool", {"type", "--delay", "20", TARNWELL_TEST_PATTERN_SETTINGS}, environment));
  ASSERT_TRUE(Output("xdotool", {"key", "Return"}, environment));

  const std::optional<QString> window = FindWindow("QuarnSample");
  ASSERT_TRUE(window) << "the window did not appear";
  const QRect area = Geometry(*window);
  ASSERT_GT(area.width(), 400);

  const Frame first = ShownFrame(area);
  ASSERT_GT(first.image.width(), 100) << "no picture in the display";
  EXPECT_GT(first.lit, first.image.width() * first.image.height() / 2) << "the display still shows the black image";
  ASSERT_FALSE(first.ball.isEmpty()) << "no test pattern in the display";

  // Grab is the first control that takes the focus once the camera runs: the space bar presses it.
  ASSERT_TRUE(Output("xdotool", {"windowfocus", "--sync", *window}, environment));
  ASSERT_TRUE(Output("xdotool", {"key", "space"}, environment));
  Frame next = ShownFrame(area);
  for (int attempt = 0; attempt < 20 && next.ball == first.ball; ++attempt) next = ShownFrame(area);
  EXPECT_NE(next.ball, first.ball) << "the ball did not move: no new frame";
  EXPECT_EQ(next.image, first.image);

  ASSERT_TRUE(Output("xdotool", {"key", "--clearmodifiers", "alt+F4"}, environment));
  ASSERT_TRUE(program.waitForFinished(kTimeoutMs)) << "the program did not end";
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace
