/*
 * Keeps the list of pictures a station still owes the server. Ready offers the pictures whose rows
 * have left the waiting list; MarkShipped then takes pictures off, while MarkNotShipped moves one
 * into pictures_not_shipped with its reason. Each of the two does its changes in one transaction,
 * so a picture is either still listed or settled. Failures come back as false, with the spool's
 * message in *error.
 */
#include "results/ng_picture_spool.h"

#include "results/sqlite_statement.h"

using station_sqlite::Statement;
using station_sqlite::Transaction;

bool NgPictureSpool::Ready(const std::string& station, int limit, std::vector<SpooledPicture>* pictures,
                           std::string* error) {
  pictures->clear();
  // A row still in unshipped hides its picture, so the picture comes up once its row has left that
  // list; the EXISTS column then tells whether the row was set aside instead of shipped.
  Statement select(spool_.connection(),
                   "SELECT p.seq, p.time, p.path, "
                   "EXISTS (SELECT 1 FROM set_aside s WHERE s.station = p.station AND s.seq = p.seq) "
                   "FROM unshipped_pictures p WHERE p.station = ?1 "
                   "AND NOT EXISTS (SELECT 1 FROM unshipped u WHERE u.station = p.station AND u.seq = p.seq) "
                   "ORDER BY p.seq LIMIT ?2");
  if (!select.ok()) {
    *error = spool_.Failure("cannot read");
    return false;
  }
  select.Text(1, station);
  select.Int(2, limit);
  int step;
  while ((step = select.Step()) == SQLITE_ROW)
    pictures->push_back({sqlite3_column_int64(select.get(), 0), select.ColumnText(1), select.ColumnText(2),
                         sqlite3_column_int(select.get(), 3) != 0});
  // The loop ends on an error as well as at the end of the rows. After an error *pictures may hold
  // a part of the list, to be ignored.
  if (step != SQLITE_DONE) {
    *error = spool_.Failure("cannot read");
    return false;
  }
  return true;
}

bool NgPictureSpool::MarkShipped(const std::string& station, const std::vector<std::int64_t>& seqs,
                                 std::string* error) {
  sqlite3* db = spool_.connection();
  Transaction transaction(db);
  Statement remove(db, "DELETE FROM unshipped_pictures WHERE station = ?1 AND seq = ?2");
  if (!transaction.Begin() || !remove.ok()) {
    *error = spool_.Failure("cannot write to");
    return false;
  }
  for (const std::int64_t seq : seqs) {
    remove.Text(1, station);
    remove.Int(2, seq);
    const bool removed = remove.Step() == SQLITE_DONE;
    // Reset before the result is judged: SQLite refuses new bindings on a statement that has been
    // stepped and not reset. A seq no longer listed deletes nothing and still counts as removed.
    remove.Reset();
    if (!removed) {
      *error = spool_.Failure("cannot write to");
      return false;
    }
  }
  if (!transaction.Commit()) {
    *error = spool_.Failure("cannot write to");
    return false;
  }
  return true;
}

bool NgPictureSpool::MarkNotShipped(const std::string& station, const SpooledPicture& picture,
                                    const std::string& reason, std::string* error) {
  sqlite3* db = spool_.connection();
  Transaction transaction(db);
  Statement note(db,
                 "INSERT INTO pictures_not_shipped (station, seq, time, path, reason, noted_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
                 "ON CONFLICT DO NOTHING");
  Statement remove(db, "DELETE FROM unshipped_pictures WHERE station = ?1 AND seq = ?2");
  if (!transaction.Begin() || !note.ok() || !remove.ok()) {
    *error = spool_.Failure("cannot write to");
    return false;
  }
  note.Text(1, station);
  note.Int(2, picture.seq);
  note.Text(3, picture.time);
  note.Text(4, picture.path);
  note.Text(5, reason);
  note.Text(6, UtcTimeTextNow());
  remove.Text(1, station);
  remove.Int(2, picture.seq);
  // Commit is reached when both steps are done, so no picture leaves the list without its note.
  if (note.Step() != SQLITE_DONE || remove.Step() != SQLITE_DONE || !transaction.Commit()) {
    *error = spool_.Failure("cannot write to");
    return false;
  }
  return true;
}

std::int64_t NgPictureSpool::CountWaiting(const std::string& station, std::string* error) {
  return spool_.Count("SELECT count(*) FROM unshipped_pictures WHERE station = ?1", station, error);
}

std::int64_t NgPictureSpool::CountNotShipped(const std::string& station, std::string* error) {
  return spool_.Count("SELECT count(*) FROM pictures_not_shipped WHERE station = ?1", station, error);
}
