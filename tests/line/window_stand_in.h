#pragma once
// A stand-in for the window on a thread of its own: it runs the work the links hand over in order,
// as the window's event loop would, and answers the requests as the window would, reporting each
// inspection back to the links.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "line/line_requests.h"

class WindowStandIn : public LineRequests {
 public:
  WindowStandIn() : thread_([this] { Run(); }) {}
  ~WindowStandIn() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      held_ = false;
    }
    changed_.notify_all();
    thread_.join();
  }

  RunOnWindowThread Runner() {
    return [this](std::function<void()> work) {
      std::lock_guard lock(mutex_);
      work_.push_back(std::move(work));
      changed_.notify_all();
    };
  }

  // Each inspection reaches this, on the window's thread.
  std::function<void(const Measurement&)> onInspected;
  // The mean of the next inspections; none makes a measurement without a mean.
  std::optional<double> mean = 130.0;
  int triggerError = 0;

  // While held, Trigger waits on the window's thread (a grab that takes its time).
  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }

  int Trigger() override {
    std::unique_lock lock(mutex_);
    ++triggers_;
    changed_.wait(lock, [this] { return !held_; });
    lock.unlock();
    Measurement measurement;
    measurement.source = "camera";
    measurement.circle = circle_;
    measurement.criteria = criteria_;
    measurement.mean = mean;
    measurement.verdict = VerdictOf(mean, criteria_);
    if (onInspected) onInspected(measurement);
    return triggerError;
  }
  void SetCriteria(const Criteria& criteria) override {
    std::lock_guard lock(mutex_);
    criteria_ = criteria;
    criteriaCalls_.push_back(criteria);
  }
  void SetCircle(const Circle& circle) override {
    std::lock_guard lock(mutex_);
    circle_ = circle;
    circleCalls_.push_back(circle);
  }

  int Triggers() {
    std::lock_guard lock(mutex_);
    return triggers_;
  }
  std::vector<Criteria> CriteriaCalls() {
    std::lock_guard lock(mutex_);
    return criteriaCalls_;
  }
  std::vector<Circle> CircleCalls() {
    std::lock_guard lock(mutex_);
    return circleCalls_;
  }
  // Waits until the work handed over so far has run.
  void Drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return work_.empty() && !running_; });
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || !work_.empty(); });
      if (stopping_) return;
      std::function<void()> work = std::move(work_.front());
      work_.pop_front();
      running_ = true;
      lock.unlock();
      work();
      lock.lock();
      running_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> work_;
  bool running_ = false;
  bool stopping_ = false;
  bool held_ = false;
  int triggers_ = 0;
  Circle circle_;
  Criteria criteria_;
  std::vector<Criteria> criteriaCalls_;
  std::vector<Circle> circleCalls_;
  std::thread thread_;
};
