#pragma once
// The inspections table, its views and the schema version, in SQLite's and PostgreSQL's words.
// A database records the version it was made to; opening one of an older version migrates it in
// steps, one of a newer version is refused.
#include <string>

// The version this program writes.
inline constexpr int kResultsSchemaVersion = 1;

// The columns in the order every insert and select of ours names them.
inline constexpr const char* kInspectionColumns =
    "station, seq, time, source, recipe, center_x, center_y, radius, reference, tolerance, mean, verdict, "
    "processing_time_us, image";
inline constexpr int kInspectionColumnCount = 14;

// Creates version 1 from nothing. The SQLite form also holds the station's sequence counter and
// the list of rows not yet at the server (the spool's own tables).
extern const std::string kSqliteSchemaV1;
extern const std::string kPostgresSchemaV1;
