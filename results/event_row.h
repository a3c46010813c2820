#pragma once
// One row of the events table: a change at the station as both databases keep it.
#include <cstdint>
#include <string>

#include "inspection/station_event.h"

struct EventRow {
  std::string station;
  std::int64_t seq = 0;   // 0: not numbered yet
  std::int64_t time = 0;  // milliseconds since 1970 in UTC
  std::string kind;
  std::string who;
  std::string before;
  std::string after;
};

// The event as the tables keep it: its texts as DatabaseText writes them (an odd byte of a
// recipe's file name neither stops the forwarder nor is lost), its time cut to the millisecond.
EventRow EventRowOf(const std::string& station, const StationEvent& event);
