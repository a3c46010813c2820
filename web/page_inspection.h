#pragma once
// One inspection as the station page keeps it: the measurement with the station's sequence number,
// and the picture it was made on (8-bit grey, shared, never changed once kept).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inspection/measurement.h"
// GreyPicture: the picture an inspection was made on, as the station copies it for its sinks.
#include "station/inspection_sink.h"

struct PageInspection {
  std::uint64_t sequence = 0;
  Measurement measurement;
  GreyPicture picture;
};

// What the station page shows of the station beside its inspections.
struct PageStatus {
  bool ready = false;
  // "open", "none" (files only) or "lost".
  std::string camera = "none";
  // Rows not yet in the plant's database; -1 without a results database.
  std::int64_t rowsWaiting = -1;
  // "off", "connected" or "disconnected".
  std::string mqtt = "off";
};
