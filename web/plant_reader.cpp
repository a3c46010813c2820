/*
 * Gathers a whole snapshot in each Read, over one libpq connection kept between calls. Read fixes
 * the time and the shift, connects if it must, runs the three table queries and last hands the NG
 * rows to the picture reader on the same connection. Database failures travel as text: a failed
 * statement marks its own table, a failed connection the snapshot. Nothing here locks, so calls
 * must come one at a time.
 */
#include "web/plant_reader.h"

#include <vector>

#include "inspection/utc_time.h"
#include "web/statement_problem.h"

namespace {

// DISTINCT ON with this order keeps each station's row of highest seq. The left joins keep
// stations without inspections in the shift or the hour: their counts become 0, but their NG rate
// stays null. The cast to numeric avoids integer division: 3 NG of 200 give 0.0150, not 0.
const std::string kStationsQuery = std::string(R"sql(
WITH last AS (
  SELECT DISTINCT ON (station) station, seq, time, recipe, mean, verdict
  FROM inspections ORDER BY station, seq DESC),
shift AS (
  SELECT station, count(*) AS n, count(*) FILTER (WHERE verdict = 'NG') AS ng
  FROM inspections WHERE time >= $1::timestamptz GROUP BY station),
hour AS (
  SELECT station, count(*) AS n FROM inspections WHERE time >= now() - interval '1 hour' GROUP BY station)
SELECT last.station, last.seq AS last_seq,
  to_char(last.time AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') AS last_time,
  last.recipe AS last_recipe, last.mean AS last_mean, last.verdict AS last_verdict,
  coalesce(shift.n, 0) AS shift_n, coalesce(shift.ng, 0) AS shift_ng,
  CASE WHEN shift.n > 0 THEN round(shift.ng::numeric / shift.n, 4) END AS shift_ng_rate,
  coalesce(hour.n, 0) AS last_hour_n
FROM last LEFT JOIN shift USING (station) LEFT JOIN hour USING (station)
ORDER BY last.station)sql");

// Today and the six days before it, in UTC: on the 10th, the days from the 4th on.
const std::string kCapabilityQuery = R"sql(
SELECT * FROM capability_daily WHERE day >= (now() AT TIME ZONE 'UTC')::date - 6
ORDER BY day DESC, station, recipe, reference, tolerance)sql";

// In ORDER BY, time means the output text, not the column; its fixed width makes it sort as the
// time does, to the millisecond. Changing that format can change which rows the limit keeps.
const std::string kNgQuery = R"sql(
SELECT station, seq, to_char(time AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') AS time, recipe, mean,
  reference, tolerance, center_x, center_y, radius, source, image
FROM inspections WHERE verdict = 'NG' AND time >= now() - interval '1 hour'
ORDER BY time DESC, station, seq DESC LIMIT 200)sql";

}  // namespace

PlantReader::PlantReader(std::string location, std::string display, ShiftClock shifts)
    : location_(std::move(location)), display_(std::move(display)), shifts_(std::move(shifts)) {}

PlantReader::~PlantReader() {
  if (connection_) PQfinish(connection_);
}

bool PlantReader::Connect(std::string& problem) {
  // PQstatus reports the last known state without asking the server, so a dropped connection shows
  // only after a statement has failed on it; the next call then replaces it here.
  if (connection_ && PQstatus(connection_) == CONNECTION_OK) return true;
  if (connection_) PQfinish(connection_);
  const std::string connectTimeout = std::to_string(kConnectTimeout.count());
  // Read-only and the time limits are set as the session opens, so they hold from its first
  // statement. Plain numbers here are milliseconds.
  const std::string options =
      "-c default_transaction_read_only=on -c statement_timeout=" + std::to_string(kStatementTimeout.count()) +
      " -c idle_in_transaction_session_timeout=10000";
  // 5000 + 1000 = 6000 ms that sent data may go unacknowledged before the connection is given up,
  // a second beyond the statement limit.
  const std::string userTimeout = std::to_string(kStatementTimeout.count() + 1000);
  // The target's own words first; ours after them win.
  const char* keywords[] = {"dbname",           "connect_timeout", "options",    "tcp_user_timeout",
                            "application_name", "client_encoding", "keepalives", nullptr};
  // Matched to the keywords by position, so an entry added to one array needs its partner in the
  // other, before the closing null.
  const char* values[] = {location_.c_str(),
                          connectTimeout.c_str(),
                          options.c_str(),
                          userTimeout.c_str(),
                          "tarnwell-dashboard",
                          "UTF8",
                          "1",
                          nullptr};
  // The final 1 has libpq expand dbname as a full URI or key=value string.
  connection_ = PQconnectdbParams(keywords, values, 1);
  if (PQstatus(connection_) == CONNECTION_OK) return true;
  // Messages name display_, never location_, which may hold a password. The text must be taken
  // before PQfinish frees it.
  problem = display_ + ": " + OneLine(PQerrorMessage(connection_));
  PQfinish(connection_);
  connection_ = nullptr;
  return false;
}

PlantTable PlantReader::Query(const char* sql, const std::vector<std::string>& parameters) {
  PlantTable table;
  std::vector<const char*> values;
  for (const std::string& parameter : parameters) values.push_back(parameter.c_str());
  // The values point into parameters, which outlives the call. The final 0 asks for text results.
  PGresult* result =
      PQexecParams(connection_, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
  if (PQresultStatus(result) != PGRES_TUPLES_OK) {
    table.problem = StatementProblem(connection_, result);
    PQclear(result);
    return table;
  }
  const int columns = PQnfields(result);
  const int rows = PQntuples(result);
  for (int column = 0; column < columns; ++column) table.columns.emplace_back(PQfname(result, column));
  table.rows.reserve(static_cast<std::size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    std::vector<std::optional<std::string>>& values = table.rows.emplace_back();
    for (int column = 0; column < columns; ++column) {
      // PQgetvalue gives an empty string for a null too, so only this test keeps the two apart.
      if (PQgetisnull(result, row, column)) {
        values.emplace_back();
      } else {
        values.emplace_back(
            std::string(PQgetvalue(result, row, column), static_cast<std::size_t>(PQgetlength(result, row, column))));
      }
    }
  }
  PQclear(result);
  return table;
}

PlantSnapshot PlantReader::Read() {
  PlantSnapshot snapshot;
  snapshot.readAt = std::chrono::system_clock::now();
  const ShiftClock::Shift shift = shifts_.ShiftAt(snapshot.readAt);
  snapshot.shiftName = shift.name;
  snapshot.shiftStart = shift.start;
  // The read time and the shift are already filled in, so even a snapshot without tables carries
  // them.
  if (!Connect(snapshot.problem)) return snapshot;
  snapshot.stations = Query(kStationsQuery.c_str(), {UtcIsoTime(shift.start)});
  snapshot.capability = Query(kCapabilityQuery.c_str(), {});
  snapshot.ng = Query(kNgQuery.c_str(), {});
  pictures_.Read(connection_, snapshot.ng, snapshot.ngPictures);
  // A connection that broke meanwhile is made again next time.
  if (PQstatus(connection_) != CONNECTION_OK) snapshot.problem = display_ + ": " + OneLine(PQerrorMessage(connection_));
  return snapshot;
}
