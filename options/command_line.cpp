/*
 * Turns argv and an optional configuration file into one StartupOptions, driven by a table of rows
 * that also supplies the list for getopt_long and the option part of --help. The arguments are
 * first only collected as rows with their values; then the file's entries are taken, and the
 * command line's after them. Checks that join several options come last, on the merged result,
 * because an option's partner may stand in the other source. The first error ends the parse with
 * its reason. A request for help or the version returns before the file is read or a value is
 * checked.
 */
#include "options/command_line.h"

#include <getopt.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "inspection/shift_clock.h"
#include "options/config_file.h"
#include "posix/regular_file.h"
#include "results/results_target.h"

namespace {

// One value of an option, from the command line or from a line of the configuration file.
struct Given {
  std::string value;
  int line = 0;  // 0: the command line
  // The rows ask this to decide whether an error text may repeat the value: --ng-images-max-mb
  // adds ", not 'x'" for the command line and leaves it out for the file.
  bool FromFile() const { return line != 0; }
};

// What a value is, for the configuration file: a switch is true or false there, a path must be
// absolute (no one can tell what a relative one is relative to under a service manager).
enum class ValueKind { kSwitch, kText, kPath, kTarget };
// Options that the command line overrides together: the answer to the settings dialog is one.
enum class Group { kOwn, kCamera };

// Declared ahead because Take receives the row itself, which lets one function such as TakeLine
// serve several options by reading row.name.
struct OptionRow;
using Take = bool (*)(StartupOptions& options, const OptionRow& row, const Given& given, std::string& error);

// One option of both programs: its long name, which is also its key in the configuration file
// ('_' for '-'), what --help says of it, and how its value is taken.
struct OptionRow {
  const char* name;
  const char* argument;  // the value in --help; nullptr: a switch
  ValueKind kind;
  // Stores the value in options and returns true, or returns false with the reason in error. A
  // reason that begins with "--" and the row's name lets TakeConfigFile put the file's key in that
  // place.
  Take take;
  const char* help;                // '\n' goes on in the help's column
  // Both names lead to this one row, so a file that uses the two of them has given the option
  // twice.
  const char* fileName = nullptr;  // another key for it in the configuration file
  Group group = Group::kOwn;
  const char* heading = nullptr;  // --help's line before this option
  // Left out of the station's help, and refused by ParseCommandLine after the merge, so a key in
  // the configuration file is refused there too.
  bool windowOnly = false;        // the station has no such thing: not taken there
};

// Resolves against the current folder; the file need not exist. When that fails, the text is kept
// as it was given and no error is reported.
std::string Absolute(const std::string& file) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  return error ? file : absolute.string();
}

// getopt_long counts "--log=" as an option with a value, an empty one, so emptiness has to be
// checked here. The same check covers a key with nothing behind it in the file.
bool NeedsValue(const OptionRow& row, const Given& given, const char* what, std::string& error) {
  if (!given.value.empty()) return true;
  error = std::string("--") + row.name + " needs " + what;
  return false;
}

// A whole number of MiB, 1 to kMaxNgImagesMb.
constexpr std::uint64_t kMaxNgImagesMb = 1ull << 24;
// from_chars skips no spaces and takes no plus sign, and last == end refuses a rest: "512M" stops
// at the M. A number too large for the type comes back as an error. The upper bound is 16777216
// MiB, or 2^44 bytes, so the limit still fits 64 bits when counted in bytes. The number may
// already be written when the range check fails, as with 0; the callers then give up the whole
// parse.
bool ParseMegabytes(const std::string& text, std::uint64_t* megabytes) {
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, *megabytes);
  return error == std::errc{} && last == end && *megabytes >= 1 && *megabytes <= kMaxNgImagesMb;
}

// A whole number of days, 1 to kMaxNgImagesKeepDays.
constexpr int kMaxNgImagesKeepDays = 36500;
// The type is signed, so "-5" is read as a number and only the range check refuses it.
bool ParseKeepDays(const std::string& text, int* days) {
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, *days);
  return error == std::errc{} && last == end && *days >= 1 && *days <= kMaxNgImagesKeepDays;
}

