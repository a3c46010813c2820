// The program's one application object, and its entry point: the command line and the display
// are checked before the framework makes the Qt application, so that --help and a wrong option
// need no display and a missing display is one line instead of Qt's abort.
#include <cstdio>
#include <string>

#include "app/display_check.h"
#include "app/inspection_app.h"
#include "app/termination_signal.h"
#include "framework/win_app.h"
#include "options/command_line.h"
#include "res/version/version_block.h"

CInspectionApp theApp;

int main(int argc, char** argv) {
  // Before any thread starts, so that SIGTERM reaches the window's thread only.
  TerminationSignal::Block();
  const CommandLine commandLine = ParseCommandLine(argc, argv);
  switch (commandLine.action) {
    case CommandLine::Action::Help: std::fputs(kTarnwellUsage.c_str(), stdout); return 0;
    case CommandLine::Action::Version:
      std::printf("tarnwell %s\n", std::string(VersionBlockValue("PRODUCTVERSION")).c_str());
      return 0;
    case CommandLine::Action::Usage: std::fputs(UsageErrorLine(commandLine.error).c_str(), stderr); return 2;
    case CommandLine::Action::Run: break;
  }
  if (const std::string missing = MissingDisplay(); !missing.empty()) {
    std::fprintf(stderr, "%s\n", NoDisplayLine(missing).c_str());
    return 1;
  }
  theApp.m_startupOptions = commandLine.options;

  // Every argument is the program's: none may reach Qt as one of its own options (-style, -display ...).
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  BeginDisplayWatch();
  return AfxWinMain(qtArgc, qtArgv);
}
