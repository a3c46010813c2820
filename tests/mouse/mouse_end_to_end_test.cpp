// The built program on a virtual X server, edited with real X input: a left drag moves the drawn
// circle to the pointer, a right drag to the right grows its radius by the distance moved, both
// seen in screenshots.
#include <gtest/gtest.h>

#include <QImage>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>

namespace {

constexpr int kTimeoutMs = 20000;
constexpr const char* kWindowTitle = "^QuarnSample - 手動センサボールによる平均濃度検査$";
constexpr const char* kSettingsTitle = "^ビデオ設定ファイルの選択$";
constexpr const char* kMessageTitle = "^エラー$";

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

class MouseEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "import"}) {
      if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " is not installed";
    }
    server.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    ASSERT_TRUE(server.waitForStarted(kTimeoutMs));
    QByteArray number;
    while (!number.contains('\n') && server.waitForReadyRead(kTimeoutMs)) number += server.readAllStandardOutput();
    ASSERT_TRUE(number.contains('\n')) << "Xvfb did not start";
    // Xvfb picks a free display and names it, so that no other server can be in the way.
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

  std::optional<QString> Visible(const char* title) {
    const std::optional<QByteArray> ids = Output("xdotool", {"search", "--onlyvisible", "--name", title}, environment);
    if (!ids || ids->trimmed().isEmpty()) return std::nullopt;
    return QString::fromLatin1(ids->split('\n').front().trimmed());
  }
  bool Xdotool(const QStringList& arguments) { return Output("xdotool", arguments, environment).has_value(); }

  // The start-up may ask for the camera's settings first: cancelling it leaves the camera
  // without a settings file, whose warning is then confirmed, and the window works from files.
  std::optional<QString> InspectionWindow() {
    for (int attempt = 0; attempt < 80; ++attempt) {
      if (std::optional<QString> window = Visible(kWindowTitle)) return window;
      for (const auto& [title, key] : {std::pair{kSettingsTitle, "Escape"}, std::pair{kMessageTitle, "Return"}}) {
        if (std::optional<QString> dialog = Visible(title)) {
          Xdotool({"windowfocus", "--sync", *dialog});
          Xdotool({"key", "--clearmodifiers", key});
        }
      }
      QThread::msleep(250);
    }
    return std::nullopt;
  }

  Found Shoot(const QRect& area) {
    const std::optional<QByteArray> png = Output("import", {"-window", "root", "png:-"}, environment);
    if (!png) return {};
    const QImage screen = QImage::fromData(*png, "PNG").convertToFormat(QImage::Format_RGB32);
    return Analyse(screen, area.intersected(screen.rect()));
  }

  // Shoots until the circle is drawn as wanted; the repaint follows the last event by a moment.
  Found ShootUntil(const QRect& area, const std::function<bool(const Found&)>& wanted) {
    Found found;
    for (int attempt = 0; attempt < 40; ++attempt) {
      found = Shoot(area);
      if (!found.circle.isEmpty() && wanted(found)) break;
      QThread::msleep(250);
    }
    return found;
  }

  // A drag with the button of xdotool's numbering, in steps as a hand moves.
  bool Drag(int button, QPoint from, QPoint to) {
    const QString number = QString::number(button);
    if (!Xdotool({"mousemove", "--sync", QString::number(from.x()), QString::number(from.y())})) return false;
    if (!Xdotool({"mousedown", number})) return false;
    constexpr int kSteps = 8;
    for (int step = 1; step <= kSteps; ++step) {
      const QPoint at = from + (to - from) * step / kSteps;
      if (!Xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())})) return false;
    }
    return Xdotool({"mouseup", number});
  }

  QProcess server;
  QProcess program;
  QProcessEnvironment environment;
};

TEST_F(MouseEndToEndTest, LeftDragMovesTheCircleToThePointerRightDragGrowsItsRadiusByTheDistance) {
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(TARNWELL_EXECUTABLE, {});
  ASSERT_TRUE(program.waitForStarted(kTimeoutMs));

  const std::optional<QString> window = InspectionWindow();
  ASSERT_TRUE(window) << "the inspection window did not appear";
  const std::optional<QByteArray> shell = Output("xdotool", {"getwindowgeometry", "--shell", *window}, environment);
  ASSERT_TRUE(shell);
  QMap<QString, int> geometry;
  for (const QByteArray& line : shell->split('\n')) {
    const QList<QByteArray> pair = line.split('=');
    if (pair.size() == 2) geometry[QString::fromLatin1(pair[0])] = pair[1].toInt();
  }
  const QRect area(geometry["X"], geometry["Y"], geometry["WIDTH"], geometry["HEIGHT"]);

  // The circle starts at (100, 100) with radius 50 on the fitted 512 x 480 picture.
  const Found start = ShootUntil(area, [](const Found&) { return true; });
  ASSERT_FALSE(start.circle.isEmpty()) << "no blue circle on screen";
  ASSERT_GT(start.image.width(), 100);
  const double scale = start.image.width() / 512.0;
  const auto onScreen = [&](double x, double y) {
    return QPoint(static_cast<int>(start.image.left() + (x + 0.5) * scale),
                  static_cast<int>(start.image.top() + (y + 0.5) * scale));
  };
  // The outline covers the screen pixels of image columns x - r to x + r.
  const auto centreOf = [&](const Found& found) {
    return (QRectF(found.circle).center() - QPointF(start.image.topLeft())) / scale - QPointF(0.5, 0.5);
  };
  const auto radiusOf = [&](const Found& found) { return (found.circle.width() / scale - 1) / 2; };
  ASSERT_NEAR(radiusOf(start), 50, 1.5);
  // Where a pointer lands is one image pixel either way at a scale below 1.
  const double slack = 1.0 + 1.0 / scale;

  // Pressed anywhere on the picture, the circle jumps there and follows the pointer.
  ASSERT_TRUE(Drag(1, onScreen(150, 150), onScreen(300, 250)));
  const Found moved = ShootUntil(area, [&](const Found& found) {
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
  const Found resized = ShootUntil(area, [&](const Found& found) { return std::abs(radiusOf(found) - grown) <= slack; });
  EXPECT_NEAR(radiusOf(resized), grown, slack);
  EXPECT_NEAR(centreOf(resized).x(), 300, slack);
  EXPECT_NEAR(centreOf(resized).y(), 250, slack);

  ASSERT_TRUE(Xdotool({"windowfocus", "--sync", *window}));
  ASSERT_TRUE(Xdotool({"key", "--clearmodifiers", "alt+F4"}));
  ASSERT_TRUE(program.waitForFinished(kTimeoutMs)) << "the program did not end";
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace
