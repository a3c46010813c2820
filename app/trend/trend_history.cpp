#include "app/trend/trend_history.h"

#include <cmath>
#include <limits>

#include "inspection/judgement.h"

void TrendHistory::Add(Clock::time_point at, std::optional<double> mean) {
  const Sample sample{at, mean.value_or(std::numeric_limits<double>::quiet_NaN())};
  if (count_ < kCapacity) {
    ring_[(start_ + count_++) % kCapacity] = sample;
  } else {
    ring_[start_] = sample;
    start_ = (start_ + 1) % kCapacity;
  }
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