// The row's name tells TakeLineOption which of the line options this is; the last argument is true
// for a value from the command line and false for one from the file.
bool TakeLine(StartupOptions& options, const OptionRow& row, const Given& given, std::string& error) {
  return TakeLineOption(options.line, row.name, given.value, error, !given.FromFile());
}

// Adding an option is adding its row (and its member of StartupOptions).
const OptionRow kRows[] = {
    {"settings", "FILE.ini", ValueKind::kPath,
     [](StartupOptions& o, const OptionRow&, const Given& g, std::string&) {
       o.settingsFile = g.value;
       return true;
     },
     "open the camera with this camera settings file (the window shows no\n"
     "settings dialog)",
     "camera-settings", Group::kCamera},
    {"no-camera", nullptr, ValueKind::kSwitch,
     [](StartupOptions& o, const OptionRow&, const Given&, std::string&) {
       o.noCamera = true;
       return true;
     },
     "work from image files only (the window shows no settings dialog)", nullptr, Group::kCamera},
    {"log", "FILE.csv", ValueKind::kPath,
     [](StartupOptions& o, const OptionRow& row, const Given& g, std::string& error) {
       if (!NeedsValue(row, g, "a file name", error)) return false;
       o.logFile = g.value;
       return true;
     },
     "append one CSV row per inspection to this file (header when it is new):\n"
     "local_time,source,center_x,center_y,radius,reference,tolerance,mean,verdict,processing_time_us,recipe"},
    {"recipe", "FILE.recipe", ValueKind::kPath,
     [](StartupOptions& o, const OptionRow& row, const Given& g, std::string& error) {
       if (!NeedsValue(row, g, "a file name", error)) return false;
       // Fixed to the current folder of this moment, so that a later change of folder does not
       // make it name another file. A path from the configuration file is absolute already.
       o.recipeFile = Absolute(g.value);
       return true;
     },
     "open this recipe (circle, criteria, camera) at start instead of the\n"
     "last one"},
    {"recipes", "DIR", ValueKind::kPath,
     [](StartupOptions& o, const OptionRow& row, const Given& g, std::string& error) {
       if (!NeedsValue(row, g, "a folder", error)) return false;
       o.recipeFolder = Absolute(g.value);
       return true;
     },
     "the recipes in DIR/*.recipe with a number key: the PLC selects one by\n"
     "its number (Modbus holding register 5)"},
    {"results", "TARGET", ValueKind::kTarget,
     [](StartupOptions& o, const OptionRow& row, const Given& g, std::string& error) {
       // Only emptiness is refused here. CheckResultsOptions parses the target once everything is
       // merged, and WrongFileValue does so earlier for a value of the file.
       if (!NeedsValue(row, g, "a file name or a postgresql:// URI", error)) return false;
       o.results.target = g.value;
       return true;
     },
     "also store every inspection in TARGET: an SQLite file, or a PostgreSQL\n"
     "server as a postgresql:// URI (no password in it: use PGPASSFILE or a\n"
     "service)"},
    {"station", "NAME", ValueKind::kText,
     [](StartupOptions& o, const OptionRow&, const Given& g, std::string&) {
       // An empty name passes here and is refused by ParseCommandLine after the merge, where the
       // name is also copied to the results and line options.
       o.station = g.value;
       return true;
     },
     "the station's name in the rows and the MQTT topics (default: host name)"},
    {"ng-images", "DIR", ValueKind::kPath,
     [](StartupOptions& o, const OptionRow& row, const Given& g, std::string& error) {
       if (!NeedsValue(row, g, "a folder", error)) return false;
       o.results.ngImagesFolder = g.value;
       return true;
     },
     "keep the picture of every NG inspection as a BMP file in DIR"},
    {"ng-images-max-mb", "N", ValueKind::kText,
     [](StartupOptions& o, const OptionRow&, const Given& g, std::string& error) {
       if (ParseMegabytes(g.value, &o.results.ngImagesMaxMb)) return true;
       error = "--ng-images-max-mb needs a whole number of MiB from 1 to " + std::to_string(kMaxNgImagesMb) +
               (g.FromFile() ? "" : ", not '" + g.value + "'");
       return false;
     },
     "remove the oldest pictures when DIR holds more than N MiB (default 1024)"},
    {"ng-images-keep-days", "N", ValueKind::kText,
     [](StartupOptions& o, const OptionRow&, const Given& g, std::string& error) {
       if (ParseKeepDays(g.value, &o.results.ngImagesKeepDays)) return true;
       error = "--ng-images-keep-days needs a whole number of days from 1 to " + std::to_string(kMaxNgImagesKeepDays) +
               (g.FromFile() ? "" : ", not '" + g.value + "'");
       return false;
     },
     "with a PostgreSQL server the pictures go to its ng_pictures too; delete\n"
     "this station's there when older than N days (default 30)"},
    {"sequence-from-server", nullptr, ValueKind::kSwitch,
     [](StartupOptions& o, const OptionRow&, const Given&, std::string&) {
       o.results.sequenceFromServer = true;
       return true;
     },
     "continue the station's numbers from the highest the PostgreSQL server\n"
     "holds for it (a new spool of a station that has rows there)"},
    {"shift", "HH:MM[,HH:MM...]", ValueKind::kText,
     [](StartupOptions& o, const OptionRow&, const Given& g, std::string& error) {
       std::string why;
       // Parsed only as a check: the text itself is kept, so whoever needs the shift times parses
       // it again.
       if (ShiftClock::Parse(g.value, why)) {
         o.shift = g.value;
         return true;
       }
       // A file's value is not quoted back.
       error = g.FromFile() ? "--shift needs distinct times HH:MM, such as 06:00,14:00,22:00" : "--" + why;
       return false;
     },
     "the shifts' starts in local time, for the trend window's period\n"
     "\"this shift\" (default 00:00: one shift a day)",
     nullptr, Group::kOwn, nullptr, true},
    {"modbus", "[ADDRESS:]PORT", ValueKind::kText, TakeLine,
     "serve Modbus TCP, unit 1 (ADDRESS 127.0.0.1 unless given; [ADDRESS]:PORT\n"
     "for IPv6)",
     nullptr, Group::kOwn,
     "The line links, off unless asked for (the Modbus register map is in the README,\n"
     "/usr/share/doc/tarnwell/README.md.gz where the package is installed):"},
    {"modbus-allow", "ADDR[,ADDR...]", ValueKind::kText, TakeLine, "take Modbus clients from these addresses only"},
    {"mqtt", "mqtt[s]://HOST[:PORT]", ValueKind::kText, TakeLine,
     "publish every inspection to tarnwell/STATION/inspection (QoS 1)"},
    {"mqtt-ca", "FILE", ValueKind::kPath, TakeLine, "CA certificates for an mqtts:// broker (default: the system's)"},
    {"mqtt-credentials", "FILE", ValueKind::kPath, TakeLine,
     "broker user name (first line) and password (second line); the file\n"
     "must be readable by its owner only"},
    {"http", "[ADDRESS:]PORT", ValueKind::kText,
     [](StartupOptions& o, const OptionRow&, const Given& g, std::string& error) {
       // Parsed into a local first, so that options.http becomes set only by an address that was
       // understood; whether it is set is what later checks take as "--http was given".
       ListenAddress listen;
       if (!ParseListenAddress(g.value, "--http", !g.FromFile(), listen, error)) return false;
       o.http = listen;
       return true;
     },
     "serve the station page, read-only (ADDRESS 127.0.0.1 unless given;\n"
     "[ADDRESS]:PORT for IPv6)",
     nullptr, Group::kOwn, "The station page in a browser, off unless asked for:"},
    {"http-allow", "ADDR[,ADDR...]", ValueKind::kText,
     [](StartupOptions& o, const OptionRow&, const Given& g, std::string& error) {
       return ParsePeerList(g.value, "--http-allow", !g.FromFile(), o.httpAllow, error);
     },
     "take the page's requests from these addresses only"},
};

