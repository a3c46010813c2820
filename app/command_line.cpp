#include "app/command_line.h"

#include <getopt.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

const char* const kUsage =
    "usage: tarnwell [--settings FILE.ini] [--no-camera] [--log FILE.csv] [--modbus [ADDRESS:]PORT]\n"
    "                [--mqtt mqtt[s]://HOST[:PORT]] [OPTION...] [FILE.bmp]\n"
    "  FILE.bmp           load this picture once the window is up, as the load button does\n"
    "  --settings FILE    start the camera with this video settings file; the settings dialog is not shown\n"
    "  --no-camera        work from image files only; the settings dialog is not shown\n"
    "  --log FILE.csv     append one CSV row per measurement to this file (header when it is new):\n"
    "                     local_time,source,center_x,center_y,radius,reference,tolerance,mean,verdict,"
    "processing_time_us\n"
    "  -h, --help         show this help and exit\n";

}  // namespace

const std::string kTarnwellUsage =
    std::string(kUsage) + "The line links, off unless asked for (the README has the Modbus register map):\n" +
    kLineUsage +
    "Exit status: 0 after the window was closed, 1 when there is no display, 2 for a wrong command line.\n";

namespace {

// Not characters, so that optopt after an error tells a short option from a long one.
// The line's options follow from kLineOption on, in the order of kLineOptionNames.
enum OptionId { kSettings = 1, kNoCamera, kLog, kHelp, kStation, kLineOption };

const option kOptions[] = {
    {"settings", required_argument, nullptr, kSettings},
    {"no-camera", no_argument, nullptr, kNoCamera},
    {"log", required_argument, nullptr, kLog},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

// kOptions with --station and the line's before its end.
std::vector<option> Options() {
  std::vector<option> options(std::begin(kOptions), std::end(kOptions) - 1);
  // The window's own, for all that name the station.
  options.push_back({"station", required_argument, nullptr, kStation});
  int id = kLineOption;
  for (const char* name : kLineOptionNames) {
    if (std::string_view(name) != "station") options.push_back({name, required_argument, nullptr, id});
    ++id;
  }
  options.push_back({nullptr, 0, nullptr, 0});
  return options;
}

CommandLine UsageError(std::string error) {
  CommandLine result;
  result.action = CommandLine::Action::Usage;
  result.error = std::move(error);
  return result;
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine result;
  // getopt keeps its place between calls; 0 starts it afresh. The leading ':' tells a missing
  // value from an unknown option; the messages are ours.
  optind = 0;
  opterr = 0;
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
      case kHelp:
      case 'h': result.action = CommandLine::Action::Help; break;
      case kStation:
        if (*optarg == '\0') return UsageError("--station needs a name");
        result.options.station = optarg;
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
  if (result.action == CommandLine::Action::Help) return result;
  result.options.line.station = result.options.station;
  if (!CheckLineOptions(result.options.line, lineError)) return UsageError(lineError);
  if (argc - optind > 1) return UsageError("one picture at most");
  if (argc - optind == 1) {
    const std::string file = argv[optind];
    if (file.empty()) return UsageError("the picture's file name is empty");
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);
    result.options.imageFile = error ? file : absolute.string();
  }
  return result;
}
