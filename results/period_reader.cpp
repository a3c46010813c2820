/*
 * Reads one station's rows for a period, from its SQLite file or, for the other kind of target,
 * from the server and the local spool together. ReadPeriod settles target and station, lets
 * ReadStationDatabase or ReadServer fill the rows, merges the two sources by seq and cuts the
 * oldest rows beyond the bound. Each failure returns early with the error set and the rows left
 * empty.
 */
#include "results/period_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include "results/pg_result.h"
#include "results/plant_server.h"
#include "results/results_target.h"
#include "results/station_database.h"

namespace {

// $1 the station, $2 the limit, $3 (where asked for) the period's start.
const std::string kServerRows = R"sql(
SELECT seq, to_char(time AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'), source, recipe, center_x, center_y,
  radius, reference, tolerance, mean, verdict, processing_time_us, image, part_id, lot, load_error
FROM inspections WHERE station = $1)sql";
// Goes between the other two parts, and only together with a third bound value: the placeholders
// and the values in ReadServer have to match in number and order.
const std::string kSinceStart = " AND time >= $3::timestamptz";
const std::string kNewestFirst = " ORDER BY seq DESC LIMIT $2";

// from_chars ignores the locale, so the point is the decimal sign everywhere. A NULL arrives as
// text of length 0 and gives 0.0, which is why columns where absence matters are tested with
// PQgetisnull first.
double Number(const PGresult* result, int row, int column) {
  const char* text = PQgetvalue(result, row, column);
  double value = 0.0;
  std::from_chars(text, text + PQgetlength(result, row, column), value);
  return value;
}

std::optional<std::string> TextOrNone(const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return std::nullopt;
  return std::string(PQgetvalue(result, row, column), static_cast<std::size_t>(PQgetlength(result, row, column)));
}

InspectionRow ServerRow(const PGresult* result, int row, const std::string& station) {
  InspectionRow read;
  read.station = station;
  Measurement& m = read.measurement;
  read.seq = std::atoll(PQgetvalue(result, row, 0));
  // A time that cannot be parsed becomes the epoch instead of failing the whole read.
  m.time = std::chrono::system_clock::time_point(
      std::chrono::milliseconds(ParseUtcTimeText(PQgetvalue(result, row, 1)).value_or(0)));
  m.source = TextOrNone(result, row, 2).value_or("");
  m.recipe = TextOrNone(result, row, 3).value_or("");
  m.circle = {Number(result, row, 4), Number(result, row, 5), Number(result, row, 6)};
  m.criteria = {Number(result, row, 7), Number(result, row, 8)};
  if (!PQgetisnull(result, row, 9)) m.mean = Number(result, row, 9);
  const std::string verdict = TextOrNone(result, row, 10).value_or("");
  // NULL and unknown words both become kNone; the shipping side writes kNone as NULL.
  m.verdict = verdict == "OK" ? Verdict::kOk : verdict == "NG" ? Verdict::kNg : Verdict::kNone;
  m.processingTimeUs = Number(result, row, 11);
  read.image = TextOrNone(result, row, 12);
  m.partId = TextOrNone(result, row, 13).value_or("");
  m.lot = TextOrNone(result, row, 14).value_or("");
  if (!PQgetisnull(result, row, 15)) read.loadError = std::atoi(PQgetvalue(result, row, 15));
  return read;
}

// One more row than the period may bring tells that it was cut.
std::int64_t LimitOf(const InspectionPeriod& period) {
  // With since the limit is 100,001. Without it a count of 250 stays 250, 500,000 becomes 100,000
  // and -1 becomes 0.
  return period.since ? kMaxPeriodRows + 1 : std::clamp<std::int64_t>(period.count, 0, kMaxPeriodRows);
}

bool ReadStationDatabase(const std::string& path, const std::string& station, const InspectionPeriod& period,
                         std::vector<InspectionRow>* rows, std::string* error) {
  const std::unique_ptr<StationDatabase> database = StationDatabase::OpenToRead(path, error);
  if (!database) return false;
  const int limit = static_cast<int>(LimitOf(period));
  return period.since ? database->Since(station, UtcMilliseconds(*period.since), limit, rows, error)
                      : database->Recent(station, limit, rows, error);
}

bool ReadServer(const ResultsTarget& target, const std::string& station, const InspectionPeriod& period,
                const std::atomic<bool>& stop, std::chrono::milliseconds timeout, std::vector<InspectionRow>* rows,
                std::string* error) {
  PlantServer server(target.location, target.display, stop, timeout);
  if (!server.ReadyToRead(error)) return false;
  const std::string limit = std::to_string(LimitOf(period));
  const std::string since = period.since ? UtcTimeText(UtcMilliseconds(*period.since)) : "";
  // These are bare pointers into station, limit and since, so the three strings have to live until
  // the query has returned.
  std::vector<const char*> values{station.c_str(), limit.c_str()};
  if (period.since) values.push_back(since.c_str());
  const ResultPointer result(
      server.Query(kServerRows + (period.since ? kSinceStart : "") + kNewestFirst, values, error), &PQclear);
  if (!result) return false;
  const int count = PQntuples(result.get());
  rows->reserve(static_cast<std::size_t>(count));
  // The query brings the newest rows first so that its limit cuts the oldest; walking backwards
  // gives them oldest first.
  for (int row = count - 1; row >= 0; --row) rows->push_back(ServerRow(result.get(), row, station));
  return true;
}

}  // namespace

