// The events table of the station's database: its counter, its commits and the spool's list of
// events to ship.
#include <chrono>

#include "results/events_schema.h"
#include "results/sqlite_statement.h"
#include "results/station_database.h"

namespace {

using station_sqlite::Statement;
using station_sqlite::Transaction;

}  // namespace

// Events share the inspections' reservation code; the Counter value alone picks which table the
// numbers come from, so the two sequences advance independently.
std::int64_t StationDatabase::ReserveEventSeqs(const std::string& station, std::int64_t count, std::string* error) {
  return ReserveSeqs(Counter::kEvents, station, count, error);
}

std::int64_t StationDatabase::RaiseEventCounter(const std::string& station, std::int64_t seq, std::string* error) {
  return RaiseCounter(Counter::kEvents, station, seq, error);
}

// The caller's vector is changed: an event with seq 0 or below gets its number written back, while
// one with a positive seq keeps it, which lets a retry meet its own key.
bool StationDatabase::InsertEvents(std::vector<EventRow>& events, bool toShip, std::string* error) {
  Transaction transaction(db_);
  Statement insert(db_, (std::string("INSERT INTO events (") + kEventColumns +
                         ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (station, seq) DO NOTHING")
                            .c_str());
  Statement list(db_, "INSERT INTO events_unshipped (station, seq) VALUES (?1, ?2) ON CONFLICT DO NOTHING");
  if (!transaction.Begin() || !insert.ok() || !list.ok()) {
    *error = Failure("cannot write to");
    return false;
  }
  // Numbers taken here are given back unless the commit holds, as the rows' are.
  std::vector<std::size_t> numberedHere;
  // Undoes the numbering on every early return, since a number from an uncommitted transaction
  // could be handed out again. With seqs 0, 7, 0 and a counter giving 12 and 13, a failure puts
  // the first and third back to 0 and leaves 7 alone.
  struct GiveBack {
    std::vector<EventRow>& events;
    std::vector<std::size_t>& numbered;
    bool keep = false;
    ~GiveBack() {
      if (!keep)
        for (const std::size_t i : numbered) events[i].seq = 0;
    }
  } giveBack{events, numberedHere};
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].seq > 0) continue;
    const std::int64_t seq = TakeSeqs(Counter::kEvents, events[i].station, 1, error);
    // Zero is the failure value of TakeSeqs, so it can't be mistaken for a number; the numbers
    // given earlier in this loop are undone on the way out.
    if (seq == 0) return false;
    events[i].seq = seq;
    numberedHere.push_back(i);
  }
  for (const EventRow& event : events) {
    insert.Text(1, event.station);
    insert.Int(2, event.seq);
    insert.Text(3, UtcTimeText(event.time));
    insert.Text(4, event.kind);
    insert.Text(5, event.who);
    insert.Text(6, event.before);
    insert.Text(7, event.after);
    // A key that is already there also ends in SQLITE_DONE, because DO NOTHING is not an error; a
    // duplicate therefore passes as success.
    const bool inserted = insert.Step() == SQLITE_DONE;
    insert.Reset();
    bool listed = true;
    if (toShip) {
      list.Text(1, event.station);
      list.Int(2, event.seq);
      listed = list.Step() == SQLITE_DONE;
      list.Reset();
    }
    if (!inserted || !listed) {
      *error = Failure("cannot write to");
      return false;
    }
  }
  if (!transaction.Commit()) {
    *error = Failure("cannot write to");
    return false;
  }
  // Set only once the commit has held; any earlier and a failed commit would leave the caller with
  // numbers that were never stored.
  giveBack.keep = true;
  return true;
}

