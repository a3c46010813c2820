#pragma once
// The plant's shifts, as its configuration names their starts in local time
// ("06:00,14:00,22:00"): which shift a moment falls in, and when that shift began; and when a
// moment's local day began. Standard library only: the dashboard and the trend window share it.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ShiftClock {
 public:
  // Nothing, with why in error, for a list that is not one or more distinct HH:MM times.
  static std::optional<ShiftClock> Parse(std::string_view starts, std::string& error);

  struct Shift {
    // "06:00": the start as configured.
    std::string name;
    std::chrono::system_clock::time_point start;
  };
  // The shift that moment falls in, in the machine's local time zone.
  Shift ShiftAt(std::chrono::system_clock::time_point moment) const;
  // Local midnight of that moment's day (or the day's first moment where midnight is skipped).
  static std::chrono::system_clock::time_point DayStartAt(std::chrono::system_clock::time_point moment);

 private:
  explicit ShiftClock(std::vector<int> startMinutes) : startMinutes_(std::move(startMinutes)) {}
  // Minutes after local midnight, ascending.
  std::vector<int> startMinutes_;
};
