// The results store's three figures against their goals: what Record costs the caller (the
// window's thread), and the rows per second that reach a local PostgreSQL server (through the
// spool and the forwarder, in batches) and an SQLite file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "bench/run_collector.h"
#include "results/results_recorder.h"
#include "tests/results/postgres_server.h"
#include "tests/unique_temp_folder.h"

namespace {

namespace fs = std::filesystem;

// An upper limit, 50 microseconds per call, while the PostgreSQL goal below is a lower limit.
constexpr double kRecordGoalSeconds = 50e-6;
constexpr double kPostgresGoalRowsPerSecond = 20000;
constexpr int kRowsPerRun = 20000;

Measurement Sample(int i) {
  Measurement m;
  m.time = std::chrono::system_clock::now();
  m.source = "/srv/inspection/lot-4711/part-" + std::to_string(i) + ".bmp";
  // The mean runs through 120 to 136 and starts again every 17 rows: row 20 gets 123. The verdict
  // is worked out from it, so it has to be set first.
  m.mean = 120.0 + i % 17;
  m.verdict = VerdictOf(m.mean, m.criteria);
  m.processingTimeUs = 41.5;
  return m;
}

std::unique_ptr<ResultsRecorder> OpenRecorder(const std::string& target, const std::string& station,
                                              const fs::path& folder) {
  ResultsOptions options;
  options.target = target;
  options.station = station;
  // The station is part of the spool's name, so recorders with different stations in one folder do
  // not share a spool.
  options.spoolPath = (folder / ("spool-" + station + ".sqlite")).string();
  std::string error;
  std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(options, &error);
  // The reason goes to stderr and the caller gets a null pointer, which it must check before
  // recording.
  if (!recorder) std::fprintf(stderr, "%s\n", error.c_str());
  return recorder;
}

// The caller's side only: the writer commits meanwhile on its own thread.
void BM_Record(benchmark::State& state) {
  // Declared before the recorder and therefore destroyed after it, so the files' folder outlasts
  // their user.
  const TemporaryFolder folder("tarnwell-results-bench");
  std::unique_ptr<ResultsRecorder> recorder =
      OpenRecorder((folder.path() / "r.sqlite").string(), "bench", folder.path());
  if (!recorder) return state.SkipWithError("cannot open the results file");
  // Built once outside the loop, so the time is that of Record without the making of a sample.
  const Measurement measurement = Sample(1);
  for (auto _ : state) recorder->Record(measurement);
  recorder->Close(std::chrono::seconds(120));  // after the timed loop
}
// The fixed count also limits how many rows can be waiting when Close is called.
BENCHMARK(BM_Record)->Iterations(100000)->Unit(benchmark::kMicrosecond);

// From the first Record to the last row committed where it goes.
void RunRows(benchmark::State& state, const std::string& target, const fs::path& folder) {
  int run = 0;
  for (auto _ : state) {
    // Each iteration gets a station of its own, run0, run1 and so on, and with it a new spool.
    // Opening and closing the recorder are part of the measured time.
    std::unique_ptr<ResultsRecorder> recorder = OpenRecorder(target, "run" + std::to_string(run++), folder);
    if (!recorder) return state.SkipWithError("cannot open the results store");
    for (int i = 0; i < kRowsPerRun; ++i) recorder->Record(Sample(i));
    const ResultsCloseReport report = recorder->Close(std::chrono::seconds(120));
    // A run with rows still waiting or lost is reported as an error, so the rate stands for rows
    // that arrived.
    if (report.waiting != 0 || report.lost != 0) return state.SkipWithError("rows did not arrive");
  }
  // The library divides by the elapsed time: 3 iterations are 60000 rows, and over 2 seconds that
  // is 30000 rows/s.
  state.counters["rows/s"] = benchmark::Counter(double(kRowsPerRun) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_RowsIntoSqlite(benchmark::State& state) {
  const TemporaryFolder folder("tarnwell-results-bench");
  RunRows(state, (folder.path() / "r.sqlite").string(), folder.path());
}
// Wall time, because the calling thread's processor time would leave out the work of the writer's
// thread.
BENCHMARK(BM_RowsIntoSqlite)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RowsIntoPostgres(benchmark::State& state) {
  // An empty string means that nothing stands in the way of starting a server; otherwise its text
  // becomes the reason for the skip.
  if (const std::string why = resultstest::PostgresServer::Unavailable(); !why.empty())
    return state.SkipWithError(why.c_str());
  resultstest::PostgresServer server;
  if (!server.ok() || server.Sql("postgres", "CREATE DATABASE bench").status != 0)
    return state.SkipWithError("the benchmark's PostgreSQL server did not start");
  const TemporaryFolder folder("tarnwell-results-bench");
  RunRows(state, server.SocketUri("bench"), folder.path());
}
BENCHMARK(BM_RowsIntoPostgres)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void PrintFigures(const RunCollector& runs) {
  const double record = runs.Seconds("BM_Record");
  const auto rates = runs.Counters("rows/s");
  // Gives -1 for a benchmark without a rate, which the checks below tell apart from a measured
  // figure.
  const auto rate = [&](const char* name) {
    const auto found = rates.find(name);
    return found == rates.end() ? -1.0 : found->second;
  };
  const double postgres = rate("BM_RowsIntoPostgres"), sqlite = rate("BM_RowsIntoSqlite");
  // Only figures that were measured can set this, so a skipped benchmark does not count as a miss.
  bool missed = false;
  std::printf("\n%-34s %14s %14s %8s\n", "figure", "measured", "goal", "ratio");
  if (record >= 0) {
    missed |= record > kRecordGoalSeconds;
    std::printf("%-34s %11.2f us %11.0f us %7.3fx %s\n", "Record, the caller's cost per row", record * 1e6,
                kRecordGoalSeconds * 1e6, record / kRecordGoalSeconds, record <= kRecordGoalSeconds ? "ok" : "MISSED");
  }
  if (postgres >= 0) {
    // Here more is better: 30000 rows/s give a ratio of 1.50 and pass, whereas for Record a ratio
    // above 1 is a miss.
    missed |= postgres < kPostgresGoalRowsPerSecond;
    std::printf("%-34s %12.0f/s %12.0f/s %7.2fx %s\n", "rows into local PostgreSQL", postgres,
                kPostgresGoalRowsPerSecond, postgres / kPostgresGoalRowsPerSecond,
                postgres >= kPostgresGoalRowsPerSecond ? "ok" : "MISSED");
  } else {
    std::printf("%-34s %14s\n", "rows into local PostgreSQL", "not run");
  }
  if (sqlite >= 0) std::printf("%-34s %12.0f/s %14s %8s\n", "rows into SQLite", sqlite, "(no goal)", "");
  std::printf("verdict: %s\n", missed ? "some goals missed" : "all measured goals met");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // A mistyped option ends the program before any benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RunCollector runs;
  benchmark::RunSpecifiedBenchmarks(&runs);
  benchmark::Shutdown();
  PrintFigures(runs);
  return 0;
}
