#include "results/results_recorder.h"

#include <algorithm>
#include <future>
#include <optional>

#include "results/event_forwarding.h"
#include "results/ng_picture_shipper.h"
#include "results/plant_server.h"
#include "results/station_database.h"

namespace {

// Rows per spool commit.
constexpr std::size_t kBatchRows = 1000;
// Rows per batch to the server: each batch is one commit there, whose wait for the disk is
// shared by this many rows. A batch that times out or is refused is sent again in halves.
constexpr std::size_t kShipRows = 10000;
// Shipped batches in a row after which smaller batches grow again.
constexpr int kBatchesBeforeGrowing = 4;
// How often the forwarder counts the spool's waiting rows.
constexpr std::chrono::milliseconds kRecountInterval{250};
// Rows set aside that are named one by one; later ones are counted in the spool.
constexpr int kSetAsideNamed = 10;
// How long the writer waits before it tries a spool that failed again, and the forwarder's
// pauses after a failure, growing to the longest.
constexpr std::chrono::milliseconds kRetryPause{500};
constexpr std::chrono::milliseconds kLongestPause{5000};
// The spool is pruned after this many shipped batches.
constexpr int kBatchesBetweenPrunes = 16;

}  // namespace

std::unique_ptr<ResultsRecorder> ResultsRecorder::Open(ResultsOptions options, std::string* error) {
  const std::optional<ResultsTarget> target = ParseResultsTarget(options.target, error);
  if (!target) return nullptr;
  std::string station = options.station.empty() ? DefaultStationName() : options.station;
  if (station.empty()) {
    *error = "the host name is not a valid station name: give one with --station";
    return nullptr;
  }
  if (const std::string wrong = CheckStationName(station); !wrong.empty()) {
    *error = "--station: " + wrong;
    return nullptr;
  }
  const bool spooled = target->kind == ResultsTarget::Kind::kPostgres;
  std::string path = !spooled                    ? target->location
                     : options.spoolPath.empty() ? DefaultSpoolPath(station)
                                                 : options.spoolPath;
  // Opened here, so that a station database that cannot be used is said at once; each thread then
  // has a connection of its own.
  std::unique_ptr<StationDatabase> writerDatabase = StationDatabase::Open(path, spooled, error);
  if (!writerDatabase) return nullptr;
  std::unique_ptr<StationDatabase> forwarderDatabase;
  std::int64_t unshipped = 0;
  if (spooled) {
    forwarderDatabase = StationDatabase::Open(path, false, error);
    if (!forwarderDatabase) return nullptr;
    // The spool's rows go to the server they were recorded for.
    if (!forwarderDatabase->BelongTo(target->display, error)) return nullptr;
    unshipped = forwarderDatabase->CountUnshipped(station, error);
    if (unshipped < 0) return nullptr;
  }
  std::unique_ptr<ResultsRecorder> recorder(
      new ResultsRecorder(std::move(options), *target, std::move(station), std::move(path)));
  recorder->unshipped_ = unshipped;
  recorder->writer_ = std::thread(&ResultsRecorder::WriterLoop, recorder.get(), std::move(writerDatabase));
  if (spooled)
    recorder->forwarder_ = std::thread(&ResultsRecorder::ForwarderLoop, recorder.get(), std::move(forwarderDatabase));
  else
    recorder->forwarderDone_ = true;
  return recorder;
}

ResultsRecorder::ResultsRecorder(ResultsOptions options, ResultsTarget target, std::string station,
                                 std::string databasePath)
    : options_(std::move(options)),
      target_(std::move(target)),
      station_(std::move(station)),
      stationDatabasePath_(std::move(databasePath)) {}

// Zero wait still commits the queue: Close joins the writer, which leaves early only when the
// database refuses a batch.
ResultsRecorder::~ResultsRecorder() { Close(std::chrono::milliseconds(0)); }

