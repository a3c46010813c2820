/*
 * Stores inspection rows in a local SQLite file together with the list of those still to go to the
 * server. Open creates or migrates the file; Insert then writes rows and their list entries in one
 * transaction. Unshipped reads the list in batches, and MarkShipped takes rows off it, moving some
 * to the set-aside table with a reason. PruneShipped deletes old rows that are on neither list.
 * Sequence numbers come from one counter per station and kind. Failure reads the connection's last
 * error, so it has to be called before another SQLite call replaces that.
 */
#include "results/station_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

#include "posix/system_error_text.h"
#include "results/events_schema.h"
#include "results/ng_picture_schema.h"
#include "results/results_schema.h"
#include "results/sqlite_statement.h"

namespace {

using station_sqlite::Statement;
using station_sqlite::Transaction;

// Makes each folder above the last slash; the part after it is the file and is left alone. For
// /a/b/c.sqlite that is /a, then /a/b. The search starts at 1 to pass over the root's slash.
bool MakeFolders(const std::string& path, std::string* error) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    // EEXIST is the normal case, and also covers another process making the same folder at this
    // moment.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot make the folder " + folder + ": " + SystemErrorText(errno);
      return false;
    }
  }
  return true;
}

void TextOrNull(Statement& statement, int index, const std::optional<std::string>& text) {
  if (text)
    statement.Text(index, *text);
  else
    statement.Null(index);
}

// Parameters count from 1 in the order of kInspectionColumns, while ReadRow's columns count from
// 0: the mean is parameter 11 here and column 10 there. A change to the columns has to be made in
// both and in Insert's list of values.
void BindRow(Statement& insert, const InspectionRow& row) {
  const Measurement& m = row.measurement;
  insert.Text(1, row.station);
  insert.Int(2, row.seq);
  insert.Text(3, UtcTimeText(UtcMilliseconds(m.time)));
  insert.Text(4, m.source);
  insert.Text(5, m.recipe);
  insert.Real(6, m.circle.centerX);
  insert.Real(7, m.circle.centerY);
  insert.Real(8, m.circle.radius);
  insert.Real(9, m.criteria.reference);
  insert.Real(10, m.criteria.tolerance);
  if (m.mean)
    insert.Real(11, *m.mean);
  else
    insert.Null(11);
  // No verdict is stored as NULL rather than as a word, and ReadRow turns NULL back into kNone.
  TextOrNull(insert, 12,
             m.verdict == Verdict::kNone ? std::nullopt : std::optional(std::string(VerdictName(m.verdict))));
  insert.Real(13, m.processingTimeUs);
  TextOrNull(insert, 14, row.image);
  insert.Text(15, m.partId);
  insert.Text(16, m.lot);
  if (row.loadError)
    insert.Int(17, *row.loadError);
  else
    insert.Null(17);
}

// Expects a select that begins with kSelectRow and stands on a row.
InspectionRow ReadRow(const Statement& select) {
  sqlite3_stmt* s = select.get();
  InspectionRow row;
  Measurement& m = row.measurement;
  row.station = select.ColumnText(0);
  row.seq = sqlite3_column_int64(s, 1);
  // A time that cannot be parsed becomes the epoch, 0 ms, and does not fail the read.
  m.time = std::chrono::system_clock::time_point(
      std::chrono::milliseconds(ParseUtcTimeText(select.ColumnText(2)).value_or(0)));
  m.source = select.ColumnText(3);
  m.recipe = select.ColumnText(4);
  m.circle = {sqlite3_column_double(s, 5), sqlite3_column_double(s, 6), sqlite3_column_double(s, 7)};
  m.criteria = {sqlite3_column_double(s, 8), sqlite3_column_double(s, 9)};
  if (sqlite3_column_type(s, 10) != SQLITE_NULL) m.mean = sqlite3_column_double(s, 10);
  const std::string verdict = select.ColumnText(11);
  // Anything but the exact words "OK" and "NG", NULL included, reads as kNone.
  m.verdict = verdict == "OK" ? Verdict::kOk : verdict == "NG" ? Verdict::kNg : Verdict::kNone;
  m.processingTimeUs = sqlite3_column_double(s, 12);
  if (sqlite3_column_type(s, 13) != SQLITE_NULL) row.image = select.ColumnText(13);
  m.partId = select.ColumnText(14);
  m.lot = select.ColumnText(15);
  if (sqlite3_column_type(s, 16) != SQLITE_NULL) row.loadError = sqlite3_column_int(s, 16);
  return row;
}

