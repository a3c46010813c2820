// The trend window with a long period, on the offscreen platform: one new inspection shown (the
// window's texts and the plot repainted) while it holds 100,000 points, the most a period brings,
// against the 1,000 it starts with (the reference); and reading a period of 100,000 rows from the
// station's SQLite database, off the window's thread, against reading the 1,000.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/trend/trend_plot.h"
#include "app/trend/trend_window.h"
#include "bench/run_collector.h"
#include "results/period_reader.h"
#include "results/station_database.h"
#include "tests/unique_temp_folder.h"

namespace {

Measurement Inspected(std::int64_t i, std::chrono::system_clock::time_point time) {
  Measurement m;
  m.time = time;
  m.source = "camera";
  // Two products, with the small steps of a real line and now and then an NG.
  const bool second = (i / 20'000) % 2 == 1;
  m.recipe = second ? "B22" : "A17";
  m.criteria = second ? Criteria{150, 15} : Criteria{100, 10};
  const double step = static_cast<double>((i * 2654435761u) % 1000) / 125.0 - 4.0;
  m.mean = m.criteria.reference + step + (i % 997 == 0 ? 12.0 : 0.0);
  m.verdict = VerdictOf(m.mean, m.criteria);
  m.processingTimeUs = 80.0;
  return m;
}

// One inspection into a window that holds `points`, as the trend takes it.
void BM_InspectionShown(benchmark::State& state, std::size_t points) {
  TrendHistory history;
  history.SetCapacity(points);
  const auto wallNow = std::chrono::system_clock::now();
  const auto now = TrendHistory::Clock::now();
  for (std::size_t i = 0; i < points; ++i) {
    const auto time = wallNow - std::chrono::milliseconds(500 * static_cast<std::int64_t>(points - i));
    history.Add(TrendHistory::At(time, now, wallNow), Inspected(static_cast<std::int64_t>(i), time), i + 1);
  }
  TrendWindow window(nullptr, history, nullptr, nullptr, 100, 10, {});
  window.resize(640, 760);
  window.show();
  // Painted into a picture, so that every iteration paints, exposed or not.
  QImage picture(window.Plot()->size(), QImage::Format_RGB32);
  std::int64_t next = static_cast<std::int64_t>(points);
  for (auto _ : state) {
    history.Add(TrendHistory::Clock::now(), Inspected(next, std::chrono::system_clock::now()),
                static_cast<std::uint64_t>(next + 1));
    ++next;
    window.Refresh();
    window.Plot()->render(&picture);
  }
}
BENCHMARK_CAPTURE(BM_InspectionShown, 1000, 1'000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_InspectionShown, 100000, 100'000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

std::filesystem::path database;

void BM_PeriodRead(benchmark::State& state, std::int64_t rows) {
  ResultsOptions options;
  options.target = database.string();
  options.station = "press-7";
  const InspectionPeriod period{rows, std::nullopt};
  const std::atomic<bool> stop{false};
  for (auto _ : state) {
    const PeriodRows read = ReadPeriod(options, period, stop);
    if (!read.error.empty() || static_cast<std::int64_t>(read.rows.size()) != rows)
      state.SkipWithError(read.error.c_str());
  }
}
BENCHMARK_CAPTURE(BM_PeriodRead, 1000, 1'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeriodRead, 100000, 100'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  QApplication application(argc, argv);
  const TemporaryFolder folder("tarnwell-trend-bench");
  database = folder.path() / "results.sqlite";
  {
    std::string error;
    const auto stored = StationDatabase::Open(database.string(), false, &error);
    std::vector<InspectionRow> rows;
    const auto now = std::chrono::system_clock::now();
    for (std::int64_t seq = 1; seq <= 120'000; ++seq) {
      rows.push_back(RowOf("press-7", Inspected(seq, now - std::chrono::milliseconds(500 * (120'000 - seq)))));
      rows.back().seq = seq;
    }
    if (!stored || !stored->Insert(rows, false, false, &error)) {
      std::fprintf(stderr, "cannot make the bench's database: %s\n", error.c_str());
      return 1;
    }
  }
  RunCollector runs;
  benchmark::RunSpecifiedBenchmarks(&runs);
  benchmark::Shutdown();

  const double shownReference = runs.Seconds("BM_InspectionShown/1000");
  const double shown = runs.Seconds("BM_InspectionShown/100000");
  const double readReference = runs.Seconds("BM_PeriodRead/1000");
  const double read = runs.Seconds("BM_PeriodRead/100000");
  // A benchmark left out by --benchmark_filter has no figures.
  if (shown > 0 && shownReference > 0)
    std::printf("\none inspection shown with 100,000 points: %.1f ms = %.1fx the 1,000 points' %.2f ms\n", shown * 1e3,
                shown / shownReference, shownReference * 1e3);
  if (read > 0 && readReference > 0)
    std::printf("a period of 100,000 rows read from SQLite: %.0f ms = %.1fx the 1,000 rows' %.1f ms (per row %.2fx)\n",
                read * 1e3, read / readReference, readReference * 1e3, read / readReference / 100.0);
  return 0;
}
