#include "options/command_line.h"

#include <getopt.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "results/results_target.h"

namespace {

const char* const kUsage =
    "usage: tarnwell [--settings FILE.ini] [--no-camera] [--log FILE.csv] [--recipe FILE.ini]\n"
    "                [--results TARGET [--ng-images DIR [--ng-images-max-mb N]]] [--station NAME]\n"
    "                [--modbus [ADDRESS:]PORT] [--mqtt mqtt[s]://HOST[:PORT]] [OPTION...] [FILE.bmp]\n"
    "  FILE.bmp           load this picture once the window is up, as the load button does\n"
    "  --settings FILE    start the camera with this video settings file; the settings dialog is not shown\n"
    "  --no-camera        work from image files only; the settings dialog is not shown\n"
    "  --log FILE.csv     append one CSV row per inspection to this file (header when it is new):\n"
    "                     local_time,source,center_x,center_y,radius,reference,tolerance,mean,verdict,"
    "processing_time_us,recipe\n"
    "  --recipe FILE.ini  open this recipe (circle, criteria, camera) at start instead of the last one\n"
    "  --results TARGET   also store every inspection in TARGET: an SQLite file, or a PostgreSQL\n"
    "                     server as a postgresql:// URI (no password in it: use PGPASSFILE or a service)\n"
    "  --station NAME     the station's name in the rows and the MQTT topics (default: the host name)\n"
    "  --ng-images DIR    keep the picture of every NG inspection as a BMP file in DIR\n"
    "  --ng-images-max-mb N  remove the oldest pictures when DIR holds more than N MiB (default 1024)\n"
    "  --version          print the version and exit\n"
    "  -h, --help         show this help and exit\n";

}  // namespace

const std::string kTarnwellUsage =
    std::string(kUsage) + "The line links, off unless asked for (the README has the Modbus register map):\n" +
    kLineUsage +
    "Exit status: 0 after the window was closed, 1 when there is no display, 2 for a wrong command line.\n";

namespace {

// Not characters, so that optopt after an error tells a short option from a long one.
// The line's options follow from kLineOption on, in the order of kLineOptionNames.
enum OptionId {
  kSettings = 1,
  kNoCamera,
  kLog,
  kRecipe,
  kResults,
  kStation,
  kNgImages,
  kNgImagesMaxMb,
  kHelp,
  kVersion,
  kLineOption
};

const option kOptions[] = {
    {"settings", required_argument, nullptr, kSettings},
    {"no-camera", no_argument, nullptr, kNoCamera},
    {"log", required_argument, nullptr, kLog},
    {"recipe", required_argument, nullptr, kRecipe},
    {"results", required_argument, nullptr, kResults},
    {"station", required_argument, nullptr, kStation},
    {"ng-images", required_argument, nullptr, kNgImages},
    {"ng-images-max-mb", required_argument, nullptr, kNgImagesMaxMb},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// kOptions with the line's before its end; --station is the window's own, for all that name the
// station.
std::vector<option> Options() {
  std::vector<option> options(std::begin(kOptions), std::end(kOptions) - 1);
  int id = kLineOption;
  for (const char* name : kLineOptionNames) {
    if (std::string_view(name) != "station") options.push_back({name, required_argument, nullptr, id});
    ++id;
  }
  options.push_back({nullptr, 0, nullptr, 0});
  return options;
}

std::string Absolute(const std::string& file) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  return error ? file : absolute.string();
}

CommandLine UsageError(std::string error) {
  CommandLine result;
  result.action = CommandLine::Action::Usage;
  result.error = std::move(error);
  return result;
}

// What goes with --results: each option needs the one before it, and the target, the station and
// the bound are checked now, so that a wrong one is a usage error before any window.
std::string CheckResultsOptions(ResultsLinkOptions& results, bool stationGiven, bool stationForMqtt, bool ngImagesGiven,
                                bool maxGiven) {
  if (results.target.empty()) {
    if (stationGiven && !stationForMqtt) return "--station needs --results or --mqtt";
    if (ngImagesGiven) return "--ng-images needs --results";
  }
  if (maxGiven && !ngImagesGiven) return "--ng-images-max-mb needs --ng-images";
  if (results.target.empty()) return {};
  std::string error;
  if (!ParseResultsTarget(results.target, &error)) return "--results: " + error;
  if (stationGiven) {
    if (const std::string why = CheckStationName(results.station); !why.empty()) return "--station: " + why;
  }
  return {};
}

// A whole number of MiB, 1 to kMaxNgImagesMb.
constexpr std::uint64_t kMaxNgImagesMb = 1ull << 24;
bool ParseMegabytes(const char* text, std::uint64_t* megabytes) {
  const char* end = text + std::strlen(text);
  const auto [last, error] = std::from_chars(text, end, *megabytes);
  return error == std::errc{} && last == end && *megabytes >= 1 && *megabytes <= kMaxNgImagesMb;
}

}  // namespace

