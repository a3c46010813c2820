#pragma once
// The stopwatch component: microseconds from a steady high-resolution clock, since the mean of a
// real circle takes a few of them.
#include <chrono>

#include "components/imaging_interfaces.h"
#include "components/runtime/component_object.h"

class Stopwatch final : public ComponentObject<IStopwatch> {
 public:
  HRESULT Start() override;
  // Since the last Start, or since creation before the first one.
  HRESULT GetElapsed(double* microseconds) override;

 private:
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};