PeriodRows ReadPeriod(const ResultsOptions& options, const InspectionPeriod& period, const std::atomic<bool>& stop,
                      std::chrono::milliseconds timeout) {
  PeriodRows read;
  const std::optional<ResultsTarget> target = ParseResultsTarget(options.target, &read.error);
  if (!target) return read;
  const std::string station = options.station.empty() ? DefaultStationName() : options.station;
  if (const std::string wrong = CheckStationName(station); !wrong.empty()) {
    read.error = "--station: " + wrong;
    return read;
  }
  std::vector<InspectionRow> rows;
  if (target->kind == ResultsTarget::Kind::kSqlite) {
    if (!ReadStationDatabase(target->location, station, period, &rows, &read.error)) return read;
  } else {
    if (!ReadServer(*target, station, period, stop, timeout, &rows, &read.error)) return read;
    // The spool's rows the server has not taken yet (it is down, or slow) belong to the period too.
    const std::string spool = options.spoolPath.empty() ? DefaultSpoolPath(station) : options.spoolPath;
    std::error_code missing;
    // With the error code exists does not throw: a spool that cannot be looked at counts as
    // absent, and the server's rows stand alone.
    if (std::filesystem::exists(spool, missing)) {
      std::vector<InspectionRow> spooled;
      // A spool that exists but cannot be read fails the whole period, even though the server's
      // rows are already here.
      if (!ReadStationDatabase(spool, station, period, &spooled, &read.error)) return read;
      std::map<std::int64_t, InspectionRow> bySeq;
      // emplace keeps the first row of a key, so the server's row wins where both sources have a
      // seq. The map also puts the merged rows in order of seq.
      for (InspectionRow& row : rows) bySeq.emplace(row.seq, std::move(row));
      for (InspectionRow& row : spooled) bySeq.emplace(row.seq, std::move(row));
      rows.clear();
      for (auto& [seq, row] : bySeq) rows.push_back(std::move(row));
    }
  }
  // Merging can exceed the bound: for a count of 500, 500 server rows and 20 others from the spool
  // make 520, and the 20 oldest go without cut being set. With since, 100,001 rows lose one and
  // cut is true.
  const std::size_t bound = static_cast<std::size_t>(period.since ? kMaxPeriodRows : LimitOf(period));
  if (rows.size() > bound) {
    read.cut = period.since.has_value();
    rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(bound));
  }
  read.rows = std::move(rows);
  return read;
}