// Called with mutex_ free, so a slow callback does not hold up Record.
void ResultsRecorder::Warn(const std::string& message) const {
  if (options_.warn) options_.warn(message);
}

void ResultsRecorder::Record(const Measurement& measurement, NgPicture picture, std::int64_t seq) {
  Record(measurement, std::move(picture), RowDetails{}, seq);
}

void ResultsRecorder::Record(const Measurement& measurement, NgPicture picture, RowDetails details, std::int64_t seq) {
  {
    const std::lock_guard lock(mutex_);
    if (closing_) {
      ++lost_;  // a row after Close has nowhere to go; the report counts it
      return;
    }
    queue_.push_back(Queued{measurement, std::move(picture), std::move(details), seq});
    ++inMemory_;
  }
  writerWake_.notify_one();
}

void ResultsRecorder::RecordEvent(const StationEvent& event) {
  {
    const std::lock_guard lock(mutex_);
    if (closing_) {
      ++eventsLost_;
      return;
    }
    events_.push_back(EventRowOf(station_, event));
  }
  writerWake_.notify_one();
}

bool ResultsRecorder::WriteEvents(StationDatabase& database, std::vector<EventRow>& events, std::string* error) {
  if (events.empty() || !database.InsertEvents(events, Forwarding(), error)) return events.empty();
  events.clear();
  {
    const std::lock_guard lock(mutex_);
    spooled_ = true;
  }
  forwarderWake_.notify_one();
  return true;
}

// Two separate reads, so the sum is a figure for display and may be off for a moment while a batch
// moves from one count to the other.
std::int64_t ResultsRecorder::Waiting() const { return inMemory_ + unshipped_; }

void ResultsRecorder::Pause(std::condition_variable& wake, std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  // Only stop_ ends the pause early. A notify from Record or from the start of Close finds the
  // condition false and the wait goes on, so new rows do not cause faster retries.
  wake.wait_for(lock, pause, [&] { return stop_.load(); });
}

