#pragma once
// The built program on a virtual X server, driven with real X input (xdotool) and seen in
// screenshots (ImageMagick's import), for the end-to-end tests.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>
#include <functional>
#include <optional>
#include <utility>

class XSession {
 public:
  static constexpr int kTimeoutMs = 20000;

  ~XSession() {
    Stop(program);
    Stop(windowManager);
    if (server.state() != QProcess::NotRunning) {
      server.terminate();
      if (!server.waitForFinished(5000)) server.kill();
    }
  }

  // The first of the tools the tests need that is not installed; empty when all are.
  static QString MissingTool() {
    for (const char* tool : {"Xvfb", "xdotool", "import", "xprop", "xwininfo"}) {
      if (QStandardPaths::findExecutable(tool).isEmpty()) return tool;
    }
    return {};
  }

  // Starts Xvfb on a display it chooses itself, so that no other server is in the way. Without
  // -noreset the server starts over whenever its last client leaves (our probe below, or a
  // program of the test that ended), and a program connecting meanwhile finds no display.
  bool Start(const QString& lsanSuppressions) {
    server.start("Xvfb", {"-displayfd", "1", "-noreset", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    if (!server.waitForStarted(kTimeoutMs)) return false;
    QByteArray number;
    while (!number.contains('\n') && server.waitForReadyRead(kTimeoutMs)) number += server.readAllStandardOutput();
    if (!number.contains('\n')) return false;
    // The test process's own home and XDG folders (tests/own_home) come with it; the desktop the
    // tests were started from does not: the program shows itself on this server alone.
    environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", ":" + QString::fromLatin1(number.trimmed()));
    for (const char* desktop : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XAUTHORITY"}) {
      environment.remove(desktop);
    }
    if (!environment.value("LSAN_OPTIONS").contains("suppressions")) {
      environment.insert("LSAN_OPTIONS", "suppressions=" + lsanSuppressions + ":print_suppressions=0");
    }
    // The number comes once the server listens; a client of our own proves it takes connections
    // before the program, which would take a refusal for no display, is started on it.
    for (int attempt = 0; attempt < 80; ++attempt) {
      if (Run("xprop", {"-root", "-len", "0"})) return true;
      QThread::msleep(100);
    }
    return false;
  }

  bool StartProgram(const QString& path, const QStringList& arguments = {}) {
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(path, arguments);
    return program.waitForStarted(kTimeoutMs);
  }

  // Openbox frames the windows from then on; false when it is not installed or did not start.
  bool StartWindowManager() {
    if (QStandardPaths::findExecutable("openbox").isEmpty()) return false;
    windowManager.setProcessEnvironment(environment);
    windowManager.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    windowManager.start("openbox", {});
    if (!windowManager.waitForStarted(kTimeoutMs)) return false;
    // It is managing once it has named itself on the root window.
    for (int attempt = 0; attempt < 80; ++attempt) {
      if (Run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).value_or(QByteArray()).contains("window id")) return true;
      QThread::msleep(100);
    }
    return false;
  }

  // The window with the frame the window manager drew around it (none without one).
  QRect FrameGeometry(const QString& window) const {
    QRect client;
    for (const QByteArray& line : Run("xwininfo", {"-id", window}).value_or(QByteArray()).split('\n')) {
      const QList<QByteArray> pair = line.trimmed().split(':');
      if (pair.size() != 2) continue;
      const int value = pair[1].trimmed().toInt();
      if (pair[0] == "Absolute upper-left X") client.moveLeft(value);
      if (pair[0] == "Absolute upper-left Y") client.moveTop(value);
      if (pair[0] == "Width") client.setWidth(value);
      if (pair[0] == "Height") client.setHeight(value);
    }
    const QByteArray extents = Run("xprop", {"-id", window, "_NET_FRAME_EXTENTS"}).value_or(QByteArray());
    const QList<QByteArray> sides = extents.mid(extents.indexOf('=') + 1).split(',');
    if (!extents.contains('=') || sides.size() != 4) return client;
    return client.adjusted(-sides[0].trimmed().toInt(), -sides[2].trimmed().toInt(), sides[1].trimmed().toInt(),
                           sides[3].trimmed().toInt());
  }

  // The output of a short command on this display; nothing when it fails or takes too long.
  std::optional<QByteArray> Run(const QString& tool, const QStringList& arguments) const {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(tool, arguments);
    if (!process.waitForFinished(kTimeoutMs)) {
      Stop(process);
      return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
    return process.readAllStandardOutput();
  }
  bool Xdotool(const QStringList& arguments) const { return Run("xdotool", arguments).has_value(); }

  // The first visible window whose name matches, now or (wait) once it appears, within the
  // timeout. A search fails outright when a window it looks at goes away meanwhile (a menu
  // closing), so it is searched again rather than left to xdotool's own waiting.
  std::optional<QString> Window(const QString& name, bool wait = true) const {
    const QDeadlineTimer deadline(wait ? kTimeoutMs : 0);
    for (;;) {
      const std::optional<QByteArray> ids = Run("xdotool", {"search", "--onlyvisible", "--name", name});
      if (ids && !ids->trimmed().isEmpty()) return QString::fromLatin1(ids->split('\n').front().trimmed());
      if (deadline.hasExpired()) return std::nullopt;
      QThread::msleep(100);
    }
  }

  // The program's start-up may ask for the camera's settings first: cancelling it leaves the
  // camera without a settings file, whose warning is then confirmed, and the inspection window
  // works from files. Nothing when the window never appears.
  std::optional<QString> InspectionWindow() const {
    // A minute: the sanitizer build starts slowly while the whole suite runs beside it.
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
      if (std::optional<QString> window = Window(kInspectionTitle, false)) return window;
      for (const auto& [title, key] : {std::pair{kSettingsTitle, "Escape"}, std::pair{kMessageTitle, "Return"}}) {
        if (std::optional<QString> dialog = Window(title, false)) {
          Xdotool({"windowfocus", "--sync", *dialog});
          Xdotool({"key", "--clearmodifiers", key});
        }
      }
      QThread::msleep(250);
    }
    return std::nullopt;
  }
  // Types a settings file's path into the start-up's settings dialog and presses OK (Enter), as an
  // operator starting the camera does; then the inspection window, or nothing when either fails.
  std::optional<QString> AnswerSettingsWith(const QString& settingsPath) const {
    const std::optional<QString> settings = Window(kSettingsTitle);
    if (!settings || !Xdotool({"windowfocus", "--sync", *settings})) return std::nullopt;
    // The path goes into the edit, which has the focus; Enter presses OK.
    if (!Xdotool({"type", "--delay", "20", settingsPath}) || !Xdotool({"key", "Return"})) return std::nullopt;
    return Window(kInspectionTitle);
  }
  static constexpr const char* kInspectionTitle = "^QuarnSample - 手動センサボールによる平均濃度検査$";
  static constexpr const char* kSettingsTitle = "^ビデオ設定ファイルの選択$";
  static constexpr const char* kMessageTitle = "^エラー$";

  QRect Geometry(const QString& window) const {
    QMap<QString, int> geometry;
    for (const QByteArray& line :
         Run("xdotool", {"getwindowgeometry", "--shell", window}).value_or(QByteArray()).split('\n')) {
      const QList<QByteArray> pair = line.split('=');
      if (pair.size() == 2) geometry[QString::fromLatin1(pair[0])] = pair[1].toInt();
    }
    return QRect(geometry["X"], geometry["Y"], geometry["WIDTH"], geometry["HEIGHT"]);
  }

  // The whole screen; a null image when it cannot be taken.
  QImage Screenshot() const {
    const std::optional<QByteArray> png = Run("import", {"-window", "root", "png:-"});
    return png ? QImage::fromData(*png, "PNG").convertToFormat(QImage::Format_RGB32) : QImage();
  }

  // Screenshots until `seen` says the screen shows what is wanted: a paint follows its event by
  // a moment. False when it never did.
  bool ScreenUntil(const std::function<bool(const QImage&)>& seen) const {
    for (int attempt = 0; attempt < 40; ++attempt) {
      const QImage screen = Screenshot();
      if (!screen.isNull() && seen(screen)) return true;
      QThread::msleep(250);
    }
    return false;
  }

  QProcess server;
  QProcess program;
  QProcess windowManager;
  QProcessEnvironment environment;

 private:
  static void Stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.kill();
    process.waitForFinished();
  }
};

