#pragma once
// The last inspections of the window for the trend window, each as it was inspected (its recipe,
// criteria and verdict), in a ring of a fixed size (the period's most), so that a day of live
// costs no more memory than a minute; and their segments: a changeover (another recipe or other
// criteria) starts a new one.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspection/measurement.h"

class TrendHistory {
 public:
  // Where the plot places a sample: steady, so that a clock set back or forward moves no point.
  using Clock = std::chrono::steady_clock;
  // The ring's size unless SetCapacity says otherwise: the newest 1,000.
  static constexpr std::size_t kCapacity = 1000;
  // A pause shows as a gap where the time to the next sample is more than both of these.
  static constexpr double kPauseTimesTypical = 10.0;
  static constexpr Clock::duration kShortestPause = std::chrono::seconds(2);

  struct Sample {
    Clock::time_point at;
    double mean;  // not a number when nothing could be measured
    // The inspection as it was made: its criteria and verdict count, not today's.
    Measurement row;
    // The station's sequence number; 0 when the inspection had none.
    std::uint64_t seq = 0;
    bool Measured() const { return !std::isnan(mean); }
    // The verdict it was given; a row with a mean but none is judged by its own criteria.
    Verdict Judged() const;
    bool Ng() const { return Measured() && Judged() != Verdict::kOk; }
  };
  // A run of samples inspected with one recipe and one set of criteria: [first, end).
  struct Segment {
    std::size_t first = 0;
    std::size_t end = 0;
    std::string recipe;
    Criteria criteria;
    std::size_t size() const { return end - first; }
  };
  struct Counts {
    std::size_t ok = 0;
    std::size_t ng = 0;
    std::size_t none = 0;
  };

  // Nothing is kept as no measurement; judged against criteria, with no recipe.
  void Add(Clock::time_point at, std::optional<double> mean, const Criteria& criteria = {});
  void Add(Clock::time_point at, const Measurement& measurement, std::uint64_t seq = 0);
  void Add(Sample sample) { Push(std::move(sample)); }
  // Where a sample inspected at wall-clock time `time` is placed, against now.
  static Clock::time_point At(std::chrono::system_clock::time_point time, Clock::time_point now,
                              std::chrono::system_clock::time_point wallNow);
  // Earlier inspections (oldest first, as a results database gives them) put before what the
  // history holds, placed by their clock time against now; the newest capacity() stay.
  void Seed(const std::vector<Measurement>& earlier, Clock::time_point now,
            std::chrono::system_clock::time_point wallNow);
  // Empties the history: the trend's range starts again.
  void Clear();
  // Empties the history and holds the newest `capacity` (at least 1) from now on.
  void SetCapacity(std::size_t capacity);
  std::size_t capacity() const { return capacity_; }
  // Lets the oldest samples inspected before `start` go (a period that begins anew).
  void DropBefore(std::chrono::system_clock::time_point start);

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Oldest first.
  const Sample& operator[](std::size_t index) const { return ring_[(start_ + index) % ring_.size()]; }
  const Sample& Newest() const { return (*this)[count_ - 1]; }

  // The samples by the verdict each was given.
  Counts CountVerdicts() const;
  // The segments, oldest first; none when empty. A sample starts a new segment when its recipe's
  // name or its criteria differ from the sample's before it.
  std::vector<Segment> Segments() const;
  // Whether the time from sample index - 1 to sample index is a pause: more than
  // kPauseTimesTypical times the median time between samples and more than kShortestPause.
  // Call PauseThreshold once and pass it for each index.
  Clock::duration PauseThreshold() const;
  bool PauseBefore(std::size_t index, Clock::duration threshold) const;

 private:
  void Push(Sample sample);

  std::vector<Sample> ring_;
  std::size_t capacity_ = kCapacity;
  std::size_t start_ = 0;
  std::size_t count_ = 0;
};
