#pragma once
// The batch tool's command line.
#include <optional>
#include <string>
#include <vector>

struct MeasureOptions {
  double centerX = 100.0;
  double centerY = 100.0;
  double radius = 50.0;
  double reference = 128.0;
  double tolerance = 20.0;
  int digits = 2;
  int jobs = 0;  // 0: one per core
  bool help = false;
  std::vector<std::string> files;
};

extern const char* const kMeasureUsage;

// The options, or nothing with *error saying what is wrong.
std::optional<MeasureOptions> ParseMeasureOptions(const std::vector<std::string>& arguments, std::string* error);
