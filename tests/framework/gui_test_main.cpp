// The main of the GUI test programs: the framework's Qt application on the offscreen platform,
// the application object every framework program has, and modal windows that no test answers
// closed at once, so that a fault fails a test instead of hanging it. What the window remembers goes
// to the home of the test's own process (tests/own_home), never to whoever runs the tests.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>
#include <cstdio>

#include "framework/application.h"
#include "framework/modal_answers.h"
#include "framework/program_resources.h"
#include "framework/win_app.h"
#include "res/resources.h"

CWinApp theTestApp;

namespace {

// The offscreen platform has no window manager to pass sizes, raises or grabs to, and says so.
QtMessageHandler standardHandler = nullptr;

void QuietMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith("This plugin does not support")) return;
  if (standardHandler) {
    standardHandler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  standardHandler = qInstallMessageHandler(QuietMessageHandler);
  // The program's resources, as the program hands them in: the framework's suites use its templates too.
  SetProgramResources(TarnwellResources());
  AfxApplication application(argc, argv);
  ModalAnswers::CloseUnanswered(true);
  return RUN_ALL_TESTS();
}
