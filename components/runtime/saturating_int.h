#pragma once
// Conversions to a 32-bit int that saturate at its range instead of overflowing: the circle's
// doubles for the computation, pointer positions and image indices for the display.
#include <algorithm>
#include <cmath>
#include <limits>

inline int SaturateToInt(long long value) {
  return static_cast<int>(
      std::clamp<long long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Truncated toward zero; NaN gives 0.
inline int TruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

// Rounded down; NaN gives the lowest int.
inline int FloorToInt(double value) {
  if (!(value > -2147483648.0)) return std::numeric_limits<int>::min();
  if (value >= 2147483647.0) return std::numeric_limits<int>::max();
  return static_cast<int>(std::floor(value));
}
