/*
 * Formats a time point as UTC text after splitting it into whole seconds and leftover
 * milliseconds.
 */
#include "inspection/utc_time.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

std::string UtcIsoTime(std::chrono::system_clock::time_point time) {
  const std::int64_t milliseconds = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // Division truncates toward zero, so negative values are shifted first: -1 ms gives second -1
  // and millisecond 999.
  const std::int64_t seconds = milliseconds >= 0 ? milliseconds / 1000 : (milliseconds - 999) / 1000;
  const int millis = static_cast<int>(milliseconds - seconds * 1000);
  const std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}
