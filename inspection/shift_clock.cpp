#include "inspection/shift_clock.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <tuple>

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

using Reading = std::tuple<int, int, int, int>;  // year, day of the year, hour, minute

Reading ReadingAt(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  return {local.tm_year, local.tm_yday, local.tm_hour, local.tm_min};
}

// The first moment the local clocks read `minutes` after midnight on `day` (its fields as
// localtime gives them), or where they skipped that time, the moment they passed it. mktime alone
// may answer a time's second reading, or one after a skipped time: a start after the moment it is
// asked for.
std::time_t FirstReading(const std::tm& day, int minutes) {
  // Clocks change by at most a few hours, and never twice within this.
  constexpr std::time_t kAround = 6 * 3600;
  const Reading wanted{day.tm_year, day.tm_yday, minutes / 60, minutes % 60};
  std::tm at = day;
  at.tm_hour = minutes / 60;
  at.tm_min = minutes % 60;
  at.tm_sec = 0;
  at.tm_isdst = -1;
  const std::time_t answer = std::mktime(&at);
  const Reading reading = ReadingAt(answer);
  if (reading == wanted) {
    // Where the clocks were put back, the same reading came before, earlier by the change.
    const std::time_t before = answer - kAround;
    std::tm then{};
    localtime_r(&before, &then);
    const std::time_t first = answer - (then.tm_gmtoff - at.tm_gmtoff);
    return first < answer && ReadingAt(first) == wanted ? first : answer;
  }
  // Skipped: the first moment that reads later.
  std::time_t low = reading < wanted ? answer : answer - kAround;
  std::time_t high = reading < wanted ? answer + kAround : answer;
  while (high - low > 1) {
    const std::time_t middle = low + (high - low) / 2;
    (ReadingAt(middle) >= wanted ? high : low) = middle;
  }
  return high;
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
  // Today's latest start at or before now (one the clocks repeat or skip may still lie ahead);
  // before the first, yesterday's last.
  for (auto start = startMinutes_.rbegin(); start != startMinutes_.rend(); ++start)
    if (const std::time_t at = FirstReading(local, *start); at <= now)
      return {Name(*start), std::chrono::system_clock::from_time_t(at)};
  std::tm yesterday = local;
  yesterday.tm_mday -= 1;
  yesterday.tm_hour = 12;
  yesterday.tm_isdst = -1;
  std::mktime(&yesterday);  // the day's own fields
  return {Name(startMinutes_.back()),
          std::chrono::system_clock::from_time_t(FirstReading(yesterday, startMinutes_.back()))};
}

std::chrono::system_clock::time_point ShiftClock::DayStartAt(std::chrono::system_clock::time_point moment) {
  const std::time_t now = std::chrono::system_clock::to_time_t(moment);
  std::tm local{};
  localtime_r(&now, &local);
  return std::chrono::system_clock::from_time_t(FirstReading(local, 0));
}
