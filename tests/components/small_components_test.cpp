/*
 * Creates the circle, point, stopwatch and image components by class id and checks their basic
 * behaviour through their interfaces. Registration comes first in SetUp, because creation by id
 * depends on it. The shapes must store doubles unchanged, and the stopwatch must count
 * microseconds from Start without being disturbed by reads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "components/imaging_interfaces.h"
#include "components/register_imaging_components.h"
#include "components/runtime/call.h"
#include "components/runtime/class_registry.h"

namespace {

class SmallComponents : public testing::Test {
 protected:
  // Runs before each test, so registration is repeated when several tests share a process.
  void SetUp() override {
    RegisterImagingComponents();
    CreateComponent(circle, CLSID_CircleShape);
    CreateComponent(point, CLSID_PointShape);
    CreateComponent(stopwatch, CLSID_Stopwatch);
    CreateComponent(image, CLSID_ImageBuffer);
  }
  ComponentRef<ICircleShape> circle;
  ComponentRef<IPointShape> point;
  ComponentRef<IStopwatch> stopwatch;
  ComponentRef<IImageBuffer> image;
};

TEST_F(SmallComponents, AreCreatedFromTheirClassIds) {
  EXPECT_TRUE(circle);
  EXPECT_TRUE(point);
  EXPECT_TRUE(stopwatch);
  EXPECT_TRUE(image);
}

TEST_F(SmallComponents, ShapesGiveBackExactlyWhatWasPut) {
  // Fractions reveal rounding to integers, 1e300 reveals storage as float, and negative zero and
  // infinity reveal any normalising.
  const double values[] = {100.0, 99.6, -0.5, -1.5, 1e300, -0.0, std::numeric_limits<double>::infinity()};
  for (double v : values) {
    // None of the calls below puts a 1, so a getter that writes nothing is caught.
    double cx = 1, cy = 1, r = 1, px = 1, py = 1;
    // Sign and factor differ between the properties, so mixed-up fields show: 100 gives 100, -100
    // and 200 for the circle, 100 and 50 for the point.
    Call(circle, &ICircleShape::PutCenterX, v);
    Call(circle, &ICircleShape::PutCenterY, -v);
    Call(circle, &ICircleShape::PutRadius, v * 2);
    Call(point, &IPointShape::PutX, v);
    Call(point, &IPointShape::PutY, v / 2);
    Call(circle, &ICircleShape::GetCenterX, &cx);
    Call(circle, &ICircleShape::GetCenterY, &cy);
    Call(circle, &ICircleShape::GetRadius, &r);
    Call(point, &IPointShape::GetX, &px);
    Call(point, &IPointShape::GetY, &py);
    EXPECT_EQ(cx, v);
    EXPECT_EQ(cy, -v);
    EXPECT_EQ(r, v * 2);
    EXPECT_EQ(px, v);
    EXPECT_EQ(py, v / 2);
    // Negative zero compares equal to zero, so the sign needs its own check.
    EXPECT_EQ(std::signbit(cx), std::signbit(v));
  }
  double nan = 0;
  // NaN is unequal even to itself and would fail the comparisons in the loop, so it is tested
  // apart.
  Call(circle, &ICircleShape::PutRadius, std::nan(""));
  Call(circle, &ICircleShape::GetRadius, &nan);
  EXPECT_TRUE(std::isnan(nan));
}

TEST_F(SmallComponents, StopwatchMeasuresForwardInMicroseconds) {
  Call(stopwatch, &IStopwatch::Start);
  // Elapsed time cannot be negative, so -1 exposes a value that was never written.
  double first = -1, second = -1, slept = -1;
  Call(stopwatch, &IStopwatch::GetElapsed, &first);
  Call(stopwatch, &IStopwatch::GetElapsed, &second);
  EXPECT_GE(first, 0.0);
  // Equal readings are allowed, since the clock may not advance between two quick calls.
  EXPECT_GE(second, first);
  // A sleep never ends early; a second is far more than a loaded machine adds to 2 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Call(stopwatch, &IStopwatch::GetElapsed, &slept);
  // After 2 ms a count in milliseconds would be near 2 and one in nanoseconds near 2,000,000; the
  // two bounds exclude both.
  EXPECT_GE(slept, 2'000.0) << "microseconds, not milliseconds";
  EXPECT_LT(slept, 1'000'000.0) << "microseconds, not nanoseconds";
  try {
    Call(stopwatch, &IStopwatch::GetElapsed, static_cast<double*>(nullptr));
    FAIL();
  } catch (const ComponentError& error) {
    EXPECT_EQ(error.status(), E_POINTER);
    EXPECT_NE(error.description().find("GetElapsed"), std::string::npos);
  }
}

}  // namespace