void ResultsRecorder::WriterLoop(std::unique_ptr<StationDatabase> database) {
  std::optional<NgImageFolder> pictures;
  if (!options_.ngImagesFolder.empty())
    pictures.emplace(
        options_.ngImagesFolder, options_.ngImagesMaxBytes, [this](const std::string& message) { Warn(message); },
        station_);
  // Rows taken from the queue and not yet committed, with their pictures; they keep the sequence
  // numbers they got, so a retry writes the same rows.
  std::vector<InspectionRow> rows;
  std::vector<NgPicture> rowPictures;
  // Events taken from the queue and not yet committed.
  std::vector<EventRow> events;
  bool numbered = false;
  bool failing = false;
  for (;;) {
    if (rows.empty()) {
      std::unique_lock lock(mutex_);
      // Events kept from a failed commit are tried again too.
      writerWake_.wait(lock, [&] { return !queue_.empty() || !events_.empty() || !events.empty() || closing_; });
      events.insert(events.end(), std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
      events_.clear();
      if (queue_.empty() && events.empty()) break;
      while (!queue_.empty() && rows.size() < kBatchRows) {
        rows.push_back(RowOf(station_, queue_.front().measurement, queue_.front().details));
        rows.back().seq = queue_.front().seq;
        rowPictures.push_back(std::move(queue_.front().picture));
        queue_.pop_front();
      }
      numbered = false;
    }
    std::string error;
    // The events first, in their own commit: a change comes before the inspections made after it.
    const bool eventsWritten = WriteEvents(*database, events, &error);
    if (eventsWritten && rows.empty()) {
      if (failing) Warn("results: " + database->path() + " takes rows again");
      failing = false;
      continue;
    }
    // A batch with pictures takes its numbers first, since the pictures are named by them; any
    // other takes them in the commit of its rows.
    const bool withPictures = pictures && std::any_of(rowPictures.begin(), rowPictures.end(),
                                                      [](const NgPicture& picture) { return !picture.empty(); });
    // Rows numbered by the caller keep their numbers; the others take theirs here, before the
    // pictures named by them, or mixed with numbered rows.
    if (!numbered) {
      const auto unset = std::count_if(rows.begin(), rows.end(), [](const InspectionRow& row) { return row.seq == 0; });
      if (unset == 0) {
        numbered = true;
      } else if (withPictures || unset != static_cast<std::ptrdiff_t>(rows.size())) {
        std::int64_t next = database->ReserveSeqs(station_, unset, &error);
        if (next > 0) {
          for (InspectionRow& row : rows)
            if (row.seq == 0) row.seq = next++;
          numbered = true;
        }
      }
    }
    if (numbered && withPictures) {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].measurement.verdict == Verdict::kNg && !rowPictures[i].empty()) {
          const std::string kept =
              pictures->Keep(station_, UtcMilliseconds(rows[i].measurement.time), rows[i].seq, rowPictures[i]);
          if (!kept.empty()) rows[i].image = DatabaseText(kept);
        }
      }
      rowPictures.clear();
    }
    if (eventsWritten && (numbered || !withPictures) && database->Insert(rows, !numbered, Forwarding(), &error)) {
      rowPictures.clear();
      const auto count = static_cast<std::int64_t>(rows.size());
      rows.clear();
      if (Forwarding()) unshipped_ += count;
      inMemory_ -= count;
      if (failing) Warn("results: " + database->path() + " takes rows again");
      failing = false;
      writerFailing_ = false;
      {
        const std::lock_guard lock(mutex_);
        spooled_ = true;
      }
      forwarderWake_.notify_one();
      continue;
    }
    if (!failing) Warn("results: " + error + "; the rows wait in memory and are tried again");
    failing = true;
    writerFailing_ = true;
    if (database->DiskFull()) database->EmptyLog();
    {
      const std::lock_guard lock(mutex_);
      if (closing_ && std::chrono::steady_clock::now() >= closeDeadline_) break;
    }
    Pause(writerWake_, kRetryPause);
  }
  const std::lock_guard lock(mutex_);
  lost_ += static_cast<std::int64_t>(rows.size() + queue_.size());
  eventsLost_ += static_cast<std::int64_t>(events.size() + events_.size());
  events_.clear();
  inMemory_ -= static_cast<std::int64_t>(rows.size() + queue_.size());
  queue_.clear();
  writerDone_ = true;
  forwarderWake_.notify_one();
  closedWake_.notify_all();
}

void ResultsRecorder::Recount(StationDatabase& spool, bool now) {
  if (!now && std::chrono::steady_clock::now() - counted_ < kRecountInterval) return;
  std::string error;
  if (const std::int64_t count = spool.CountUnshipped(station_, &error); count >= 0) unshipped_ = count;
  counted_ = std::chrono::steady_clock::now();
}

