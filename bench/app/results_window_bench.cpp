// The window's cost per recorded inspection: the measurement cycle of the real window (offscreen)
// without --results, into an SQLite file, with the NG picture kept, and towards a PostgreSQL
// server out of reach (a closed loopback port). The difference to the cycle without --results is
// what a row costs the window's thread; the goal is at most 50 µs.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/inspection_dlg.h"
#include "bench/run_collector.h"
#include "components/image_file/bmp_codec.h"
#include "framework/application.h"
#include "framework/modal_answers.h"
#include "framework/win_app.h"
#include "tests/app/program_components.h"
#include "tests/loopback_port.h"

CWinApp theBenchApp;

namespace {

constexpr double kGoalMicrosecondsPerRow = 50.0;
constexpr std::chrono::milliseconds kPace{5};

QTemporaryDir* folder = nullptr;
std::string okPicture, ngPicture;

std::string Picture(const char* name, unsigned char grey) {
  const std::string path = folder->filePath(name).toStdString();
  if (bmp::WriteGreyBmpFile(path, 512, 480, std::vector<std::uint8_t>(512 * 480, grey)).Failed())
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return path;
}

// Runs the cycle in a window started with these options, the picture loaded so that each cycle
// is an inspection.
// paced: a pause between cycles, untimed, as an operator or a camera leaves the writer time.
void CyclesIn(benchmark::State& state, StartupOptions options, bool paced = false) {
  options.noCamera = true;
  CInspectionDlg dlg;
  dlg.AnswerStartUpWith(options);
  ModalAnswers::Push([&](QWidget& shown) {
    for (auto _ : state) {
      dlg.Measure();
      if (paced) {
        state.PauseTiming();
        // Busy, so that the processor's clock stays up as it does for an operator's stream of work.
        for (const auto until = std::chrono::steady_clock::now() + kPace; std::chrono::steady_clock::now() < until;) {
        }
        state.ResumeTiming();
      }
    }
    shown.close();
  });
  dlg.DoModal();
}

void BM_InspectionWithoutResults(benchmark::State& state) {
  StartupOptions options;
  options.imageFile = okPicture;
  CyclesIn(state, options);
}
BENCHMARK(BM_InspectionWithoutResults)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_InspectionIntoSqlite(benchmark::State& state) {
  StartupOptions options;
  options.imageFile = okPicture;
  options.results.target = folder->filePath("results.sqlite").toStdString();
  options.results.station = "bench";
  CyclesIn(state, options);
}
BENCHMARK(BM_InspectionIntoSqlite)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// Each row copies the picture for the writer, paced at 200 a second so that the writer keeps up
// (a flood of NG pictures waits in memory until the disk has taken them).
void BM_NgInspectionWithPicture(benchmark::State& state) {
  StartupOptions options;
  options.imageFile = ngPicture;
  options.results.target = folder->filePath("results-ng.sqlite").toStdString();
  options.results.station = "bench";
  options.results.ngImagesFolder = folder->filePath("ng").toStdString();
  options.results.ngImagesMaxMb = 64;
  CyclesIn(state, options, true);
}
BENCHMARK(BM_NgInspectionWithPicture)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_NgInspectionWithoutResults(benchmark::State& state) {
  StartupOptions options;
  options.imageFile = ngPicture;
  CyclesIn(state, options, true);
}
BENCHMARK(BM_NgInspectionWithoutResults)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_InspectionServerOutOfReach(benchmark::State& state) {
  StartupOptions options;
  options.imageFile = okPicture;
  const LoopbackPort closed;
  options.results.target = "postgresql://127.0.0.1:" + std::to_string(closed.port()) + "/plant";
  options.results.station = "bench-down";
  CyclesIn(state, options);
}
BENCHMARK(BM_InspectionServerOutOfReach)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void PrintRow(const RunCollector& times, const char* what, const char* with, const char* without) {
  const double a = times.Seconds(with), b = times.Seconds(without);
  if (a <= 0 || b <= 0) {
    std::printf("%-34s not measured\n", what);
    return;
  }
  const double rowUs = (a - b) * 1e6;
  std::printf("%-34s %8.2f µs a row, cycle %.2fx of without (goal <= %.0f µs: %s)\n", what, rowUs, a / b,
              kGoalMicrosecondsPerRow, rowUs <= kGoalMicrosecondsPerRow ? "ok" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  benchmark::Initialize(&argc, argv);
  AfxApplication application(argc, argv);
  InstallProgramComponents();
  QTemporaryDir temporary;
  folder = &temporary;
  // The spool of the server's rows, and the picture folder's config, stay in the temporary folder.
  qputenv("XDG_STATE_HOME", temporary.filePath("state").toUtf8());
  qputenv("XDG_CONFIG_HOME", temporary.filePath("config").toUtf8());
  okPicture = Picture("ok.bmp", 130);
  ngPicture = Picture("ng.bmp", 40);

  RunCollector times;
  benchmark::RunSpecifiedBenchmarks(&times);
  std::printf("\nthe window's thread, per recorded inspection:\n");
  PrintRow(times, "into SQLite", "BM_InspectionIntoSqlite", "BM_InspectionWithoutResults");
  PrintRow(times, "NG, with its picture", "BM_NgInspectionWithPicture", "BM_NgInspectionWithoutResults");
  PrintRow(times, "server out of reach (spooled)", "BM_InspectionServerOutOfReach", "BM_InspectionWithoutResults");
  benchmark::Shutdown();
  return 0;
}
