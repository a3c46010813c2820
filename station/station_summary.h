#pragma once
// The station as a page or a panel shows it beside its inspections: whether a trigger can
// inspect, the camera, the rows waiting for the plant's database and the broker.
#include <cstdint>

struct StationSummary {
  // The camera open or files only chosen, and nothing over the client.
  bool ready = false;
  enum class Camera { kOpen, kFilesOnly, kNone };
  Camera camera = Camera::kNone;
  // Rows not yet in the plant's database; -1 without a results database.
  std::int64_t rowsWaiting = -1;
  enum class Broker { kOff, kConnected, kAway };
  Broker broker = Broker::kOff;
};
