#pragma once
// Where results go, as --results names it: an SQLite file on the station, or a PostgreSQL server
// by a libpq URI. Checked before anything is opened, so a bad target is one clear message.
#include <optional>
#include <string>

struct ResultsTarget {
  enum class Kind { kSqlite, kPostgres };
  Kind kind = Kind::kSqlite;
  // The SQLite file, or the URI or key=value words exactly as given, for libpq.
  std::string location;
  // What messages may show: the file, or the server's host and database without any credential.
  std::string display;
};

// The target a --results value names; nothing, with *error saying why, for a URI that libpq cannot
// read or that holds a password (it would show in the process list: it belongs in PGPASSFILE), and
// for a name that is neither an SQLite file (.sqlite, .sqlite3, .db) nor a PostgreSQL target (a
// postgresql:// URI or libpq's key=value words). No message holds a password, however spelled.
std::optional<ResultsTarget> ParseResultsTarget(const std::string& text, std::string* error);

// A station's name goes into file names and every row: 1 to 64 letters, digits, '.', '_' or '-',
// not starting with '.' or '-'. Empty when valid, else the reason.
std::string CheckStationName(const std::string& name);

// The host name, the default station; empty when it is not a valid station name.
std::string DefaultStationName();

// The spool of a station: $XDG_STATE_HOME/tarnwell/spool-STATION.sqlite (~/.local/state without it).
std::string DefaultSpoolPath(const std::string& station);
