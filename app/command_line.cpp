/*
 * Turns argv into one CommandLine value: an action, the start-up options, or a single error text.
 * getopt_long first consumes the options one by one, then the checks that span several options
 * run, and last the remaining operand becomes the picture's path. The first mistake found ends the
 * parse through UsageError; printing is left to the caller. The parse works on getopt's global
 * state, so two threads must not run it at once.
 */
#include "app/command_line.h"

#include <getopt.h>

#include <filesystem>
#include <system_error>

const char* const kTarnwellUsage =
    "usage: tarnwell [--settings FILE.ini] [--no-camera] [--log FILE.csv] [FILE.bmp]\n"
    "  FILE.bmp           load this picture once the window is up, as the load button does\n"
    "  --settings FILE    start the camera with this video settings file; the settings dialog is not shown\n"
    "  --no-camera        work from image files only; the settings dialog is not shown\n"
    "  --log FILE.csv     append one CSV row per measurement to this file (header when it is new):\n"
    "                     local_time,source,center_x,center_y,radius,reference,tolerance,mean,verdict,"
    "processing_time_us\n"
    "  --version          print the version and exit\n"
    "  -h, --help         show this help and exit\n"
    "Exit status: 0 after the window was closed, 1 when there is no display, 2 for a wrong command line.\n";

namespace {

// Not characters, so that optopt after an error tells a short option from a long one.
enum OptionId { kSettings = 1, kNoCamera, kLog, kHelp, kVersion };

// The null flag in each entry makes getopt_long return the id in the last column; the all-zero
// entry ends the table.
const option kOptions[] = {
    {"settings", required_argument, nullptr, kSettings}, {"no-camera", no_argument, nullptr, kNoCamera},
    {"log", required_argument, nullptr, kLog},           {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},         {nullptr, 0, nullptr, 0},
};

// Starts from a fresh CommandLine, so options read before the mistake are dropped.
CommandLine UsageError(std::string error) {
  CommandLine result;
  result.action = CommandLine::Action::Usage;
  result.error = std::move(error);
  return result;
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
  for (;;) {
    const int id = getopt_long(argc, argv, ":h", kOptions, nullptr);
    if (id == -1) break;
    switch (id) {
      case kSettings: result.options.settingsFile = optarg; break;
      case kNoCamera: result.options.noCamera = true; break;
      case kLog:
        // An empty logFile means no log, so --log= would otherwise be ignored without a word.
        if (*optarg == '\0') return UsageError("--log needs a file name");
        result.options.logFile = optarg;
        break;
      case kHelp:
      case 'h': result.action = CommandLine::Action::Help; break;
      case kVersion:
        // Help wins over version in either order.
        if (result.action != CommandLine::Action::Help) result.action = CommandLine::Action::Version;
        break;
      case ':': return UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
      default:
        // An unknown -x is named from optopt, since inside a cluster like -xh optind has not moved
        // on yet; an unknown long option leaves 0 there, so the whole argument is quoted.
        return UsageError("unknown option '" +
                          (optopt > ' ' ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1]) + "'");
    }
  }
  if (result.action != CommandLine::Action::Run) return result;
  // The dialog takes one answer: a settings file, or no camera.
  if (result.options.settingsFile && result.options.noCamera) {
    return UsageError("--settings and --no-camera exclude each other");
  }
  // By default getopt_long moves operands behind the options: for tarnwell a.bmp --log x.csv, argc
  // is 4 and optind ends at 3, leaving one.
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
