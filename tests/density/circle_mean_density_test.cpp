#include "inspection/circle_mean_density.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Every pixel of the clipped bounding square tested one by one, with 64-bit
// working values so that it stays exact for any input.
double LiteralMeanDensity(const unsigned char* pixels, int width, int height, int depth, int centerX, int centerY,
                          int radius) {
  if (depth != 8) return -1.0;
  const std::int64_t cx = centerX;
  const std::int64_t cy = centerY;
  const std::int64_t r = radius;
  if (cx - r >= width || cx + r < 0 || cy - r >= height || cy + r < 0) return -1.0;
  const std::int64_t firstColumn = std::max<std::int64_t>(cx - r, 0);
  const std::int64_t lastColumn = std::min<std::int64_t>(cx + r, width - 1);
  const std::int64_t firstRow = std::max<std::int64_t>(cy - r, 0);
  const std::int64_t lastRow = std::min<std::int64_t>(cy + r, height - 1);
  std::int64_t sum = 0;
  std::int64_t count = 0;
  for (std::int64_t y = firstRow; y <= lastRow; ++y) {
    for (std::int64_t x = firstColumn; x <= lastColumn; ++x) {
      const std::int64_t dx = cx - x;
      const std::int64_t dy = cy - y;
      if (dx * dx + dy * dy <= r * r) {
        sum += pixels[y * width + x];
        ++count;
      }
    }
  }
  if (count == 0) return -1.0;
  return static_cast<double>(sum) / static_cast<double>(count);
}

struct Image {
  int width;
  int height;
  std::vector<unsigned char> pixels;

  Image(int w, int h, unsigned char value) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, value) {}

  double Mean(int centerX, int centerY, int radius, int depth = 8) const {
    return CircleMeanDensity(pixels.data(), width, height, depth, centerX, centerY, radius);
  }
  double LiteralMean(int centerX, int centerY, int radius) const {
    return LiteralMeanDensity(pixels.data(), width, height, 8, centerX, centerY, radius);
  }
};

TEST(CircleMeanDensity, SmallImageTable) {
  Image image(4, 3, 0);
  image.pixels = {12, 200, 7, 50, 90, 33, 255, 0, 1, 64, 128, 9};
  struct Case {
    int centerX, centerY, radius, depth;
    double expected;
  };
  const Case cases[] = {
      {1, 1, 0, 8, 33.0},       {3, 2, 0, 8, 9.0},       {1, 1, 1, 8, 642.0 / 5},   {0, 0, 1, 8, 302.0 / 3},
      {2, 1, 2, 8, 836.0 / 10}, {3, 2, 2, 8, 506.0 / 6}, {1, 1, 10, 8, 849.0 / 12}, {4, 1, 1, 8, 0.0},
      {5, 1, 1, 8, -1.0},       {-1, 1, 1, 8, 90.0},     {-2, 1, 1, 8, -1.0},       {1, -1, 1, 8, 200.0},
      {1, -2, 1, 8, -1.0},      {1, 3, 1, 8, 64.0},      {1, 4, 1, 8, -1.0},        {1, 1, 1, 16, -1.0},
      {-1, -1, 1, 8, -1.0},     {1, 1, -1, 8, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "centre (" << c.centerX << ", " << c.centerY << "), radius " << c.radius
                                    << ", depth " << c.depth);
    EXPECT_EQ(image.Mean(c.centerX, c.centerY, c.radius, c.depth), c.expected);
  }
}

TEST(CircleMeanDensity, RadiusTestIsInclusive) {
  // One bright pixel among 81 counted ones (radius 5) shows whether it was counted.
  struct Case {
    int x, y;
    double expected;
  };
  for (const Case c : {Case{15, 10, 255.0 / 81}, Case{13, 14, 255.0 / 81}, Case{14, 14, 0.0}}) {
    SCOPED_TRACE(testing::Message() << "bright pixel (" << c.x << ", " << c.y << ")");
    Image image(32, 32, 0);
    image.pixels[c.y * 32 + c.x] = 255;
    EXPECT_EQ(image.Mean(10, 10, 5), c.expected);
  }
}

TEST(CircleMeanDensity, UniformImageGivesItsValueForEveryCentreInside) {
  const Image image(512, 480, 128);
  for (int centerX : {0, 1, 255, 510, 511}) {
    for (int centerY : {0, 1, 240, 478, 479}) {
      for (int radius : {0, 1, 2, 31, 50, 240, 1000, INT_MAX}) {
        SCOPED_TRACE(testing::Message() << "centre (" << centerX << ", " << centerY << "), radius " << radius);
        EXPECT_EQ(image.Mean(centerX, centerY, radius), 128.0);
      }
    }
  }
}

TEST(CircleMeanDensity, MatchesLiteralScanExactly) {
  std::mt19937 random(20240611);
  const auto uniform = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const int extremes[] = {INT_MIN, INT_MIN + 1, -46341, 46340, 46341, INT_MAX - 1, INT_MAX};
  const auto pick = [&](int low, int high) {
    return uniform(0, 9) == 0 ? extremes[uniform(0, std::size(extremes) - 1)] : uniform(low, high);
  };
  for (int imageIndex = 0; imageIndex < 300; ++imageIndex) {
    // Widths reach a few hundred so row runs cover every length of the fast paths.
    Image image(uniform(1, imageIndex % 3 == 0 ? 400 : 70), uniform(1, 40), 0);
    for (unsigned char& pixel : image.pixels) pixel = static_cast<unsigned char>(uniform(0, 255));
    for (int circleIndex = 0; circleIndex < 60; ++circleIndex) {
      const int centerX = pick(-image.width - 8, 2 * image.width + 8);
      const int centerY = pick(-image.height - 8, 2 * image.height + 8);
      const int radius = pick(-3, std::max(image.width, image.height) + 5);
      SCOPED_TRACE(testing::Message() << image.width << " x " << image.height << ", centre (" << centerX << ", "
                                      << centerY << "), radius " << radius);
      ASSERT_EQ(image.Mean(centerX, centerY, radius), image.LiteralMean(centerX, centerY, radius));
    }
  }
}

