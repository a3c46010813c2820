#pragma once
// The results store as the window and the batch tool use it: Record hands a measurement to a
// writer thread and returns at once; the writer commits it on the station (the SQLite file that
// --results names, or for a PostgreSQL target the station's spool), and for a server a forwarder
// thread ships the spooled rows in order, in batches, each exactly once, and after them the NG
// pictures (ng_picture_shipper.h). Nothing here ever waits for the server on the caller's thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inspection/measurement.h"
#include "inspection/station_event.h"
#include "results/event_row.h"
#include "results/inspection_row.h"
#include "results/ng_image_folder.h"
#include "results/results_target.h"

class StationDatabase;

struct ResultsOptions {
  std::string target;                              // --results: an SQLite file or a postgresql:// URI
  std::string station;                             // --station; empty: the host name
  std::string spoolPath;                           // empty: DefaultSpoolPath(station)
  std::string ngImagesFolder;                      // --ng-images; empty: no pictures kept
  std::uint64_t ngImagesMaxBytes = 1024ull << 20;  // --ng-images-max-mb
  // --ng-images-keep-days: with a PostgreSQL target the pictures go to its ng_pictures too, and the
  // station deletes its own there once they are older.
  int ngImagesKeepDays = 30;
  // How long connecting and one batch to the server may take; a batch that takes longer is sent
  // again in smaller ones.
  std::chrono::milliseconds serverTimeout{std::chrono::seconds(15)};
  // Receives what the operator should know (a server out of reach and back, a full disk), on the
  // writer's or the forwarder's thread; never a credential.
  std::function<void(const std::string&)> warn;
};

// What Close leaves behind.
struct ResultsCloseReport {
  std::int64_t waiting = 0;   // committed in the spool, not yet at the server: the next run ships them
  std::int64_t lost = 0;      // could not be committed even on the station (the spool's disk was full)
  std::int64_t setAside = 0;  // in the spool's set_aside: the server refused them or has other rows of their keys
  // The same for the station's events.
  std::int64_t eventsWaiting = 0, eventsLost = 0, eventsSetAside = 0;
};

class ResultsRecorder {
 public:
  // Checks the target and the station and opens the station's database; nothing, with *error
  // saying why, when that fails. Does not wait for the server.
  static std::unique_ptr<ResultsRecorder> Open(ResultsOptions options, std::string* error);
  ~ResultsRecorder();  // closes without waiting for the server
  ResultsRecorder(const ResultsRecorder&) = delete;
  ResultsRecorder& operator=(const ResultsRecorder&) = delete;

  // Queues one row (and for an NG inspection, its picture); a few microseconds. A seq above 0 is
  // the row's number, taken by the caller from this station's counter (StationDatabase::
  // ReserveSeqs); 0: the writer numbers the row.
  void Record(const Measurement& measurement, NgPicture picture = {}, std::int64_t seq = 0);
  // The same, with a load error's number.
  void Record(const Measurement& measurement, NgPicture picture, RowDetails details, std::int64_t seq = 0);

  // Queues one change at the station, committed and shipped as the rows are; a few microseconds.
  // Its sequence, when not 0, is taken from the station's event counter (StationDatabase::
  // ReserveEventSeqs); 0: the writer numbers it.
  void RecordEvent(const StationEvent& event);

  // Raises the station's counter in its spool to the highest sequence number the server holds for
  // it (its rows and its quarantine), for a new spool of a station that has rows there (another
  // PC, a spool deleted): its next rows then follow them instead of clashing. The station's event
  // counter follows the server's events the same way. Connects once,
  // bounded by the options' serverTimeout. The counter, or -1 with *error.
  static std::int64_t StartCounterFromServer(const ResultsOptions& options, std::string* error);

  // Rows not yet where they are going: queued, or spooled and not yet at the server.
  std::int64_t Waiting() const;

  // Commits what is queued, then waits up to `wait` for the forwarder to ship the spool, and
  // stops the threads. Later calls return the first report.
  ResultsCloseReport Close(std::chrono::milliseconds wait);

  // The station's newest `count` rows in the station's database, oldest first (what the trend
  // starts with); the spool keeps at least the last kRowsKeptForTrend.
  std::vector<InspectionRow> Recent(const std::string& station, int count, std::string* error) const;

  const std::string& station() const { return station_; }
  const ResultsTarget& target() const { return target_; }
  // The station's database: the SQLite target itself, or the spool.
  const std::string& stationDatabasePath() const { return stationDatabasePath_; }

  static constexpr std::int64_t kRowsKeptForTrend = 1000;

 private:
  struct Queued {
    Measurement measurement;
    NgPicture picture;
    RowDetails details;
    std::int64_t seq = 0;
  };
  ResultsRecorder(ResultsOptions options, ResultsTarget target, std::string station, std::string databasePath);
  void WriterLoop(std::unique_ptr<StationDatabase> database);
  void ForwarderLoop(std::unique_ptr<StationDatabase> spool);
  bool Forwarding() const { return target_.kind == ResultsTarget::Kind::kPostgres; }
  // Waits on `wake` until notified, stopped or `pause` passed.
  void Pause(std::condition_variable& wake, std::chrono::milliseconds pause);
  void Warn(const std::string& message) const;
  // The spool's count of the rows waiting, taken now and then: other processes may share it.
  void Recount(StationDatabase& spool, bool now);
  // The writer's step for the events taken from the queue: committed, or kept for the next try.
  bool WriteEvents(StationDatabase& database, std::vector<EventRow>& events, std::string* error);

  const ResultsOptions options_;
  const ResultsTarget target_;
  const std::string station_;
  const std::string stationDatabasePath_;

  mutable std::mutex mutex_;
  std::condition_variable writerWake_, forwarderWake_, closedWake_;
  std::deque<Queued> queue_;
  std::vector<EventRow> events_;
  bool closing_ = false;
  bool spooled_ = false;  // the writer has committed rows the forwarder has not looked for yet
  bool writerDone_ = false, forwarderDone_ = false;
  std::chrono::steady_clock::time_point closeDeadline_;
  std::atomic<bool> stop_{false};
  // The writer cannot commit (a full disk, usually): the forwarder prunes after each batch, as
  // the room shipped rows leave is what the writer waits for.
  std::atomic<bool> writerFailing_{false};
  std::atomic<std::int64_t> inMemory_{0}, unshipped_{0}, lost_{0}, eventsLost_{0};
  std::chrono::steady_clock::time_point counted_;  // the forwarder's last Recount
  bool closed_ = false;
  ResultsCloseReport report_;

  std::thread writer_, forwarder_;
};
