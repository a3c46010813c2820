#include "components/stopwatch/stopwatch.h"

HRESULT Stopwatch::Start() {
  started_ = std::chrono::steady_clock::now();
  return S_OK;
}

HRESULT Stopwatch::GetElapsed(double* milliseconds) {
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started_;
  return Deliver(milliseconds, elapsed.count(), IStopwatch::kId, "GetElapsed");
}
