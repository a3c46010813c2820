#pragma once
// One row of the inspections table: a measurement (with the part it was) and the station and
// sequence number that key it, a load error's number and the NG picture's file.
#include <cstdint>
#include <optional>
#include <string>

#include "inspection/measurement.h"

// What a row holds beyond the measurement (whose partId and lot name the part): the error number
// of a picture that could not be loaded.
struct RowDetails {
  std::optional<int> loadError;
};

struct InspectionRow {
  std::string station;
  std::int64_t seq = 0;
  Measurement measurement;
  std::optional<std::string> image;
  std::optional<int> loadError;
};

// Milliseconds since 1970 in UTC: what the table keeps of a measurement's time.
std::int64_t UtcMilliseconds(std::chrono::system_clock::time_point time);

// "2026-12-25T11:38:59.123Z", as both databases store and read it.
std::string UtcTimeText(std::int64_t milliseconds);
// The text of now, for when something was set aside or noted.
std::string UtcTimeTextNow();
// The milliseconds back from that text (also with "+00" or a blank instead of T, as PostgreSQL
// prints it); nothing when it is not such a time.
std::optional<std::int64_t> ParseUtcTimeText(const std::string& text);

// A file name as text a UTF-8 database takes: valid UTF-8 stays as it is, every other byte
// becomes \xHH and a backslash \\, so an odd name neither stops the forwarder nor loses its
// bytes, and every text names one file.
std::string DatabaseText(const std::string& bytes);
// The bytes back from DatabaseText's text.
std::string BytesFromDatabaseText(const std::string& text);
// A text stored by schema version 1, which escaped bytes as \xHH but left backslashes alone, as
// DatabaseText writes it: a \xHH stays (it was a byte), every other backslash is doubled.
std::string DatabaseTextFromVersion1(const std::string& text);

// The row as measured now, before the writer gives it its sequence number. Times are cut to the
// millisecond the table keeps, so a row read back equals the row written.
InspectionRow RowOf(const std::string& station, const Measurement& measurement, const RowDetails& details = {});