TEST(CircleMeanDensity, MatchesLiteralScanForCentresNearTheEdges) {
  // Centres on, next to and one radius away from each edge put the centre row
  // inside or outside the image, and leave pairs of rows or single rows.
  std::mt19937 random(7);
  for (const auto& [width, height] : {std::pair{48, 40}, std::pair{150, 5}}) {
    Image image(width, height, 0);
    for (unsigned char& pixel : image.pixels) pixel = static_cast<unsigned char>(random());
    const auto nearEdges = [](int size, int radius) {
      std::vector<int> positions{size / 2};
      for (const int edge : {0, size - 1})
        for (const int offset : {-radius - 1, -radius, -radius + 1, -1, 0, 1, radius - 1, radius, radius + 1})
          positions.push_back(edge + offset);
      return positions;
    };
    for (int radius = 0; radius <= 70; ++radius) {
      for (const int centerX : nearEdges(width, radius)) {
        for (const int centerY : nearEdges(height, radius)) {
          SCOPED_TRACE(testing::Message() << width << " x " << height << ", centre (" << centerX << ", " << centerY
                                          << "), radius " << radius);
          ASSERT_EQ(image.Mean(centerX, centerY, radius), image.LiteralMean(centerX, centerY, radius));
        }
      }
    }
  }
}

TEST(CircleMeanDensity, RunEndsAreExactWhereTheRootIsClosestToTheNextInteger) {
  // The rows next to the centre row have radius^2 - 1 left, the value whose
  // rounded root comes nearest to rounding up: they reach radius - 1 columns,
  // not radius. Each row holds the pixels at those two distances, the outer
  // one bright; the centre row reaches both.
  std::vector<int> radii;
  for (int radius = 1; radius <= 5000; ++radius) radii.push_back(radius);
  for (const int radius : {46340, 46341, (1 << 26) - 1, 1 << 26, INT_MAX - 1, INT_MAX}) radii.push_back(radius);
  for (const int radius : radii) {
    SCOPED_TRACE(testing::Message() << "radius " << radius);
    Image right(2, 3, 10);
    right.pixels[1] = right.pixels[5] = 250;
    EXPECT_EQ(right.Mean(-(radius - 1), 1, radius), 10.0);
    Image left(2, 3, 10);
    left.pixels[0] = left.pixels[4] = 250;
    EXPECT_EQ(left.Mean(radius, 1, radius), 10.0);
  }
}

TEST(CircleMeanDensity, RadiusBeyond46340IsExact) {
  // 46,341 squared no longer fits in 32 bits.
  for (const int height : {1, 3}) {
    Image image(150001, height, 0);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<unsigned char>(i * 7 % 251);
    for (const int radius : {46340, 46341, 75000, 100000, INT_MAX}) {
      SCOPED_TRACE(testing::Message() << "height " << height << ", radius " << radius);
      EXPECT_EQ(image.Mean(75000, height / 2, radius), image.LiteralMean(75000, height / 2, radius));
    }
    const std::int64_t total = std::accumulate(image.pixels.begin(), image.pixels.end(), std::int64_t{0});
    EXPECT_EQ(image.Mean(0, 0, INT_MAX), static_cast<double>(total) / static_cast<double>(image.pixels.size()));
  }
}

TEST(CircleMeanDensity, BoundaryIsExactWhereADoubleCannotHoldTheSquares) {
  // Beyond 2^53 a double rounds the squared distances, so a floating root
  // alone would misplace a run's end by one column. One bright pixel on the
  // boundary shows whether it is counted.
  struct Case {
    int centerX, centerY, radius, brightX, brightY;
    double expected;
  };
  constexpr int t = 400000001;
  constexpr int j = 100000000;
  const Case cases[] = {
      // dx = 4t, dy = 3t, radius 5t: on the circle, counted with 10 more in
      // row 0 and 10 in row 1.
      {10 - 4 * t, -3 * t, 5 * t, 10, 0, 255.0 / 21},
      // Row 1 has radius^2 - dy^2 = (5j + 1)^2 - 1, which a double rounds up to
      // (5j + 1)^2: dx = 5j + 1 is just outside. The run is 3 columns shorter
      // than in row 0, 23 pixels in all.
      {10 - (5 * j + 1), -(12 * j + 4), 13 * j + 5, 10, 1, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "radius " << c.radius);
    Image image(64, 2, 0);
    image.pixels[c.brightY * 64 + c.brightX] = 255;
    EXPECT_EQ(image.Mean(c.centerX, c.centerY, c.radius), c.expected);
    EXPECT_EQ(image.LiteralMean(c.centerX, c.centerY, c.radius), c.expected);
  }
}

TEST(CircleMeanDensity, CountBeyond8421504IsExact) {
  // 8,421,505 pixels of 255 pass 2^31 - 1 in a 32-bit sum.
  const Image image(4096, 4096, 255);
  EXPECT_EQ(image.Mean(2048, 2048, 2000), 255.0);
  EXPECT_EQ(image.Mean(2048, 2048, 3000), 255.0);
  EXPECT_EQ(image.Mean(0, 0, INT_MAX), 255.0);
}

}  // namespace
