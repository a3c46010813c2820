#include "inspection/shift_clock.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace {

std::optional<int> ParseTime(std::string_view text) {
  if (text.size() != 5 || text[2] != ':') return std::nullopt;
  int hours = 0;
  int minutes = 0;
  const auto [hoursEnd, hoursFailure] = std::from_chars(text.data(), text.data() + 2, hours);
  const auto [minutesEnd, minutesFailure] = std::from_chars(text.data() + 3, text.data() + 5, minutes);
  if (hoursFailure != std::errc() || minutesFailure != std::errc() || hoursEnd != text.data() + 2 ||
      minutesEnd != text.data() + 5 || hours > 23 || minutes > 59 || hours < 0 || minutes < 0)
    return std::nullopt;
  return hours * 60 + minutes;
}

std::string Name(int minutes) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60, minutes % 60);
  return text;
}

}  // namespace

std::optional<ShiftClock> ShiftClock::Parse(std::string_view starts, std::string& error) {
  std::vector<int> minutes;
  for (;;) {
    const std::size_t comma = starts.find(',');
    const std::string_view item = starts.substr(0, comma);
    const std::optional<int> start = ParseTime(item);
    if (!start) {
      error = "shift: \"" + std::string(item.substr(0, 16)) + "\" is not a time HH:MM (00:00 to 23:59)";
      return std::nullopt;
    }
    if (std::find(minutes.begin(), minutes.end(), *start) != minutes.end()) {
      error = "shift: " + Name(*start) + " is given twice";
      return std::nullopt;
    }
    minutes.push_back(*start);
    if (comma == std::string_view::npos) break;
    starts.remove_prefix(comma + 1);
  }
  std::sort(minutes.begin(), minutes.end());
  return ShiftClock(std::move(minutes));
}

ShiftClock::Shift ShiftClock::ShiftAt(std::chrono::system_clock::time_point moment) const {
  const std::time_t now = std::chrono::system_clock::to_time_t(moment);
  std::tm local{};
  localtime_r(&now, &local);
  const int minuteOfDay = local.tm_hour * 60 + local.tm_min;
  // The last start at or before now; before the day's first start, yesterday's last.
  int start = startMinutes_.back();
  int daysBack = 1;
  for (const int candidate : startMinutes_) {
    if (candidate <= minuteOfDay) {
      start = candidate;
      daysBack = 0;
    }
  }
  std::tm begun = local;
  begun.tm_mday -= daysBack;
  begun.tm_hour = start / 60;
  begun.tm_min = start % 60;
  begun.tm_sec = 0;
  // Whether summer time applies at the start is for mktime to find out.
  begun.tm_isdst = -1;
  return {Name(start), std::chrono::system_clock::from_time_t(std::mktime(&begun))};
}

std::chrono::system_clock::time_point ShiftClock::DayStartAt(std::chrono::system_clock::time_point moment) {
  const std::time_t now = std::chrono::system_clock::to_time_t(moment);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}
