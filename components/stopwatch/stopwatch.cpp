/*
 * Measures the time since the last Start in fractional microseconds, on a clock that never runs
 * backwards.
 */
#include "components/stopwatch/stopwatch.h"

HRESULT Stopwatch::Start() {
  started_ = std::chrono::steady_clock::now();
  return S_OK;
}

HRESULT Stopwatch::GetElapsed(double* microseconds) {
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - started_;
  return Deliver(microseconds, elapsed.count(), IStopwatch::kId, "GetElapsed");
}
