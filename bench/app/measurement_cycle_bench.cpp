// The inspection window's measurement cycle, run in the real window on the offscreen platform:
// cycles per second, against the bare computation the cycle times, with and without repainting;
// then the window's resident memory over 10,000 cycles.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QCoreApplication>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "app/inspection_dlg.h"
#include "bench/resident_memory.h"
#include "bench/run_collector.h"
#include "components/runtime/call.h"
#include "framework/application.h"
#include "framework/modal_answers.h"
#include "framework/win_app.h"
#include "inspection/circle_mean_density.h"
#include "tests/app/program_components.h"
#include "tests/camera/answer_video_setup.h"

CWinApp theBenchApp;

namespace {

// The goals decide only between "ok" and "MISSED" in the printout; a missed one does not change
// the exit code.
constexpr double kGoalCyclesPerSecond = 1000.0;
constexpr int kMemoryWarmUp = 1000;
constexpr int kMemoryCycles = 10000;
constexpr long kMemorySlackKiB = 256;

// Benchmark functions receive nothing but their state, so main hands them the dialog through this
// pointer. It has to be set before any of them runs.
CInspectionDlg* window = nullptr;

void BM_CircleMeanDensityAlone(benchmark::State& state) {
  // The pixel pointer is fetched once, outside the timed loop, so that only the computation is
  // measured. The size in the call is fixed, so the window's image has to be at least 512 x 480.
  unsigned char* pixels = nullptr;
  Call(window->m_image, &IImageBuffer::GetPixels, &pixels, 0);
  for (auto _ : state) {
    // Makes the compiler treat the pointer as used and possibly changed, so that it cannot compute
    // the density once and reuse it for all iterations.
    benchmark::DoNotOptimize(pixels);
    benchmark::DoNotOptimize(CircleMeanDensity(pixels, 512, 480, 8, 100, 100, 50));
  }
}
BENCHMARK(BM_CircleMeanDensityAlone);

void BM_MeasurementCycle(benchmark::State& state) {
  for (auto _ : state) window->Measure();
  // kIsRate divides the iteration count by the measured time, which turns it into cycles per
  // second.
  state.counters["cycles/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MeasurementCycle);

// What the operator sees after each mouse event: the cycle and the window repainted.
void BM_MeasurementCycleAndRepaint(benchmark::State& state) {
  for (auto _ : state) {
    window->Measure();
    // Handles the pending events inside the timed loop, so the repaint that the cycle asked for is
    // part of the cost.
    QCoreApplication::processEvents();
  }
  state.counters["cycles/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MeasurementCycleAndRepaint);

void PrintRatios(const RunCollector& times) {
  const double alone = times.Seconds("BM_CircleMeanDensityAlone");
  const double cycle = times.Seconds("BM_MeasurementCycle");
  const double repainted = times.Seconds("BM_MeasurementCycleAndRepaint");
  // A benchmark left out by a command-line filter has no usable time; stopping here also keeps the
  // divisions below from a zero divisor.
  if (alone <= 0 || cycle <= 0 || repainted <= 0) {
    std::printf("\nratios: not every benchmark ran\n");
    return;
  }
  std::printf("\ncycle / computation alone:      %8.1fx\n", cycle / alone);
  std::printf("cycle and repaint / cycle:      %8.1fx\n", repainted / cycle);
  // The reciprocal of the seconds per cycle: 0.0005 s gives 2000 cycles per second, which meets
  // the goal of 1000.
  std::printf("cycles per second:              %8.0f  (goal well over %.0f: %s)\n", 1.0 / cycle, kGoalCyclesPerSecond,
              1.0 / cycle > kGoalCyclesPerSecond ? "ok" : "MISSED");
  std::printf("with repaint, cycles per second:%8.0f  (%s)\n", 1.0 / repainted,
              1.0 / repainted > kGoalCyclesPerSecond ? "ok" : "MISSED");
}

void PrintMemory() {
  // Caches and buffers that fill during the first cycles are in place before the baseline is read,
  // so they do not count as growth.
  for (int i = 0; i < kMemoryWarmUp; ++i) {
    window->Measure();
    QCoreApplication::processEvents();
  }
  const long before = ResidentKiB();
  for (int i = 0; i < kMemoryCycles; ++i) {
    window->Measure();
    QCoreApplication::processEvents();
  }
  // Can be negative when memory is given back, which also passes.
  const long growth = ResidentKiB() - before;
  std::printf("resident memory over %d cycles: %+ld KiB (goal no growth, slack %ld KiB: %s)\n", kMemoryCycles, growth,
              kMemorySlackKiB, growth <= kMemorySlackKiB ? "ok" : "MISSED");
#if defined(__SANITIZE_ADDRESS__)
  std::printf("  (AddressSanitizer build: its quarantine keeps freed memory resident; judge a release build)\n");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Only a default, so a platform set by the caller wins. Qt reads the variable when the
  // application object is created, so this has to come first.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Takes the benchmark flags out of argv before the application sees the arguments.
  benchmark::Initialize(&argc, argv);
  AfxApplication application(argc, argv);
  InstallProgramComponents();

  CInspectionDlg dlg;
  window = &dlg;
  AnswerVideoSetupFilesOnly();
  // Queued before DoModal, which blocks until the dialog closes. The benchmarks thus run inside
  // the started window, and closing it at the end lets main continue.
  ModalAnswers::Push([](QWidget& shown) {
    RunCollector times;
    benchmark::RunSpecifiedBenchmarks(&times);
    PrintRatios(times);
    PrintMemory();
    shown.close();
  });
  const INT_PTR result = dlg.DoModal();
  benchmark::Shutdown();
  // Closing the window is expected to yield IDCANCEL; another result means that the dialog ended
  // differently and is reported as a failure.
  return result == IDCANCEL ? 0 : 1;
}
