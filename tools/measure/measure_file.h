#pragma once
// Measures one BMP file as the window would: load, format check and reset, mean, verdict.
#include <string>

#include "tools/measure/measure_options.h"

struct FileMeasurement {
  bool loaded = false;
  int errorNumber = 0;
  std::string errorDescription;
  int width = 0, height = 0, depth = 0, kind = 0;  // as loaded
  bool formatReset = false;
  double mean = -1.0;
  bool measured = false;  // a mean, not the no-measurement value
  bool ok = false;        // the verdict, when measured
  double milliseconds = 0.0;
  std::string measureFailure;  // a component failure after the load, reported on stderr
};

FileMeasurement MeasureFile(const std::string& path, const MeasureOptions& options);

// The tab-separated line for one file, and the header line above them.
std::string FormatMeasurementLine(const std::string& path, const FileMeasurement& m, int digits);
extern const char* const kMeasurementHeader;
