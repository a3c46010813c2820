/*
 * Builds the SQL text that creates the results tables and views at version 1 and raises them to
 * version 2, once for SQLite and once for PostgreSQL, and lists the PostgreSQL types of the
 * inspection columns. The scripts are glued together from shared fragments when the program
 * starts, so a fragment must stand above the scripts that use it, and no static initializer
 * elsewhere may read them. Each step to version 2 alters tables its version 1 script creates, so
 * that script comes first. A view's columns come from the same fragment in both views of a
 * version, which keeps their figures alike.
 */
#include "results/results_schema.h"

namespace {

// What each view of version 1 told of its group of rows: σ from the sums in SQLite.
const std::string kSqliteFiguresV1 = R"sql(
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
// Goes between a SELECT list that ends in a comma and a FROM, so it must not end in a comma
// itself. count(verdict) skips NULL: with 3 OK, 1 NG and 2 rows without a verdict, inspections is
// 6 and ng_rate is 1 / 4 = 0.25. Without the cast the integer division would give 0, and without
// nullif a group with no verdicts would raise a division by zero instead of giving NULL. stddev
// divides by n - 1 and is NULL for a single mean, as the SQLite CASE is.
const std::string kPostgresFiguresV1 = R"sql(
       count(*) AS inspections,
       count(*) FILTER (WHERE verdict = 'OK') AS ok,
       count(*) FILTER (WHERE verdict = 'NG') AS ng,
       count(*) FILTER (WHERE verdict IS NULL) AS unmeasured,
       count(*) FILTER (WHERE verdict = 'NG')::double precision / nullif(count(verdict), 0) AS ng_rate,
       avg(mean) AS mean,
       stddev(mean) AS stddev
)sql";

// Version 2's figures: a row that could not be loaded is a load error, not an unmeasured part.
// SQLite's σ takes the deviations from the group's mean (group_mean, a window over the group),
// which does not cancel as the sums do; PostgreSQL's stddev is stable already.
const std::string kSqliteFigures = R"sql(
       count(*) AS inspections,
       count(*) FILTER (WHERE verdict = 'OK') AS ok,
       count(*) FILTER (WHERE verdict = 'NG') AS ng,
       count(*) FILTER (WHERE verdict IS NULL AND load_error IS NULL) AS unmeasured,
       count(load_error) AS load_errors,
       CAST(count(*) FILTER (WHERE verdict = 'NG') AS REAL) / nullif(count(verdict), 0) AS ng_rate,
       avg(mean) AS mean,
       CASE WHEN count(mean) > 1 THEN
         sqrt(sum((mean - group_mean) * (mean - group_mean)) / (count(mean) - 1))
       END AS stddev
)sql";
// Keeps the column names and order of the SQLite text, but needs no group_mean from its FROM.
// count(load_error) counts a code of 0 too, as only NULL is skipped. With 6 OK, 2 NG, 1 unmeasured
// and 1 load error, inspections is 10 and ng_rate is 2 / 8 = 0.25: neither of the last two enters
// the rate.
const std::string kPostgresFigures = R"sql(
       count(*) AS inspections,
       count(*) FILTER (WHERE verdict = 'OK') AS ok,
       count(*) FILTER (WHERE verdict = 'NG') AS ng,
       count(*) FILTER (WHERE verdict IS NULL AND load_error IS NULL) AS unmeasured,
       count(load_error) AS load_errors,
       count(*) FILTER (WHERE verdict = 'NG')::double precision / nullif(count(verdict), 0) AS ng_rate,
       avg(mean) AS mean,
       stddev(mean) AS stddev
)sql";

// The groups of the views: a product's figures never mix with another's, nor with its own under
// other criteria.
const std::string kGroup = "station, recipe, reference, tolerance";

}  // namespace

// Can run again on the same file: existing tables and views are left as they are, and the version
// row is inserted only into an empty table, so a 2 is not set back to 1. The key (station, seq)
// refuses a number used twice, and the verdict CHECK lets NULL through. unshipped holds keys only;
// the row itself stays in inspections. time is text, so min and max give the first and last time
// only while its values share one format that sorts by date.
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
)sql" + kSqliteFiguresV1 + R"sql(FROM inspections GROUP BY station, hour;
CREATE VIEW IF NOT EXISTS inspections_by_station AS
SELECT station, min(time) AS first_time, max(time) AS last_time,
)sql" + kSqliteFiguresV1 + R"sql(FROM inspections GROUP BY station;
CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);
INSERT INTO schema_version SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM schema_version);
)sql";

