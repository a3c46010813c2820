#pragma once
// The command line of the window (tarnwell) and of the station (tarnwell-station): a picture to
// load, the camera's settings file or none (for the window: the settings dialog's answers), a
// results log, a recipe, the results database, the line links, and a configuration file
// (--config) that holds the same options. Read before anything starts, so that --help and a
// wrong option need no display and no camera.
#include <optional>
#include <string>
#include <vector>

#include "options/line_options.h"
#include "options/listen_address.h"
#include "options/results_options.h"

struct StartupOptions {
  // Loaded after start-up as the load button loads a file; empty: none.
  std::string imageFile;
  // --settings (camera_settings in the file) and --no-camera answer the video settings dialog
  // without showing it, as typing the path or ticking the box and pressing OK would.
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
  // --http and --http-allow: the station page, off unless given.
  std::optional<ListenAddress> http;
  std::vector<std::string> httpAllow;
  // --recipe: opened at the end of the start-up instead of the last recipe; absolute.
  std::optional<std::string> recipeFile;
  // --recipes: the folder of recipes the line selects by number; absolute; nothing: none.
  std::optional<std::string> recipeFolder;
  // --shift (shift in the file): the shifts' starts in local time for the trend window's period
  // "this shift", checked by ShiftClock::Parse; the window only.
  std::string shift = "00:00";
  // --config: the configuration file the options above were read from, as given; empty: none.
  std::string configFile;

  bool AnswersSettingsDialog() const { return settingsFile.has_value() || noCamera; }
};

struct CommandLine {
  enum class Action { Run, Help, Version, Usage };
  Action action = Action::Run;
  StartupOptions options;
  // What is wrong, for Action::Usage.
  std::string error;
};

// Which program reads the command line: the texts name it, and the station, which has no
// settings dialog to ask, needs --settings or --no-camera.
enum class Program { kWindow, kStation };

// What --help prints.
extern const std::string kTarnwellUsage;
extern const std::string kStationUsage;
const std::string& UsageText(Program program);
// What a usage error prints on stderr: the one thing wrong and where the help is, one line.
std::string UsageErrorLine(const std::string& error, Program program = Program::kWindow);

// argv as main receives it, with the options of --config's file under those given here; the
// picture's path is made absolute against the current folder.
CommandLine ParseCommandLine(int argc, char** argv, Program program = Program::kWindow);
