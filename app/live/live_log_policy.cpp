/*
 * Sorts a mean into a verdict and drops live entries that repeat the last logged verdict too soon.
 */
#include "app/live/live_log_policy.h"

#include <cmath>

#include "inspection/judgement.h"

LiveLogPolicy::Verdict LiveLogPolicy::VerdictOf(double mean, double reference, double tolerance) {
  if (mean == -1.0 || std::isnan(mean)) return Verdict::kNoMeasurement;
  return IsWithinTolerance(mean, reference, tolerance) ? Verdict::kOk : Verdict::kNg;
}

bool LiveLogPolicy::ShouldLog(bool liveFrame, Verdict verdict, Clock::time_point at) {
  if (!liveFrame) return true;
  // A changed verdict passes at once; skipped frames leave last_ alone.
  if (last_ && last_->verdict == verdict && at - last_->at < kQuietInterval) return false;
  last_ = Logged{verdict, at};
  return true;
}
