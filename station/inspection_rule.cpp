#include "station/inspection_rule.h"

#include <utility>

std::optional<InspectionRule::Candidate> InspectionRule::Measured(Candidate candidate, bool liveFrame,
                                                                  Clock::time_point now) {
  const Edit edit = edit_;
  edit_ = Edit::kNone;
  // The blank picture before any source is not a part.
  if (!startedUp_ || candidate.measurement.source == "none") return std::nullopt;
  // An operator's edit still waiting keeps waiting for its own end.
  if (edit == Edit::kSetting) return std::nullopt;
  if (edit != Edit::kNone) {
    // The picture is taken now: by the time the edit settles another may be shown.
    pending_ = std::move(candidate);
    if (edit == Edit::kKey) {
      settlesAt_ = now + kKeyPause;
    } else {
      settlesAt_.reset();
    }
    return std::nullopt;
  }
  if (!livePolicy_.ShouldLog(liveFrame, candidate.measurement.verdict, now)) return std::nullopt;
  // This record holds the circle as it stands now; the edit before it is not recorded twice.
  pending_.reset();
  settlesAt_.reset();
  return candidate;
}

std::optional<InspectionRule::Candidate> InspectionRule::Settle() {
  settlesAt_.reset();
  std::optional<Candidate> settled = std::move(pending_);
  pending_.reset();
  return settled;
}

std::optional<InspectionRule::Candidate> InspectionRule::SettleIfPaused(Clock::time_point now) {
  if (!pending_ || !settlesAt_ || now < *settlesAt_) return std::nullopt;
  return Settle();
}
