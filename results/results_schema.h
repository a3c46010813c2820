#pragma once
// The inspections table, its views and the schema version, in SQLite's and PostgreSQL's words.
// A database records the version it was made to; opening one of an older version migrates it in
// steps, one of a newer version is refused.
#include <string>

// The version this program writes.
inline constexpr int kResultsSchemaVersion = 4;

// The columns in the order every insert and select of ours names them.
inline constexpr const char* kInspectionColumns =
    "station, seq, time, source, recipe, center_x, center_y, radius, reference, tolerance, mean, verdict, "
    "processing_time_us, image, part_id, lot, load_error";
inline constexpr int kInspectionColumnCount = 17;

// Creates version 1 from nothing. The SQLite form also holds the station's sequence counter and
// the list of rows not yet at the server (the spool's own tables).
extern const std::string kSqliteSchemaV1;
extern const std::string kPostgresSchemaV1;

// From version 1 to 2: the part's identity and a load error's number in every row, names whose
// backslashes are escaped (the SQLite step calls tarnwell_text_from_v1, which the opener
// registers), views per recipe and criteria with σ computed stably; in SQLite the rows set aside
// and the server a spool belongs to, in PostgreSQL the quarantine of rows whose key clashed.
extern const std::string kSqliteStepToV2;
extern const std::string kPostgresStepToV2;

// From version 2 to 3: the events table (events_schema.h).

// What PostgreSQL's format_type must say of each column of an existing table: a table of other
// types (real, numeric, timestamp without time zone) would store other values than measured.
struct ColumnType {
  const char* column;
  const char* type;
  const char* alsoAccepted;  // or nullptr
};
extern const ColumnType kPostgresColumnTypes[kInspectionColumnCount];
