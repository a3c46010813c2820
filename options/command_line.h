#pragma once
// The program's command line: a picture to load once the window is up, answers for the video
// settings dialog for start-up scripts, a results log and the line links. Read before the Qt
// application exists, so that --help and a wrong option need no display.
#include <optional>
#include <string>

#include "options/line_options.h"
#include "options/results_options.h"

struct StartupOptions {
  // Loaded after start-up as the load button loads a file; empty: none.
  std::string imageFile;
  // --settings and --no-camera answer the video settings dialog without showing it, as typing
  // the path or ticking the box and pressing OK would.
  std::optional<std::string> settingsFile;
  bool noCamera = false;
  // Every measurement appends a row to this CSV file; empty: no log.
  std::string logFile;
  // --station: this station's name for everything that names it; empty: the host name.
  std::string station;
  // --results, --ng-images and --ng-images-max-mb: every inspection into a results database; an
  // empty target: none. Its station is the one above.
  ResultsLinkOptions results;
  // --modbus, --mqtt and theirs; off unless given. Their station is the one above.
  LineOptions line;
  // --recipe: opened at the end of the start-up instead of the last recipe; absolute.
  std::optional<std::string> recipeFile;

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
extern const std::string kTarnwellUsage;
// What a usage error prints on stderr: the one thing wrong and where the help is, one line.
std::string UsageErrorLine(const std::string& error);

// argv as main receives it; the picture's path is made absolute against the current folder.
CommandLine ParseCommandLine(int argc, char** argv);
