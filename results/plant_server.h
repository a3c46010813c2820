#pragma once
// A connection to the plant's PostgreSQL server through libpq. Every wait (connecting, each
// statement) is bounded and gives up as soon as the owner asks it to stop, so a dead or stuck
// server never holds the station.
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "results/inspection_row.h"

class PlantServer {
 public:
  // `uri` is given to libpq as it is: its host, its sslmode, and the credentials libpq finds in a
  // service file, PGPASSFILE or the environment. `display` is what messages name.
  PlantServer(std::string uri, std::string display, const std::atomic<bool>& stop);
  ~PlantServer();
  PlantServer(const PlantServer&) = delete;
  PlantServer& operator=(const PlantServer&) = delete;

  // Connects when not connected and makes sure the table is there (creating or migrating it when
  // the user may). False with *error when the server cannot be used now.
  bool Ready(std::string* error);
  // Inserts the rows in one statement; a row whose key the server has already is skipped, so a
  // batch sent again after a lost answer doubles nothing. False (and disconnected) on failure.
  bool Insert(const std::vector<InspectionRow>& rows, std::string* error);
  void Disconnect();

 private:
  enum class Wait { kReady, kTimedOut, kStopped };
  Wait WaitForSocket(bool forWrite, std::chrono::steady_clock::time_point deadline);
  // Runs one statement and returns its last result (nullptr with *error on failure).
  PGresult* Run(const std::string& sql, const std::vector<const char*>& values, std::string* error);
  bool Connect(std::string* error);
  bool EnsureSchema(std::string* error);
  std::string Failure(const std::string& what) const;

  const std::string uri_, display_;
  const std::atomic<bool>& stop_;
  PGconn* connection_ = nullptr;
  std::string lastSqlState_;  // of the last statement that failed
};

// How long connecting and one statement may take before the server counts as unreachable.
inline constexpr std::chrono::seconds kServerTimeout{15};
