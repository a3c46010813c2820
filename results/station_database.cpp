/*
 * Stores inspection rows in SQLite, hands out their sequence numbers and keeps the list of rows
 * still to be sent. Rows enter through Insert, which can number them and list them in one
 * transaction; Unshipped reads the listed ones, MarkShipped takes them off the list, and
 * PruneShipped later deletes old rows that are no longer on it. Methods that write several rows
 * hold a Transaction, so a return before Commit undoes their work. Errors come back as a false,
 * null, 0 or -1 result with the text in *error.
 */
#include "results/station_database.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "results/results_schema.h"

namespace {

// One prepared statement, finalized when it goes.
class Statement {
 public:
  // A failed prepare leaves statement_ null, so callers check ok() before binding.
  Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return ok_; }
  sqlite3_stmt* get() const { return statement_; }
  void Text(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as the time text in
    // BindRow may be gone before Step runs.
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Int(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
  void Real(int index, double value) { sqlite3_bind_double(statement_, index, value); }
  void Null(int index) { sqlite3_bind_null(statement_, index); }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return sqlite3_step(statement_); }
  // A statement that has been stepped refuses new bindings until it is reset, so loops call this
  // between rows. It also clears the old values, so none carries over to the next row.
  void Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  std::string ColumnText(int column) const {
    const auto* text = sqlite3_column_text(statement_, column);
    // A NULL column reads as an empty string. The length is asked for after the text, because
    // fetching the text may convert the value and change its size.
    return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement_, column)) : "";
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
  bool ok_ = false;
};

// Rolls back unless committed: every early return leaves the database as it was.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {}
  ~Transaction() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // IMMEDIATE takes the write lock at once, so two writers wait for each other instead of failing.
  bool Begin() { return open_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK; }
  bool Commit() {
    // When COMMIT fails, open_ stays true and the destructor rolls back.
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    open_ = false;
    return true;
  }

 private:
  sqlite3* db_;
  bool open_ = false;
};

// Makes each folder above the file, outermost first: for /a/b/s.sqlite it makes /a, then /a/b. The
// search starts at 1 to skip the root slash, and the part after the last slash is the file, which
// is left to SQLite. Folders that already exist are accepted with their mode unchanged.
bool MakeFolders(const std::string& path, std::string* error) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot make the folder " + folder + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// Parameters count from 1 and follow kInspectionColumns, while ReadRow counts the same columns
// from 0: the mean is 11 here and 10 there. A change to the column list has to be made in both.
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
  // No verdict is stored as NULL, which ReadRow turns back into kNone.
  if (m.verdict == Verdict::kNone)
    insert.Null(12);
  else
    insert.Text(12, std::string(VerdictName(m.verdict)));
  insert.Real(13, m.processingTimeUs);
  if (row.image)
    insert.Text(14, *row.image);
  else
    insert.Null(14);
}

InspectionRow ReadRow(const Statement& select) {
  sqlite3_stmt* s = select.get();
  InspectionRow row;
  Measurement& m = row.measurement;
  row.station = select.ColumnText(0);
  row.seq = sqlite3_column_int64(s, 1);
  // A time that cannot be parsed becomes 0, the start of 1970, and the rest of the row is still
  // read.
  m.time = std::chrono::system_clock::time_point(
      std::chrono::milliseconds(ParseUtcTimeText(select.ColumnText(2)).value_or(0)));
  m.source = select.ColumnText(3);
  m.recipe = select.ColumnText(4);
  m.circle = {sqlite3_column_double(s, 5), sqlite3_column_double(s, 6), sqlite3_column_double(s, 7)};
  m.criteria = {sqlite3_column_double(s, 8), sqlite3_column_double(s, 9)};
  if (sqlite3_column_type(s, 10) != SQLITE_NULL) m.mean = sqlite3_column_double(s, 10);
  const std::string verdict = select.ColumnText(11);
  m.verdict = verdict == "OK" ? Verdict::kOk : verdict == "NG" ? Verdict::kNg : Verdict::kNone;
  m.processingTimeUs = sqlite3_column_double(s, 12);
  if (sqlite3_column_type(s, 13) != SQLITE_NULL) row.image = select.ColumnText(13);
  return row;
}

// The trailing space lets SelectRows append its WHERE clause directly.
const std::string kSelectRow = std::string("SELECT ") + kInspectionColumns + " FROM inspections ";

}  // namespace