// Only for a database not yet at version 2: CREATE OR REPLACE VIEW may not rename or reorder a
// view's columns, so it would fail on the later views. AT TIME ZONE 'UTC' makes the hours
// independent of the session's time zone, and GROUP BY station, 2 means the second output column,
// the hour.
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
)sql" + kPostgresFiguresV1 + R"sql(FROM inspections GROUP BY station, 2;
CREATE OR REPLACE VIEW inspections_by_station AS
SELECT station, min(time) AS first_time, max(time) AS last_time,
)sql" + kPostgresFiguresV1 + R"sql(FROM inspections GROUP BY station;
CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL);
INSERT INTO schema_version SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM schema_version);
)sql";

// The connection must have registered tarnwell_text_from_v1 first, and the function can be handed
// a NULL image when source or recipe holds the backslash. Runs once, since adding a column again
// fails. hour and day are computed in an inner SELECT so that the windows can partition by them.
// In capability_daily the first row of a day has no moving range, so a lone row gets NULL indices,
// as does a spread of 0. With reference 10, tolerance 0.3, mean 10.1 and sigma_within 0.05, cp is
// 0.3 / 0.15 = 2 and cpk is 0.2 / 0.15 = 1.33.
const std::string kSqliteStepToV2 = R"sql(
ALTER TABLE inspections ADD COLUMN part_id TEXT NOT NULL DEFAULT '';
ALTER TABLE inspections ADD COLUMN lot TEXT NOT NULL DEFAULT '';
ALTER TABLE inspections ADD COLUMN load_error INTEGER;
UPDATE inspections SET source = tarnwell_text_from_v1(source), recipe = tarnwell_text_from_v1(recipe),
  image = tarnwell_text_from_v1(image)
  WHERE instr(source, '\') > 0 OR instr(recipe, '\') > 0 OR instr(image, '\') > 0;
CREATE TABLE IF NOT EXISTS set_aside (
  station TEXT NOT NULL,
  seq INTEGER NOT NULL,
  reason TEXT NOT NULL,
  set_aside_at TEXT NOT NULL,
  PRIMARY KEY (station, seq)
);
CREATE TABLE IF NOT EXISTS spool_server (server TEXT NOT NULL);
DROP VIEW IF EXISTS inspections_hourly;
DROP VIEW IF EXISTS inspections_by_station;
CREATE VIEW inspections_hourly AS
SELECT station, hour, recipe, reference, tolerance,
)sql" + kSqliteFigures + R"sql(FROM (SELECT *, avg(mean) OVER (PARTITION BY )sql" +
                                    kGroup + R"sql(, hour) AS group_mean
      FROM (SELECT *, strftime('%Y-%m-%dT%H:00:00Z', time) AS hour FROM inspections))
GROUP BY )sql" + kGroup + R"sql(, hour;
CREATE VIEW inspections_by_station AS
SELECT station, recipe, reference, tolerance, min(time) AS first_time, max(time) AS last_time,
)sql" + kSqliteFigures + R"sql(FROM (SELECT *, avg(mean) OVER (PARTITION BY )sql" +
                                    kGroup + R"sql() AS group_mean FROM inspections)
GROUP BY )sql" + kGroup + R"sql(;
CREATE VIEW capability_daily AS
SELECT *, tolerance / nullif(3 * sigma_within, 0) AS cp,
       min(reference + tolerance - mean, mean - reference + tolerance) / nullif(3 * sigma_within, 0) AS cpk,
       tolerance / nullif(3 * sigma_overall, 0) AS pp,
       min(reference + tolerance - mean, mean - reference + tolerance) / nullif(3 * sigma_overall, 0) AS ppk
FROM (SELECT )sql" + kGroup + R"sql(, day, count(*) AS n, avg(mean) AS mean,
             avg(moving_range) / 1.128 AS sigma_within,
             CASE WHEN count(*) > 1 THEN sqrt(sum((mean - group_mean) * (mean - group_mean)) / (count(*) - 1))
             END AS sigma_overall,
             CAST(count(*) FILTER (WHERE verdict = 'NG') AS REAL) / nullif(count(verdict), 0) AS ng_rate
      FROM (SELECT *, avg(mean) OVER day_group AS group_mean,
                   abs(mean - lag(mean) OVER (day_group ORDER BY seq)) AS moving_range
            FROM (SELECT *, substr(time, 1, 10) AS day FROM inspections WHERE mean IS NOT NULL)
            WINDOW day_group AS (PARTITION BY )sql" +
                                    kGroup + R"sql(, day))
      GROUP BY )sql" + kGroup + R"sql(, day);
UPDATE schema_version SET version = 2;
)sql";

// The UPDATE doubles a backslash unless x and two upper-case hex digits follow: D:\new.png becomes
// D:\\new.png, while \xE9 stays. A second run would double them again, so IF NOT EXISTS on the
// columns does not make the script repeatable. The quarantine repeats the columns of inspections
// without their CHECKs, and time in its key lets it hold two rows of one station and seq. The
// views are dropped first because their columns change place. Days are UTC dates, and least stands
// in for SQLite's two-argument min.
const std::string kPostgresStepToV2 = R"sql(
ALTER TABLE inspections ADD COLUMN IF NOT EXISTS part_id text NOT NULL DEFAULT '',
  ADD COLUMN IF NOT EXISTS lot text NOT NULL DEFAULT '', ADD COLUMN IF NOT EXISTS load_error integer;
UPDATE inspections SET source = regexp_replace(source, '\\(?!x[0-9A-F]{2})', '\\\\', 'g'),
  recipe = regexp_replace(recipe, '\\(?!x[0-9A-F]{2})', '\\\\', 'g'),
  image = regexp_replace(image, '\\(?!x[0-9A-F]{2})', '\\\\', 'g')
  WHERE strpos(source, '\') > 0 OR strpos(recipe, '\') > 0 OR strpos(image, '\') > 0;
CREATE TABLE IF NOT EXISTS inspections_quarantine (
  station text NOT NULL,
  seq bigint NOT NULL,
  time timestamp(3) with time zone NOT NULL,
  source text NOT NULL,
  recipe text NOT NULL,
  center_x double precision NOT NULL,
  center_y double precision NOT NULL,
  radius double precision NOT NULL,
  reference double precision NOT NULL,
  tolerance double precision NOT NULL,
  mean double precision,
  verdict text,
  processing_time_us double precision NOT NULL,
  image text,
  part_id text NOT NULL,
  lot text NOT NULL,
  load_error integer,
  reason text NOT NULL,
  quarantined_at timestamp(3) with time zone NOT NULL DEFAULT now(),
  PRIMARY KEY (station, seq, time)
);
DROP VIEW IF EXISTS inspections_hourly;
DROP VIEW IF EXISTS inspections_by_station;
CREATE VIEW inspections_hourly AS
SELECT station, date_trunc('hour', time AT TIME ZONE 'UTC') AS hour, recipe, reference, tolerance,
)sql" + kPostgresFigures + R"sql(FROM inspections GROUP BY )sql" +
                                      kGroup + R"sql(, 2;
CREATE VIEW inspections_by_station AS
SELECT station, recipe, reference, tolerance, min(time) AS first_time, max(time) AS last_time,
)sql" + kPostgresFigures + R"sql(FROM inspections GROUP BY )sql" +
                                      kGroup + R"sql(;
CREATE VIEW capability_daily AS
SELECT *, tolerance / nullif(3 * sigma_within, 0) AS cp,
       least(reference + tolerance - mean, mean - reference + tolerance) / nullif(3 * sigma_within, 0) AS cpk,
       tolerance / nullif(3 * sigma_overall, 0) AS pp,
       least(reference + tolerance - mean, mean - reference + tolerance) / nullif(3 * sigma_overall, 0) AS ppk
FROM (SELECT )sql" + kGroup + R"sql(, day, count(*) AS n, avg(mean) AS mean,
             avg(moving_range) / 1.128 AS sigma_within, stddev(mean) AS sigma_overall,
             count(*) FILTER (WHERE verdict = 'NG')::double precision / nullif(count(verdict), 0) AS ng_rate
      FROM (SELECT *, abs(mean - lag(mean) OVER (PARTITION BY )sql" +
                                      kGroup + R"sql(, day ORDER BY seq))
                      AS moving_range
            FROM (SELECT *, (time AT TIME ZONE 'UTC')::date AS day FROM inspections WHERE mean IS NOT NULL) d) m
      GROUP BY )sql" + kGroup + R"sql(, day) g;
UPDATE schema_version SET version = 2;
)sql";

// Follows the column order of inspections: the version 1 columns, then the three that the step to
// version 2 appends. A new column needs an entry here as well as in the scripts, and
// kInspectionColumnCount must grow with it: too many entries do not compile, but too few leave
// empty ones at the end without an error. Only time has a third value, its type without the
// precision.
const ColumnType kPostgresColumnTypes[kInspectionColumnCount] = {
    {"station", "text", nullptr},
    {"seq", "bigint", nullptr},
    {"time", "timestamp(3) with time zone", "timestamp with time zone"},
    {"source", "text", nullptr},
    {"recipe", "text", nullptr},
    {"center_x", "double precision", nullptr},
    {"center_y", "double precision", nullptr},
    {"radius", "double precision", nullptr},
    {"reference", "double precision", nullptr},
    {"tolerance", "double precision", nullptr},
    {"mean", "double precision", nullptr},
    {"verdict", "text", nullptr},
    {"processing_time_us", "double precision", nullptr},
    {"image", "text", nullptr},
    {"part_id", "text", nullptr},
    {"lot", "text", nullptr},
    {"load_error", "integer", nullptr},
};
