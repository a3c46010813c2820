/*
 * Moves one batch of a station's events per call from the spool to the server, then records the
 * outcome in the spool. Ship reads the unshipped events up to limit_, checks that the server is
 * ready, sends them and sorts their sequence numbers into shipped and set aside for Mark. The
 * batch limit and the memory of past warnings live in the object, so a call depends on how earlier
 * ones ended. Marks are written only after the server's answer.
 */
#include "results/event_forwarding.h"

#include <algorithm>
#include <utility>

#include "results/plant_server.h"
#include "results/station_database.h"

namespace {

// Events set aside that are named one by one; later ones are counted in the spool.
constexpr int kSetAsideNamed = 10;

}  // namespace

EventForwarding::EventForwarding(std::string station, std::string server, std::function<void(const std::string&)> warn)
    : station_(std::move(station)), server_(std::move(server)), warn_(std::move(warn)) {}

void EventForwarding::WarnOnce(const std::string& message) {
  if (message != lastFailure_ && warn_) warn_("results: " + message);
  lastFailure_ = message;
}

bool EventForwarding::Mark(StationDatabase& spool, const std::vector<std::int64_t>& shipped,
                           const std::vector<std::pair<std::int64_t, std::string>>& setAside) {
  std::string error;
  // The server has committed them; should this fail, they are sent again and skipped there.
  if (spool.MarkEventsShipped(shipped, setAside, station_, &error)) return true;
  WarnOnce(error + "; the events are sent again once the spool takes the marks");
  return false;
}

EventForwarding::Step EventForwarding::Ship(StationDatabase& spool, PlantServer& server) {
  std::string error;
  std::vector<EventRow> events;
  if (!spool.UnshippedEvents(station_, limit_, &events, &error)) {
    WarnOnce(error);
    return Step::kFailed;
  }
  // An empty spool also ends any earlier halving: the next events start with a full batch.
  if (events.empty()) {
    limit_ = kBatch;
    return Step::kNoneWaiting;
  }
  // A negative count is shown as 0, and the count's own error is dropped so that it does not
  // replace the failure being reported.
  const auto waiting = [&] {
    std::string ignored;
    return std::to_string(std::max<std::int64_t>(0, spool.CountUnshippedEvents(station_, &ignored))) +
           " events wait in the spool " + spool.path();
  };
  if (!server.Ready(&error)) {
    WarnOnce(error + "; " + waiting());
    return Step::kFailed;
  }
  std::vector<std::int64_t> clashing;
  switch (server.ShipEvents(events, &clashing, &error)) {
    case PlantServer::Outcome::kRefused:
      // Halving starts from the batch's real size, not from limit_: with 10 events waiting and
      // limit_ at 1000, repeated refusals give batches of 5, 2 and 1.
      if (events.size() > 1) {
        // One of them is refused: halves find it, and the others go.
        limit_ = std::max(1, static_cast<int>(events.size() / 2));
        // Nothing is marked yet; kShipped only makes the caller come again with the smaller limit.
        return Step::kShipped;
      }
      if (setAsideNamed_ < kSetAsideNamed && warn_)
        warn_("results: event " + std::to_string(events.front().seq) + " of " + station_ + " (" + events.front().kind +
              ") is set aside in the spool's events_set_aside, and the events after it go on: " + error);
      ++setAsideNamed_;
      return Mark(spool, {}, {{events.front().seq, error}}) ? Step::kShipped : Step::kFailed;
    case PlantServer::Outcome::kTimedOut:
      WarnOnce(error + "; " + waiting());
      if (events.size() > 1) limit_ = std::max(1, static_cast<int>(events.size() / 2));
      return Step::kFailed;
    case PlantServer::Outcome::kFailed: WarnOnce(error + "; " + waiting()); return Step::kFailed;
    case PlantServer::Outcome::kShipped: break;
  }
  lastFailure_.clear();
  // From 1 the limit climbs 2, 4, 8 up to 512, then stops at 1000.
  limit_ = std::min(kBatch, limit_ * 2);
  std::vector<std::int64_t> shipped;
  std::vector<std::pair<std::int64_t, std::string>> clashed;
  for (const EventRow& event : events) {
    if (std::find(clashing.begin(), clashing.end(), event.seq) == clashing.end())
      shipped.push_back(event.seq);
    else
      clashed.emplace_back(event.seq, "the server has another event of this station and seq");
  }
  if (!clashed.empty() && !clashSaid_ && warn_)
    warn_("results: events of " + station_ + " from seq " + std::to_string(clashed.front().first) +
          " on have numbers " + "that " + server_ +
          " holds with other events: they are kept in the spool's events_set_aside and in " +
          "events_quarantine on the server");
  // Once set this stays set, so later clashes are marked without another message.
  clashSaid_ |= !clashed.empty();
  return Mark(spool, shipped, clashed) ? Step::kShipped : Step::kFailed;
}