void ResultsRecorder::ForwarderLoop(std::unique_ptr<StationDatabase> spool) {
  spool->CommitWithoutSync();
  spool->KeepReserveForMarks();
  PlantServer server(target_.location, target_.display, stop_, options_.serverTimeout);
  std::chrono::milliseconds pause = kRetryPause;
  std::string lastFailure;
  const auto warnOnce = [&](const std::string& message) {
    if (message != lastFailure) Warn("results: " + message);
    lastFailure = message;
  };
  int batches = 0, shippedInARow = 0, setAsideNamed = 0;
  bool clashSaid = false;
  std::size_t limit = kShipRows;
  std::vector<InspectionRow> rows;
  std::vector<std::int64_t> clashing;
  // Shipped (or set aside) but not yet marked so in the spool: a full disk refuses the marks,
  // and shipping goes on past them.
  std::vector<InspectionRow> shippedUnmarked;
  std::vector<std::pair<std::int64_t, std::string>> asideUnmarked;
  const auto mark = [&](std::vector<InspectionRow> shipped, std::vector<std::pair<std::int64_t, std::string>> aside) {
    shippedUnmarked.insert(shippedUnmarked.end(), std::make_move_iterator(shipped.begin()),
                           std::make_move_iterator(shipped.end()));
    asideUnmarked.insert(asideUnmarked.end(), aside.begin(), aside.end());
    std::string error;
    // The server has committed them; should this fail, they are sent again and skipped there.
    if (!spool->MarkShipped(shippedUnmarked, asideUnmarked, station_, &error)) {
      warnOnce(error + "; shipping goes on, and the spool notes what was shipped once it can");
      return;
    }
    unshipped_ -= static_cast<std::int64_t>(shippedUnmarked.size() + asideUnmarked.size());
    shippedUnmarked.clear();
    asideUnmarked.clear();
    // Room for the next marks, unless the writer waits for it.
    if (!writerFailing_) spool->KeepReserveForMarks();
  };
  const auto setAside = [&](const InspectionRow& row, const std::string& reason) {
    if (setAsideNamed < kSetAsideNamed)
      Warn("results: row " + std::to_string(row.seq) + " of " + station_ + " (" + row.measurement.source +
           ") is set aside in the spool's set_aside, and the rows after it go on: " + reason);
    else if (setAsideNamed == kSetAsideNamed)
      Warn("results: more rows are set aside; the spool's table set_aside lists them with their reasons");
    ++setAsideNamed;
    mark({}, {{row.seq, reason}});
  };
  // The NG pictures go after their rows, in a step of their own; those a run with --ng-images
  // listed go in a run without it too. Only a station that keeps pictures keeps the server's bound.
  NgPictureShipper pictures(station_, options_.ngImagesFolder.empty() ? 0 : options_.ngImagesKeepDays,
                            [this](const std::string& message) { Warn(message); });
  const auto shipPictures = [&] {
    std::string failure;
    const NgPictureShipper::Step step = pictures.Ship(server, *spool, &failure);
    if (step == NgPictureShipper::Step::kFailed) warnOnce(failure + "; the NG pictures wait in the spool");
    return step;
  };
  // The next batch is read on a connection of its own while the server takes this one.
  std::string error;
  std::unique_ptr<StationDatabase> reader = StationDatabase::OpenToRead(spool->path(), &error);
  // The station's events go to the same server when no row waits, and after each batch of rows.
  EventForwarding events(station_, target_.display, [this](const std::string& message) { Warn(message); });
  std::future<bool> prefetch;
  std::vector<InspectionRow> next;
  std::string nextError;
  bool usePrefetch = false;
  while (!stop_) {
    error.clear();
    bool writerDone = false;
    {
      const std::lock_guard lock(mutex_);
      writerDone = writerDone_;
    }
    if (!shippedUnmarked.empty() || !asideUnmarked.empty()) mark({}, {});
    std::int64_t afterSeq = 0;
    for (const InspectionRow& row : shippedUnmarked) afterSeq = std::max(afterSeq, row.seq);
    for (const auto& aside : asideUnmarked) afterSeq = std::max(afterSeq, aside.first);
    // An empty read ahead may predate the writer's last commit: read again then.
    const bool prefetched = prefetch.valid() && prefetch.get() && usePrefetch && !next.empty();
    usePrefetch = false;
    if (prefetched) {
      rows.swap(next);
    } else if (!spool->Unshipped(station_, static_cast<int>(limit), afterSeq, &rows, &error)) {
      warnOnce(error);
      Pause(forwarderWake_, pause);
      continue;
    }
    if (rows.empty()) {
      const EventForwarding::Step eventStep = events.Ship(*spool, server);
      if (eventStep == EventForwarding::Step::kShipped) continue;
      if (eventStep == EventForwarding::Step::kFailed) {
        Pause(forwarderWake_, pause);
        pause = std::min(pause * 2, kLongestPause);
        continue;
      }
      if (const NgPictureShipper::Step step = shipPictures(); step != NgPictureShipper::Step::kNothing) {
        if (step == NgPictureShipper::Step::kShipped) continue;
        Pause(forwarderWake_, pause);
        pause = std::min(pause * 2, kLongestPause);
        continue;
      }
      if (writerDone && shippedUnmarked.empty() && asideUnmarked.empty()) break;
      // A writer that waits for room gets it from the shipped rows, also when the prune after the
      // last batch found the disk too full to run: nothing else would prune again.
      if (writerFailing_ && !spool->PruneShipped(station_, kRowsKeptForTrend, &error)) warnOnce(error);
      Recount(*spool, true);
      std::unique_lock lock(mutex_);
      // Another process of the station may spool rows too: look again now and then.
      forwarderWake_.wait_for(lock, std::chrono::seconds(1), [&] { return stop_ || writerDone_ || spooled_; });
      spooled_ = false;
      continue;
    }
    const bool ready = server.Ready(&error);
    if (ready && reader) {
      const std::int64_t after = std::max(afterSeq, rows.back().seq);
      prefetch = std::async(std::launch::async, [&, after, count = static_cast<int>(limit)] {
        return reader->Unshipped(station_, count, after, &next, &nextError);
      });
    }
    const PlantServer::Outcome outcome = ready ? server.Ship(rows, &clashing, &error) : PlantServer::Outcome::kFailed;
    // Read past this batch: good only when it was shipped.
    usePrefetch = outcome == PlantServer::Outcome::kShipped;
    if (stop_) break;
    if (outcome == PlantServer::Outcome::kRefused && rows.size() > 1) {
      // One of them is refused: halves find it, and the others go.
      limit = std::max<std::size_t>(1, rows.size() / 2);
      shippedInARow = 0;
      continue;
    }
    if (outcome == PlantServer::Outcome::kRefused) {
      setAside(rows.front(), error);
      continue;
    }
    if (outcome == PlantServer::Outcome::kTimedOut && rows.size() > 1) {
      // Slower than the bound: the server may have committed it, and the halves are skipped there
      // where it did.
      warnOnce(error + "; sending smaller batches");
      limit = std::max<std::size_t>(1, rows.size() / 2);
      shippedInARow = 0;
      continue;
    }
    if (outcome != PlantServer::Outcome::kShipped) {
      // Said once per kind of failure, not at every retry.
      Recount(*spool, false);
      warnOnce(error + "; " + std::to_string(unshipped_.load()) + " rows wait in the spool " + spool->path());
      Pause(forwarderWake_, pause);
      pause = std::min(pause * 2, kLongestPause);
      continue;
    }
    if (!lastFailure.empty() && lastFailure.find(target_.display) != std::string::npos)
      Warn("results: " + target_.display + " takes rows again");
    lastFailure.clear();
    pause = kRetryPause;
    if (limit < kShipRows && ++shippedInARow >= kBatchesBeforeGrowing) {
      limit = std::min(limit * 2, kShipRows);
      shippedInARow = 0;
    }
    std::vector<std::pair<std::int64_t, std::string>> clashed;
    std::vector<InspectionRow> shipped;
    for (InspectionRow& row : rows) {
      if (std::find(clashing.begin(), clashing.end(), row.seq) == clashing.end())
        shipped.push_back(std::move(row));
      else
        clashed.emplace_back(row.seq, "the server has another row of this station and seq");
    }
    if (!clashed.empty() && !clashSaid)
      Warn("results: rows of " + station_ + " from seq " + std::to_string(clashed.front().first) +
           " on have numbers that " + target_.display +
           " holds with other rows (a second spool of this station, or one made again, counts from 1 again): "
           "they are kept in the spool's set_aside and in inspections_quarantine on the server, not marked "
           "shipped; start this station's counter from the server's highest number for its next rows");
    clashSaid |= !clashed.empty();
    mark(std::move(shipped), std::move(clashed));
    events.Ship(*spool, server);
    // Rows that keep coming would leave no idle turn for the pictures.
    shipPictures();
    Recount(*spool, false);
    if ((++batches % kBatchesBetweenPrunes == 0 || writerFailing_) &&
        !spool->PruneShipped(station_, kRowsKeptForTrend, &error))
      warnOnce(error);
  }
  if (prefetch.valid()) prefetch.wait();
  const std::lock_guard lock(mutex_);
  forwarderDone_ = true;
  closedWake_.notify_all();
}

