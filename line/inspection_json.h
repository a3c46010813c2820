#pragma once
// One inspection as the JSON object the line's subscribers get, with the fields of the results
// database: station, seq (the station's sequence, as handed in), time (UTC, milliseconds), source,
// recipe, part_id, lot (empty when the PLC named none), center_x, center_y, radius,
// reference, tolerance, mean (null when none), verdict ("OK", "NG", null when no mean),
// processing_time_us.
#include <cstdint>
#include <string>
#include <string_view>

#include "inspection/measurement.h"

std::string InspectionJson(const Measurement& measurement, std::string_view station, std::uint64_t sequence);
