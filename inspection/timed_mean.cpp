/*
 * Runs one measurement between a stopwatch's start and its reading, and gathers what was read on
 * the way into a TimedMean. The circle comes through CircleReader, so the same span serves a
 * component or fixed values.
 */
#include "inspection/timed_mean.h"

#include "components/runtime/call.h"
#include "components/runtime/saturating_int.h"
#include "inspection/circle_mean_density.h"

double ComponentCircle::Radius() {
  double value = 0.0;
  Call(circle_, &ICircleShape::GetRadius, &value);
  return value;
}

double ComponentCircle::CenterY() {
  double value = 0.0;
  Call(circle_, &ICircleShape::GetCenterY, &value);
  return value;
}

double ComponentCircle::CenterX() {
  double value = 0.0;
  Call(circle_, &ICircleShape::GetCenterX, &value);
  return value;
}

TimedMean MeasureTimed(const ComponentRef<IStopwatch>& stopwatch, const ComponentRef<IImageBuffer>& image,
                       CircleReader& circle) {
  TimedMean timed;
  // Comes before the first image call, so that fetching the pixels and the circle counts towards
  // the time.
  Call(stopwatch, &IStopwatch::Start);
  unsigned char* pixels = nullptr;
  Call(image, &IImageBuffer::GetPixels, &pixels, 0);
  timed.pixels = pixels;
  timed.circle.radius = circle.Radius();
  timed.circle.centerY = circle.CenterY();
  timed.circle.centerX = circle.CenterX();
  Call(image, &IImageBuffer::GetDepth, &timed.depth);
  Call(image, &IImageBuffer::GetHeight, &timed.height);
  Call(image, &IImageBuffer::GetWidth, &timed.width);
  timed.centerX = TruncateToInt(timed.circle.centerX);
  timed.centerY = TruncateToInt(timed.circle.centerY);
  timed.radius = TruncateToInt(timed.circle.radius);
  // Works on the truncated integers, while timed.circle keeps the doubles as read: a radius of
  // 80.7 is measured as 80.
  timed.mean =
      CircleMeanDensity(pixels, timed.width, timed.height, timed.depth, timed.centerX, timed.centerY, timed.radius);
  double elapsed = 0.0;
  Call(stopwatch, &IStopwatch::GetElapsed, &elapsed);
  timed.elapsed = elapsed;
  return timed;
}
