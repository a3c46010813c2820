#pragma once
// The headless station's thread: the thread that calls Run does the work handed over, in order,
// and the work whose time has come, until Stop. Stop may be called from any thread, a signal
// watcher's too; work handed over after Run has returned is dropped.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "station/station_thread.h"

class StationLoop final : public StationThread {
 public:
  using Clock = std::chrono::steady_clock;

  void Post(std::function<void()> work) override;
  void PostAfter(std::chrono::milliseconds delay, std::function<void()> work) override;

  // Runs until Stop; tick runs at least every tickInterval while the loop is alive (the
  // watchdog's feed).
  void Run(std::chrono::milliseconds tickInterval = std::chrono::seconds(1), const std::function<void()>& tick = {});
  void Stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;
  std::multimap<Clock::time_point, std::function<void()>> timed_;
  bool stopping_ = false;
  bool ended_ = false;
};
