#pragma once
// The pixels of a circle's outline that lie inside an image: one pixel wide and without gaps,
// found column by column and row by row, so that even a huge circle costs no more than the
// image's width plus its height.
#include <vector>

struct OutlinePixel {
  int x;
  int y;
  friend bool operator==(const OutlinePixel&, const OutlinePixel&) = default;
};

// Sorted by row, then column. Nothing for a negative or non-finite radius or centre.
std::vector<OutlinePixel> CircleOutline(double centerX, double centerY, double radius, int width, int height);
