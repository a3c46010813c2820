/*
 * Connects the tool's options and measurements to a ResultsRecorder: one function opens it, one
 * shapes a file's row, and one closes it and reports on stderr the rows left behind or lost.
 */
#include "tools/measure/results_rows.h"

#include <cstdio>

namespace {
void Warn(const std::string& message) { std::fprintf(stderr, "tarnwell-measure: %s\n", message.c_str()); }
}  // namespace

std::unique_ptr<ResultsRecorder> OpenResults(const MeasureOptions& options, std::string* error) {
  // A null result alone is no failure: here *error stays untouched, so the caller has to look at
  // it to tell the two cases apart.
  if (!options.results) return nullptr;
  ResultsOptions results;
  results.target = *options.results;
  results.station = options.station;
  results.warn = Warn;
  return ResultsRecorder::Open(results, error);
}

Measurement MeasurementOf(const std::string& name, const FileMeasurement& file, const MeasureOptions& options) {
  // The row's source is the name as given, and the file's own measurement otherwise.
  Measurement measurement = file.measurement;
  // A time still at the clock's epoch counts as unset and becomes the current time.
  if (measurement.time == std::chrono::system_clock::time_point{}) measurement.time = std::chrono::system_clock::now();
  measurement.source = name;
  measurement.recipe = options.recipe;
  return measurement;
}

bool CloseResults(ResultsRecorder& results) {
  // The count is read before Close, so that the notice appears ahead of a wait of up to 10 s.
  if (const std::int64_t waiting = results.Waiting();
      waiting > 0 && results.target().kind == ResultsTarget::Kind::kPostgres)
    Warn("results: waiting up to " + std::to_string(kResultsExitWait.count()) + " s for " + results.target().display +
         " to take " + std::to_string(waiting) + " rows");
  const ResultsCloseReport report = results.Close(kResultsExitWait);
  if (report.waiting > 0)
    Warn("results: " + std::to_string(report.waiting) + " rows stay in the spool " + results.stationDatabasePath() +
         "; the next run with --results " + results.target().display + " ships them");
  if (report.lost > 0)
    Warn("results: " + std::to_string(report.lost) + " rows could not be stored in " + results.stationDatabasePath());
  // Rows left in the spool do not count as failure: 3 waiting and 0 lost still gives true.
  return report.lost == 0;
}