// tarnwell_text_from_v1(text): the migration's rewriting of a version 1 name.
void TextFromVersion1(sqlite3_context* context, int, sqlite3_value** values) {
  // NULL stays NULL, so a missing name does not turn into an empty one.
  if (sqlite3_value_type(values[0]) == SQLITE_NULL) return sqlite3_result_null(context);
  // The text is fetched before its byte count, because fetching may convert the value and change
  // the count.
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
  const std::string migrated =
      DatabaseTextFromVersion1(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(values[0]))));
  sqlite3_result_text(context, migrated.data(), static_cast<int>(migrated.size()), SQLITE_TRANSIENT);
}

// Room kept beside a spool for the forwarder's marks when the disk fills: without them, shipped
// rows are never let go and the disk stays full.
constexpr off_t kReserveBytes = 2 << 20;

// How long opening waits for other processes of the station that open or migrate the same file.
constexpr std::chrono::seconds kBusyWait{10};

// The columns named by their table, so that a select may join the list of unshipped keys.
std::string QualifiedColumns() {
  // Splits the list at commas and drops blanks: "station, seq" becomes "inspections.station,
  // inspections.seq". The terminating zero is handled like a comma, so that the last name is added
  // too. Without the table name, station and seq would be ambiguous in Unshipped's join.
  std::string columns, name;
  for (const char* c = kInspectionColumns;; ++c) {
    if (*c == ',' || *c == 0) {
      columns += (columns.empty() ? "inspections." : ", inspections.") + name;
      name.clear();
      if (*c == 0) break;
    } else if (*c != ' ') {
      name += *c;
    }
  }
  return columns;
}

// Ends in a blank, so a JOIN or WHERE clause can be appended directly.
const std::string kSelectRow = "SELECT " + QualifiedColumns() + " FROM inspections ";

}  // namespace

