#pragma once
// The batch tool's command line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class OutputFormat { kTsv, kCsv, kJsonLines };

struct MeasureOptions {
  double centerX = 100.0;  // whole pixels: the parser refuses fractions
  double centerY = 100.0;
  double radius = 50.0;  // whole and not negative
  double reference = 128.0;
  double tolerance = 20.0;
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
