// The overlay's circle outline: one pixel wide, closed, clipped to the image, cheap for any size.
#include "components/display/circle_outline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace {

// Checks CircleOutline purely through the pixel list it returns, by asking which pixels are in it.
// The lookups are binary searches, so they need the list ordered by row and then by column. On top
// of them the tests count neighbours, look for mirror images, and compare positions with the image
// bounds.
constexpr int kWidth = 512;
constexpr int kHeight = 480;

// Orders by y first and x second; a list sorted any other way would make the search miss pixels
// that are present.
bool Contains(const std::vector<OutlinePixel>& pixels, int x, int y) {
  return std::binary_search(
      pixels.begin(), pixels.end(), OutlinePixel{x, y},
      [](const OutlinePixel& a, const OutlinePixel& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
}

// Counts the eight surrounding positions, leaving out p itself. Positions outside the image are
// simply not found.
int Neighbours(const std::vector<OutlinePixel>& pixels, const OutlinePixel& p) {
  int count = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if ((dx || dy) && Contains(pixels, p.x + dx, p.y + dy)) ++count;
  return count;
}

TEST(CircleOutlineTest, IsAClosedCurveOnePixelWideAlongTheCircle) {
  const struct { double x, y, r; } circles[] = {{100, 100, 50}, {256, 240, 3}, {99.6, 100.2, 17.5}, {300, 200, 150}};
  for (const auto& c : circles) {
    SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y << ", " << c.r);
    const std::vector<OutlinePixel> pixels = CircleOutline(c.x, c.y, c.r, kWidth, kHeight);
    ASSERT_FALSE(pixels.empty());
    for (const OutlinePixel& p : pixels) {
      EXPECT_NEAR(std::hypot(p.x - c.x, p.y - c.y), c.r, 0.75);
      // Closed and thin: every pixel continues the curve on both sides, and no more than that
      // apart from the diagonal steps.
      const int neighbours = Neighbours(pixels, p);
      EXPECT_GE(neighbours, 2);
      EXPECT_LE(neighbours, 4);
    }
  }
}

TEST(CircleOutlineTest, ACentredCircleIsSymmetric) {
  const std::vector<OutlinePixel> pixels = CircleOutline(100, 100, 50, kWidth, kHeight);
  for (const OutlinePixel& p : pixels) {
    // Mirroring about x = 100 maps x to 200 - x, so 50 pairs with 150. Swapping x and y works as a
    // mirror only because both centre coordinates are equal.
    EXPECT_TRUE(Contains(pixels, 200 - p.x, p.y));
    EXPECT_TRUE(Contains(pixels, p.x, 200 - p.y));
    EXPECT_TRUE(Contains(pixels, p.y, p.x));
  }
  EXPECT_TRUE(Contains(pixels, 50, 100));
  EXPECT_TRUE(Contains(pixels, 150, 100));
}

TEST(CircleOutlineTest, OnlyPixelsInsideTheImageAndAHugeCircleCostsNoMoreThanTheImage) {
  // A radius past 2^31 whose arc crosses the image as an almost straight column at x = 100.
  const double radius = 3e9;
  // The leftmost point is at x = 100. At most 240 rows away the arc bends by 240² / (2 · 3e9),
  // about 0.00001 pixel, so each of the 480 rows gets one pixel in that column.
  const std::vector<OutlinePixel> pixels = CircleOutline(radius + 100, 240, radius, kWidth, kHeight);
  EXPECT_EQ(pixels.size(), static_cast<std::size_t>(kHeight));
  for (const OutlinePixel& p : pixels) EXPECT_EQ(p.x, 100);

  const std::vector<OutlinePixel> corner = CircleOutline(0, 0, 50, kWidth, kHeight);
  ASSERT_FALSE(corner.empty());
  for (const OutlinePixel& p : corner) {
    EXPECT_GE(p.x, 0);
    EXPECT_GE(p.y, 0);
  }
}

TEST(CircleOutlineTest, DrawsNothingForCirclesThatCannotBeDrawn) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double x, y, r;
  } circles[] = {{100, 100, -1}, {nan, 100, 10}, {100, 100, nan}, {100, inf, 10}, {-1000, -1000, 50}, {100, 100, inf}};
  // The circle at -1000, -1000 is a valid one that lies wholly outside the image; the others have
  // a negative, NaN or infinite value.
  for (const auto& c : circles) EXPECT_TRUE(CircleOutline(c.x, c.y, c.r, kWidth, kHeight).empty());
  // Radius zero is not an error: it gives the centre pixel alone.
  EXPECT_EQ(CircleOutline(10, 20, 0, kWidth, kHeight), (std::vector<OutlinePixel>{{10, 20}}));
}

}  // namespace
