#pragma once
// What the station page serves, handed over by the station and read by the server's threads: the
// recent inspections (for the trend and the API), the last picture, the pictures of the last NG
// inspections and the station's status. Every reader gets copies; the station never waits for a
// browser.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "station/inspection_sink.h"

class StationPageState {
 public:
  static constexpr std::size_t kInspectionsKept = 1000;
  static constexpr std::size_t kNgPicturesKept = 32;

  explicit StationPageState(std::string station);
  ~StationPageState();
  StationPageState(const StationPageState&) = delete;
  StationPageState& operator=(const StationPageState&) = delete;

  const std::string& Station() const { return station_; }

  // From the station's thread, for every inspection: queued for a thread of the page's own, so
  // that the station never meets the browsers' readers at a lock.
  void Publish(Inspection inspection);
  void SetStatus(const StationSummary& status);

  struct Counts {
    std::uint64_t ok = 0;
    std::uint64_t ng = 0;
  };
  StationSummary Status() const;
  Counts VerdictCounts() const;
  // The sequence number of the newest inspection; 0 before the first.
  std::uint64_t LastSequence() const;
  // The kept inspections after sequence, oldest first, at most max of the newest.
  std::vector<Inspection> InspectionsAfter(std::uint64_t sequence, std::size_t max) const;
  std::optional<Inspection> Last() const;
  // The picture of the NG inspection with this number while it is kept.
  std::optional<Inspection> NgInspection(std::uint64_t sequence) const;

  // Waits until an inspection after sequence is published, the deadline passes or Close is called;
  // the newest sequence number then.
  std::uint64_t WaitForNewer(std::uint64_t sequence, std::chrono::steady_clock::time_point deadline) const;
  // Wakes every waiter for good: the server is stopping.
  void Close();
  bool Closed() const;
  // Waits until what was published before has reached the readers; for tests.
  void Flush() const;

 private:
  void Deliver();
  void Keep(Inspection inspection);

  const std::string station_;

  mutable std::mutex queueMutex_;
  std::condition_variable queued_;
  mutable std::condition_variable delivered_;
  std::deque<Inspection> queue_;
  std::uint64_t queuedCount_ = 0;
  std::uint64_t deliveredCount_ = 0;
  bool stopping_ = false;
  std::thread deliverer_;

  mutable std::mutex mutex_;
  mutable std::condition_variable published_;
  std::deque<Inspection> inspections_;
  std::deque<Inspection> ngInspections_;
  StationSummary status_;
  Counts counts_;
  bool closed_ = false;
};
