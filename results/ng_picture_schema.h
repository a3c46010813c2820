#pragma once
// The NG pictures in both databases, as a schema step of their own: in PostgreSQL the table
// ng_pictures (each picture's bytes, keyed as its inspection), in the spool the list of pictures
// still to ship and those that never will be.
#include <string>

#include "results/results_schema.h"

// The version the step brings a database to.
inline constexpr int kNgPicturesSchemaVersion = 4;

extern const std::string kSqliteStepNgPictures;
extern const std::string kPostgresStepNgPictures;

// What format_type must say of each column an existing ng_pictures at the server is written in.
inline constexpr int kNgPictureColumnCount = 6;
extern const ColumnType kPostgresNgPictureColumnTypes[kNgPictureColumnCount];

// The writer's statement, inside the transaction that commits the row: ?1 station, ?2 seq,
// ?3 the inspection's time, ?4 the picture's file as the row names it.
inline constexpr const char* kListPictureToShip =
    "INSERT INTO unshipped_pictures (station, seq, time, path) VALUES (?1, ?2, ?3, ?4) ON CONFLICT DO NOTHING";
