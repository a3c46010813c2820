#include "results/results_recorder.h"

#include <algorithm>
#include <optional>

#include "results/plant_server.h"
#include "results/station_database.h"

namespace {

// Rows per spool commit and per statement to the server: large enough for the server's rate,
// small enough that one statement is quick.
constexpr std::size_t kBatchRows = 1000;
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

ResultsRecorder::~ResultsRecorder() { Close(std::chrono::milliseconds(0)); }

void ResultsRecorder::Warn(const std::string& message) const {
  if (options_.warn) options_.warn(message);
}

void ResultsRecorder::Record(const Measurement& measurement, NgPicture picture, std::int64_t seq) {
  {
    const std::lock_guard lock(mutex_);
    if (closing_) {
      ++lost_;  // a row after Close has nowhere to go; the report counts it
      return;
    }
    queue_.push_back(Queued{measurement, std::move(picture), seq});
    ++inMemory_;
  }
  writerWake_.notify_one();
}

std::int64_t ResultsRecorder::Waiting() const { return inMemory_ + unshipped_; }

void ResultsRecorder::Pause(std::condition_variable& wake, std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  wake.wait_for(lock, pause, [&] { return stop_.load(); });
}

void ResultsRecorder::WriterLoop(std::unique_ptr<StationDatabase> database) {
  std::optional<NgImageFolder> pictures;
  if (!options_.ngImagesFolder.empty())
    pictures.emplace(options_.ngImagesFolder, options_.ngImagesMaxBytes,
                     [this](const std::string& message) { Warn(message); });
  // Rows taken from the queue and not yet committed, with their pictures; they keep the sequence
  // numbers they got, so a retry writes the same rows.
  std::vector<InspectionRow> rows;
  std::vector<NgPicture> rowPictures;
  bool numbered = false;
  bool failing = false;
  for (;;) {
    if (rows.empty()) {
      std::unique_lock lock(mutex_);
      writerWake_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) break;
      while (!queue_.empty() && rows.size() < kBatchRows) {
        rows.push_back(RowOf(station_, queue_.front().measurement));
        rows.back().seq = queue_.front().seq;
        rowPictures.push_back(std::move(queue_.front().picture));
        queue_.pop_front();
      }
      numbered = false;
    }
    std::string error;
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
          if (!kept.empty()) rows[i].image = kept;
        }
      }
      rowPictures.clear();
    }
    if ((numbered || !withPictures) && database->Insert(rows, !numbered, Forwarding(), &error)) {
      rowPictures.clear();
      const auto count = static_cast<std::int64_t>(rows.size());
      rows.clear();
      if (Forwarding()) unshipped_ += count;
      inMemory_ -= count;
      if (failing) Warn("results: " + database->path() + " takes rows again");
      failing = false;
      {
        const std::lock_guard lock(mutex_);
        spooled_ = true;
      }
      forwarderWake_.notify_one();
      continue;
    }
    if (!failing) Warn("results: " + error + "; the rows wait in memory and are tried again");
    failing = true;
    {
      const std::lock_guard lock(mutex_);
      if (closing_ && std::chrono::steady_clock::now() >= closeDeadline_) break;
    }
    Pause(writerWake_, kRetryPause);
  }
  const std::lock_guard lock(mutex_);
  lost_ += static_cast<std::int64_t>(rows.size() + queue_.size());
  inMemory_ -= static_cast<std::int64_t>(rows.size() + queue_.size());
  queue_.clear();
  writerDone_ = true;
  forwarderWake_.notify_one();
  closedWake_.notify_all();
}

void ResultsRecorder::ForwarderLoop(std::unique_ptr<StationDatabase> spool) {
  spool->CommitWithoutSync();
  PlantServer server(target_.location, target_.display, stop_);
  std::chrono::milliseconds pause = kRetryPause;
  std::string lastFailure;
  int batches = 0;
  std::vector<InspectionRow> rows;
  while (!stop_) {
    std::string error;
    bool writerDone = false;
    {
      const std::lock_guard lock(mutex_);
      writerDone = writerDone_;
    }
    if (!spool->Unshipped(station_, kBatchRows, &rows, &error)) {
      if (error != lastFailure) Warn("results: " + error);
      lastFailure = error;
      Pause(forwarderWake_, pause);
      continue;
    }
    if (rows.empty()) {
      if (writerDone) break;
      std::unique_lock lock(mutex_);
      // Another process of the station may spool rows too: look again now and then.
      forwarderWake_.wait_for(lock, std::chrono::seconds(1), [&] { return stop_ || writerDone_ || spooled_; });
      spooled_ = false;
      continue;
    }
    if (!server.Ready(&error) || !server.Insert(rows, &error)) {
      if (stop_) break;
      // Said once per kind of failure, not at every retry.
      if (error != lastFailure)
        Warn("results: " + error + "; " + std::to_string(unshipped_.load()) + " rows wait in the spool " +
             spool->path());
      lastFailure = error;
      Pause(forwarderWake_, pause);
      pause = std::min(pause * 2, kLongestPause);
      continue;
    }
    if (!lastFailure.empty() && lastFailure.find(target_.display) != std::string::npos)
      Warn("results: " + target_.display + " takes rows again");
    lastFailure.clear();
    pause = kRetryPause;
    // The server has committed them; should this fail, they are sent again and skipped there.
    if (!spool->MarkShipped(rows, &error)) {
      if (error != lastFailure) Warn("results: " + error);
      lastFailure = error;
      Pause(forwarderWake_, pause);
      continue;
    }
    unshipped_ -= static_cast<std::int64_t>(rows.size());
    if (++batches % kBatchesBetweenPrunes == 0 && !spool->PruneShipped(station_, kRowsKeptForTrend, &error)) {
      if (error != lastFailure) Warn("results: " + error);
      lastFailure = error;
    }
  }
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
  }
  stop_ = true;
  writerWake_.notify_all();
  forwarderWake_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (forwarder_.joinable()) forwarder_.join();
  report_.lost = lost_;
  if (Forwarding()) {
    std::string error;
    const std::unique_ptr<StationDatabase> spool = StationDatabase::OpenToRead(stationDatabasePath_, &error);
    report_.waiting = spool ? spool->CountUnshipped(station_, &error) : unshipped_.load();
    if (report_.waiting < 0) report_.waiting = unshipped_;
  }
  return report_;
}

std::vector<InspectionRow> ResultsRecorder::Recent(const std::string& station, int count, std::string* error) const {
  std::vector<InspectionRow> rows;
  const std::unique_ptr<StationDatabase> database = StationDatabase::OpenToRead(stationDatabasePath_, error);
  if (database && !database->Recent(station, count, &rows, error)) rows.clear();
  return rows;
}
