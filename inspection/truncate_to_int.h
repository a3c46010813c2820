#pragma once
// The circle's doubles as the 32-bit integers the computation takes: truncated toward zero,
// saturating at the integer's range (NaN gives 0), so that no value can overflow the conversion.
#include <cmath>
#include <limits>

inline int TruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}
