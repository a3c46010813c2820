#pragma once
// The station's own SQLite database: the file --results names, or the spool that holds rows until
// the plant's server has them. Each thread opens its own; SQLite's locks let several processes of
// one station share a file.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "results/event_row.h"
#include "results/inspection_row.h"

class StationDatabase {
 public:
  // Opens (creating it when missing) and migrates the database; nothing, with *error, when it
  // cannot. With createFolder the folders above it are made too (the spool's, mode 0700).
  static std::unique_ptr<StationDatabase> Open(const std::string& path, bool createFolder, std::string* error);
  // Opens an existing database only to read it: no lock is taken, so a reader never waits for
  // the writer's commit.
  static std::unique_ptr<StationDatabase> OpenToRead(const std::string& path, std::string* error);
  ~StationDatabase();
  StationDatabase(const StationDatabase&) = delete;
  StationDatabase& operator=(const StationDatabase&) = delete;

  // Takes `count` sequence numbers for the station; the first, or 0 with *error. Committed at once,
  // so a number is never given twice, whatever happens to its row.
  std::int64_t ReserveSeqs(const std::string& station, std::int64_t count, std::string* error);
  // Raises the station's counter to at least `seq`, so that its next number is above it; the
  // counter, or -1 with *error.
  std::int64_t RaiseCounter(const std::string& station, std::int64_t seq, std::string* error);
  // Commits the rows, all or none; with `number` they take their sequence numbers in the same
  // transaction, `toShip` also lists them as not yet at the server. A row whose key is already
  // there is left as it is (a retry after a commit whose answer was lost).
  bool Insert(std::vector<InspectionRow>& rows, bool number, bool toShip, std::string* error);
  // Up to `limit` rows the server does not have yet, oldest first, above `afterSeq`.
  bool Unshipped(const std::string& station, int limit, std::int64_t afterSeq, std::vector<InspectionRow>* rows,
                 std::string* error);
  // The server has committed `shipped`; `setAside` (with their reasons) will never go and stay
  // in the spool until someone decides. One transaction.
  bool MarkShipped(const std::vector<InspectionRow>& shipped,
                   const std::vector<std::pair<std::int64_t, std::string>>& setAside, const std::string& station,
                   std::string* error);
  std::int64_t CountUnshipped(const std::string& station, std::string* error);
  std::int64_t CountSetAside(const std::string& station, std::string* error);
  // The station's newest `count` rows, oldest first.
  bool Recent(const std::string& station, int count, std::vector<InspectionRow>* rows, std::string* error);
  // The station's newest `count` rows inspected at or after `fromMilliseconds` (UTC, since 1970),
  // oldest first.
  bool Since(const std::string& station, std::int64_t fromMilliseconds, int count, std::vector<InspectionRow>* rows,
             std::string* error);
  // Removes the station's shipped rows but the newest `keep`: the spool stays small and still
  // holds what the trend starts with. Rows set aside stay.
  bool PruneShipped(const std::string& station, std::int64_t keep, std::string* error);
  // The spool is for `server` (a server's name as messages give it): true when it was, or when it
  // holds no rows for another (it is then this server's). False with *error saying whose rows
  // wait when another server's rows are still unshipped.
  bool BelongTo(const std::string& server, std::string* error);

  // The station's events (station_database_events.cpp), kept as its rows are: numbers from a
  // counter of their own, committed all or none (those without a number take theirs in the same
  // transaction), with `toShip` listed as not yet at the server; a key already there is left as
  // it is.
  std::int64_t ReserveEventSeqs(const std::string& station, std::int64_t count, std::string* error);
  // Raises the station's event counter to at least `seq`; the counter, or -1 with *error.
  std::int64_t RaiseEventCounter(const std::string& station, std::int64_t seq, std::string* error);
  bool InsertEvents(std::vector<EventRow>& events, bool toShip, std::string* error);
  // Up to `limit` events the server does not have yet, oldest first.
  bool UnshippedEvents(const std::string& station, int limit, std::vector<EventRow>* events, std::string* error);
  // The server has committed `shipped`: they leave the spool. `setAside` stay in the spool's
  // events_set_aside with their reasons. One transaction.
  bool MarkEventsShipped(const std::vector<std::int64_t>& shipped,
                         const std::vector<std::pair<std::int64_t, std::string>>& setAside, const std::string& station,
                         std::string* error);
  std::int64_t CountUnshippedEvents(const std::string& station, std::string* error);
  std::int64_t CountSetAsideEvents(const std::string& station, std::string* error);

  // Makes the spool's reserve of room for its marks (see MarkShipped) when it is missing.
  void KeepReserveForMarks() { KeepReserve(); }
  // Checkpoints and truncates the write-ahead log: on a full disk, what rows let go in the file
  // can then take new ones.
  void EmptyLog();
  // The last failure said was a full disk.
  bool DiskFull() const { return full_; }

  // Commits of this connection that need not survive a power cut (the forwarder's marks: a row
  // whose mark is lost is sent again and skipped by the server) skip the wait for the disk.
  void CommitWithoutSync();

  // The file's path, for messages.
  const std::string& path() const { return path_; }
  // The connection, for the steps that keep tables of their own in the spool (ng_picture_spool).
  sqlite3* connection() const { return db_; }
  // "what the results database PATH: SQLite's message" for the connection's last failure.
  std::string Failure(const std::string& what) const;
  // The number the count statement `sql` (binding ?1 to the station) gives, or -1 with *error.
  std::int64_t Count(const char* sql, const std::string& station, std::string* error);

 private:
  StationDatabase(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  bool Execute(const char* sql, std::string* error);
  bool Migrate(std::string* error);
  // The station's two counters: its inspections' and its events'.
  enum class Counter { kInspections, kEvents };
  // Its table: a name of ours, never one from outside.
  static const char* CounterTable(Counter counter);
  // Takes `count` numbers of the counter inside the open transaction; the first, or 0.
  std::int64_t TakeSeqs(Counter counter, const std::string& station, std::int64_t count, std::string* error);
  std::int64_t ReserveSeqs(Counter counter, const std::string& station, std::int64_t count, std::string* error);
  std::int64_t RaiseCounter(Counter counter, const std::string& station, std::int64_t seq, std::string* error);
  // The station's rows that `where` (binding ?1 to the station, ?2 to limit, ?3 to `after`)
  // selects, in its order.
  bool SelectRows(const std::string& where, const std::string& station, int limit, std::int64_t after,
                  std::vector<InspectionRow>* rows, std::string* error);
  // A file of room beside the spool for the marks when the disk is full; made when missing.
  std::string ReservePath() const;
  void KeepReserve();
  // SQLITE_OK, or the failure's code.
  int WriteMarks(const std::vector<InspectionRow>& shipped,
                 const std::vector<std::pair<std::int64_t, std::string>>& setAside, const std::string& station);

  sqlite3* db_;
  std::string path_;
  mutable bool full_ = false;  // the last failure was a full disk
};
