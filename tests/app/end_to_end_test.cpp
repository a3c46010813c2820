// The built program on a virtual X server: started with image files only, its window appears
// with the blue circle where (100, 100) with radius 50 falls on screen, real X input closes it,
// and the process ends with 0.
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

struct Found {
  QRect image;   // the black picture inside the window
  QRect circle;  // the blue pixels
};

// The picture is found by its long black runs, which no text of the window has.
constexpr int kLongRun = 200;

Found Analyse(const QImage& screen, const QRect& window) {
  Found found;
  for (int y = window.top(); y <= window.bottom(); ++y) {
    int runStart = 0;
    int runLength = 0;
    for (int x = window.left(); x <= window.right(); ++x) {
      const QRgb pixel = screen.pixel(x, y);
      if (qRed(pixel) < 40 && qGreen(pixel) < 40 && qBlue(pixel) > 215) found.circle |= QRect(x, y, 1, 1);
      if (pixel == qRgb(0, 0, 0)) {
        if (runLength++ == 0) runStart = x;
      } else {
        runLength = 0;
      }
      if (runLength == kLongRun) found.image |= QRect(runStart, y, kLongRun, 1);
      if (runLength > kLongRun) found.image |= QRect(x, y, 1, 1);
    }
  }
  return found;
}

class EndToEndTest : public ::testing::Test {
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

  QProcess server;
  QProcess program;
  QProcessEnvironment environment;
};

TEST_F(EndToEndTest, WindowShowsTheCircleAndTheCloseCommandEndsTheProgram) {
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(TARNWELL_EXECUTABLE, {});
  ASSERT_TRUE(program.waitForStarted(kTimeoutMs));

  // The video settings dialog comes first: tick "files only" (the third tab stop), then Escape.
  const std::optional<QByteArray> settings =
      Output("xdotool", {"search", "--sync", "--onlyvisible", "--name", "ビデオ設定ファイルの選択"}, environment);
  ASSERT_TRUE(settings) << "the video settings dialog did not appear";
  const QString settingsWindow = QString::fromLatin1(settings->split('\n').front().trimmed());
  ASSERT_TRUE(Output("xdotool", {"windowfocus", "--sync", settingsWindow}, environment));
  ASSERT_TRUE(Output("xdotool", {"key", "--delay", "100", "Tab", "Tab", "space", "Escape"}, environment));

  const std::optional<QByteArray> ids =
      Output("xdotool", {"search", "--sync", "--onlyvisible", "--name", "QuarnSample"}, environment);
  ASSERT_TRUE(ids) << "the window did not appear";
  const QString window = QString::fromLatin1(ids->split('\n').front().trimmed());

  const std::optional<QByteArray> shell = Output("xdotool", {"getwindowgeometry", "--shell", window}, environment);
  ASSERT_TRUE(shell);
  QMap<QString, int> geometry;
  for (const QByteArray& line : shell->split('\n')) {
    const QList<QByteArray> pair = line.split('=');
    if (pair.size() == 2) geometry[QString::fromLatin1(pair[0])] = pair[1].toInt();
  }
  const QRect area(geometry["X"], geometry["Y"], geometry["WIDTH"], geometry["HEIGHT"]);
  ASSERT_GT(area.width(), 400);

  // The first paint may follow the mapping by a moment.
  Found found;
  for (int attempt = 0; attempt < 40 && found.circle.isEmpty(); ++attempt) {
    QThread::msleep(250);
    const std::optional<QByteArray> png = Output("import", {"-window", "root", "png:-"}, environment);
    ASSERT_TRUE(png);
    const QImage screen = QImage::fromData(*png, "PNG").convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(screen.isNull());
    found = Analyse(screen, area.intersected(screen.rect()));
  }
  ASSERT_FALSE(found.circle.isEmpty()) << "no blue circle on screen";
  // The 512 x 480 picture, fitted into the display; the circle's pixels where its image pixels are.
  ASSERT_GT(found.image.width(), 100);
  const double scale = found.image.width() / 512.0;
  EXPECT_NEAR(found.image.height(), 480 * scale, 2.0);
  EXPECT_NEAR(found.circle.center().x(), found.image.left() + 100.5 * scale, 2.0);
  EXPECT_NEAR(found.circle.center().y(), found.image.top() + 100.5 * scale, 2.0);
  EXPECT_NEAR(found.circle.width(), 101 * scale, 2.0);
  EXPECT_NEAR(found.circle.height(), 101 * scale, 2.0);

  ASSERT_TRUE(Output("xdotool", {"windowfocus", "--sync", window}, environment));
  ASSERT_TRUE(Output("xdotool", {"key", "--clearmodifiers", "alt+F4"}, environment));
  ASSERT_TRUE(program.waitForFinished(kTimeoutMs)) << "the program did not end";
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace
