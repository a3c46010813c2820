#pragma once
// The forwarder's step for the station's events: ships the spool's events to the server in
// batches, each exactly once (the server skips an event it has, and keeps one whose key it has
// with other content apart), sets aside those it refuses for good, and lets the shipped ones
// leave the spool. On the forwarder's thread, with its spool and its server.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "results/event_row.h"

class PlantServer;
class StationDatabase;

class EventForwarding {
 public:
  enum class Step {
    kNoneWaiting,  // the spool holds no event to ship
    kShipped,      // a batch went (or was set aside, or made smaller): there may be more
    kFailed,       // the spool or the server cannot be used now; the events wait
  };

  // warn receives what the operator should know, once per kind of failure.
  EventForwarding(std::string station, std::string server, std::function<void(const std::string&)> warn);

  // One batch: read from the spool, shipped, marked.
  Step Ship(StationDatabase& spool, PlantServer& server);

 private:
  void WarnOnce(const std::string& message);
  bool Mark(StationDatabase& spool, const std::vector<std::int64_t>& shipped,
            const std::vector<std::pair<std::int64_t, std::string>>& setAside);

  static constexpr int kBatch = 1000;
  const std::string station_, server_;
  const std::function<void(const std::string&)> warn_;
  int limit_ = kBatch;
  std::string lastFailure_;
  int setAsideNamed_ = 0;
  bool clashSaid_ = false;
};
