#pragma once
// The results log as a sink: a row for each inspection in the file the options name, and one
// warning when it cannot be written, until a row is written again. The station goes on measuring
// either way.
#include <memory>
#include <string>

#include "station/inspection_sink.h"
#include "station/results_log.h"

class LogSink final : public InspectionSink {
 public:
  explicit LogSink(const std::string& path) : log_(std::make_unique<ResultsLog>(path)) {}

  void Open(const StationWarn& warn) override { warn_ = warn; }
  void Inspected(const Inspection& inspection) override;

 private:
  std::unique_ptr<ResultsLog> log_;
  StationWarn warn_;
  bool warned_ = false;
};
