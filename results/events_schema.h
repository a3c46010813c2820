#pragma once
// The events table (the changes at a station) in SQLite's and PostgreSQL's words: one step of the
// schema, on top of version 2, that the openers run with the version they bring it in.
#include <string>

#include "results/results_schema.h"

// The columns in the order every insert and select of ours names them.
inline constexpr const char* kEventColumns = "station, seq, time, kind, who, before_value, after_value";
inline constexpr int kEventColumnCount = 7;

// The events table; in SQLite also the events' own counter per station, the list of events not
// yet at the server and those it refused for good; in PostgreSQL the quarantine of events whose
// key clashed.
extern const std::string kSqliteEventsStep;
extern const std::string kPostgresEventsStep;

// What format_type must say of each column of an existing events table at the server.
extern const ColumnType kPostgresEventColumnTypes[kEventColumnCount];
