/*
 * Checks CircleDensityStatistics against hand-worked values, a plain scan of the whole image, and
 * CircleMeanDensity. Count, sums and extremes are integers and must match exactly; the mean must
 * equal that of CircleMeanDensity bit for bit, and the deviation is compared within a tolerance
 * except on a uniform picture. A circle that covers no pixel gives count 0 and -1 for minimum,
 * maximum and deviation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "inspection/circle_mean_density.h"

namespace {

// Every pixel of the image tested one by one, in 64 bits.
CircleStatistics LiteralStatistics(const std::vector<unsigned char>& pixels, int width, int height, int centerX,
                                   int centerY, int radius) {
  // Mean and deviation are not filled in here; the callers work them out from the sums.
  CircleStatistics stats;
  // Both start outside the byte range, so the first counted pixel replaces them.
  int low = 256, high = -1;
  const std::int64_t r = radius;
  for (std::int64_t y = 0; y < height; ++y) {
    for (std::int64_t x = 0; x < width; ++x) {
      const std::int64_t dx = centerX - x, dy = centerY - y;
      // A negative radius has to be excluded explicitly, because squaring drops the sign and -1
      // would count like 1.
      if (r < 0 || dx * dx + dy * dy > r * r) continue;
      const int value = pixels[y * width + x];
      ++stats.count;
      stats.sum += value;
      stats.sumOfSquares += value * value;
      low = std::min(low, value);
      high = std::max(high, value);
    }
  }
  // With nothing counted the extremes keep their defaults, so 256 and -1 never leave as results.
  if (stats.count > 0) stats.minimum = low, stats.maximum = high;
  return stats;
}

// Stricter than ==, which also accepts 0.0 for -0.0.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(CircleDensityStatistics, SmallImageTable) {
  // Three rows of four pixels. Around (1, 1) with radius 1 lie 33 itself, 200 above, 90 and 255
  // beside it and 64 below: sum 642, mean 128.4.
  const std::vector<unsigned char> pixels = {12, 200, 7, 50, 90, 33, 255, 0, 1, 64, 128, 9};
  struct Case {
    int centerX, centerY, radius;
    std::int64_t count, sum;
    int minimum, maximum;
    double standardDeviation;
  } cases[] = {
      {1, 1, 0, 1, 33, 33, 33, 0.0},
      // 200, 90, 33, 255, 64: squares 118,310 in all.
      {1, 1, 1, 5, 642, 33, 255, std::sqrt(118310.0 / 5 - 128.4 * 128.4)},
      {1, 1, 10, 12, 849, 0, 255, std::sqrt(137469.0 / 12 - 70.75 * 70.75)},
      {5, 1, 1, 0, 0, -1, -1, -1.0},    // the square misses the image
      {-1, -1, 1, 0, 0, -1, -1, -1.0},  // the square overlaps it only outside the circle
      {1, 1, -1, 0, 0, -1, -1, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "centre (" << c.centerX << ", " << c.centerY << "), radius " << c.radius);
    const CircleStatistics stats = CircleDensityStatistics(pixels.data(), 4, 3, 8, c.centerX, c.centerY, c.radius);
    EXPECT_EQ(stats.count, c.count);
    EXPECT_EQ(stats.sum, c.sum);
    EXPECT_EQ(stats.minimum, c.minimum);
    EXPECT_EQ(stats.maximum, c.maximum);
    EXPECT_NEAR(stats.standardDeviation, c.standardDeviation, 1e-9);
    EXPECT_TRUE(SameBits(stats.mean, CircleMeanDensity(pixels.data(), 4, 3, 8, c.centerX, c.centerY, c.radius)));
  }
  EXPECT_EQ(CircleDensityStatistics(pixels.data(), 4, 3, 16, 1, 1, 1).count, 0) << "only 8 bits are measured";
}

TEST(CircleDensityStatistics, MatchesLiteralScanAndTheMeanToTheLastBit) {
  // The fixed seed repeats the same images and circles in every run on the same library.
  std::mt19937 random(31);
  const auto uniform = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (int imageIndex = 0; imageIndex < 150; ++imageIndex) {
    const int width = uniform(1, imageIndex % 3 == 0 ? 300 : 60), height = uniform(1, 40);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height);
    // Base is limited to 255 - spread so that no pixel wraps. With spread 10 and base 200 the
    // values stay within 200 to 210, which moves the extremes away from 0 and 255.
    const int spread = uniform(0, 255), base = uniform(0, 255 - spread);
    for (unsigned char& pixel : pixels) pixel = static_cast<unsigned char>(base + uniform(0, spread));
    for (int circleIndex = 0; circleIndex < 40; ++circleIndex) {
      // Centres lie up to a full image size outside the picture, so circles that are cut off or
      // miss it entirely occur too.
      const int centerX = uniform(-width - 4, 2 * width + 4), centerY = uniform(-height - 4, 2 * height + 4);
      // The first circle of each image covers all its pixels; the others include negative radii.
      const int radius = circleIndex == 0 ? INT_MAX : uniform(-2, std::max(width, height) + 3);
      SCOPED_TRACE(testing::Message() << width << " x " << height << ", centre (" << centerX << ", " << centerY
                                      << "), radius " << radius);
      const CircleStatistics stats = CircleDensityStatistics(pixels.data(), width, height, 8, centerX, centerY, radius);
      const CircleStatistics literal = LiteralStatistics(pixels, width, height, centerX, centerY, radius);
      ASSERT_EQ(stats.count, literal.count);
      ASSERT_EQ(stats.sum, literal.sum);
      ASSERT_EQ(stats.sumOfSquares, literal.sumOfSquares);
      ASSERT_EQ(stats.minimum, literal.minimum);
      ASSERT_EQ(stats.maximum, literal.maximum);
      ASSERT_TRUE(SameBits(stats.mean, CircleMeanDensity(pixels.data(), width, height, 8, centerX, centerY, radius)));
      // An empty circle has no mean to divide for.
      if (stats.count > 0) {
        const double mean = static_cast<double>(literal.sum) / literal.count;
        const double variance = static_cast<double>(literal.sumOfSquares) / literal.count - mean * mean;
        // Rounding can push the difference slightly below zero, where the root would be NaN. Near
        // zero the root also enlarges errors: 1e-12 in the variance becomes 1e-6 here.
        ASSERT_NEAR(stats.standardDeviation, std::sqrt(std::max(variance, 0.0)), 1e-6);
      }
    }
  }
}

TEST(CircleDensityStatistics, DeviationIsExactlyZeroOnAUniformPicture) {
  // A one-pass formula in doubles leaves rounding noise here; the integer sums leave none.
  const std::vector<unsigned char> pixels(std::size_t{4096} * 4096, 201);
  // From the corner pixel, the largest int radius reaches the whole picture.
  const CircleStatistics stats = CircleDensityStatistics(pixels.data(), 4096, 4096, 8, 0, 0, INT_MAX);
  EXPECT_EQ(stats.count, 4096 * 4096);
  // The 64-bit factor comes first because the product, about 6.8e11, does not fit in an int.
  EXPECT_EQ(stats.sumOfSquares, std::int64_t{201 * 201} * 4096 * 4096);
  EXPECT_EQ(stats.standardDeviation, 0.0);
  EXPECT_EQ(stats.mean, 201.0);
}

}  // namespace