std::string UsageErrorLine(const std::string& error) {
  return "tarnwell: " + error + " (tarnwell --help lists the options)\n";
}

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine result;
  // getopt keeps its place between calls; 0 starts it afresh. The leading ':' tells a missing
  // value from an unknown option; the messages are ours.
  optind = 0;
  opterr = 0;
  bool stationGiven = false, ngImagesGiven = false, maxGiven = false;
  const std::vector<option> options = Options();
  std::string lineError;
  for (;;) {
    const int id = getopt_long(argc, argv, ":h", options.data(), nullptr);
    if (id == -1) break;
    switch (id) {
      case kSettings: result.options.settingsFile = optarg; break;
      case kNoCamera: result.options.noCamera = true; break;
      case kLog:
        if (*optarg == '\0') return UsageError("--log needs a file name");
        result.options.logFile = optarg;
        break;
      case kRecipe:
        if (*optarg == '\0') return UsageError("--recipe needs a file name");
        result.options.recipeFile = Absolute(optarg);
        break;
      case kResults:
        if (*optarg == '\0') return UsageError("--results needs a file name or a postgresql:// URI");
        result.options.results.target = optarg;
        break;
      case kStation:
        result.options.station = optarg;
        stationGiven = true;
        break;
      case kNgImages:
        if (*optarg == '\0') return UsageError("--ng-images needs a folder");
        result.options.results.ngImagesFolder = optarg;
        ngImagesGiven = true;
        break;
      case kNgImagesMaxMb:
        if (!ParseMegabytes(optarg, &result.options.results.ngImagesMaxMb))
          return UsageError("--ng-images-max-mb needs a whole number of MiB from 1 to " +
                            std::to_string(kMaxNgImagesMb) + ", not '" + optarg + "'");
        maxGiven = true;
        break;
      case kHelp:
      case 'h': result.action = CommandLine::Action::Help; break;
      case kVersion:
        if (result.action != CommandLine::Action::Help) result.action = CommandLine::Action::Version;
        break;
      case ':': return UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
      default:
        if (id >= kLineOption && id < kLineOption + static_cast<int>(std::size(kLineOptionNames))) {
          if (!TakeLineOption(result.options.line, kLineOptionNames[id - kLineOption], optarg, lineError))
            return UsageError(lineError);
          break;
        }
        return UsageError("unknown option '" +
                          (optopt > ' ' ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1]) + "'");
    }
  }
  if (result.action != CommandLine::Action::Run) return result;
  // The dialog takes one answer: a settings file, or no camera.
  if (result.options.settingsFile && result.options.noCamera) {
    return UsageError("--settings and --no-camera exclude each other");
  }
  result.options.results.station = result.options.station;
  result.options.line.station = result.options.station;
  // The MQTT topics name the station too; the station's own checks are the results' and the line's.
  if (const std::string error = CheckResultsOptions(result.options.results, stationGiven,
                                                    result.options.line.mqtt.has_value(), ngImagesGiven, maxGiven);
      !error.empty())
    return UsageError(error);
  if (!CheckLineOptions(result.options.line, lineError)) return UsageError(lineError);
  if (argc - optind > 1) return UsageError("one picture at most");
  if (argc - optind == 1) {
    const std::string file = argv[optind];
    if (file.empty()) return UsageError("the picture's file name is empty");
    result.options.imageFile = Absolute(file);
  }
  return result;
}
