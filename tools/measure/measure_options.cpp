#include "tools/measure/measure_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

const char* const kMeasureUsage =
    "usage: tarnwell-measure [--center X,Y] [--radius R] [--ref D] [--tol T] [--digits N] [--jobs N] FILE...\n"
    "  --center X,Y  circle centre in image pixels (default 100,100)\n"
    "  --radius R    circle radius in image pixels (default 50)\n"
    "  --ref D       reference density (default 128)\n"
    "  --tol T       tolerance (default 20)\n"
    "  --digits N    decimals of the mean, 0 to 17 (default 2)\n"
    "  --jobs N      files measured at once (default: one per core)\n"
    "Prints one tab-separated line per file: file width height depth kind format mean verdict ms.\n"
    "Exit status: 0 all OK, 1 any NG or without a measurement, 2 any file not loaded or bad arguments.\n";

namespace {

bool ParseDouble(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0' && std::isfinite(*value);
}

bool ParseInt(const std::string& text, int low, int high, int* value) {
  double number = 0;
  if (!ParseDouble(text, &number) || number != std::floor(number) || number < low || number > high) return false;
  *value = static_cast<int>(number);
  return true;
}

}  // namespace

std::optional<MeasureOptions> ParseMeasureOptions(const std::vector<std::string>& arguments, std::string* error) {
  MeasureOptions options;
  bool onlyFiles = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string argument = arguments[i];
    if (onlyFiles || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
      options.files.push_back(argument);
      continue;
    }
    if (argument == "--") {
      onlyFiles = true;
      continue;
    }
    if (argument == "--help") {
      options.help = true;
      continue;
    }
    std::string value;
    if (const auto equals = argument.find('='); equals != std::string::npos) {
      value = argument.substr(equals + 1);
      argument.resize(equals);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      *error = argument + " needs a value";
      return std::nullopt;
    }
    bool valid = true;
    if (argument == "--center") {
      const auto comma = value.find(',');
      valid = comma != std::string::npos && ParseDouble(value.substr(0, comma), &options.centerX) &&
              ParseDouble(value.substr(comma + 1), &options.centerY);
    } else if (argument == "--radius") {
      valid = ParseDouble(value, &options.radius);
    } else if (argument == "--ref") {
      valid = ParseDouble(value, &options.reference);
    } else if (argument == "--tol") {
      valid = ParseDouble(value, &options.tolerance);
    } else if (argument == "--digits") {
      valid = ParseInt(value, 0, 17, &options.digits);
    } else if (argument == "--jobs") {
      valid = ParseInt(value, 1, 1024, &options.jobs);
    } else {
      *error = "unknown option " + argument;
      return std::nullopt;
    }
    if (!valid) {
      *error = "invalid value for " + argument + ": \"" + value + "\"";
      return std::nullopt;
    }
  }
  if (options.files.empty() && !options.help) {
    *error = "no files given";
    return std::nullopt;
  }
  return options;
}
