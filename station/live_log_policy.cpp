/*
 * Compares a live frame with the last one kept, not the last one seen.
 */
#include "station/live_log_policy.h"

bool LiveLogPolicy::ShouldLog(bool liveFrame, Verdict verdict, Clock::time_point at) {
  if (!liveFrame) return true;
  if (last_ && last_->verdict == verdict && at - last_->at < kQuietInterval) return false;
  last_ = Logged{verdict, at};
  return true;
}
