#pragma once
// The station page as one of the station's sinks: it keeps every inspection with its picture for
// the page, serves it once the start-up has ended, and shows the station's status, looked at
// every second on the station's thread.
#include <functional>
#include <memory>
#include <string>

#include "station/inspection_sink.h"
#include "station/station_summary.h"
#include "station/station_thread.h"
#include "web/station_page_server.h"
#include "web/station_page_state.h"

class StationPageSink final : public InspectionSink {
 public:
  using StatusNow = std::function<StationSummary()>;
  static constexpr std::chrono::milliseconds kStatusInterval{1000};

  StationPageSink(StationPageSettings settings, std::string station, StationThread& thread, StatusNow status);
  StationPageSink(const StationPageSink&) = delete;
  StationPageSink& operator=(const StationPageSink&) = delete;
  ~StationPageSink() override;

  // Starts the server; a failure (a port in use) is a warning, and the station goes on without it.
  void Open(const StationWarn& warn) override;
  bool WantsPicture(const Measurement&) const override { return true; }
  void Inspected(const Inspection& inspection) override;
  void Close() override;

  // The port served, 0 when not serving.
  int Port() const { return server_ ? server_->Port() : 0; }

 private:
  void ShowStatus();

  StationPageSettings settings_;
  StationThread& thread_;
  StatusNow status_;
  StationPageState state_;
  std::unique_ptr<StationPageServer> server_;
  // Whether the sink still serves, for the status look handed to the station's thread.
  std::shared_ptr<bool> open_ = std::make_shared<bool>(false);
};
