// The built program from the command line: help and wrong options need no display, no display
// is one line and status 1, and on a virtual X server a picture given with --no-camera and
// --log is loaded without the settings dialog and logged; a missing picture or settings file
// is reported.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include "tests/framework/grey_bmp.h"
#include "tests/framework/x_session.h"

namespace {

// Status -1 means no normal exit. A program that never starts or runs out of time leaves both
// texts empty too, while a crash still fills them, so a failed check can print what was said.
struct Finished {
  int status = -1;
  QString out;
  QString err;
};

// Runs the program to its end and collects both streams apart, without a shell, so each argument
// arrives as written.
Finished RunProgram(const QStringList& arguments, const QProcessEnvironment& environment) {
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(TARNWELL_EXECUTABLE, arguments);
  Finished finished;
  if (!program.waitForFinished(XSession::kTimeoutMs)) {
    program.kill();
    // Waits for the killed process to be gone, as a QProcess must not be destroyed while its
    // process still runs.
    program.waitForFinished();
    return finished;
  }
  // An exit code means something only after a normal exit; a crash is turned into -1, which no
  // case expects.
  finished.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
  finished.out = QString::fromUtf8(program.readAllStandardOutput());
  finished.err = QString::fromUtf8(program.readAllStandardError());
  return finished;
}

// The test's own environment with every way to a display taken out. QT_QPA_PLATFORM goes as well,
// since a value such as offscreen would let Qt start without a display.
QProcessEnvironment WithoutDisplay() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
  // Replaces any inherited value. With print_suppressions=0 LeakSanitizer does not list the
  // suppressions it used on stderr, which the one-line cases compare in full.
  environment.insert("LSAN_OPTIONS", "suppressions=" TARNWELL_LSAN_SUPPRESSIONS ":print_suppressions=0");
  return environment;
}

// An X display number that no server has.
QString UnusedDisplay() {
  for (int number = 900;; ++number) {
    // Either trace of a server, its socket or its lock file, rules a number out: with
    // /tmp/.X900-lock present the answer is :901. Nothing reserves the number, so it holds only
    // for the moment of the check.
    if (!QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(number)) &&
        !QFileInfo::exists(QString("/tmp/.X%1-lock").arg(number))) {
      return QString(":%1").arg(number);
    }
  }
}

TEST(CommandLineEndToEnd, HelpAndWrongOptionsNeedNoDisplayAndNoDisplayIsOneLineAndStatusOne) {
  const QString unused = UnusedDisplay();
  // Each case gives a text to be found anywhere in stdout and the start of stderr; an empty text
  // accepts anything there. The case without arguments fails because no display is named, the last
  // one because the named display does not answer.
  const struct {
    QStringList arguments;
    QString display;  // empty: none set
    int status;
    QString out;  // what stdout holds
    QString err;  // how stderr starts
    bool oneLine;
  } cases[] = {
      {{"--help"}, "", 0, "--no-camera", "", false},
      {{"--version"}, "", 0, "tarnwell 1.0.0.1\n", "", false},
      // A wrong command line is one line: what is wrong, and where the help is.
      {{"--bogus"}, "", 2, "", "tarnwell: unknown option '--bogus' (tarnwell --help lists the options)\n", true},
      {{"a.bmp", "b.bmp"}, "", 2, "", "tarnwell: one picture at most (tarnwell --help lists the options)\n", true},
      {{"--settings", "cam.ini", "--no-camera"},
       "",
       2,
       "",
       "tarnwell: --settings and --no-camera exclude each other (tarnwell --help lists the options)\n",
       true},
      {{"--config", "/nonexistent/line1.conf"},
       "",
       2,
       "",
       "tarnwell: --config /nonexistent/line1.conf: no such file (tarnwell --help lists the options)\n",
       true},
      {{}, "", 1, "", "tarnwell: no display: neither DISPLAY nor WAYLAND_DISPLAY is set\n", true},
      {{"--no-camera", "part.bmp"},
       unused,
       1,
       "",
       "tarnwell: no display: cannot connect to the display (DISPLAY=" + unused + ")\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString() + " on " + c.display.toStdString());
    QProcessEnvironment environment = WithoutDisplay();
    // An empty DISPLAY would still be a variable that is set, so it is inserted only for the case
    // that names one.
    if (!c.display.isEmpty()) environment.insert("DISPLAY", c.display);
    const Finished finished = RunProgram(c.arguments, environment);
    EXPECT_EQ(finished.status, c.status) << finished.err.toStdString();
    EXPECT_TRUE(finished.out.contains(c.out)) << finished.out.toStdString();
    EXPECT_TRUE(c.err.isEmpty() || finished.err.startsWith(c.err)) << finished.err.toStdString();
    // The prefix check above would let further lines through; equality also refuses, for instance,
    // a message of Qt's own after the expected line.
    if (c.oneLine) {
      EXPECT_EQ(finished.err, c.err);
    }
  }
  const Finished help = RunProgram({"--help"}, WithoutDisplay());
  for (const char* option : {"--settings", "--no-camera", "--log", "--version", "--help", "FILE.bmp"}) {
    EXPECT_TRUE(help.out.contains(option)) << option;
  }
}

// Runs the program on a virtual X server of its own for each test, with its files in a temporary
// folder. Members are destroyed in reverse order, so the session goes before the folder is
// deleted.
class CommandLineOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing tool skips the test, while a server that does not start fails it; in both cases
    // the test body does not run.
    if (const QString tool = XSession::MissingTool(); !tool.isEmpty())
      GTEST_SKIP() << tool.toStdString() << " is not installed";
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(x.Start(TARNWELL_LSAN_SUPPRESSIONS)) << "Xvfb did not start";
    x.environment.insert("XDG_CONFIG_HOME", folder.filePath("config"));
  }
  // The environment is copied here, so a test has to change x.environment before this call. Stderr
  // passes through to the test's own output. True means the process runs, not that a window is up;
  // callers wait for that with x.Window.
  bool Start(const QStringList& arguments) {
    x.program.setProcessEnvironment(x.environment);
    x.program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    x.program.start(TARNWELL_EXECUTABLE, arguments);
    return x.program.waitForStarted(XSession::kTimeoutMs);
  }
  void CloseAndExpectStatusZero(const QString& window) {
    // The key goes to whichever window has the focus, so the focus must have arrived before Alt+F4
    // is sent. A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(x.Xdotool({"windowfocus", "--sync", window}));
    ASSERT_TRUE(x.Xdotool({"key", "--clearmodifiers", "alt+F4"}));
    ASSERT_TRUE(x.program.waitForFinished(XSession::kTimeoutMs)) << "the program did not end";
    EXPECT_EQ(x.program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(x.program.exitCode(), 0);
  }

  QTemporaryDir folder;
  XSession x;
};

