/*
 * Gives events their stored words and settings their short text; the numbers in both texts go
 * through Number, so equal values are written alike.
 */
#include "inspection/station_event.h"

#include <charconv>

namespace {

// to_chars without a precision writes the shortest text that reads back as the same double,
// whatever the locale; that never needs more than 24 characters, so the result's error is not
// looked at.
std::string Number(double value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

}  // namespace

std::string_view EventKindName(StationEvent::Kind kind) {
  switch (kind) {
    case StationEvent::Kind::kCriteria: return "criteria";
    case StationEvent::Kind::kCircle: return "circle";
    case StationEvent::Kind::kRecipe: return "recipe";
    case StationEvent::Kind::kStart: return "start";
    case StationEvent::Kind::kStop: return "stop";
    case StationEvent::Kind::kCameraLost: return "camera_lost";
    case StationEvent::Kind::kCameraBack: return "camera_back";
  }
  // Reached for a value that is none of the enumerators; the caller then gets an empty name.
  return "";
}

std::string_view EventWhoName(StationEvent::Who who) {
  switch (who) {
    case StationEvent::Who::kOperator: return "operator";
    case StationEvent::Who::kPlc: return "plc";
    case StationEvent::Who::kRecipe: return "recipe";
    case StationEvent::Who::kStation: return "station";
  }
  return "";
}

std::string CriteriaText(const Criteria& criteria) {
  return Number(criteria.reference) + " ± " + Number(criteria.tolerance);
}

std::string CircleText(const Circle& circle) {
  return "x=" + Number(circle.centerX) + " y=" + Number(circle.centerY) + " r=" + Number(circle.radius);
}
