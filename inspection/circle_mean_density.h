#pragma once

// Mean grey level of the pixels of an 8-bit image (rows packed without gaps,
// `width` bytes apart) whose squared distance to (centerX, centerY) is at most
// radius * radius. Returns -1.0 when depth is not 8 or when no pixel is inside
// the circle, which includes every negative radius. Pure: no state, no allocation.
double CircleMeanDensity(const unsigned char* pixels, int width, int height, int depth, int centerX, int centerY,
                         int radius);
