#pragma once
// Which measurements are inspections, the records of every sink: a picture loaded, a frame
// grabbed, 再計算, a trigger, a live frame live's rule keeps, and the circle once its edit has
// settled (the release of a drag, the last of a run of keys after kKeyPause). Not the blank
// picture before any source came in, nor the start-up's measurements, nor each step of a drag,
// nor the line's setting writes (a setting is not a part).
// Every measurement is still shown; only what is recorded follows this rule. Whoever watches the
// display tells the rule when a drag ends; the key pause is the rule's own deadline.
#include <chrono>
#include <optional>

#include "inspection/measurement.h"
#include "station/inspection_sink.h"
#include "station/live_log_policy.h"

class InspectionRule {
 public:
  // What made the next measurement: nothing of the circle's editing, a step of a mouse drag, a
  // key that moves or sizes the circle, or a setting the line wrote (shown, never recorded).
  enum class Edit { kNone, kDrag, kKey, kSetting };
  static constexpr std::chrono::milliseconds kKeyPause{500};
  using Clock = std::chrono::steady_clock;

  struct Candidate {
    Measurement measurement;
    GreyPicture picture;
  };

  // The next measurement is a step of this edit.
  void Editing(Edit edit) { edit_ = edit; }
  // Before this, nothing is an inspection: the start-up's measurements are of the blank picture.
  void StartUpEnded() { startedUp_ = true; }
  // Live mode has started: its first frame is kept whatever came before.
  void LiveStarted() { livePolicy_.Reset(); }

  // Every measurement; liveFrame when it is a live frame's. The inspection to record now, if any;
  // an edit's step waits until it settles.
  std::optional<Candidate> Measured(Candidate candidate, bool liveFrame, Clock::time_point now);
  // The edit waiting, settled now (the release, the window closing); nothing when none waits.
  std::optional<Candidate> Settle();
  // The waiting key edit once its pause has passed at now.
  std::optional<Candidate> SettleIfPaused(Clock::time_point now);

  bool HasPendingEdit() const { return pending_.has_value(); }

 private:
  Edit edit_ = Edit::kNone;
  bool startedUp_ = false;
  LiveLogPolicy livePolicy_;
  std::optional<Candidate> pending_;
  // When the pending key edit settles; nothing for a drag, which waits for its release.
  std::optional<Clock::time_point> settlesAt_;
};
