#pragma once
// A connection to the plant's PostgreSQL server through libpq. Every wait (resolving the host's
// name, connecting, each statement) is bounded and gives up as soon as the owner asks it to stop,
// so a dead or stuck server never holds the station.
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "results/event_row.h"
#include "results/inspection_row.h"
#include "results/results_schema.h"

// How long connecting and one statement may take before the server counts as unreachable.
inline constexpr std::chrono::seconds kServerTimeout{15};

class PlantServer {
 public:
  // `uri` is given to libpq as it is (a URI or key=value words): its host, its sslmode, and the
  // credentials libpq finds in a service file, PGPASSFILE or the environment. `display` is what
  // messages name.
  PlantServer(std::string uri, std::string display, const std::atomic<bool>& stop,
              std::chrono::milliseconds timeout = kServerTimeout);
  ~PlantServer();
  PlantServer(const PlantServer&) = delete;
  PlantServer& operator=(const PlantServer&) = delete;

  // Connects when not connected and makes sure the table is there (creating or migrating it when
  // the user may) with the column types we write. False with *error when the server cannot be
  // used now.
  bool Ready(std::string* error);

  enum class Outcome {
    kShipped,   // committed; `clashing` lists the rows the server has another row for
    kRefused,   // the server refuses the rows' content: retrying the same rows cannot mend it
    kTimedOut,  // no answer within the bound (disconnected; the server may still commit)
    kFailed,    // the server cannot be used now (disconnected)
  };
  // Ships the rows in one transaction. A row whose key the server has with the same content is
  // skipped (a batch sent again after a lost answer doubles nothing); one whose key it has with
  // other content goes to inspections_quarantine instead and is named in *clashing.
  Outcome Ship(const std::vector<InspectionRow>& rows, std::vector<std::int64_t>* clashing, std::string* error);

  // Ships the station's events in one statement (plant_server_events.cpp), as Ship ships rows:
  // an event the server has with the same content is skipped, one it has other content for goes
  // to events_quarantine and is named in *clashing.
  Outcome ShipEvents(const std::vector<EventRow>& events, std::vector<std::int64_t>* clashing, std::string* error);

  // The highest event number the server holds for the station (its events and their
  // quarantine), or -1 with *error.
  std::int64_t HighestEventSeq(const std::string& station, std::string* error);

  // One statement of a step beside the rows' (the NG pictures'), its parameters bound: text, or
  // bytes sent as they are (a picture's).
  struct Parameter {
    std::string_view value;
    bool binary = false;
  };
  struct Statement {
    std::string sql;
    std::vector<Parameter> parameters;
  };
  // Runs the statements in one transaction under one bound, as Ship does; *affected gets each
  // one's count of rows. kShipped when committed.
  Outcome RunInTransaction(const std::vector<Statement>& statements, std::vector<std::int64_t>* affected,
                           std::string* error);

  // The highest sequence number the server holds for the station (its rows and its quarantine),
  // or -1 with *error.
  std::int64_t HighestSeq(const std::string& station, std::string* error);

  void Disconnect();

  // For a reader: connects when not connected, with every transaction of the session read-only
  // and each statement bounded by the server too; creates and migrates nothing.
  bool ReadyToRead(std::string* error);
  // Runs one statement with bound parameters; its result (PQclear it), or nullptr with *error.
  PGresult* Query(const std::string& sql, const std::vector<const char*>& values, std::string* error);

 private:
  enum class Wait { kReady, kTimedOut, kStopped };
  Wait WaitForSocket(bool forWrite, std::chrono::steady_clock::time_point deadline);
  // Waits for and takes the results of what was sent; the last one (nullptr with *error on
  // failure). Stops at a COPY's start.
  PGresult* Results(std::chrono::steady_clock::time_point deadline, std::string* error);
  bool Flush(std::chrono::steady_clock::time_point deadline, std::string* error);
  // Runs one statement and returns its last result (nullptr with *error on failure).
  PGresult* Run(const std::string& sql, const std::vector<const char*>& values, std::string* error,
                std::chrono::steady_clock::time_point deadline);
  PGresult* Run(const std::string& sql, const std::vector<const char*>& values, std::string* error);
  PGresult* Run(const Statement& statement, std::string* error, std::chrono::steady_clock::time_point deadline);
  bool Copy(const std::string& statement, const std::string& data, std::chrono::steady_clock::time_point deadline,
            std::string* error);
  // The host names resolved here, bounded, as libpq's hostaddr: libpq's own lookup would block.
  bool Resolve(std::vector<std::string>* keywords, std::vector<std::string>* values, std::string* error);
  bool Connect(std::string* error);
  bool EnsureSchema(std::string* error);
  bool CheckColumnTypes(const std::string& table, std::span<const ColumnType> types, std::string* error);
  // The highest number of the station in `table` (one of ours) and its quarantine, or -1.
  std::int64_t HighestSeqIn(const std::string& table, const std::string& station, std::string* error);
  std::string Failure(const std::string& what) const;
  std::string WaitFailure(Wait wait);
  // What the last statement's failure means for a shipment (rolled back; disconnected unless the
  // server refused the content).
  Outcome ShippingFailed();

  const std::string uri_, display_;
  const std::atomic<bool>& stop_;
  const std::chrono::milliseconds timeout_;
  PGconn* connection_ = nullptr;
  std::string lastSqlState_;  // of the last statement that failed
  bool timedOut_ = false;     // the last failure was the bound
};
