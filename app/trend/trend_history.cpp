/*
 * Keeps the newest kCapacity samples in a ring, where index i counts from the oldest at start_.
 * Both Add overloads and Seed store through Push, which overwrites the oldest sample once the ring
 * is full. Counting and pause detection read the samples back in that order.
 */
#include "app/trend/trend_history.h"

#include <algorithm>
#include <limits>

#include "inspection/judgement.h"

namespace {

double MeanOf(const std::optional<double>& mean) { return mean.value_or(std::numeric_limits<double>::quiet_NaN()); }

}  // namespace

void TrendHistory::Push(Sample sample) {
  if (count_ < kCapacity) {
    ring_[(start_ + count_++) % kCapacity] = std::move(sample);
  } else {
    // When full, start_ is both the oldest sample and the next slot to write: with start_ at 999
    // the sample goes there and start_ wraps to 0.
    ring_[start_] = std::move(sample);
    start_ = (start_ + 1) % kCapacity;
  }
}

void TrendHistory::Add(Clock::time_point at, std::optional<double> mean) {
  Measurement row;
  // The sample's age on the steady clock, taken off the system time, gives the row its clock time.
  row.time = std::chrono::system_clock::now() -
             std::chrono::duration_cast<std::chrono::system_clock::duration>(Clock::now() - at);
  row.mean = mean;
  Push(Sample{at, MeanOf(mean), std::move(row)});
}

void TrendHistory::Add(Clock::time_point at, const Measurement& measurement) {
  Push(Sample{at, MeanOf(measurement.mean), measurement});
}

void TrendHistory::Seed(const std::vector<Measurement>& earlier, Clock::time_point now,
                        std::chrono::system_clock::time_point wallNow) {
  // Copied out first, since the pushes below overwrite the ring.
  std::vector<Sample> held;
  held.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) held.push_back((*this)[i]);
  Clear();
  // Only the rows that can still be among the newest kCapacity.
  const std::size_t room = kCapacity - std::min(kCapacity, held.size());
  // With 300 held and 900 earlier rows, room is 700 and the oldest 200 are skipped.
  const std::size_t skip = earlier.size() > room ? earlier.size() - room : 0;
  for (std::size_t i = skip; i < earlier.size(); ++i) {
    const Measurement& row = earlier[i];
    const Clock::time_point at = now - std::chrono::duration_cast<Clock::duration>(wallNow - row.time);
    Push(Sample{at, MeanOf(row.mean), row});
  }
  for (Sample& sample : held) Push(std::move(sample));
}

void TrendHistory::Clear() {
  start_ = 0;
  count_ = 0;
}

TrendHistory::Counts TrendHistory::CountAgainst(double reference, double tolerance) const {
  Counts counts;
  for (std::size_t i = 0; i < count_; ++i) {
    const Sample& sample = (*this)[i];
    if (!sample.Measured()) {
      ++counts.none;
    } else if (IsWithinTolerance(sample.mean, reference, tolerance)) {
      ++counts.ok;
    } else {
      ++counts.ng;
    }
  }
  return counts;
}

TrendHistory::Clock::duration TrendHistory::PauseThreshold() const {
  // No spacing exists yet, so the largest duration makes no gap a pause.
  if (count_ < 2) return Clock::duration::max();
  std::vector<Clock::duration> spacings;
  spacings.reserve(count_ - 1);
  for (std::size_t i = 1; i < count_; ++i) spacings.push_back((*this)[i].at - (*this)[i - 1].at);
  auto middle = spacings.begin() + static_cast<std::ptrdiff_t>(spacings.size() / 2);
  // Only the middle element has to be in place, so no full sort; of an even number it is the upper
  // middle one.
  std::nth_element(spacings.begin(), middle, spacings.end());
  const Clock::duration median = std::max(*middle, Clock::duration::zero());
  // A median of 1 s gives 10 s; one of 0.1 s gives 1 s, raised to 2 s.
  return std::max(kShortestPause, std::chrono::duration_cast<Clock::duration>(median * kPauseTimesTypical));
}

bool TrendHistory::PauseBefore(std::size_t index, Clock::duration threshold) const {
  return index > 0 && index < count_ && (*this)[index].at - (*this)[index - 1].at > threshold;
}
