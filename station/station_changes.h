#pragma once
// What of the station's settings really changed, as events: the criteria and the circle against
// the last ones known, the recipe in use, the camera lost and back. A value put again unchanged
// is no event; a drag of the circle is one event at its release, a run of keys one once its pause
// has passed. Before the station opens, what is set is where it starts: no event. No Qt.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "inspection/station_event.h"
#include "station/inspection_rule.h"

class StationChanges {
 public:
  using Who = StationEvent::Who;
  using Kind = StationEvent::Kind;
  using Clock = InspectionRule::Clock;
  // Receives each event, without its number and time.
  using Emit = std::function<void(StationEvent event)>;
  // A key edit settles when its inspection does.
  static constexpr std::chrono::milliseconds kKeyPause = InspectionRule::kKeyPause;

  explicit StationChanges(Emit sayTo) : emit_(std::move(sayTo)) {}

  // From now on changes are events; the start is one.
  void Opened();
  // Settles an edit still waiting, then the stop; nothing is an event afterwards.
  void Closed();

  void Criteria(const ::Criteria& now, Who who);
  void Circle(const ::Circle& now, Who who);
  // A step of an edit of the circle by the operator: held until it settles.
  void CircleDragged(const ::Circle& now);
  void CircleKeyed(const ::Circle& now, Clock::time_point at);
  // The drag's release.
  void EditSettled();
  // The key edit, once its pause has passed at `now`.
  void SettleIfPaused(Clock::time_point now);
  void Recipe(const std::string& before, const std::string& after, Who who);

  // A grab failed: the first failure of a working camera is the camera lost.
  void GrabFailed(const std::string& why);
  // The capture said the camera is back (a loss and a reopen inside one grab is both at once).
  void CameraBack(const std::string& detail);
  // A grab gave a frame: a camera lost is back.
  void GrabWorked() { CameraBack(""); }

 private:
  void Say(Kind kind, Who who, std::string before, std::string after);

  Emit emit_;
  bool open_ = false;
  std::optional<::Criteria> criteria_;
  std::optional<::Circle> circle_;
  // The circle an edit has reached, and when a key edit settles.
  std::optional<::Circle> edited_;
  std::optional<Clock::time_point> settlesAt_;
  bool cameraLost_ = false;
};
