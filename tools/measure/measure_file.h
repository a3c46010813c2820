#pragma once
// Measures one BMP file as the window would: load, format check and reset, mean, verdict.
#include <string>

#include "inspection/circle_mean_density.h"
#include "inspection/measurement.h"
#include "tools/measure/measure_options.h"

// How the picture was made ready: it had the window's format, it was reset to it, or (with
// --as-loaded) it was measured at its own size on its grey levels.
enum class PictureFormat { kOk, kReset, kAsLoaded };

struct FileMeasurement {
  bool loaded = false;
  int errorNumber = 0;
  std::string errorDescription;
  int width = 0, height = 0, depth = 0, kind = 0;  // as loaded
  PictureFormat format = PictureFormat::kOk;
  // The file's path as its source; no mean and no verdict unless the picture was measured.
  Measurement measurement;
  bool hasStatistics = false;  // asked for, and the picture could be read
  CircleStatistics statistics;
  std::string measureFailure;  // a component failure after the load, reported on stderr
};

FileMeasurement MeasureFile(const std::string& path, const MeasureOptions& options);
