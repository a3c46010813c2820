#pragma once
// One row of the inspections table: a measurement with the station and sequence number that key
// it, and the NG picture's file.
#include <cstdint>
#include <optional>
#include <string>

#include "inspection/measurement.h"

struct InspectionRow {
  std::string station;
  std::int64_t seq = 0;
  Measurement measurement;
  std::optional<std::string> image;
};

// Milliseconds since 1970 in UTC: what the table keeps of a measurement's time.
std::int64_t UtcMilliseconds(std::chrono::system_clock::time_point time);

// "2026-12-25T11:38:59.123Z", as both databases store and read it.
std::string UtcTimeText(std::int64_t milliseconds);
// The milliseconds back from that text (also with "+00" or a blank instead of T, as PostgreSQL
// prints it); nothing when it is not such a time.
std::optional<std::int64_t> ParseUtcTimeText(const std::string& text);

// A file name as text a UTF-8 database takes: valid UTF-8 stays as it is, every other byte
// becomes \xHH (the TSV output's spelling), so an odd name neither stops the forwarder nor
// loses its bytes.
std::string DatabaseText(const std::string& bytes);

// The row as measured now, before the writer gives it its sequence number. Times are cut to the
// millisecond the table keeps, so a row read back equals the row written.
InspectionRow RowOf(const std::string& station, const Measurement& measurement);
