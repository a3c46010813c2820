#pragma once
// A stand-in for the station on a thread of its own: it runs the work the links hand over in
// order, as the station's event loop would, and answers the requests as the station would,
// reporting each inspection back to the links.
#include <atomic>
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

  // Each inspection reaches this, on the station's thread; it returns the inspection's sequence.
  std::function<std::uint64_t(const Measurement&)> onInspected;
  // The mean of the next inspections; none makes a measurement without a mean.
  std::optional<double> mean = 130.0;
  // Not 0: a trigger fails with this error number and inspects nothing.
  int triggerError = 0;
  // What settings and recipes get.
  std::atomic<RequestStatus> status{RequestStatus::kDone};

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

  TriggerOutcome Trigger(const PartIdentity& part) override {
    std::unique_lock lock(mutex_);
    ++triggers_;
    parts_.push_back(part);
    changed_.wait(lock, [this] { return !held_; });
    TriggerOutcome outcome;
    outcome.errorNumber = triggerError;
    if (triggerError != 0) return outcome;
    Measurement measurement;
    measurement.source = "camera";
    measurement.circle = circle_;
    measurement.criteria = criteria_;
    measurement.mean = mean;
    measurement.verdict = VerdictOf(mean, criteria_);
    measurement.partId = part.partId;
    measurement.lot = part.lot;
    lock.unlock();
    if (onInspected) outcome.sequence = onInspected(measurement);
    outcome.measurement = measurement;
    return outcome;
  }
  RequestStatus SetCriteria(const Criteria& criteria) override {
    std::lock_guard lock(mutex_);
    if (status != RequestStatus::kDone) return status.load();
    criteria_ = criteria;
    criteriaCalls_.push_back(criteria);
    return RequestStatus::kDone;
  }
  RequestStatus SetCircle(const Circle& circle) override {
    std::lock_guard lock(mutex_);
    if (status != RequestStatus::kDone) return status.load();
    circle_ = circle;
    circleCalls_.push_back(circle);
    return RequestStatus::kDone;
  }
  RequestStatus OpenRecipe(std::uint16_t number) override {
    std::lock_guard lock(mutex_);
    const RequestStatus answer = status;
    if (answer == RequestStatus::kDone) recipeCalls_.push_back(number);
    return answer;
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
  std::vector<std::uint16_t> RecipeCalls() {
    std::lock_guard lock(mutex_);
    return recipeCalls_;
  }
  std::vector<PartIdentity> Parts() {
    std::lock_guard lock(mutex_);
    return parts_;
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
  std::vector<std::uint16_t> recipeCalls_;
  std::vector<PartIdentity> parts_;
  std::thread thread_;
};
