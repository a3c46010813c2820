#include "results/ng_picture_schema.h"

const std::string kSqliteStepNgPictures = R"sql(
CREATE TABLE IF NOT EXISTS unshipped_pictures (
  station TEXT NOT NULL,
  seq INTEGER NOT NULL,
  time TEXT NOT NULL,
  path TEXT NOT NULL,
  PRIMARY KEY (station, seq)
);
CREATE TABLE IF NOT EXISTS pictures_not_shipped (
  station TEXT NOT NULL,
  seq INTEGER NOT NULL,
  time TEXT NOT NULL,
  path TEXT NOT NULL,
  reason TEXT NOT NULL,
  noted_at TEXT NOT NULL,
  PRIMARY KEY (station, seq)
);
UPDATE schema_version SET version = )sql" +
                                          std::to_string(kNgPicturesSchemaVersion) + ";\n";

// A picture belongs to its inspection's row: it goes with it, and a row that was quarantined has
// none. The index serves the retention's delete and "the pictures of the last hour".
const std::string kPostgresStepNgPictures = R"sql(
CREATE TABLE IF NOT EXISTS ng_pictures (
  station text NOT NULL,
  seq bigint NOT NULL,
  time timestamp(3) with time zone NOT NULL,
  format text NOT NULL,
  bytes integer NOT NULL,
  picture bytea NOT NULL,
  shipped_at timestamp(3) with time zone NOT NULL DEFAULT now(),
  PRIMARY KEY (station, seq),
  FOREIGN KEY (station, seq) REFERENCES inspections (station, seq) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS ng_pictures_time ON ng_pictures (station, time);
UPDATE schema_version SET version = )sql" + std::to_string(kNgPicturesSchemaVersion) +
                                            ";\n";

const ColumnType kPostgresNgPictureColumnTypes[kNgPictureColumnCount] = {
    {"station", "text", nullptr},
    {"seq", "bigint", nullptr},
    {"time", "timestamp(3) with time zone", "timestamp with time zone"},
    {"format", "text", nullptr},
    {"bytes", "integer", nullptr},
    {"picture", "bytea", nullptr},
};