TEST_F(CommandLineOnX, APictureGivenWithNoCameraAndALogIsLoadedWithoutTheSettingsDialogAndLogged) {
  // The space in the name shows that the path reaches the loader and the log in one piece.
  const QString picture = folder.filePath("part one.bmp");
  QFile file(picture);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(GreyBmp(140));
  // Closing flushes the buffered bytes; the program could otherwise read a short file.
  file.close();
  const QString log = folder.filePath("results.csv");
  ASSERT_TRUE(Start({"--no-camera", "--log", log, picture}));

  const std::optional<QString> window = x.Window("QuarnSample");
  ASSERT_TRUE(window) << "the window did not appear";
  EXPECT_FALSE(x.Window("ビデオ設定ファイルの選択", false));
  CloseAndExpectStatusZero(*window);

  // Read only after the program has ended, so nothing is still being written.
  QFile rows(log);
  ASSERT_TRUE(rows.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = rows.readAll().split('\n');
  // The header and the picture's inspection (the start-up's blank picture is none), and the empty
  // rest.
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].startsWith("local_time,source,"));
  // A grey level of 140 is 12 away from the reference 128, within the tolerance of 20, hence OK.
  // The line is matched only up to the verdict, as the processing time after it varies.
  EXPECT_TRUE(lines[1].contains("," + picture.toUtf8() + ",100,100,50,128,20,140.00,OK,")) << lines[1].toStdString();
}

TEST_F(CommandLineOnX, AMissingPictureOrSettingsFileIsReportedWithoutTheSettingsDialog) {
  const struct {
    const char* name;
    QStringList arguments;
  } cases[] = {
      {"missing picture", {"--no-camera", folder.filePath("missing.bmp")}},
      {"missing settings file", {"--settings", folder.filePath("missing.ini")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share one QProcess, so the first program must have ended before the second
    // starts.
    ASSERT_TRUE(Start(c.arguments));
    const std::optional<QString> message = x.Window("エラー");
    ASSERT_TRUE(message) << "no message";
    EXPECT_FALSE(x.Window("ビデオ設定ファイルの選択", false));
    ASSERT_TRUE(x.Xdotool({"windowfocus", "--sync", *message}));
    // Return dismisses the message. The error does not end the program: its window can still be
    // used and closes with status 0.
    ASSERT_TRUE(x.Xdotool({"key", "Return"}));
    const std::optional<QString> window = x.Window("QuarnSample");
    ASSERT_TRUE(window) << "the window did not appear";
    CloseAndExpectStatusZero(*window);
  }
}

}  // namespace

namespace {

// SIGTERM (a logout, a service manager) closes the window as its close command does, also with a
// box open over it: the inspection queued for the database is committed, and the status is 0.
TEST_F(CommandLineOnX, ASigtermClosesTheWindowAsItsCloseDoesAndLosesNoRow) {
  const QString picture = folder.filePath("part.bmp");
  QFile file(picture);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(GreyBmp(140));
  file.close();
  x.environment.insert("XDG_STATE_HOME", folder.filePath("state"));
  const QString results = folder.filePath("results.sqlite");
  ASSERT_TRUE(Start({"--no-camera", "--results", results, "--station", "press-3", picture}));
  const std::optional<QString> window = x.Window(XSession::kInspectionTitle);
  ASSERT_TRUE(window) << "the window did not appear";
  ASSERT_TRUE(x.Xdotool({"windowfocus", "--sync", *window}));
  ASSERT_TRUE(x.Xdotool({"key", "--clearmodifiers", "alt+space"}));
  // Gives the system menu time to open and take the keyboard; the A that follows is the mnemonic
  // of its About item.
  QThread::msleep(300);
  ASSERT_TRUE(x.Xdotool({"key", "a"}));
  ASSERT_TRUE(x.Window("^Tarnwellのﾊﾞｰｼﾞｮﾝ情報$")) << "the About box did not open";

  // On Unix this sends SIGTERM, here while the About box is still open.
  x.program.terminate();
  ASSERT_TRUE(x.program.waitForFinished(XSession::kTimeoutMs)) << "the program did not end";
  EXPECT_EQ(x.program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(x.program.exitCode(), 0);

  sqlite3* db = nullptr;
  // Opened read-only, a missing database is an error instead of a new empty file.
  ASSERT_EQ(sqlite3_open_v2(results.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM inspections WHERE station = 'press-3'", -1, &count, nullptr),
            SQLITE_OK);
  // An aggregate gives one row even for an empty table, so a lost inspection shows as 0 in the
  // next check.
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 1) << "the picture's inspection";
  // The statement goes first, as sqlite3_close refuses a connection that still has one.
  sqlite3_finalize(count);
  sqlite3_close(db);
}

}  // namespace