// The comparison is exact, so a key of the file must arrive with dashes, as the rows spell it. The
// returned pointer into kRows is also the option's identity in the sets and maps below; nullptr
// means no such option.
const OptionRow* RowNamed(std::string_view name) {
  for (const OptionRow& row : kRows) {
    if (name == row.name || (row.fileName && name == row.fileName)) return &row;
  }
  return nullptr;
}

// "  --name ARG" and its help in a column of its own.
constexpr std::size_t kHelpColumn = 27;
// The help starts in column 27. "  --shift HH:MM[,HH:MM...]" is 26 characters and gets one space;
// "  --mqtt mqtt[s]://HOST[:PORT]" is 30, so its help begins on the next line, indented by 27.
// Each '\n' within the help indents the same way.
std::string HelpLine(const std::string& left, std::string_view help) {
  const std::string indent(kHelpColumn, ' ');
  std::string line = left + (left.size() < kHelpColumn ? std::string(kHelpColumn - left.size(), ' ') : "\n" + indent);
  for (const char c : help) line += c == '\n' ? "\n" + indent : std::string(1, c);
  return line + "\n";
}

// The synopsis is written out for each program, while the options follow kRows in its order. A
// heading is printed just before its own row, so the rows of a section must stay together behind
// the one that carries it.
std::string Usage(Program program) {
  const bool window = program == Program::kWindow;
  std::string usage =
      window ? "usage: tarnwell [--config FILE] [--settings FILE.ini | --no-camera] [--recipe FILE.recipe]\n"
               "                [--log FILE.csv] [--results TARGET [--ng-images DIR [--ng-images-max-mb N]\n"
               "                [--ng-images-keep-days N]]]\n"
               "                [--station NAME] [--modbus [ADDRESS:]PORT] [--mqtt mqtt[s]://HOST[:PORT]]\n"
               "                [OPTION...] [FILE.bmp]\n"
             : "usage: tarnwell-station [--config FILE] [--settings FILE.ini | --no-camera] [OPTION...]\n"
               "                        [FILE.bmp]\n";
  usage += HelpLine("  FILE.bmp", window ? "load this picture once the window is up, as the load button does"
                                         : "with --no-camera, the picture a trigger measures");
  usage += HelpLine("  --config FILE",
                    "take the options from this file's [station] section: the options'\n"
                    "names without their dashes are its keys (camera_settings = FILE for\n"
                    "--settings); options given here win over the file's");
  for (const OptionRow& row : kRows) {
    if (row.windowOnly && !window) continue;
    if (row.heading) usage += std::string(row.heading) + "\n";
    usage += HelpLine(std::string("  --") + row.name + (row.argument ? std::string(" ") + row.argument : ""), row.help);
  }
  usage += HelpLine("  --version", "print the version and exit");
  usage += HelpLine("  -h, --help", "show this help and exit");
  usage += window
               ? "Exit status: 0 after the window was closed, 1 when there is no display, 2 for a wrong command line\n"
                 "or configuration file.\n"
               : "Exit status: 0 after SIGTERM or SIGINT stopped it, 1 when it cannot start, 2 for a wrong command\n"
                 "line or configuration file.\n";
  return usage;
}