// Returns a migrated connection, or null with *error set. A success after a retry can leave the
// text of an earlier try in *error, so the pointer tells the outcome. The connection is opened
// without SQLite's mutex: two threads must not use it at the same time.
std::unique_ptr<StationDatabase> StationDatabase::Open(const std::string& path, bool createFolder, std::string* error) {
  if (createFolder && !MakeFolders(path, error)) return nullptr;
  // Several processes opening a new file at once meet in the switch to WAL and in the migration,
  // where SQLite answers "locked" at once rather than call the busy handler (it would deadlock):
  // they try again until the busy wait is over.
  const auto deadline = std::chrono::steady_clock::now() + kBusyWait;
  for (;;) {
    sqlite3* db = nullptr;
    const int opened =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // The object takes the handle before the result is checked: SQLite usually gives one even when
    // opening fails, and it holds the message and has to be closed.
    std::unique_ptr<StationDatabase> database(new StationDatabase(db, path));
    if (opened != SQLITE_OK) {
      *error = database->Failure("cannot open");
      return nullptr;
    }
    // Error codes now carry their detail in the upper bits, which is why comparisons with a basic
    // code mask them with 0xff.
    sqlite3_extended_result_codes(db, 1);
    // Another process of the station may hold the write lock for a moment; a commit is durable
    // when it returns (WAL with full sync), which is what "committed on the station" promises.
    sqlite3_busy_timeout(db, static_cast<int>(std::chrono::milliseconds(kBusyWait).count()));
    // Has to be registered before Migrate, whose step to version 2 calls it.
    sqlite3_create_function(db, "tarnwell_text_from_v1", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            TextFromVersion1, nullptr, nullptr);
    if (database->Execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON", error) &&
        database->Migrate(error))
      return database;
    // Only a busy database is worth another try; a version that is too new or a broken file fails
    // at once.
    if ((sqlite3_errcode(db) & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) return nullptr;
    // Closes the connection before the pause, so that this process holds no lock the others are
    // waiting for.
    database.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Neither creates nor migrates the file, so the caller sees whatever schema is there. It waits for
// a lock at most one second, not the ten of Open.
std::unique_ptr<StationDatabase> StationDatabase::OpenToRead(const std::string& path, std::string* error) {
  sqlite3* db = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<StationDatabase> database(new StationDatabase(db, path));
  if (opened != SQLITE_OK) {
    *error = database->Failure("cannot open");
    return nullptr;
  }
  sqlite3_busy_timeout(db, 1000);
  return database;
}

// Closing a null handle does nothing, which covers an open that ran out of memory.
StationDatabase::~StationDatabase() { sqlite3_close_v2(db_); }

// Undoes the FULL sync that Open set, for this connection alone. SQLite refuses the change inside
// a transaction, so call it outside one.
void StationDatabase::CommitWithoutSync() {
  // WAL with NORMAL sync stays consistent; only the newest commits may be lost in a power cut.
  sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
}

// Besides building the message it records in full_ whether the last error was a full disk,
// replacing what an earlier failure left there.
std::string StationDatabase::Failure(const std::string& what) const {
  full_ = db_ && (sqlite3_extended_errcode(db_) & 0xff) == SQLITE_FULL;
  return what + " the results database " + path_ + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
}

bool StationDatabase::Execute(const char* sql, std::string* error) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  *error = Failure("cannot use");
  return false;
}

// Brings the schema up to date in one transaction: either all the steps needed are applied or
// none. The version is read after the write lock is taken, so of two processes opening an old file
// the second finds it already migrated.
bool StationDatabase::Migrate(std::string* error) {
  Transaction transaction(db_);
  if (!transaction.Begin()) {
    *error = Failure("cannot lock");
    return false;
  }
  // Stays 0 for a new file without a schema_version table, and then every step runs.
  int version = 0;
  {
    // The inner block finalizes both selects before the steps run; a select still open could make
    // a change to the tables fail as locked.
    Statement exists(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'");
    if (exists.ok() && exists.Step() == SQLITE_ROW) {
      Statement select(db_, "SELECT max(version) FROM schema_version");
      if (select.ok() && select.Step() == SQLITE_ROW) version = sqlite3_column_int(select.get(), 0);
    }
  }
  if (version > kResultsSchemaVersion) {
    *error = "the results database " + path_ + " has schema version " + std::to_string(version) +
             ", made by a newer Tarnwell; this one knows versions up to " + std::to_string(kResultsSchemaVersion);
    return false;
  }
  // Each later version adds its step here, from the version found to the next.
  if (version < 1 && !Execute(kSqliteSchemaV1.c_str(), error)) return false;
  // The conditions compare the version found at the start, which is not updated in between, so the
  // steps follow one another: a file at version 1 skips the first and runs this one and those
  // after it.
  if (version < 2 && !Execute(kSqliteStepToV2.c_str(), error)) return false;
  if (version < 3 &&
      (!Execute(kSqliteEventsStep.c_str(), error) || !Execute("UPDATE schema_version SET version = 3", error)))
    return false;
  if (version < kNgPicturesSchemaVersion && !Execute(kSqliteStepNgPictures.c_str(), error)) return false;
  if (!transaction.Commit()) {
    *error = Failure("cannot write");
    return false;
  }
  return true;
}

const char* StationDatabase::CounterTable(Counter counter) {
  return counter == Counter::kEvents ? "event_sequence" : "station_sequence";
}

// Raises the counter by count and returns the first of the numbers taken, or 0 on failure. With
// last_seq 40 and a count of 3 the counter becomes 43 and the result is 43 - 3 + 1 = 41; a station
// without a counter gets 1. The numbers are final only when the caller's transaction commits.
std::int64_t StationDatabase::TakeSeqs(Counter counter, const std::string& station, std::int64_t count,
                                       std::string* error) {
  const std::string table = CounterTable(counter);
  Statement bump(db_, ("INSERT INTO " + table + " (station, last_seq) VALUES (?1, ?2) " +
                       "ON CONFLICT (station) DO UPDATE SET last_seq = last_seq + ?2 RETURNING last_seq")
                          .c_str());
  if (!bump.ok()) {
    *error = Failure("cannot write to");
    return 0;
  }
  bump.Text(1, station);
  bump.Int(2, count);
  if (bump.Step() != SQLITE_ROW) {
    *error = Failure("cannot write to");
    return 0;
  }
  return sqlite3_column_int64(bump.get(), 0) - count + 1;
}

// Takes numbers in a transaction of its own, for rows to be stored later. Once it has committed
// they are not given out again, so numbers that go unused leave a gap.
std::int64_t StationDatabase::ReserveSeqs(Counter counter, const std::string& station, std::int64_t count,
                                          std::string* error) {
  Transaction transaction(db_);
  if (!transaction.Begin()) {
    *error = Failure("cannot write to");
    return 0;
  }
  const std::int64_t first = TakeSeqs(counter, station, count, error);
  if (first == 0) return 0;
  if (!transaction.Commit()) {
    *error = Failure("cannot write to");
    return 0;
  }
  return first;
}

std::int64_t StationDatabase::ReserveSeqs(const std::string& station, std::int64_t count, std::string* error) {
  return ReserveSeqs(Counter::kInspections, station, count, error);
}

// With number set, the rows get consecutive numbers from the counter of the first row's station,
// so all of them must belong to that station; otherwise they keep their own. With toShip they are
// also listed for the server. All rows are stored or none.
bool StationDatabase::Insert(std::vector<InspectionRow>& rows, bool number, bool toShip, std::string* error) {
  // Declared before the statements, so it is destroyed after them: on an early return they are
  // finalized first and then the rollback runs.
  Transaction transaction(db_);
  Statement insert(db_, (std::string("INSERT INTO inspections (") + kInspectionColumns +
                         ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17) "
                         "ON CONFLICT (station, seq) DO NOTHING")
                            .c_str());
  Statement list(db_, "INSERT INTO unshipped (station, seq) VALUES (?1, ?2) ON CONFLICT DO NOTHING");
  // An NG picture goes to the server after its row.
  Statement listPicture(db_, kListPictureToShip);
  if (!transaction.Begin() || !insert.ok() || !list.ok() || !listPicture.ok()) {
    *error = Failure("cannot write to");
    return false;
  }
  // Numbers taken in a transaction that does not commit were never taken: the rows give them
  // back, or a retry would store them under numbers the counter gives again.
  struct GiveBack {
    std::vector<InspectionRow>* rows;
    bool keep = false;
    ~GiveBack() {
      if (rows && !keep)
        for (InspectionRow& row : *rows) row.seq = 0;
    }
  } giveBack{number ? &rows : nullptr};
  // An empty batch takes no numbers, and rows.front() needs at least one row.
  if (number && !rows.empty()) {
    const std::int64_t first =
        TakeSeqs(Counter::kInspections, rows.front().station, static_cast<std::int64_t>(rows.size()), error);
    if (first == 0) return false;
    // With first 41, three rows get 41, 42 and 43.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].seq = first + static_cast<std::int64_t>(i);
  }
  for (const InspectionRow& row : rows) {
    BindRow(insert, row);
    // A row whose station and number are already stored is left as it is and still counts as done,
    // so storing the same numbered rows twice does no harm.
    const bool inserted = insert.Step() == SQLITE_DONE;
    insert.Reset();
    bool listed = true;
    if (toShip) {
      list.Text(1, row.station);
      list.Int(2, row.seq);
      listed = list.Step() == SQLITE_DONE;
      list.Reset();
    }
    // A picture is listed only for a row that names an image and was itself listed.
    if (toShip && row.image && listed) {
      listPicture.Text(1, row.station);
      listPicture.Int(2, row.seq);
      listPicture.Text(3, UtcTimeText(UtcMilliseconds(row.measurement.time)));
      listPicture.Text(4, *row.image);
      listed = listPicture.Step() == SQLITE_DONE;
      listPicture.Reset();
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
  // Only after the commit do the rows keep their numbers; every return above resets them to 0.
  giveBack.keep = true;
  return true;
}

// The clause takes the station as ?1, the limit as ?2 and the number to start after as ?3. When
// reading fails midway, rows holds what was read up to then.
bool StationDatabase::SelectRows(const std::string& where, const std::string& station, int limit, std::int64_t after,
                                 std::vector<InspectionRow>* rows, std::string* error) {
  rows->clear();
  Statement select(db_, (kSelectRow + where).c_str());
  if (!select.ok()) {
    *error = Failure("cannot read");
    return false;
  }
  select.Text(1, station);
  select.Int(2, limit);
  // Recent's clause has no ?3; SQLite then answers this bind with a range error, which Int
  // ignores.
  select.Int(3, after);
  int step;
  while ((step = select.Step()) == SQLITE_ROW) rows->push_back(ReadRow(select));
  if (step != SQLITE_DONE) {
    *error = Failure("cannot read");
    return false;
  }
  return true;
}

// To read on, pass the last number of the previous batch as afterSeq; 0 starts at the beginning,
// since the counter's numbers begin at 1.
bool StationDatabase::Unshipped(const std::string& station, int limit, std::int64_t afterSeq,
                                std::vector<InspectionRow>* rows, std::string* error) {
  // Walks the list of unshipped keys in order and looks each row up: the rows already shipped
  // that the spool keeps for the trend cost nothing.
  return SelectRows(
      "JOIN unshipped u ON u.station = inspections.station AND u.seq = inspections.seq "
      "WHERE u.station = ?1 AND u.seq > ?3 ORDER BY u.seq LIMIT ?2",
      station, limit, afterSeq, rows, error);
}

// Takes shipped rows off the list and records those set aside, all in one transaction. It returns
// SQLite's code instead of a message, so that MarkShipped can recognize a full disk and try again.
int StationDatabase::WriteMarks(const std::vector<InspectionRow>& shipped,
                                const std::vector<std::pair<std::int64_t, std::string>>& setAside,
                                const std::string& station) {
  Transaction transaction(db_);
  Statement remove(db_, "DELETE FROM unshipped WHERE station = ?1 AND seq = ?2");
  Statement aside(db_,
                  "INSERT INTO set_aside (station, seq, reason, set_aside_at) VALUES (?1, ?2, ?3, ?4) "
                  "ON CONFLICT DO NOTHING");
  // The failure's code, taken before the rollback's own replaces it.
  const auto failed = [&] {
    const int code = sqlite3_extended_errcode(db_);
    // A failure must not be returned as SQLITE_OK, which MarkShipped would take for success.
    return code == SQLITE_OK ? SQLITE_ERROR : code;
  };
  if (!transaction.Begin() || !remove.ok() || !aside.ok()) return failed();
  // Deleting a number that is no longer listed also ends in SQLITE_DONE, so marking a row twice is
  // no error.
  const auto unlist = [&](std::int64_t seq) {
    remove.Text(1, station);
    remove.Int(2, seq);
    const bool removed = remove.Step() == SQLITE_DONE;
    remove.Reset();
    return removed;
  };
  // A batch is the unshipped rows of a run of numbers, nearly always all of them: then one delete
  // of the run, once the run is seen to hold exactly these rows (another process of the station
  // may have listed or marked one meanwhile).
  bool wholeRun = false;
  // A single row gains nothing from the check, and the numbers must ascend for front and back to
  // bound the run.
  if (shipped.size() > 1 &&
      std::is_sorted(shipped.begin(), shipped.end(),
                     [](const InspectionRow& a, const InspectionRow& b) { return a.seq < b.seq; })) {
    Statement listed(db_, "SELECT seq FROM unshipped WHERE station = ?1 AND seq BETWEEN ?2 AND ?3 ORDER BY seq");
    if (!listed.ok()) return failed();
    listed.Text(1, station);
    listed.Int(2, shipped.front().seq);
    listed.Int(3, shipped.back().seq);
    std::size_t at = 0;
    wholeRun = true;
    int step;
    // Compares the two lists step by step. Shipped 5, 6, 7 against listed 5, 6, 7 is a whole run.
    // Shipped 5, 7 against listed 5, 6, 7 differs at the second, and a range delete would drop 6
    // unsent. The loop goes on after a difference so that the last step still tells the end from
    // an error.
    while ((step = listed.Step()) == SQLITE_ROW)
      wholeRun = wholeRun && at < shipped.size() && shipped[at++].seq == sqlite3_column_int64(listed.get(), 0);
    if (step != SQLITE_DONE) return failed();
    // Catches a list that ended early: shipped 5, 6, 7 with only 5 and 6 listed leaves at at 2,
    // not 3.
    wholeRun = wholeRun && at == shipped.size();
  }
  // The write lock has been held since Begin, so the list cannot change between the check and this
  // delete.
  if (wholeRun) {
    Statement run(db_, "DELETE FROM unshipped WHERE station = ?1 AND seq BETWEEN ?2 AND ?3");
    if (!run.ok()) return failed();
    run.Text(1, station);
    run.Int(2, shipped.front().seq);
    run.Int(3, shipped.back().seq);
    if (run.Step() != SQLITE_DONE) return failed();
  } else {
    for (const InspectionRow& row : shipped)
      if (!unlist(row.seq)) return failed();
  }
  const std::string now = UtcTimeTextNow();
  for (const auto& [seq, reason] : setAside) {
    aside.Text(1, station);
    aside.Int(2, seq);
    aside.Text(3, reason);
    aside.Text(4, now);
    const bool kept = aside.Step() == SQLITE_DONE;
    aside.Reset();
    // The row leaves the list in the same transaction that sets it aside, so it is at no time on
    // neither, where PruneShipped could delete it. If it was set aside before, the first reason
    // stays.
    if (!kept || !unlist(seq)) return failed();
  }
  return transaction.Commit() ? SQLITE_OK : failed();
}

// Tries the marks once more if the disk was full, after freeing the reserve; any other failure is
// reported at once. On failure nothing is marked, and the rows stay listed.
bool StationDatabase::MarkShipped(const std::vector<InspectionRow>& shipped,
                                  const std::vector<std::pair<std::int64_t, std::string>>& setAside,
                                  const std::string& station, std::string* error) {
  int code = WriteMarks(shipped, setAside, station);
  if (code == SQLITE_OK) return true;
  if ((code & 0xff) == SQLITE_FULL) {
    // A full disk: the marks need room in the write-ahead log, and the checkpoint that empties
    // it room in the file. The reserve gives it; the rows the marks let go give it back.
    ::unlink(ReservePath().c_str());
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    // The second try starts from the beginning, since the first was rolled back as a whole.
    code = WriteMarks(shipped, setAside, station);
    if (code == SQLITE_OK) return true;
  }
  *error = "cannot write to the results database " + path_ + ": " + sqlite3_errstr(code);
  return false;
}

// Moves the write-ahead log into the database file and cuts the log to zero length. The result is
// ignored: if a reader prevents it, the log just stays.
void StationDatabase::EmptyLog() {
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

std::string StationDatabase::ReservePath() const { return path_ + "-reserve"; }

// Does nothing while the file exists, so it can be called after every round of marks to replace a
// reserve that MarkShipped used up.
void StationDatabase::KeepReserve() {
  const std::string reserve = ReservePath();
  if (::access(reserve.c_str(), F_OK) == 0) return;
  // With O_EXCL only one of several processes creates the file; the others fail here and leave it
  // to that one.
  const int fd = ::open(reserve.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Space is really allocated, 2 MiB; merely setting the length could leave a hole that frees
  // nothing when the file is removed.
  const bool kept = ::posix_fallocate(fd, 0, kReserveBytes) == 0;
  ::close(fd);
  if (!kept) ::unlink(reserve.c_str());  // no room yet: made again after the next marks
}

// The statement must have the station as ?1 and yield one number. Failure is -1, because 0 is a
// valid count.
std::int64_t StationDatabase::Count(const char* sql, const std::string& station, std::string* error) {
  Statement count(db_, sql);
  if (!count.ok()) {
    *error = Failure("cannot read");
    return -1;
  }
  count.Text(1, station);
  if (count.Step() != SQLITE_ROW) {
    *error = Failure("cannot read");
    return -1;
  }
  return sqlite3_column_int64(count.get(), 0);
}

std::int64_t StationDatabase::CountUnshipped(const std::string& station, std::string* error) {
  return Count("SELECT count(*) FROM unshipped WHERE station = ?1", station, error);
}

std::int64_t StationDatabase::CountSetAside(const std::string& station, std::string* error) {
  return Count("SELECT count(*) FROM set_aside WHERE station = ?1", station, error);
}

// Sorting downwards makes the limit keep the newest rows; with numbers 1 to 10 and a count of 3 it
// selects 10, 9, 8 and returns 8, 9, 10.
bool StationDatabase::Recent(const std::string& station, int count, std::vector<InspectionRow>* rows,
                             std::string* error) {
  // The newest `count`, then oldest first.
  if (!SelectRows("WHERE station = ?1 ORDER BY seq DESC LIMIT ?2", station, count, 0, rows, error)) return false;
  std::reverse(rows->begin(), rows->end());
  return true;
}

// Like Recent, but only with rows from the given time on; if more than count qualify, the oldest
// are left out. It has its own binding because ?3 is a text here, where SelectRows binds a number.
bool StationDatabase::Since(const std::string& station, std::int64_t fromMilliseconds, int count,
                            std::vector<InspectionRow>* rows, std::string* error) {
  rows->clear();
  // Every row's time is written by UtcTimeText, so the texts sort as the times do.
  Statement select(db_, (kSelectRow + "WHERE station = ?1 AND time >= ?3 ORDER BY seq DESC LIMIT ?2").c_str());
  if (!select.ok()) {
    *error = Failure("cannot read");
    return false;
  }
  select.Text(1, station);
  select.Int(2, count);
  select.Text(3, UtcTimeText(fromMilliseconds));
  int step;
  while ((step = select.Step()) == SQLITE_ROW) rows->push_back(ReadRow(select));
  if (step != SQLITE_DONE) {
    *error = Failure("cannot read");
    return false;
  }
  std::reverse(rows->begin(), rows->end());
  return true;
}

// Counts keep in numbers, not in rows: with last_seq 1000 and a keep of 200, rows up to 800 go
// unless they are unshipped or set aside. For a station without a counter the subquery is NULL,
// the comparison is not true, and nothing is deleted.
bool StationDatabase::PruneShipped(const std::string& station, std::int64_t keep, std::string* error) {
  Statement prune(db_,
                  "DELETE FROM inspections WHERE station = ?1 "
                  "AND seq <= (SELECT last_seq FROM station_sequence WHERE station = ?1) - ?2 "
                  "AND seq NOT IN (SELECT seq FROM unshipped WHERE station = ?1) "
                  "AND seq NOT IN (SELECT seq FROM set_aside WHERE station = ?1)");
  if (!prune.ok()) {
    *error = Failure("cannot write to");
    return false;
  }
  prune.Text(1, station);
  prune.Int(2, keep);
  if (prune.Step() != SQLITE_DONE) {
    *error = Failure("cannot write to");
    return false;
  }
  return true;
}

// Lifts the counter to at least seq and returns where it then stands: from 40, a seq of 55 gives
// 55 and a seq of 30 leaves 40. It does not go down, as that would give out numbers already used.
// Failure is -1, since 0 can be a counter's value.
std::int64_t StationDatabase::RaiseCounter(Counter counter, const std::string& station, std::int64_t seq,
                                           std::string* error) {
  const std::string table = CounterTable(counter);
  Statement raise(db_, ("INSERT INTO " + table + " (station, last_seq) VALUES (?1, ?2) " +
                        "ON CONFLICT (station) DO UPDATE SET last_seq = max(last_seq, ?2) RETURNING last_seq")
                           .c_str());
  if (!raise.ok()) {
    *error = Failure("cannot write to");
    return -1;
  }
  raise.Text(1, station);
  raise.Int(2, seq);
  if (raise.Step() != SQLITE_ROW) {
    *error = Failure("cannot write to");
    return -1;
  }
  const std::int64_t raised = sqlite3_column_int64(raise.get(), 0);
  // Outside a transaction the statement commits when it finishes, so a failed commit shows only in
  // this second step, after the row was returned.
  if (raise.Step() != SQLITE_DONE) {
    *error = Failure("cannot write to");
    return -1;
  }
  return raised;
}

std::int64_t StationDatabase::RaiseCounter(const std::string& station, std::int64_t seq, std::string* error) {
  return RaiseCounter(Counter::kInspections, station, seq, error);
}

// Ties the spool to one server, so that rows meant for one do not end up at another. The server
// can change only while no row is waiting, of whichever station. The write lock keeps other
// processes from adding a row between the count and the change.
bool StationDatabase::BelongTo(const std::string& server, std::string* error) {
  Transaction transaction(db_);
  if (!transaction.Begin()) {
    *error = Failure("cannot lock");
    return false;
  }
  std::string recorded;
  {
    Statement select(db_, "SELECT server FROM spool_server");
    if (!select.ok()) {
      *error = Failure("cannot read");
      return false;
    }
    if (select.Step() == SQLITE_ROW) recorded = select.ColumnText(0);
  }
  // Nothing was written in this case, so ending the transaction by rollback loses nothing.
  if (recorded == server) return true;
  if (!recorded.empty()) {
    Statement waiting(db_, "SELECT count(*) FROM unshipped");
    if (!waiting.ok() || waiting.Step() != SQLITE_ROW) {
      *error = Failure("cannot read");
      return false;
    }
    if (const std::int64_t rows = sqlite3_column_int64(waiting.get(), 0); rows > 0) {
      *error = "the spool " + path_ + " holds " + std::to_string(rows) + " rows for " + recorded +
               ", not yet shipped; they go only there: run with --results naming that server until they are "
               "shipped, or give this target a spool of its own";
      return false;
    }
  }
  // Deleting before inserting keeps the table at a single row, which the select above relies on.
  Statement clear(db_, "DELETE FROM spool_server");
  Statement record(db_, "INSERT INTO spool_server (server) VALUES (?1)");
  if (!clear.ok() || !record.ok() || clear.Step() != SQLITE_DONE) {
    *error = Failure("cannot write to");
    return false;
  }
  record.Text(1, server);
  if (record.Step() != SQLITE_DONE || !transaction.Commit()) {
    *error = Failure("cannot write to");
    return false;
  }
  return true;
}