std::unique_ptr<StationDatabase> StationDatabase::Open(const std::string& path, bool createFolder, std::string* error) {
  if (createFolder && !MakeFolders(path, error)) return nullptr;
  sqlite3* db = nullptr;
  const int opened =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // The object takes the handle before the result is checked, because SQLite normally returns one
  // even when opening fails. It holds the error text and still has to be closed.
  std::unique_ptr<StationDatabase> database(new StationDatabase(db, path));
  if (opened != SQLITE_OK) {
    *error = database->Failure("cannot open");
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  // Another process of the station may hold the write lock for a moment; a commit is durable
  // when it returns (WAL with full sync), which is what "committed on the station" promises.
  sqlite3_busy_timeout(db, 10000);
  if (!database->Execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON", error) ||
      !database->Migrate(error))
    return nullptr;
  return database;
}

// Without SQLITE_OPEN_CREATE a missing file is an error. No migration runs, and writes through
// this connection fail.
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

StationDatabase::~StationDatabase() { sqlite3_close_v2(db_); }

void StationDatabase::CommitWithoutSync() {
  // WAL with NORMAL sync stays consistent; only the newest commits may be lost in a power cut.
  sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
}

// sqlite3_errmsg describes the latest call on the connection, so callers build this text before
// their Transaction rolls back.
std::string StationDatabase::Failure(const std::string& what) const {
  return what + " the results database " + path_ + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
}

// Runs several statements separated by semicolons and stops at the first that fails.
bool StationDatabase::Execute(const char* sql, std::string* error) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  *error = Failure("cannot use");
  return false;
}

