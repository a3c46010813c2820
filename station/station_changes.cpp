/*
 * Compares each setting with the last value kept and emits an event through Say when it differs.
 * The setters store what they are given even while closed, so later changes are measured from it.
 * Steps of a circle edit wait in edited_ until EditSettled hands the last one to Circle.
 */
#include "station/station_changes.h"

#include <utility>

namespace {

bool Same(const Criteria& a, const Criteria& b) { return a.reference == b.reference && a.tolerance == b.tolerance; }
bool Same(const Circle& a, const Circle& b) {
  return a.centerX == b.centerX && a.centerY == b.centerY && a.radius == b.radius;
}

}  // namespace

void StationChanges::Say(Kind kind, Who who, std::string before, std::string after) {
  if (!open_ || !emit_) return;
  StationEvent event;
  event.kind = kind;
  event.who = who;
  event.before = std::move(before);
  event.after = std::move(after);
  emit_(std::move(event));
}

void StationChanges::Opened() {
  if (open_) return;
  // Set before Say, which would otherwise drop the start event.
  open_ = true;
  Say(Kind::kStart, Who::kStation, "", "");
}

void StationChanges::Closed() {
  if (!open_) return;
  // Both calls need open_ still true, or their events would be lost.
  EditSettled();
  Say(Kind::kStop, Who::kStation, "", "");
  open_ = false;
}

void StationChanges::Criteria(const ::Criteria& now, Who who) {
  if (criteria_ && Same(*criteria_, now)) return;
  // A first value has no predecessor, so it is stored without an event.
  if (criteria_) Say(Kind::kCriteria, who, CriteriaText(*criteria_), CriteriaText(now));
  criteria_ = now;
}

void StationChanges::Circle(const ::Circle& now, Who who) {
  // Whatever set it now ends an edit that was waiting: its last step is not the circle any more.
  edited_.reset();
  settlesAt_.reset();
  if (circle_ && Same(*circle_, now)) return;
  if (circle_) Say(Kind::kCircle, who, CircleText(*circle_), CircleText(now));
  circle_ = now;
}

void StationChanges::CircleDragged(const ::Circle& now) {
  edited_ = now;
  // With no settling time, SettleIfPaused leaves a drag alone.
  settlesAt_.reset();
}

void StationChanges::CircleKeyed(const ::Circle& now, Clock::time_point at) {
  edited_ = now;
  settlesAt_ = at + kKeyPause;
}

void StationChanges::EditSettled() {
  if (!edited_) return;
  // Copied because Circle takes a reference and resets edited_ before reading it.
  const ::Circle settled = *edited_;
  Circle(settled, Who::kOperator);
}

void StationChanges::SettleIfPaused(Clock::time_point now) {
  if (edited_ && settlesAt_ && now >= *settlesAt_) EditSettled();
}

void StationChanges::Recipe(const std::string& before, const std::string& after, Who who) {
  if (before != after) Say(Kind::kRecipe, who, before, after);
}

void StationChanges::GrabFailed(const std::string& why) {
  if (cameraLost_) return;
  cameraLost_ = true;
  Say(Kind::kCameraLost, Who::kStation, "", why);
}

void StationChanges::CameraBack(const std::string& detail) {
  if (!cameraLost_) {
    // Empty detail is an ordinary good frame, with nothing to report.
    if (detail.empty()) return;
    Say(Kind::kCameraLost, Who::kStation, "", detail);
  }
  cameraLost_ = false;
  Say(Kind::kCameraBack, Who::kStation, "", detail);
}
