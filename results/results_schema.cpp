/*
 * Holds the SQL that creates the results tables and views, once for SQLite and once for
 * PostgreSQL, with the same inspection columns in both. The figures are one text per database,
 * spliced into the hourly and the station view so that the two compute alike. They must stay above
 * the schemas, because strings in one source file are built in the order they are defined.
 */
#include "results/results_schema.h"

namespace {

// What each view tells of its group of rows. σ is the sample standard deviation in both:
// PostgreSQL's stddev, and in SQLite from the sums. The NG rate is over the rows with a verdict.
const std::string kSqliteFigures = R"sql(
       count(*) AS inspections,
       count(*) FILTER (WHERE verdict = 'OK') AS ok,
       count(*) FILTER (WHERE verdict = 'NG') AS ng,
       count(*) FILTER (WHERE verdict IS NULL) AS unmeasured,
       CAST(count(*) FILTER (WHERE verdict = 'NG') AS REAL) / nullif(count(verdict), 0) AS ng_rate,
       avg(mean) AS mean,
       CASE WHEN count(mean) > 1 THEN
         sqrt(max(0.0, (sum(mean * mean) - sum(mean) * sum(mean) / count(mean)) / (count(mean) - 1)))
       END AS stddev
)sql";
// The cast keeps the rate from being an integer division: 3 NG among 12 verdicts give 0.25, not 0.
// Without verdicts nullif makes the rate NULL instead of an error. Means of 1, 2 and 3 give a
// deviation of 1 here and from SQLite's sums: (14 - 36 / 3) / 2 = 1.
const std::string kPostgresFigures = R"sql(
       count(*) AS inspections,
       count(*) FILTER (WHERE verdict = 'OK') AS ok,
       count(*) FILTER (WHERE verdict = 'NG') AS ng,
       count(*) FILTER (WHERE verdict IS NULL) AS unmeasured,
       count(*) FILTER (WHERE verdict = 'NG')::double precision / nullif(count(verdict), 0) AS ng_rate,
       avg(mean) AS mean,
       stddev(mean) AS stddev
)sql";

}  // namespace

// A NULL verdict passes the CHECK, which rejects only what is false. The unshipped table holds
// keys alone; the row itself stays in inspections. The version is inserted only into an empty
// table, so running the script again adds no second row.
const std::string kSqliteSchemaV1 = R"sql(
CREATE TABLE IF NOT EXISTS inspections (
  station TEXT NOT NULL,
  seq INTEGER NOT NULL CHECK (seq >= 1),
  time TEXT NOT NULL,
  source TEXT NOT NULL,
  recipe TEXT NOT NULL DEFAULT '',
  center_x REAL NOT NULL,
  center_y REAL NOT NULL,
  radius REAL NOT NULL,
  reference REAL NOT NULL,
  tolerance REAL NOT NULL,
  mean REAL,
  verdict TEXT CHECK (verdict IN ('OK', 'NG')),
  processing_time_us REAL NOT NULL,
  image TEXT,
  PRIMARY KEY (station, seq)
);
CREATE TABLE IF NOT EXISTS station_sequence (
  station TEXT PRIMARY KEY,
  last_seq INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS unshipped (
  station TEXT NOT NULL,
  seq INTEGER NOT NULL,
  PRIMARY KEY (station, seq)
);
CREATE VIEW IF NOT EXISTS inspections_hourly AS
SELECT station, strftime('%Y-%m-%dT%H:00:00Z', time) AS hour,
)sql" + kSqliteFigures + R"sql(FROM inspections GROUP BY station, hour;
CREATE VIEW IF NOT EXISTS inspections_by_station AS
SELECT station, min(time) AS first_time, max(time) AS last_time,
)sql" + kSqliteFigures + R"sql(FROM inspections GROUP BY station;
CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);
INSERT INTO schema_version SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM schema_version);
)sql";

// PlantServer runs this as one text without parameters, which libpq allows for several statements;
// with a parameter it would accept just one. The hour is cut in UTC, so it does not depend on the
// session's time zone, and GROUP BY 2 means that second output column.
const std::string kPostgresSchemaV1 = R"sql(
CREATE TABLE IF NOT EXISTS inspections (
  station text NOT NULL,
  seq bigint NOT NULL CHECK (seq >= 1),
  time timestamp(3) with time zone NOT NULL,
  source text NOT NULL,
  recipe text NOT NULL DEFAULT '',
  center_x double precision NOT NULL,
  center_y double precision NOT NULL,
  radius double precision NOT NULL,
  reference double precision NOT NULL,
  tolerance double precision NOT NULL,
  mean double precision,
  verdict text CHECK (verdict IN ('OK', 'NG')),
  processing_time_us double precision NOT NULL,
  image text,
  PRIMARY KEY (station, seq)
);
CREATE OR REPLACE VIEW inspections_hourly AS
SELECT station, date_trunc('hour', time AT TIME ZONE 'UTC') AS hour,
)sql" + kPostgresFigures + R"sql(FROM inspections GROUP BY station, 2;
CREATE OR REPLACE VIEW inspections_by_station AS
SELECT station, min(time) AS first_time, max(time) AS last_time,
)sql" + kPostgresFigures + R"sql(FROM inspections GROUP BY station;
CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL);
INSERT INTO schema_version SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM schema_version);
)sql";
