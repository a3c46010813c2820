#include "app/trend/trend_history.h"

#include <cmath>
#include <limits>

#include "inspection/judgement.h"

void TrendHistory::Add(Clock::time_point at, double mean) {
  if (mean == -1.0) mean = std::numeric_limits<double>::quiet_NaN();
  if (count_ < kCapacity) {
    ring_[(start_ + count_++) % kCapacity] = {at, mean};
  } else {
    ring_[start_] = {at, mean};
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
