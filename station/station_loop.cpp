/*
 * Producers queue work under mutex_ and wake the thread in Run, which picks one item per pass. A
 * due tick goes first, then queued work, then timed work that is due.
 */
#include "station/station_loop.h"

#include <utility>

void StationLoop::Post(std::function<void()> work) {
  {
    const std::lock_guard lock(mutex_);
    if (ended_) return;
    work_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void StationLoop::PostAfter(std::chrono::milliseconds delay, std::function<void()> work) {
  {
    const std::lock_guard lock(mutex_);
    if (ended_) return;
    timed_.emplace(Clock::now() + delay, std::move(work));
  }
  wake_.notify_one();
}

void StationLoop::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
}

void StationLoop::Run(std::chrono::milliseconds tickInterval, const std::function<void()>& tick) {
  Clock::time_point nextTick = Clock::now();
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stopping_) {
          // Set under the lock, so a later Post sees it and drops its work.
          ended_ = true;
          work_.clear();
          timed_.clear();
          return;
        }
        const Clock::time_point now = Clock::now();
        if (tick && now >= nextTick) break;
        if (!work_.empty()) {
          work = std::move(work_.front());
          work_.pop_front();
          break;
        }
        if (!timed_.empty() && timed_.begin()->first <= now) {
          work = std::move(timed_.begin()->second);
          timed_.erase(timed_.begin());
          break;
        }
        // Sleeps until the next tick or the earliest timed work, whichever comes first.
        Clock::time_point until = tick ? nextTick : now + tickInterval;
        if (!timed_.empty() && timed_.begin()->first < until) until = timed_.begin()->first;
        wake_.wait_until(lock, until);
      }
    }
    if (work) {
      // Runs with the mutex released, so work can itself call Post or Stop.
      work();
    } else {
      // Counted from now, so ticks missed during long work are not made up.
      nextTick = Clock::now() + tickInterval;
      tick();
    }
  }
}
