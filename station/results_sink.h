#pragma once
// The results database as a sink: each inspection goes to the recorder, which commits it on the
// station and ships it to a server off the station's thread, with the picture of an NG
// inspection when the options keep NG pictures; its rows carry the station's sequence number,
// which the station takes from the store's own counter. The recorder's warnings go to the station.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "results/results_recorder.h"
#include "station/inspection_sink.h"

class ResultsSink final : public InspectionSink {
 public:
  // How long closing waits for the server before it leaves the rest in the spool.
  static constexpr std::chrono::milliseconds kCloseWait{2000};

  // sequenceFromServer: before the store opens, its counter continues from the server's highest
  // number for the station.
  ResultsSink(ResultsOptions options, bool sequenceFromServer = false);
  ~ResultsSink() override;

  // A store that cannot be opened is a warning, and the station goes on measuring.
  void Open(const StationWarn& warn) override;
  bool Numbered() const override { return recorder_ != nullptr; }
  std::unique_ptr<SequenceSource> Numbering() override;
  // The events' numbers, from the store's counter of events.
  std::unique_ptr<SequenceSource> EventNumbering() override;
  // The station's last inspections, oldest first, for the trend to start with.
  std::vector<Measurement> Earlier() override;
  bool WantsPicture(const Measurement& measurement) const override;
  void Inspected(const Inspection& inspection) override;
  // Into the events table, shipped as the rows are.
  void Changed(const StationEvent& event) override {
    if (recorder_) recorder_->RecordEvent(event);
  }
  std::int64_t Waiting() const override { return recorder_ ? recorder_->Waiting() : 0; }
  void AddToSummary(StationSummary& status) const override {
    if (recorder_) status.rowsWaiting = recorder_->Waiting();
  }
  // Waits up to kCloseWait for the server, then says on stderr how many rows stay in the spool.
  void Close() override;

 private:
  ResultsOptions options_;
  bool sequenceFromServer_ = false;
  StationWarn warn_;
  std::unique_ptr<ResultsRecorder> recorder_;
};