// Where a picture stands on a screenshot, inside window: every row run of at least 200 pixels
// that inPicture takes, which no text or button of a window is.
template <class PixelTest>
QRect LongRuns(const QImage& screen, const QRect& window, PixelTest inPicture) {
  constexpr int kLongRun = 200;
  QRect picture;
  const QRect area = window.intersected(screen.rect());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    int runStart = 0;
    int runLength = 0;
    for (int x = area.left(); x <= area.right(); ++x) {
      if (inPicture(screen.pixel(x, y))) {
        if (runLength++ == 0) runStart = x;
      } else {
        runLength = 0;
      }
      if (runLength == kLongRun) picture |= QRect(runStart, y, kLongRun, 1);
      if (runLength > kLongRun) picture |= QRect(x, y, 1, 1);
    }
  }
  return picture;
}

// The inspection window's picture and the blue inspection circle on a screenshot.
struct PictureOnScreen {
  QRect image;   // the picture: long runs of black
  QRect circle;  // the blue pixels
};

inline PictureOnScreen FindPicture(const QImage& screen, const QRect& window) {
  PictureOnScreen found;
  found.image = LongRuns(screen, window, [](QRgb pixel) { return pixel == qRgb(0, 0, 0); });
  const QRect area = window.intersected(screen.rect());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb pixel = screen.pixel(x, y);
      if (qRed(pixel) < 40 && qGreen(pixel) < 40 && qBlue(pixel) > 215) found.circle |= QRect(x, y, 1, 1);
    }
  }
  return found;
}