ResultsCloseReport ResultsRecorder::Close(std::chrono::milliseconds wait) {
  {
    std::unique_lock lock(mutex_);
    if (closed_) return report_;
    closed_ = true;
    closing_ = true;
    closeDeadline_ = std::chrono::steady_clock::now() + wait;
    writerWake_.notify_all();
    forwarderWake_.notify_all();
    closedWake_.wait_until(lock, closeDeadline_, [&] { return writerDone_ && forwarderDone_; });
    // Under the lock the waits hold, so that none checks it just before it is set and then sleeps.
    stop_ = true;
  }
  writerWake_.notify_all();
  forwarderWake_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (forwarder_.joinable()) forwarder_.join();
  report_.lost = lost_;
  report_.eventsLost = eventsLost_;
  if (Forwarding()) {
    std::string error;
    const std::unique_ptr<StationDatabase> spool = StationDatabase::OpenToRead(stationDatabasePath_, &error);
    report_.waiting = spool ? spool->CountUnshipped(station_, &error) : unshipped_.load();
    if (report_.waiting < 0) report_.waiting = unshipped_;
    report_.setAside = spool ? std::max<std::int64_t>(0, spool->CountSetAside(station_, &error)) : 0;
    report_.eventsWaiting = spool ? std::max<std::int64_t>(0, spool->CountUnshippedEvents(station_, &error)) : 0;
    report_.eventsSetAside = spool ? std::max<std::int64_t>(0, spool->CountSetAsideEvents(station_, &error)) : 0;
  }
  return report_;
}

