#pragma once
// The one timed measurement that the window, the station and the batch tool share: the stopwatch
// is started, the image's pixels are taken in place, the circle is read (radius, centre row,
// centre column), then the image's depth, height and width, the mean is computed and the elapsed
// time read. Nothing is drawn or formatted inside the timed span.
#include "components/imaging_interfaces.h"
#include "components/runtime/component_ref.h"
#include "inspection/measurement.h"

// Where the timed span reads the circle from, in the order radius, centre row, centre column: the
// circle component, or fixed values where there is none (the batch tool).
class CircleReader {
 public:
  virtual ~CircleReader() = default;
  virtual double Radius() = 0;
  virtual double CenterY() = 0;
  virtual double CenterX() = 0;
};

class ComponentCircle final : public CircleReader {
 public:
  explicit ComponentCircle(const ComponentRef<ICircleShape>& circle) : circle_(circle) {}
  double Radius() override;
  double CenterY() override;
  double CenterX() override;

 private:
  const ComponentRef<ICircleShape>& circle_;
};

class FixedCircle final : public CircleReader {
 public:
  explicit FixedCircle(const Circle& circle) : circle_(circle) {}
  double Radius() override { return circle_.radius; }
  double CenterY() override { return circle_.centerY; }
  double CenterX() override { return circle_.centerX; }

 private:
  Circle circle_;
};

struct TimedMean {
  // The image as the computation saw it; the pixels stay valid while the image is unchanged.
  const unsigned char* pixels = nullptr;
  int width = 0, height = 0, depth = 0;
  // The circle as read, and as the computation took it (truncated toward zero).
  Circle circle;
  int centerX = 0, centerY = 0, radius = 0;
  // CircleMeanDensity's answer (-1 when it cannot measure), and the stopwatch's elapsed time.
  double mean = -1.0;
  double elapsed = 0.0;
};

// Runs the timed span; a failed component call raises ComponentError at that call.
TimedMean MeasureTimed(const ComponentRef<IStopwatch>& stopwatch, const ComponentRef<IImageBuffer>& image,
                       CircleReader& circle);
