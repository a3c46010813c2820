/*
 * Builds the station page's sink from the startup options; without the http option it returns
 * null, which callers must expect, and otherwise the caller owns the sink.
 */
#include "web/station_page_options.h"

#include "results/results_target.h"

std::unique_ptr<StationPageSink> StationPageFor(const StartupOptions& options, StationThread& thread,
                                                StationPageSink::StatusNow status) {
  if (!options.http) return nullptr;
  StationPageSettings settings;
  settings.address = options.http->address;
  settings.port = options.http->port;
  settings.allowedPeers = options.httpAllow;
  // Named as the rows and the topics name it.
  const std::string station = options.station.empty() ? DefaultStationName() : options.station;
  return std::make_unique<StationPageSink>(std::move(settings), station, thread, std::move(status));
}