const char* ProgramName(Program program) { return program == Program::kWindow ? "tarnwell" : "tarnwell-station"; }

}  // namespace

// Built during static initialisation, after kRows, which stands earlier in this file. Static
// objects of other files must not read these texts while they are being constructed, as the order
// between files is not fixed.
const std::string kTarnwellUsage = Usage(Program::kWindow);
const std::string kStationUsage = Usage(Program::kStation);

const std::string& UsageText(Program program) { return program == Program::kWindow ? kTarnwellUsage : kStationUsage; }

// The program's name appears twice, as in "tarnwell: --config needs a file name (tarnwell --help
// lists the options)".
std::string UsageErrorLine(const std::string& error, Program program) {
  const std::string name = ProgramName(program);
  return name + ": " + error + " (" + name + " --help lists the options)\n";
}

namespace {

// Not characters, so that optopt after an error tells a short option from a long one. The rows
// follow from kFirstRow on.
enum OptionId { kConfig = 1, kHelp, kVersion, kFirstRow };

// Row i gets the id kFirstRow + i, so "settings" is 4 and "no-camera" 5, and ParseCommandLine
// subtracts kFirstRow to find the row again. The ids must not pass ' ' (32): optopt holds the id
// when a switch is given a value, and a larger one would be shown as a short option. The entry of
// nulls ends the list for getopt_long.
std::vector<option> Options() {
  std::vector<option> options = {
      {"config", required_argument, nullptr, kConfig},
      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion},
  };
  int id = kFirstRow;
  for (const OptionRow& row : kRows)
    options.push_back({row.name, row.argument ? required_argument : no_argument, nullptr, id++});
  options.push_back({nullptr, 0, nullptr, 0});
  return options;
}

