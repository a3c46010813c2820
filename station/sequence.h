#pragma once
// The station's one sequence number: every sink gets it with the inspection, so the results
// store's row, the MQTT message and the Modbus registers of one inspection carry the same number.
// It is kept across runs: taken from the results store where its rows are numbered (the store's
// own counter, which other processes of the station share), otherwise from a counter file in the
// state folder. Numbers are taken in blocks, so a run that ends leaves a gap, never a repeat.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "station/inspection_sink.h"

class StationDatabase;

// Numbers in blocks from the counter file at path (created with its folder when missing).
class CounterFileSequence final : public SequenceSource {
 public:
  static constexpr std::uint64_t kBlock = 1000;
  CounterFileSequence(std::string path, StationWarn warn);
  std::optional<std::uint64_t> Next() override;

 private:
  bool Reserve(std::string* error);

  std::string path_;
  StationWarn warn_;
  std::uint64_t next_ = 0, end_ = 0;
  bool warned_ = false;
};

// Numbers in blocks from the station's counter in its results database: the inspections' or,
// with Counter::kEvents, the events' own.
class StoreSequence final : public SequenceSource {
 public:
  static constexpr std::int64_t kBlock = 1000;
  // Events are few: a run that ends leaves a smaller gap.
  static constexpr std::int64_t kEventBlock = 100;
  enum class Counter { kInspections, kEvents };
  StoreSequence(std::string databasePath, std::string station, StationWarn warn,
                Counter counter = Counter::kInspections);
  ~StoreSequence() override;
  std::optional<std::uint64_t> Next() override;

 private:
  std::string databasePath_;
  std::string station_;
  StationWarn warn_;
  Counter counter_;
  std::unique_ptr<StationDatabase> database_;
  std::uint64_t next_ = 0, end_ = 0;
  bool warned_ = false;
};

// $XDG_STATE_HOME/tarnwell/sequence-STATION (by default under ~/.local/state).
std::string DefaultCounterPath(const std::string& station);