bool StationDatabase::Migrate(std::string* error) {
  // The write lock is taken before the version is read. When two processes open a new file
  // together, the second reads the version only after the first has committed its tables.
  Transaction transaction(db_);
  if (!transaction.Begin()) {
    *error = Failure("cannot lock");
    return false;
  }
  int version = 0;
  {
    // In a new file schema_version does not exist and a select from it would not even prepare, so
    // its presence is checked first and version stays 0. The inner block finalizes both statements
    // before the schema changes.
    Statement exists(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'");
    if (exists.ok() && exists.Step() == SQLITE_ROW) {
      // On an empty table max() still gives one row, holding NULL, which reads as 0.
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
  if (!transaction.Commit()) {
    *error = Failure("cannot write");
    return false;
  }
  return true;
}

// Adds count to the station's counter and works back to the first number taken. With last_seq at
// 40 and a count of 3, the counter becomes 43 and the result is 43 - 3 + 1 = 41, so the caller
// owns 41 to 43. A new station's counter starts at count, so its first number is 1, which leaves 0
// free to mean failure.
std::int64_t StationDatabase::TakeSeqs(const std::string& station, std::int64_t count, std::string* error) {
  Statement bump(db_,
                 "INSERT INTO station_sequence (station, last_seq) VALUES (?1, ?2) "
                 "ON CONFLICT (station) DO UPDATE SET last_seq = last_seq + ?2 RETURNING last_seq");
  if (!bump.ok()) {
    *error = Failure("cannot write to");
    return 0;
  }
  bump.Text(1, station);
  bump.Int(2, count);
  // SQLite makes the whole change in the first step, before it returns the row, so one step is
  // enough.
  if (bump.Step() != SQLITE_ROW) {
    *error = Failure("cannot write to");
    return 0;
  }
  return sqlite3_column_int64(bump.get(), 0) - count + 1;
}

std::int64_t StationDatabase::ReserveSeqs(const std::string& station, std::int64_t count, std::string* error) {
  Transaction transaction(db_);
  if (!transaction.Begin()) {
    *error = Failure("cannot write to");
    return 0;
  }
  const std::int64_t first = TakeSeqs(station, count, error);
  // The transaction's destructor undoes any change to the counter.
  if (first == 0) return 0;
  if (!transaction.Commit()) {
    *error = Failure("cannot write to");
    return 0;
  }
  return first;
}

bool StationDatabase::Insert(std::vector<InspectionRow>& rows, bool number, bool toShip, std::string* error) {
  // Declared before the statements, so on an early return they are finalized before the rollback
  // runs.
  Transaction transaction(db_);
  Statement insert(db_, (std::string("INSERT INTO inspections (") + kInspectionColumns +
                         ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
                         "ON CONFLICT (station, seq) DO NOTHING")
                            .c_str());
  Statement list(db_, "INSERT INTO unshipped (station, seq) VALUES (?1, ?2) ON CONFLICT DO NOTHING");
  if (!transaction.Begin() || !insert.ok() || !list.ok()) {
    *error = Failure("cannot write to");
    return false;
  }
  // The whole batch is numbered from the first row's station, so with number set all rows must
  // belong to one station. Three rows starting at 41 get 41, 42 and 43, written into the caller's
  // vector. Those numbers hold only if Insert returns true, since a rollback also returns the
  // counter to its old value.
  if (number && !rows.empty()) {
    const std::int64_t first = TakeSeqs(rows.front().station, static_cast<std::int64_t>(rows.size()), error);
    if (first == 0) return false;
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].seq = first + static_cast<std::int64_t>(i);
  }
  for (const InspectionRow& row : rows) {
    BindRow(insert, row);
    // DO NOTHING also ends in SQLITE_DONE, so a row that is already there counts as success. With
    // toShip it is still put on the list.
    const bool inserted = insert.Step() == SQLITE_DONE;
    insert.Reset();
    bool listed = true;
    if (toShip) {
      list.Text(1, row.station);
      list.Int(2, row.seq);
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
  return true;
}

// The where text becomes part of the SQL, so callers pass fixed text and the values go in as ?1
// and ?2. After a failure part way, rows may hold those read so far.
bool StationDatabase::SelectRows(const std::string& where, const std::string& station, int limit,
                                 std::vector<InspectionRow>* rows, std::string* error) {
  rows->clear();
  Statement select(db_, (kSelectRow + where).c_str());
  if (!select.ok()) {
    *error = Failure("cannot read");
    return false;
  }
  select.Text(1, station);
  select.Int(2, limit);
  int step;
  while ((step = select.Step()) == SQLITE_ROW) rows->push_back(ReadRow(select));
  if (step != SQLITE_DONE) {
    *error = Failure("cannot read");
    return false;
  }
  return true;
}

// Reading does not change the list, so the same rows come back until MarkShipped removes them.
bool StationDatabase::Unshipped(const std::string& station, int limit, std::vector<InspectionRow>* rows,
                                std::string* error) {
  return SelectRows(
      "WHERE station = ?1 AND seq IN (SELECT seq FROM unshipped WHERE station = ?1) "
      "ORDER BY seq LIMIT ?2",
      station, limit, rows, error);
}

// Only the list entries are deleted; the inspections stay for Recent until PruneShipped removes
// them. Marking a row twice is harmless, because deleting an absent entry also ends in
// SQLITE_DONE.
bool StationDatabase::MarkShipped(const std::vector<InspectionRow>& rows, std::string* error) {
  Transaction transaction(db_);
  Statement remove(db_, "DELETE FROM unshipped WHERE station = ?1 AND seq = ?2");
  if (!transaction.Begin() || !remove.ok()) {
    *error = Failure("cannot write to");
    return false;
  }
  for (const InspectionRow& row : rows) {
    remove.Text(1, row.station);
    remove.Int(2, row.seq);
    const bool removed = remove.Step() == SQLITE_DONE;
    remove.Reset();
    if (!removed) {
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

std::int64_t StationDatabase::CountUnshipped(const std::string& station, std::string* error) {
  Statement count(db_, "SELECT count(*) FROM unshipped WHERE station = ?1");
  if (!count.ok()) {
    *error = Failure("cannot read");
    // 0 is a real count, so failure is -1.
    return -1;
  }
  count.Text(1, station);
  if (count.Step() != SQLITE_ROW) {
    *error = Failure("cannot read");
    return -1;
  }
  return sqlite3_column_int64(count.get(), 0);
}

bool StationDatabase::Recent(const std::string& station, int count, std::vector<InspectionRow>* rows,
                             std::string* error) {
  // The newest `count`, then oldest first.
  if (!SelectRows("WHERE station = ?1 ORDER BY seq DESC LIMIT ?2", station, count, rows, error)) return false;
  std::reverse(rows->begin(), rows->end());
  return true;
}

// The limit is counted in sequence numbers back from the counter, not in rows: with last_seq 500
// and keep 100, rows up to 400 go unless they are still listed in unshipped. Gaps in the numbers
// therefore leave fewer than keep rows. A station without a counter makes the comparison NULL, and
// nothing is deleted. A single statement is atomic by itself, so no Transaction is needed.
bool StationDatabase::PruneShipped(const std::string& station, std::int64_t keep, std::string* error) {
  Statement prune(db_,
                  "DELETE FROM inspections WHERE station = ?1 "
                  "AND seq <= (SELECT last_seq FROM station_sequence WHERE station = ?1) - ?2 "
                  "AND seq NOT IN (SELECT seq FROM unshipped WHERE station = ?1)");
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