// Opens a connection of its own, so it shares none with the two threads. On failure the result is
// empty, not partial.
std::vector<InspectionRow> ResultsRecorder::Recent(const std::string& station, int count, std::string* error) const {
  std::vector<InspectionRow> rows;
  const std::unique_ptr<StationDatabase> database = StationDatabase::OpenToRead(stationDatabasePath_, error);
  if (database && !database->Recent(station, count, &rows, error)) rows.clear();
  return rows;
}

std::int64_t ResultsRecorder::StartCounterFromServer(const ResultsOptions& options, std::string* error) {
  const std::optional<ResultsTarget> target = ParseResultsTarget(options.target, error);
  if (!target) return -1;
  if (target->kind != ResultsTarget::Kind::kPostgres) {
    *error = "the counter starts from a server's rows: --results names no PostgreSQL server";
    return -1;
  }
  const std::string station = options.station.empty() ? DefaultStationName() : options.station;
  if (const std::string wrong = CheckStationName(station); !wrong.empty()) {
    *error = "--station: " + wrong;
    return -1;
  }
  const std::string path = options.spoolPath.empty() ? DefaultSpoolPath(station) : options.spoolPath;
  const std::unique_ptr<StationDatabase> spool = StationDatabase::Open(path, true, error);
  if (!spool || !spool->BelongTo(target->display, error)) return -1;
  const std::atomic<bool> stop{false};
  PlantServer server(target->location, target->display, stop, options.serverTimeout);
  if (!server.Ready(error)) return -1;
  const std::int64_t highest = server.HighestSeq(station, error);
  // The events' own counter follows the server's events the same way.
  const std::int64_t highestEvent = highest < 0 ? -1 : server.HighestEventSeq(station, error);
  if (highestEvent < 0 || spool->RaiseEventCounter(station, highestEvent, error) < 0) return -1;
  return spool->RaiseCounter(station, highest, error);
}
