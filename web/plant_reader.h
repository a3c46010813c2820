#pragma once
// Reads what the plant dashboard shows from the plant's PostgreSQL database, read-only: the
// session is opened with default_transaction_read_only, and every wait is bounded (the connection,
// each statement, a silent server). One reader, used from one thread.
#include <libpq-fe.h>

#include <chrono>
#include <optional>
#include <string>

#include "inspection/shift_clock.h"
#include "web/ng_picture_reader.h"
#include "web/plant_tables.h"

class PlantReader {
 public:
  static constexpr std::chrono::seconds kConnectTimeout{5};
  static constexpr std::chrono::milliseconds kStatementTimeout{5000};

  // location: a postgresql:// URI or libpq's key=value words, as checked by ParseResultsTarget;
  // display: what messages may show of it.
  PlantReader(std::string location, std::string display, ShiftClock shifts);
  PlantReader(const PlantReader&) = delete;
  PlantReader& operator=(const PlantReader&) = delete;
  ~PlantReader();

  // Everything the dashboard shows, as of now; a server that cannot be reached is the snapshot's
  // problem, and the next call tries again.
  PlantSnapshot Read();

 private:
  bool Connect(std::string& problem);
  PlantTable Query(const char* sql, const std::vector<std::string>& parameters);

  const std::string location_;
  const std::string display_;
  const ShiftClock shifts_;
  PGconn* connection_ = nullptr;
  NgPictureReader pictures_;
};