// Starts from a fresh CommandLine, so no half-read options leave together with an error.
CommandLine UsageError(std::string error) {
  CommandLine result;
  result.action = CommandLine::Action::Usage;
  result.error = std::move(error);
  return result;
}

// What goes with --results: each option needs the one before it, and the target, the station and
// the bound are checked now, so that a wrong one is a usage error before any window.
std::string CheckResultsOptions(ResultsLinkOptions& results, bool stationGiven, bool stationNamedElsewhere,
                                bool ngImagesGiven, bool maxGiven, bool keepDaysGiven) {
  // An empty target means no results database. A station name is still of use then if MQTT or the
  // station page carries it, which is what stationNamedElsewhere says.
  if (results.target.empty()) {
    if (stationGiven && !stationNamedElsewhere) return "--station needs --results, --mqtt or --http";
    if (ngImagesGiven) return "--ng-images needs --results";
  }
  // The flags are needed because the bound and the days have defaults: their fields alone cannot
  // tell a given value from one nobody gave.
  if (maxGiven && !ngImagesGiven) return "--ng-images-max-mb needs --ng-images";
  if (keepDaysGiven && !ngImagesGiven) return "--ng-images-keep-days needs --ng-images";
  if (results.sequenceFromServer && results.target.empty()) return "--sequence-from-server needs --results";
  // This return has to follow the checks above, which concern options given without a target; the
  // ones below need a target to parse. An empty string means that nothing is wrong.
  if (results.target.empty()) return {};
  std::string error;
  const std::optional<ResultsTarget> target = ParseResultsTarget(results.target, &error);
  if (!target) return "--results: " + error;
  // Only the parsed target tells the kind, so an SQLite file together with --sequence-from-server
  // is found here and not in the row.
  if (results.sequenceFromServer && target->kind != ResultsTarget::Kind::kPostgres)
    return "--sequence-from-server needs --results with a PostgreSQL server";
  if (stationGiven) {
    if (const std::string why = CheckStationName(results.station); !why.empty()) return "--station: " + why;
  }
  return {};
}

// Case does not matter, so "Yes" and "ON" are true. Anything else, an empty value included, gives
// nullopt, which the caller reports instead of taking it as false. The cast to unsigned char is
// needed because tolower is undefined for negative values.
std::optional<bool> ParseSwitch(std::string_view value) {
  std::string lower(value);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* yes : {"true", "yes", "on", "1"}) {
    if (lower == yes) return true;
  }
  for (const char* no : {"false", "no", "off", "0"}) {
    if (lower == no) return false;
  }
  return std::nullopt;
}

// The reason a value of the file cannot be taken as it is written, before the option sees it.
std::string WrongFileValue(const OptionRow& row, const std::string& value) {
  // An empty value does not count as relative: it goes on to the option's own take, which can say
  // what is needed.
  const bool relative = !value.empty() && value.front() != '/';
  if (row.kind == ValueKind::kPath && relative) return "a path in the configuration file is absolute";
  if (row.kind == ValueKind::kTarget && !value.empty()) {
    // libpq's reason may quote the value: the file's own words are not shown.
    std::string ignored;
    const std::optional<ResultsTarget> target = ParseResultsTarget(value, &ignored);
    if (!target) return "not an SQLite file or a postgresql:// URI that libpq can read without a password in it";
    if (target->kind == ResultsTarget::Kind::kSqlite && relative) return "a path in the configuration file is absolute";
  }
  return {};
}

