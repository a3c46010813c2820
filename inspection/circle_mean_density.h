#pragma once

// Mean grey level of the pixels of an 8-bit image (rows packed without gaps,
// `width` bytes apart) whose squared distance to (centerX, centerY) is at most
// radius * radius. Returns -1.0 when depth is not 8 or when no pixel is inside
// the circle, which includes every negative radius. Pure: no state, no allocation.
double CircleMeanDensity(const unsigned char* pixels, int width, int height, int depth, int centerX, int centerY,
                         int radius);

#include <cstdint>

// The pixels inside the same circle, counted the same way, with their spread. Sums are exact
// integers; `mean` is bit-identical to CircleMeanDensity's result.
struct CircleStatistics {
  std::int64_t count = 0;  // 0: nothing measured, and the fields below keep their no-measurement values
  std::int64_t sum = 0;
  std::int64_t sumOfSquares = 0;
  int minimum = -1;
  int maximum = -1;
  double mean = -1.0;
  double standardDeviation = -1.0;  // of the population: the root of the mean squared deviation from the mean
};

CircleStatistics CircleDensityStatistics(const unsigned char* pixels, int width, int height, int depth, int centerX,
                                         int centerY, int radius);
