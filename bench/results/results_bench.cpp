// The results store's figures against their goals: what Record costs the caller (the window's
// thread), the rows per second that reach a local PostgreSQL server (through the spool and the
// forwarder, in batches) and an SQLite file, and the forwarder's rate against psql's COPY of the
// same rows into the same server (fsync on, rounds taken in turn).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "bench/run_collector.h"
#include "results/results_recorder.h"
#include "results/results_schema.h"
#include "results/station_database.h"
#include "tests/results/postgres_server.h"
#include "tests/unique_temp_folder.h"

namespace {

namespace fs = std::filesystem;

// An upper limit: PrintFigures calls it missed only above 50 us. The PostgreSQL and COPY goals
// below are lower limits, missed only beneath them.
constexpr double kRecordGoalSeconds = 50e-6;
constexpr double kPostgresGoalRowsPerSecond = 20000;
constexpr int kRowsPerRun = 20000;
// A share of COPY's own rate in the same run, so the goal moves with the machine: COPY at 80,000
// rows/s asks 40,000 of the forwarder.
constexpr double kCopyGoalRatio = 0.5;
constexpr int kCopyRounds = 5;
constexpr int kCopyRows = 100000;

// The source differs for each i and the mean cycles through 120 to 136 (i = 20 gives 123). The
// criteria keep their defaults, and the verdict is worked out from them.
Measurement Sample(int i) {
  Measurement m;
  m.time = std::chrono::system_clock::now();
  m.source = "/srv/inspection/lot-4711/part-" + std::to_string(i) + ".bmp";
  m.mean = 120.0 + i % 17;
  m.verdict = VerdictOf(m.mean, m.criteria);
  m.processingTimeUs = 41.5;
  return m;
}

// Null when the store cannot be opened, with the reason already on stderr, so callers must test
// the result before using it.
std::unique_ptr<ResultsRecorder> OpenRecorder(const std::string& target, const std::string& station,
                                              const fs::path& folder) {
  ResultsOptions options;
  options.target = target;
  options.station = station;
  // The station is part of the file name, so runs that share a folder keep separate spools: "run0"
  // gets spool-run0.sqlite.
  options.spoolPath = (folder / ("spool-" + station + ".sqlite")).string();
  std::string error;
  std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(options, &error);
  if (!recorder) std::fprintf(stderr, "%s\n", error.c_str());
  return recorder;
}

// The caller's side only: the writer commits meanwhile on its own thread.
void BM_Record(benchmark::State& state) {
  // Declared before the recorder and so destroyed after it: the folder outlives the recorder whose
  // files lie in it.
  const TemporaryFolder folder("tarnwell-results-bench");
  std::unique_ptr<ResultsRecorder> recorder =
      OpenRecorder((folder.path() / "r.sqlite").string(), "bench", folder.path());
  if (!recorder) return state.SkipWithError("cannot open the results file");
  // Built once outside the loop, so that neither the text building nor the clock call in Sample
  // counts as Record's cost.
  const Measurement measurement = Sample(1);
  for (auto _ : state) recorder->Record(measurement);
  recorder->Close(std::chrono::seconds(120));  // after the timed loop
}
// A fixed count bounds the rows left for the writer; otherwise the library would raise the
// iterations until its minimum time was reached.
BENCHMARK(BM_Record)->Iterations(100000)->Unit(benchmark::kMicrosecond);

// From the first Record to the last row committed where it goes.
void RunRows(benchmark::State& state, const std::string& target, const fs::path& folder) {
  // Numbers the stations, so each iteration writes to the same target under its own station and
  // with its own spool.
  int run = 0;
  for (auto _ : state) {
    std::unique_ptr<ResultsRecorder> recorder = OpenRecorder(target, "run" + std::to_string(run++), folder);
    if (!recorder) return state.SkipWithError("cannot open the results store");
    for (int i = 0; i < kRowsPerRun; ++i) recorder->Record(Sample(i));
    // Inside the timed loop on purpose: Record returns before its row is committed, so without
    // this wait the rate would show only the caller's side.
    const ResultsCloseReport report = recorder->Close(std::chrono::seconds(120));
    // The counter below assumes that every row arrived, so a run with rows still waiting or lost
    // must end without a rate.
    if (report.waiting != 0 || report.lost != 0) return state.SkipWithError("rows did not arrive");
  }
  // The library divides this total by the elapsed time: three iterations are 60,000 rows, and in 2
  // s they make 30,000 rows/s.
  state.counters["rows/s"] = benchmark::Counter(double(kRowsPerRun) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_RowsIntoSqlite(benchmark::State& state) {
  const TemporaryFolder folder("tarnwell-results-bench");
  RunRows(state, (folder.path() / "r.sqlite").string(), folder.path());
}
// Wall time, because the commits happen on another thread: the calling thread's CPU time leaves
// out its waiting and would overstate the rate.
BENCHMARK(BM_RowsIntoSqlite)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RowsIntoPostgres(benchmark::State& state) {
  if (const std::string why = resultstest::PostgresServer::Unavailable(); !why.empty())
    return state.SkipWithError(why.c_str());
  resultstest::PostgresServer server(true);
  // The new database is made through a connection to "postgres", and must exist before a recorder
  // is opened on it.
  if (!server.ok() || server.Sql("postgres", "CREATE DATABASE bench").status != 0)
    return state.SkipWithError("the benchmark's PostgreSQL server did not start");
  const TemporaryFolder folder("tarnwell-results-bench");
  RunRows(state, server.SocketUri("bench"), folder.path());
}
BENCHMARK(BM_RowsIntoPostgres)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string Number(double value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The rows as COPY's text reads them: the same values the forwarder sends.
void WriteCopyFile(const fs::path& file, const std::vector<InspectionRow>& rows) {
  // Closed when the function returns, so the whole file is written out before psql reads it.
  std::ofstream out(file);
  for (const InspectionRow& row : rows) {
    const Measurement& m = row.measurement;
    // The order must be that of kInspectionColumns, which CopySeconds names as the column list. \N
    // is COPY's null, while nothing between two tabs is an empty text. Values go out unescaped, so
    // a text may hold no tab, line break or backslash; Sample's paths have none.
    out << row.station << '\t' << row.seq << '\t' << UtcTimeText(UtcMilliseconds(m.time)) << '\t' << m.source << '\t'
        << m.recipe << '\t' << Number(m.circle.centerX) << '\t' << Number(m.circle.centerY) << '\t'
        << Number(m.circle.radius) << '\t' << Number(m.criteria.reference) << '\t' << Number(m.criteria.tolerance)
        << '\t' << (m.mean ? Number(*m.mean) : "\\N") << '\t' << VerdictName(m.verdict) << '\t'
        << Number(m.processingTimeUs) << "\t\\N\t\t\t\\N\n";
  }
}

// psql's own time of the COPY (\timing), without its start.
double CopySeconds(const resultstest::PostgresServer& server, const std::string& database, const fs::path& file) {
  // -X keeps a user's psqlrc from changing the output, and ON_ERROR_STOP turns a failed COPY into
  // a non-zero status. Both -c commands run in one session, so the timing switched on by the first
  // applies to the second.
  const auto result = resultstest::RunCommand(
      {resultstest::kPostgresBin + "psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", server.folder(), "-p",
       std::to_string(server.port()), "-U", "tarnwell", "-d", database, "-c", "\\timing on", "-c",
       std::string("\\copy inspections (") + kInspectionColumns + ") FROM '" + file.string() + "'"},
      std::chrono::seconds(300));
  // The last "Time: " belongs to the COPY, the final command. The number starts 6 characters on
  // and stod stops at the unit: "Time: 250.000 ms" gives 0.25 s.
  const std::size_t at = result.output.rfind("Time: ");
  if (result.status != 0 || at == std::string::npos) {
    std::fprintf(stderr, "%s\n", result.output.c_str());
    return -1;
  }
  return std::stod(result.output.substr(at + 6)) / 1000;
}

// The spool filled while the server was away; then only the forwarder runs, from its start to the
// spool's last row committed at the server.
double ForwarderSeconds(const resultstest::PostgresServer& server, const std::string& database,
                        std::vector<InspectionRow> rows, const fs::path& folder) {
  const std::string uri = server.SocketUri(database);
  std::string error;
  const std::optional<ResultsTarget> target = ParseResultsTarget(uri, &error);
  const fs::path spoolPath = folder / (database + ".sqlite");
  {
    // Lives only in this block, so this handle on the spool is gone before the recorder opens the
    // same file and before the clock starts.
    const std::unique_ptr<StationDatabase> spool = StationDatabase::Open(spoolPath.string(), false, &error);
    // The order matters: target is tested before it is dereferenced, and the spool is tied to its
    // target before any row goes in.
    if (!spool || !target || !spool->BelongTo(target->display, &error)) return -1;
    for (std::size_t at = 0; at < rows.size(); at += 1000) {
      // The end is clamped to the row count, so a last batch may be shorter: 2,500 rows would go
      // in as 1,000, 1,000 and 500.
      std::vector<InspectionRow> batch(rows.begin() + at, rows.begin() + std::min(rows.size(), at + 1000));
      if (!spool->Insert(batch, false, true, &error)) return -1;
    }
  }
  ResultsOptions options;
  options.target = uri;
  // The same station as the spooled rows carry. front() needs at least one row, so the caller must
  // not pass an empty vector.
  options.station = rows.front().station;
  options.spoolPath = spoolPath.string();
  const auto started = std::chrono::steady_clock::now();
  std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(options, &error);
  if (!recorder) return -1;
  // Nothing is recorded here, so the rows to send are those already in the spool, and closing
  // waits up to 300 s for them.
  const ResultsCloseReport report = recorder->Close(std::chrono::seconds(300));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Rows still waiting or set aside make the round fail, since a time for part of the rows would
  // look too fast.
  return report.waiting == 0 && report.setAside == 0 ? seconds : -1;
}

void BM_ForwarderAgainstCopy(benchmark::State& state) {
  if (const std::string why = resultstest::PostgresServer::Unavailable(); !why.empty())
    return state.SkipWithError(why.c_str());
  resultstest::PostgresServer server(true);
  if (!server.ok()) return state.SkipWithError("the benchmark's PostgreSQL server did not start");
  const TemporaryFolder folder("tarnwell-results-bench");
  std::vector<InspectionRow> rows;
  for (int i = 0; i < kCopyRows; ++i) {
    InspectionRow row = RowOf("copy", Sample(i));
    // Numbered by hand from 1, as no recorder handles these rows before they are stored; within
    // the one station this number tells them apart.
    row.seq = i + 1;
    rows.push_back(std::move(row));
  }
  const fs::path copyFile = folder.path() / "rows.copy";
  WriteCopyFile(copyFile, rows);
  double copySeconds = 0, forwarderSeconds = 0;
  for (auto _ : state) {
    for (int round = 0; round < kCopyRounds; ++round) {
      // Each into a new database of the same schema, in turn.
      const std::string copyDb = "copy" + std::to_string(round), forwardDb = "forward" + std::to_string(round);
      // Every round stores the same stations and numbers, so a fresh database keeps it from
      // meeting an earlier round's rows. The schema's first version must be in place before the
      // step to the second.
      for (const std::string& database : {copyDb, forwardDb})
        if (server.Sql("postgres", "CREATE DATABASE " + database).status != 0 ||
            server.Sql(database, kPostgresSchemaV1).status != 0 || server.Sql(database, kPostgresStepToV2).status != 0)
          return state.SkipWithError("cannot make the benchmark's databases");
      const double copy = CopySeconds(server, copyDb, copyFile);
      const double forward = ForwarderSeconds(server, forwardDb, rows, folder.path());
      // Both helpers return -1 on failure. Refusing zero as well keeps the divisions below valid.
      if (copy <= 0 || forward <= 0) return state.SkipWithError("a round did not store every row");
      std::printf("round %d: COPY %.0f rows/s, forwarder %.0f rows/s\n", round + 1, kCopyRows / copy,
                  kCopyRows / forward);
      copySeconds += copy;
      forwarderSeconds += forward;
    }
  }
  // All rows over all seconds, not the mean of the rounds' rates: 500,000 rows in 10 s give 50,000
  // rows/s. The iteration's own time would not do, as it also covers creating the databases and
  // filling the spools.
  state.counters["copy rows/s"] = kCopyRows * kCopyRounds / copySeconds;
  state.counters["forwarder rows/s"] = kCopyRows * kCopyRounds / forwarderSeconds;
}
// One iteration only: the rounds repeat inside it, and a second would fail on creating databases
// whose names already exist.
BENCHMARK(BM_ForwarderAgainstCopy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void PrintFigures(const RunCollector& runs) {
  const double record = runs.Seconds("BM_Record");
  const auto rates = runs.Counters("rows/s");
  // A benchmark without this counter, such as one filtered out, yields -1, which the tests below
  // take as not run.
  const auto rate = [&](const char* name) {
    const auto found = rates.find(name);
    return found == rates.end() ? -1.0 : found->second;
  };
  const double postgres = rate("BM_RowsIntoPostgres"), sqlite = rate("BM_RowsIntoSqlite");
  bool missed = false;
  std::printf("\n%-34s %14s %14s %8s\n", "figure", "measured", "goal", "ratio");
  if (record >= 0) {
    missed |= record > kRecordGoalSeconds;
    std::printf("%-34s %11.2f us %11.0f us %7.3fx %s\n", "Record, the caller's cost per row", record * 1e6,
                kRecordGoalSeconds * 1e6, record / kRecordGoalSeconds, record <= kRecordGoalSeconds ? "ok" : "MISSED");
  }
  if (postgres >= 0) {
    missed |= postgres < kPostgresGoalRowsPerSecond;
    std::printf("%-34s %12.0f/s %12.0f/s %7.2fx %s\n", "rows into local PostgreSQL", postgres,
                kPostgresGoalRowsPerSecond, postgres / kPostgresGoalRowsPerSecond,
                postgres >= kPostgresGoalRowsPerSecond ? "ok" : "MISSED");
  } else {
    std::printf("%-34s %14s\n", "rows into local PostgreSQL", "not run");
  }
  if (sqlite >= 0) std::printf("%-34s %12.0f/s %14s %8s\n", "rows into SQLite", sqlite, "(no goal)", "");
  const auto copyRates = runs.Counters("copy rows/s"), forwarderRates = runs.Counters("forwarder rows/s");
  // Both entries are checked first because at() throws on a missing name.
  if (copyRates.count("BM_ForwarderAgainstCopy") && forwarderRates.count("BM_ForwarderAgainstCopy")) {
    const double copy = copyRates.at("BM_ForwarderAgainstCopy"),
                 forwarder = forwarderRates.at("BM_ForwarderAgainstCopy");
    // Measured against COPY itself, not against the goal as in the rows above: 60,000 against
    // COPY's 80,000 prints a goal of 40,000 and a ratio of 0.75, which is ok.
    const double ratio = forwarder / copy;
    missed |= ratio < kCopyGoalRatio;
    std::printf("%-34s %12.0f/s %12.0f/s %7.2fx %s (COPY %0.f/s, fsync on)\n", "forwarder against psql's COPY",
                forwarder, copy * kCopyGoalRatio, ratio, ratio >= kCopyGoalRatio ? "ok" : "MISSED", copy);
  } else {
    std::printf("%-34s %14s\n", "forwarder against psql's COPY", "not run");
  }
  // Figures that were not run leave the verdict alone, so it speaks only for the goals measured.
  std::printf("verdict: %s\n", missed ? "some goals missed" : "all measured goals met");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RunCollector runs;
  benchmark::RunSpecifiedBenchmarks(&runs);
  benchmark::Shutdown();
  PrintFigures(runs);
  // Missed goals do not change the exit status; they show only in the printed verdict.
  return 0;
}