bool StationDatabase::UnshippedEvents(const std::string& station, int limit, std::vector<EventRow>* events,
                                      std::string* error) {
  events->clear();
  // The list of unshipped keys drives the query and the join fetches the contents, so a listed key
  // without its event row is not returned. Ascending seq gives the oldest first.
  Statement select(
      db_,
      "SELECT e.station, e.seq, e.time, e.kind, e.who, e.before_value, e.after_value FROM events_unshipped u "
      "JOIN events e ON e.station = u.station AND e.seq = u.seq WHERE u.station = ?1 ORDER BY u.seq "
      "LIMIT ?2");
  if (!select.ok()) {
    *error = Failure("cannot read");
    return false;
  }
  select.Text(1, station);
  select.Int(2, limit);
  int step;
  while ((step = select.Step()) == SQLITE_ROW) {
    EventRow event;
    event.station = select.ColumnText(0);
    event.seq = sqlite3_column_int64(select.get(), 1);
    // A time that can't be parsed becomes 0, so one bad row doesn't stop the batch.
    event.time = ParseUtcTimeText(select.ColumnText(2)).value_or(0);
    event.kind = select.ColumnText(3);
    event.who = select.ColumnText(4);
    event.before = select.ColumnText(5);
    event.after = select.ColumnText(6);
    events->push_back(std::move(event));
  }
  // The loop also ends on an error; the events read until then stay in the vector, so its contents
  // count only when the result is true.
  if (step != SQLITE_DONE) {
    *error = Failure("cannot read");
    return false;
  }
  return true;
}

// With shipped {4, 5} and 6 set aside, 4 and 5 leave both the list and the events table, while 6
// leaves only the list and keeps its event row beside the recorded reason.
bool StationDatabase::MarkEventsShipped(const std::vector<std::int64_t>& shipped,
                                        const std::vector<std::pair<std::int64_t, std::string>>& setAside,
                                        const std::string& station, std::string* error) {
  Transaction transaction(db_);
  Statement unlist(db_, "DELETE FROM events_unshipped WHERE station = ?1 AND seq = ?2");
  // The spool keeps no shipped event: the server has them, and the window reads none.
  Statement remove(db_, "DELETE FROM events WHERE station = ?1 AND seq = ?2");
  Statement aside(db_,
                  "INSERT INTO events_set_aside (station, seq, reason, set_aside_at) VALUES (?1, ?2, ?3, ?4) "
                  "ON CONFLICT DO NOTHING");
  if (!transaction.Begin() || !unlist.ok() || !remove.ok() || !aside.ok()) {
    *error = Failure("cannot write to");
    return false;
  }
  // Serves both deletes, which bind the same two parameters. Deleting a key that is gone still
  // ends in SQLITE_DONE, so marking an event twice does no harm.
  const auto run = [&](Statement& statement, std::int64_t seq) {
    statement.Text(1, station);
    statement.Int(2, seq);
    const bool done = statement.Step() == SQLITE_DONE;
    statement.Reset();
    return done;
  };
  for (const std::int64_t seq : shipped) {
    if (!run(unlist, seq) || !run(remove, seq)) {
      *error = Failure("cannot write to");
      return false;
    }
  }
  const std::string now = UtcTimeTextNow();
  for (const auto& [seq, reason] : setAside) {
    aside.Text(1, station);
    aside.Int(2, seq);
    aside.Text(3, reason);
    aside.Text(4, now);
    const bool kept = aside.Step() == SQLITE_DONE;
    aside.Reset();
    // Unlisting goes with the set-aside record; otherwise UnshippedEvents would keep offering the
    // event. An event set aside before keeps its first reason.
    if (!kept || !run(unlist, seq)) {
      *error = Failure("cannot write to");
      return false;
    }
  }
  if (!transaction.Commit()) {
    *error = Failure("cannot write to");
    return false;
  }
  return true;
}

std::int64_t StationDatabase::CountUnshippedEvents(const std::string& station, std::string* error) {
  return Count("SELECT count(*) FROM events_unshipped WHERE station = ?1", station, error);
}

std::int64_t StationDatabase::CountSetAsideEvents(const std::string& station, std::string* error) {
  return Count("SELECT count(*) FROM events_set_aside WHERE station = ?1", station, error);
}
