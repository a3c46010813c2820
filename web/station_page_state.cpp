/*
 * Moves inspections from a queue into the lists that readers copy from, on a thread of its own.
 * Publish only queues; Deliver takes the whole queue, runs Keep on each entry and then wakes the
 * waiters. queueMutex_ guards the queue and its counters, mutex_ what readers see, and the two are
 * not held together. SetStatus skips the queue and takes mutex_ directly.
 */
#include "web/station_page_state.h"

#include <algorithm>

// The thread may run before the members declared after deliverer_ are constructed; until the first
// Publish it touches only the queue members, declared before it.
StationPageState::StationPageState(std::string station)
    : station_(std::move(station)), deliverer_([this] { Deliver(); }) {}

StationPageState::~StationPageState() {
  {
    const std::lock_guard lock(queueMutex_);
    stopping_ = true;
  }
  queued_.notify_one();
  deliverer_.join();
  Close();
}

void StationPageState::Publish(Inspection inspection) {
  {
    const std::lock_guard lock(queueMutex_);
    queue_.push_back(std::move(inspection));
    ++queuedCount_;
  }
  queued_.notify_one();
}

void StationPageState::Deliver() {
  std::unique_lock lock(queueMutex_);
  for (;;) {
    queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // Empty here means stopping: inspections still queued at a stop are delivered first, and the
    // next round returns.
    if (queue_.empty()) return;
    std::deque<Inspection> batch;
    batch.swap(queue_);
    // Keep takes mutex_, so holding the queue lock here would make Publish wait behind readers.
    lock.unlock();
    for (Inspection& inspection : batch) Keep(std::move(inspection));
    published_.notify_all();
    lock.lock();
    deliveredCount_ += batch.size();
    delivered_.notify_all();
  }
}

void StationPageState::Flush() const {
  std::unique_lock lock(queueMutex_);
  // Fixed once, so later publishing can't prolong the wait: with 7 queued and 5 delivered, two
  // more suffice.
  const std::uint64_t target = queuedCount_;
  delivered_.wait(lock, [&] { return deliveredCount_ >= target; });
}

void StationPageState::Keep(Inspection inspection) {
  {
    const std::lock_guard lock(mutex_);
    if (inspection.measurement.verdict == Verdict::kOk) ++counts_.ok;
    if (inspection.measurement.verdict == Verdict::kNg) {
      ++counts_.ng;
      // Copied before the move below, so this entry keeps its picture when the next inspection
      // clears the one in inspections_.
      ngInspections_.push_back(inspection);
      if (ngInspections_.size() > kNgPicturesKept) ngInspections_.pop_front();
    }
    // Only the newest keeps its picture in the list; the NG ones are kept apart.
    if (!inspections_.empty()) inspections_.back().picture = {};
    inspections_.push_back(std::move(inspection));
    if (inspections_.size() > kInspectionsKept) inspections_.pop_front();
  }
}

void StationPageState::SetStatus(const StationSummary& status) {
  const std::lock_guard lock(mutex_);
  status_ = status;
}

StationSummary StationPageState::Status() const {
  const std::lock_guard lock(mutex_);
  return status_;
}

StationPageState::Counts StationPageState::VerdictCounts() const {
  const std::lock_guard lock(mutex_);
  return counts_;
}

std::uint64_t StationPageState::LastSequence() const {
  const std::lock_guard lock(mutex_);
  return inspections_.empty() ? 0 : inspections_.back().sequence;
}

std::vector<Inspection> StationPageState::InspectionsAfter(std::uint64_t sequence, std::size_t max) const {
  const std::lock_guard lock(mutex_);
  const auto first = std::find_if(inspections_.begin(), inspections_.end(),
                                  [sequence](const Inspection& kept) { return kept.sequence > sequence; });
  const std::size_t count = static_cast<std::size_t>(inspections_.end() - first);
  // Skips the oldest matches beyond max: with 1 to 10 kept, sequence 4 and max 2, count is 6, four
  // are skipped, and 9 and 10 remain.
  std::vector<Inspection> after(first + static_cast<std::ptrdiff_t>(count - std::min(count, max)), inspections_.end());
  for (Inspection& copy : after) copy.picture = {};
  return after;
}

std::optional<Inspection> StationPageState::Last() const {
  const std::lock_guard lock(mutex_);
  if (inspections_.empty()) return std::nullopt;
  return inspections_.back();
}

std::optional<Inspection> StationPageState::NgInspection(std::uint64_t sequence) const {
  const std::lock_guard lock(mutex_);
  for (const Inspection& kept : ngInspections_)
    if (kept.sequence == sequence) return kept;
  return std::nullopt;
}

std::uint64_t StationPageState::WaitForNewer(std::uint64_t sequence,
                                             std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  // Any difference ends the wait, not only a higher number: a caller passing 500 while the newest
  // is 3 gets 3 at once.
  published_.wait_until(lock, deadline,
                        [&] { return closed_ || (!inspections_.empty() && inspections_.back().sequence != sequence); });
  return inspections_.empty() ? 0 : inspections_.back().sequence;
}

void StationPageState::Close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  published_.notify_all();
}

bool StationPageState::Closed() const {
  const std::lock_guard lock(mutex_);
  return closed_;
}
