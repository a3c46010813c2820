/*
 * Walks the whole columns the circle spans and then its rows, both clipped to the image, and
 * solves the circle equation on each for two crossings. Columns alone would leave gaps where the
 * outline runs steeply, rows alone where it runs flat, so both passes feed one list, which is then
 * sorted and freed of duplicates.
 */
#include "components/display/circle_outline.h"

#include <algorithm>
#include <cmath>

namespace {

// Adds the two crossings of the circle with line `at` (a column, or a row when swapped).
void AddCrossings(double at, double centreAlong, double centreAcross, double radius, int acrossLimit, bool rows,
                  std::vector<OutlinePixel>& pixels) {
  const double offset = at - centreAlong;
  // With radius 5 and offset 3, half is 4. The clamp keeps rounding at the circle's edge from
  // giving a negative root.
  const double half = std::sqrt(std::max(0.0, radius * radius - offset * offset));
  for (const double across : {centreAcross - half, centreAcross + half}) {
    const double rounded = std::floor(across + 0.5);
    // Tested while still a double, since a huge circle's crossing may not fit an int.
    if (rounded < 0.0 || rounded >= acrossLimit) continue;
    const int line = static_cast<int>(at);
    const int cross = static_cast<int>(rounded);
    pixels.push_back(rows ? OutlinePixel{cross, line} : OutlinePixel{line, cross});
  }
}

}  // namespace

std::vector<OutlinePixel> CircleOutline(double centerX, double centerY, double radius, int width, int height) {
  std::vector<OutlinePixel> pixels;
  if (!std::isfinite(centerX) || !std::isfinite(centerY) || !std::isfinite(radius) || radius < 0.0) return pixels;
  if (width <= 0 || height <= 0) return pixels;

  const double firstColumn = std::max(0.0, std::ceil(centerX - radius));
  const double lastColumn = std::min(width - 1.0, std::floor(centerX + radius));
  for (double x = firstColumn; x <= lastColumn; x += 1.0)
    AddCrossings(x, centerX, centerY, radius, height, false, pixels);

  const double firstRow = std::max(0.0, std::ceil(centerY - radius));
  const double lastRow = std::min(height - 1.0, std::floor(centerY + radius));
  for (double y = firstRow; y <= lastRow; y += 1.0) AddCrossings(y, centerY, centerX, radius, width, true, pixels);

  std::sort(pixels.begin(), pixels.end(),
            [](const OutlinePixel& a, const OutlinePixel& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  // unique drops only neighbouring equals, so it needs the sort.
  pixels.erase(std::unique(pixels.begin(), pixels.end()), pixels.end());
  return pixels;
}
