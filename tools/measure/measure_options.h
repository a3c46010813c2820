#pragma once
// The batch tool's command line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspection/measurement.h"

enum class OutputFormat { kTsv, kCsv, kJsonLines };

struct MeasureOptions {
  // The window's start-up circle and criteria.
  double centerX = Circle{}.centerX;  // whole pixels: the parser refuses fractions
  double centerY = Circle{}.centerY;
  double radius = Circle{}.radius;  // whole and not negative
  double reference = Criteria{}.reference;
  double tolerance = Criteria{}.tolerance;
  std::string recipe;  // the recipe's name, written into the results database's rows
  int digits = 2;
  int jobs = 0;  // 0: one per core
  bool stats = false;
  bool asLoaded = false;
  bool quiet = false;
  OutputFormat format = OutputFormat::kTsv;
  std::optional<std::string> filesFrom;  // "-" is standard input
  bool nulSeparated = false;
  std::uint64_t memoryBudgetBytes = std::uint64_t{1024} << 20;
  std::optional<std::string> results;  // an SQLite file or a postgresql:// URI
  std::string station;                 // empty: the host name
  bool help = false;
  bool version = false;
  std::vector<std::string> files;
};

extern const char* const kMeasureUsage;

// The options, or nothing with *error saying what is wrong.
std::optional<MeasureOptions> ParseMeasureOptions(const std::vector<std::string>& arguments, std::string* error);
