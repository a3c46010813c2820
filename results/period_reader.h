#pragma once
// The rows of one station for a period the trend window shows: its newest N, or every row from a
// moment on (the start of a shift, of the day), never more than kMaxPeriodRows. From the station's
// SQLite database, or for a PostgreSQL target from the plant's server (read-only, this station's
// rows only, bound parameters, every wait bounded) together with the rows its spool holds that the
// server may not have yet. Blocks up to its timeout: called off the window's thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results/inspection_row.h"
#include "results/results_recorder.h"

// What a period may bring at most: a day of a fast line, and what the trend can still draw.
inline constexpr std::int64_t kMaxPeriodRows = 100'000;
// How long connecting to the server and reading a period may take.
inline constexpr std::chrono::seconds kPeriodReadTimeout{10};

struct InspectionPeriod {
  // Without since: the newest count rows (at most kMaxPeriodRows).
  std::int64_t count = ResultsRecorder::kRowsKeptForTrend;
  // Every row inspected at or after it.
  std::optional<std::chrono::system_clock::time_point> since;
};

struct PeriodRows {
  // Oldest first, by sequence number.
  std::vector<InspectionRow> rows;
  // The period holds more than kMaxPeriodRows: the newest of them are here.
  bool cut = false;
  // Empty when read; otherwise why not (no credential), and rows is empty.
  std::string error;
};

// The target, the station and the spool as the recorder takes them from options; stop ends a
// wait for the server at once.
PeriodRows ReadPeriod(const ResultsOptions& options, const InspectionPeriod& period, const std::atomic<bool>& stop,
                      std::chrono::milliseconds timeout = kPeriodReadTimeout);
