#pragma once
// A change at the station, as the events table keeps it: what changed (the criteria, the circle,
// the recipe in use, the station starting or stopping, the camera lost or back), the value before
// and after as short text, and who changed it. Standard library only.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "inspection/measurement.h"

struct StationEvent {
  enum class Kind { kCriteria, kCircle, kRecipe, kStart, kStop, kCameraLost, kCameraBack };
  // The operator at the window, the PLC through the line, a recipe as it is opened, or the
  // station itself (its start and stop, the camera).
  enum class Who { kOperator, kPlc, kRecipe, kStation };

  // The station's own number for its events; 0: the results store numbers it.
  std::uint64_t sequence = 0;
  std::chrono::system_clock::time_point time;
  Kind kind = Kind::kStart;
  Who who = Who::kStation;
  std::string before;
  std::string after;
};

// "criteria", "circle", "recipe", "start", "stop", "camera_lost", "camera_back".
std::string_view EventKindName(StationEvent::Kind kind);
// "operator", "plc", "recipe", "station".
std::string_view EventWhoName(StationEvent::Who who);

// "140 ± 12.5": the reference, then the tolerance, each the shortest text that reads back the same.
std::string CriteriaText(const Criteria& criteria);
// "x=256 y=240 r=80": the centre's column and row and the radius, as CriteriaText writes numbers.
std::string CircleText(const Circle& circle);
