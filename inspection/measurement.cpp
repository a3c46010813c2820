/*
 * Turns the circle mean's raw answer into an optional mean, and an optional mean into a verdict
 * and its name.
 */
#include "inspection/measurement.h"

#include <cmath>

#include "inspection/judgement.h"

namespace {
// What CircleMeanDensity returns when it cannot measure.
constexpr double kCannotMeasure = -1.0;
}  // namespace

std::optional<double> MeanOrNone(double circleMean) {
  // A mean of 8-bit pixels lies in 0 .. 255, so the exact comparison with -1 drops no real one.
  if (circleMean == kCannotMeasure || std::isnan(circleMean)) return std::nullopt;
  return circleMean;
}

Verdict VerdictOf(std::optional<double> mean, const Criteria& criteria) {
  if (!mean) return Verdict::kNone;
  return IsWithinTolerance(*mean, criteria.reference, criteria.tolerance) ? Verdict::kOk : Verdict::kNg;
}

std::string_view VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kOk: return "OK";
    case Verdict::kNg: return "NG";
    case Verdict::kNone: break;
  }
  return "";
}
