/*
 * Copies start-up options into sink settings; without a results target, results stays unset and
 * sequenceFromServer false.
 */
#include "station/station_options.h"

StationSinks SinksFor(const StartupOptions& options) {
  StationSinks sinks;
  sinks.logFile = options.logFile;
  if (!options.results.target.empty()) {
    ResultsOptions results;
    results.target = options.results.target;
    results.station = options.results.station;
    results.ngImagesFolder = options.results.ngImagesFolder;
    // Shifting by 20 turns mebibytes into bytes: 5 becomes 5,242,880.
    results.ngImagesMaxBytes = options.results.ngImagesMaxMb << 20;
    results.ngImagesKeepDays = options.results.ngImagesKeepDays;
    sinks.results = std::move(results);
    sinks.sequenceFromServer = options.results.sequenceFromServer;
  }
  sinks.modbus = options.line.modbus;
  sinks.mqtt = options.line.mqtt;
  return sinks;
}