// The options of the file under those of the command line: an option the command line gives (or
// one of its group) is not taken from the file, but it must still be right there.
bool TakeConfigFile(const std::string& path, const std::set<Group>& overriddenGroups,
                    const std::set<const OptionRow*>& overriddenRows, StartupOptions& options,
                    std::set<const OptionRow*>& given, std::set<const OptionRow*>& fromFile, std::string& error) {
  // Each error of this function begins with the file, and those about an entry add its line, since
  // the user may not have typed the option at all.
  const std::string where = "--config " + path + ": ";
  // Looked at before it is opened, so that a FIFO or a device named here is never opened.
  const posix::TextFile file = posix::ReadTextFile(path, kMaxConfigBytes);
  if (!file.Ok()) {
    error = where + (file.error == posix::ReadError::kMissing ? "no such file" : file.reason);
    return false;
  }
  std::string why;
  std::vector<ConfigEntry> entries;
  if (!ParseConfigText(file.text, "station", entries, why)) {
    error = where + why;
    return false;
  }
  std::map<const OptionRow*, int> firstLine;
  for (const ConfigEntry& entry : entries) {
    const std::string key = ShownKey(entry.key);
    const std::string at = where + "line " + std::to_string(entry.line) + ": ";
    const OptionRow* row = RowNamed(entry.key);
    if (!row) {
      error = at + key + " is not an option (the keys are the options of --help without their dashes)";
      return false;
    }
    // emplace leaves the first entry in place, so first->second is the line of the first mention.
    // This is recorded before the value is looked at, so a switch set to false and then to true is
    // also a repetition.
    if (const auto [first, inserted] = firstLine.emplace(row, entry.line); !inserted) {
      error = at + key + " is given a second time (first on line " + std::to_string(first->second) + ")";
      return false;
    }
    // The line number marks the value as the file's, which keeps it out of the rows' error texts.
    Given value{entry.value, entry.line};
    if (row->kind == ValueKind::kSwitch) {
      const std::optional<bool> on = ParseSwitch(entry.value);
      if (!on) {
        error = at + key + " is true or false";
        return false;
      }
      // A switch set to false is the same as one left out. It must not reach take, which sets the
      // switch without looking at the value, nor be counted as given.
      if (!*on) continue;
    } else if (const std::string wrong = WrongFileValue(*row, entry.value); !wrong.empty()) {
      error = at + key + ": " + wrong;
      return false;
    }
    // With --no-camera on the command line, settings in the file is dropped although it is another
    // row, because both are in kCamera; otherwise the two would clash after the merge. kOwn is
    // excepted, or one plain option on the command line would override every plain option of the
    // file.
    const bool overridden =
        overriddenRows.count(row) || (row->group != Group::kOwn && overriddenGroups.count(row->group));
    // Receives the value of an overridden entry: take runs as usual and can still report an error,
    // but nothing it stores is kept.
    StartupOptions unused;
    if (!row->take(overridden ? unused : options, *row, value, why)) {
      // The option's own reason, naming the key as the file writes it.
      const std::string option = std::string("--") + row->name;
      // rfind with position 0 tests for a prefix. From "--log needs a file name" the part " needs
      // a file name" is kept and put behind the key; a reason that begins otherwise follows the
      // key and a colon.
      error = at + (why.rfind(option, 0) == 0 ? key + why.substr(option.size()) : key + ": " + why);
      return false;
    }
    // An overridden entry enters neither set. If the command line gives the same option,
    // ParseCommandLine adds it to given later, and its absence from fromFile shows where the value
    // came from.
    if (!overridden) given.insert(row), fromFile.insert(row);
  }
  return true;
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv, Program program) {
  CommandLine result;
  // getopt keeps its place between calls; 0 starts it afresh. The leading ':' tells a missing
  // value from an unknown option; the messages are ours.
  optind = 0;
  opterr = 0;
  const std::vector<option> options = Options();
  // Nothing is taken while getopt_long runs, since --config may stand behind the options that
  // override its file. The order is kept, so of two --log options the later one stands.
  std::vector<std::pair<const OptionRow*, Given>> commandLine;
  std::optional<std::string> configFile;
  for (;;) {
    const int id = getopt_long(argc, argv, ":h", options.data(), nullptr);
    if (id == -1) break;
    switch (id) {
      case kConfig:
        if (configFile) return UsageError("--config is given twice");
        if (*optarg == '\0') return UsageError("--config needs a file name");
        configFile = optarg;
        break;
      case kHelp:
      case 'h': result.action = CommandLine::Action::Help; break;
      case kVersion:
        // Help wins over the version in either order. The loop goes on after both, so an unknown
        // option further on is still an error.
        if (result.action != CommandLine::Action::Help) result.action = CommandLine::Action::Version;
        break;
      // getopt_long has already stepped past the option that lacks its value, so it is the element
      // before optind.
      case ':': return UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
      default:
        // The range check keeps out '?' (63), which getopt_long returns for an option it cannot
        // accept. A switch has no optarg and gets an empty value; line stays 0, which marks the
        // command line.
        if (id >= kFirstRow && id < kFirstRow + static_cast<int>(std::size(kRows))) {
          commandLine.push_back({&kRows[id - kFirstRow], Given{optarg ? optarg : ""}});
          break;
        }
        // For an unknown short option optopt is its character, so -x is shown as '-x'. For a long
        // one it is 0 or a small id, and the whole argument is shown.
        return UsageError("unknown option '" +
                          (optopt > ' ' ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1]) + "'");
    }
  }
  if (result.action != CommandLine::Action::Run) return result;

  StartupOptions& startup = result.options;
  std::set<const OptionRow*> given, fromFile;
  std::string error;
  if (configFile) {
    std::set<Group> groups;
    std::set<const OptionRow*> rows;
    // The groups collected here include kOwn as soon as a plain option is given; TakeConfigFile
    // allows for that.
    for (const auto& [row, value] : commandLine) groups.insert(row->group), rows.insert(row);
    if (!TakeConfigFile(*configFile, groups, rows, startup, given, fromFile, error)) return UsageError(error);
    startup.configFile = *configFile;
  }
  // Taken after the file, so that a value from the command line is the one that remains.
  for (const auto& [row, value] : commandLine) {
    if (!row->take(startup, *row, value, error)) return UsageError(error);
    given.insert(row);
  }
  // The name must be spelled as in kRows: for an unknown one RowNamed returns nullptr, which is
  // never in the set, and the check that asked would silently not apply.
  const auto Given = [&](const char* name) { return given.count(RowNamed(name)) != 0; };

  // Looks at the merged set, so shift in a configuration file stops the station just as --shift
  // does.
  for (const OptionRow* row : given) {
    if (row->windowOnly && program == Program::kStation)
      return UsageError(std::string("--") + row->name + " is for the window: tarnwell-station does not take it");
  }
  // The dialog takes one answer: a settings file, or no camera.
  if (startup.settingsFile && startup.noCamera) return UsageError("--settings and --no-camera exclude each other");
  // Copied before the checks below, which read the name from these two members and not from
  // startup.station.
  startup.results.station = startup.station;
  startup.line.station = startup.station;
  // The MQTT topics name the station too; the station's own checks are the results' and the line's.
  if (const std::string wrong = CheckResultsOptions(
          startup.results, Given("station"), startup.line.mqtt.has_value() || startup.http.has_value(),
          Given("ng-images"), Given("ng-images-max-mb"), Given("ng-images-keep-days"));
      !wrong.empty())
    return UsageError(wrong);
  // An empty name would silently become the host name.
  if (Given("station") && startup.station.empty())
    return UsageError("--station needs a name (without it: the host name)");
  // The last argument is false when the station's name came from the file. A name on the command
  // line keeps the row out of fromFile, even if the file has one too.
  if (!CheckLineOptions(startup.line, error, !fromFile.count(RowNamed("station")))) return UsageError(error);
  if (!startup.httpAllow.empty() && !startup.http) return UsageError("--http-allow needs --http");
  if (program == Program::kStation && !startup.AnswersSettingsDialog())
    return UsageError("the station asks no one: give --settings FILE.ini (camera_settings in the file) or --no-camera");
  // By default getopt_long moves the arguments that are no options to the end, so a picture may
  // also stand before the options: after "a.bmp --no-camera" argc is 3 and optind 2, which leaves
  // one.
  if (argc - optind > 1) return UsageError("one picture at most");
  if (argc - optind == 1) {
    const std::string file = argv[optind];
    if (file.empty()) return UsageError("the picture's file name is empty");
    startup.imageFile = Absolute(file);
  }
  return result;
}
