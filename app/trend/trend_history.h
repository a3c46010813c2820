#pragma once
// The last inspections of the window for the trend window, each as it was inspected (its recipe,
// criteria and verdict), in a fixed ring, so that a day of live costs no more memory than a
// minute; and their segments: a changeover (another recipe or other criteria) starts a new one.
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "inspection/measurement.h"

class TrendHistory {
 public:
  // Where the plot places a sample: steady, so that a clock set back or forward moves no point.
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kCapacity = 1000;
  // A pause shows as a gap where the time to the next sample is more than both of these.
  static constexpr double kPauseTimesTypical = 10.0;
  static constexpr Clock::duration kShortestPause = std::chrono::seconds(2);

  struct Sample {
    Clock::time_point at;
    double mean;  // not a number when nothing could be measured
    // The inspection as it was made: its criteria and verdict count, not today's.
    Measurement row;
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
  void Add(Clock::time_point at, const Measurement& measurement);
  // Earlier inspections (oldest first, as a results database gives them) put before what the
  // history holds, placed by their clock time against now; the newest kCapacity stay.
  void Seed(const std::vector<Measurement>& earlier, Clock::time_point now,
            std::chrono::system_clock::time_point wallNow);
  // Empties the history: the trend's range starts again.
  void Clear();

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Oldest first.
  const Sample& operator[](std::size_t index) const { return ring_[(start_ + index) % kCapacity]; }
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

  std::array<Sample, kCapacity> ring_{};
  std::size_t start_ = 0;
  std::size_t count_ = 0;
};
