#pragma once
// The program's command line: a picture to load once the window is up, answers for the video
// settings dialog for start-up scripts, and a results log. Read before the Qt application
// exists, so that --help and a wrong option need no display.
#include <optional>
#include <string>

struct StartupOptions {
  // Loaded after start-up as the load button loads a file; empty: none.
  std::string imageFile;
  // --settings and --no-camera answer the video settings dialog without showing it, as typing
  // the path or ticking the box and pressing OK would.
  std::optional<std::string> settingsFile;
  bool noCamera = false;
  // Every measurement appends a row to this CSV file; empty: no log.
  std::string logFile;

  bool AnswersSettingsDialog() const { return settingsFile.has_value() || noCamera; }
};

struct CommandLine {
  enum class Action { Run, Help, Version, Usage };
  Action action = Action::Run;
  StartupOptions options;
  // What is wrong, for Action::Usage.
  std::string error;
};

// What --help prints.
extern const char* const kTarnwellUsage;
// What a usage error prints on stderr: the one thing wrong and where the help is, one line.
std::string UsageErrorLine(const std::string& error);

// argv as main receives it; the picture's path is made absolute against the current folder.
CommandLine ParseCommandLine(int argc, char** argv);
