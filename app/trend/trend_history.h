#pragma once
// The last measurements of the window, whatever made them (live frames, Grab, loads, edits,
// Recalculate), for the trend window: a fixed ring, so that a day of live costs no more memory
// than a minute.
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <optional>

class TrendHistory {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kCapacity = 1000;

  struct Sample {
    Clock::time_point at;
    double mean;  // not a number when nothing could be measured
    bool Measured() const { return !std::isnan(mean); }
  };
  struct Counts {
    std::size_t ok = 0;
    std::size_t ng = 0;
    std::size_t none = 0;
  };

  // Nothing is kept as no measurement.
  void Add(Clock::time_point at, std::optional<double> mean);
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Oldest first.
  const Sample& operator[](std::size_t index) const { return ring_[(start_ + index) % kCapacity]; }
  const Sample& Newest() const { return (*this)[count_ - 1]; }

  // The samples judged as the window judges a mean, against these criteria.
  Counts CountAgainst(double reference, double tolerance) const;

 private:
  std::array<Sample, kCapacity> ring_{};
  std::size_t start_ = 0;
  std::size_t count_ = 0;
};
