/*
 * Turns a station event into a table row, with kind and who as names and both values already
 * escaped by DatabaseText.
 */
#include "results/event_row.h"

#include "results/inspection_row.h"

EventRow EventRowOf(const std::string& station, const StationEvent& event) {
  EventRow row;
  row.station = station;
  row.seq = static_cast<std::int64_t>(event.sequence);
  row.time = UtcMilliseconds(event.time);
  row.kind = std::string(EventKindName(event.kind));
  row.who = std::string(EventWhoName(event.who));
  row.before = DatabaseText(event.before);
  row.after = DatabaseText(event.after);
  return row;
}
