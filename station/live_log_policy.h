#pragma once
// Which measurements of live frames the results log keeps. A day of live at 30 fps would be some
// 2.6 million rows, nearly all alike; this keeps every change of verdict and one row a second
// while the verdict stays the same. Measurements that are not a live frame's are always logged.
#include <chrono>
#include <optional>

#include "inspection/measurement.h"

class LiveLogPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kQuietInterval{1000};

  // True when this measurement gets a row; a live frame's row counts as logged from then on.
  bool ShouldLog(bool liveFrame, Verdict verdict, Clock::time_point at);
  // Live mode has started: its first frame is logged whatever came before.
  void Reset() { last_.reset(); }

 private:
  struct Logged {
    Verdict verdict;
    Clock::time_point at;
  };
  std::optional<Logged> last_;
};
