/*
 * Holds the SQL that creates the events tables in SQLite and PostgreSQL, and the column types
 * expected of the table at the server. Every CREATE has IF NOT EXISTS, so a step can run again,
 * but a table already there keeps the shape it has. In both databases station and seq together key
 * an event.
 */
#include "results/events_schema.h"

// No check of the kinds and of who: a later program's new kind must not be refused by an older
// database.
const std::string kSqliteEventsStep = R"sql(
CREATE TABLE IF NOT EXISTS events (
  station TEXT NOT NULL,
  seq INTEGER NOT NULL CHECK (seq >= 1),
  time TEXT NOT NULL,
  kind TEXT NOT NULL,
  who TEXT NOT NULL,
  before_value TEXT NOT NULL DEFAULT '',
  after_value TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (station, seq)
);
CREATE INDEX IF NOT EXISTS events_by_time ON events (time);
CREATE TABLE IF NOT EXISTS event_sequence (
  station TEXT PRIMARY KEY,
  last_seq INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS events_unshipped (
  station TEXT NOT NULL,
  seq INTEGER NOT NULL,
  PRIMARY KEY (station, seq)
);
CREATE TABLE IF NOT EXISTS events_set_aside (
  station TEXT NOT NULL,
  seq INTEGER NOT NULL,
  reason TEXT NOT NULL,
  set_aside_at TEXT NOT NULL,
  PRIMARY KEY (station, seq)
);
)sql";

// The quarantine's key also includes time, so several events with the same station and seq can be
// kept there when their times differ.
const std::string kPostgresEventsStep = R"sql(
CREATE TABLE IF NOT EXISTS events (
  station text NOT NULL,
  seq bigint NOT NULL CHECK (seq >= 1),
  time timestamp(3) with time zone NOT NULL,
  kind text NOT NULL,
  who text NOT NULL,
  before_value text NOT NULL DEFAULT '',
  after_value text NOT NULL DEFAULT '',
  PRIMARY KEY (station, seq)
);
CREATE INDEX IF NOT EXISTS events_by_time ON events (time);
CREATE TABLE IF NOT EXISTS events_quarantine (
  station text NOT NULL,
  seq bigint NOT NULL,
  time timestamp(3) with time zone NOT NULL,
  kind text NOT NULL,
  who text NOT NULL,
  before_value text NOT NULL,
  after_value text NOT NULL,
  reason text NOT NULL,
  quarantined_at timestamp(3) with time zone NOT NULL DEFAULT now(),
  PRIMARY KEY (station, seq, time)
);
)sql";

// The entries follow the order of kEventColumns and the types in kPostgresEventsStep; a change to
// one needs the others changed too.
const ColumnType kPostgresEventColumnTypes[kEventColumnCount] = {
    {"station", "text", nullptr},
    {"seq", "bigint", nullptr},
    {"time", "timestamp(3) with time zone", "timestamp with time zone"},
    {"kind", "text", nullptr},
    {"who", "text", nullptr},
    {"before_value", "text", nullptr},
    {"after_value", "text", nullptr},
};
