// The Grab button of the inspection window on the offscreen platform, with videotestsrc as the
// camera: frames per second sustained from an unpaced pattern, against the bare component's
// grabs (the reference) and the 30 fps of a camera, and from a live 30 fps pattern. Then how long
// a Grab that gets no frame in time blocks the window, against the timeout of the settings file.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/inspection_dlg.h"
#include "bench/run_collector.h"
#include "components/image_buffer/image_buffer.h"
#include "components/register_imaging_components.h"
#include "components/runtime/call.h"
#include "components/video_capture/video_capture.h"
#include "framework/application.h"
#include "framework/modal_answers.h"
#include "framework/win_app.h"
#include "res/resource_ids.h"
#include "tests/app/program_components.h"
#include "tests/camera/answer_video_setup.h"
#include "tests/camera/logged_video_capture.h"
#include "tests/framework/modal_test_helpers.h"

CWinApp theBenchApp;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kCameraRate = 30.0;
constexpr const char* kUnpaced = "videotestsrc pattern=ball is-live=false";
constexpr const char* kLive30 = "videotestsrc pattern=ball is-live=true";
// A live 30 fps camera asked with a timeout shorter than its frame interval: a Grab pressed right
// after another finds no new frame within the timeout, as with a camera that has gone silent.
constexpr int kShortTimeoutMs = 15;
constexpr int kQuickPresses = 60;

CInspectionDlg* window = nullptr;
std::map<std::string, double> framesPerSecond;

std::string WriteSettings(const std::string& source, int timeoutMs = 2000) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "tarnwell-grab-bench.ini";
  std::ofstream(path) << "[capture]\nsource = " << source << "\ntimeout_ms = " << timeoutMs << "\n";
  return path.string();
}

void RecordRate(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The reference: the component's own grabs, with no window around them.
void BM_ComponentGrabUnpaced(benchmark::State& state) {
  ComponentRef<IVideoCapture> capture = MakeComponent<IVideoCapture>(new VideoCapture);
  ComponentRef<IImageBuffer> image = MakeComponent<IImageBuffer>(new ImageBuffer);
  Call(capture, &IVideoCapture::PutSettingsFile, WriteSettings(kUnpaced));
  Call(capture, &IVideoCapture::Open);
  for (auto _ : state) {
    Call(capture, &IVideoCapture::PrepareImage, image);
    Call(capture, &IVideoCapture::Grab, image);
  }
  Call(capture, &IVideoCapture::Close);
  RecordRate(state);
}
BENCHMARK(BM_ComponentGrabUnpaced)->UseRealTime()->Unit(benchmark::kMillisecond);

// What the operator gets from each press: a new frame grabbed, shown, measured and painted.
void GrabButton(benchmark::State& state) {
  if (!window || !window->m_bCameraActive) {
    state.SkipWithError("the camera did not start");
    return;
  }
  QPushButton* grab = Control<QPushButton>(*window, IDC_GRAB);
  for (auto _ : state) {
    grab->click();
    QCoreApplication::processEvents();
  }
  RecordRate(state);
}
void BM_GrabButtonUnpaced(benchmark::State& state) { GrabButton(state); }
void BM_GrabButtonLive30(benchmark::State& state) { GrabButton(state); }
BENCHMARK(BM_GrabButtonUnpaced)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrabButtonLive30)->UseRealTime()->Iterations(90)->Unit(benchmark::kMillisecond);

// Runs body inside a started inspection window whose camera is this settings file.
void InWindow(const std::string& settings, const std::function<void(CInspectionDlg&)>& body) {
  CInspectionDlg dlg;
  window = &dlg;
  AnswerVideoSetupWith(settings);
  ModalAnswers::Push([&](QWidget& shown) {
    body(dlg);
    shown.close();
  });
  dlg.DoModal();
  window = nullptr;
}

void PrintRate(const char* what, const char* name, const char* referenceName, double reference) {
  const auto found = framesPerSecond.find(name);
  if (referenceName) {
    const auto other = framesPerSecond.find(referenceName);
    reference = other == framesPerSecond.end() ? -1.0 : other->second;
  }
  if (found == framesPerSecond.end() || reference <= 0) {
    std::printf("%-44s not measured\n", what);
    return;
  }
  std::printf("%-44s %8.1f fps  %6.2fx\n", what, found->second, found->second / reference);
}

// Presses Grab in quick succession and reads from the capture log how long each Grab call
// blocked, the failing ones (no frame within the timeout) against the timeout.
void PrintGrabsAgainstTheTimeout() {
  CaptureLog log;
  RegisterLoggedVideoCapture(log);
  // Every grab waits for a frame made after it was asked for, so the start-up's first grab may
  // miss too; the start is tried again until one succeeds.
  bool started = false;
  for (int attempt = 0; attempt < 20 && !started; ++attempt) {
    log.calls.clear();
    InWindow(WriteSettings(kLive30, kShortTimeoutMs), [&started](CInspectionDlg& dlg) {
      if (!dlg.m_bCameraActive) return;
      started = true;
      for (int i = 0; i < kQuickPresses; ++i) {
        // A failed Grab's report is dismissed at once; an answer left over waits for the next.
        if (ModalAnswers::Pending() == 0) ModalAnswers::Push([](QWidget& box) { box.close(); });
        Control<QPushButton>(dlg, IDC_GRAB)->click();
      }
      ModalAnswers::Reset();
    });
  }
  RegisterImagingComponents();

  std::vector<double> failed;
  double slowestSuccess = 0.0;
  // The first Grab is the start-up's, after the settling wait.
  bool startUp = true;
  for (const CaptureCall& call : log.calls) {
    if (call.operation != "Grab") continue;
    if (std::exchange(startUp, false)) continue;
    const double blocked = std::chrono::duration<double, std::milli>(call.ended - call.at).count();
    if (call.status < 0) {
      failed.push_back(blocked);
    } else {
      slowestSuccess = std::max(slowestSuccess, blocked);
    }
  }
  std::printf("\nGrab pressed %d times on a live 30 fps camera with timeout_ms = %d:\n", kQuickPresses,
              kShortTimeoutMs);
  if (failed.empty()) {
    std::printf("  no Grab ran out of time\n");
    return;
  }
  std::sort(failed.begin(), failed.end());
  const double median = failed[failed.size() / 2];
  const double longest = failed.back();
  std::printf("  %zu found no frame in time: median %.1f ms, longest %.1f ms = %.2fx the timeout (goal <= 1.25x) %s\n",
              failed.size(), median, longest, longest / kShortTimeoutMs,
              longest <= 1.25 * kShortTimeoutMs ? "ok" : "MISSED");
  std::printf("  %zu got a frame: longest %.1f ms = %.2fx the timeout\n", kQuickPresses - failed.size(), slowestSuccess,
              slowestSuccess / kShortTimeoutMs);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  AfxApplication application(argc, argv);
  InstallProgramComponents();
  // A window nobody expected (a failed start, a failed grab) is closed instead of waiting.
  ModalAnswers::CloseUnanswered(true);

  RunCollector rates;
  benchmark::RunSpecifiedBenchmarks(&rates, "BM_ComponentGrabUnpaced");
  InWindow(WriteSettings(kUnpaced),
           [&](CInspectionDlg&) { benchmark::RunSpecifiedBenchmarks(&rates, "BM_GrabButtonUnpaced"); });
  InWindow(WriteSettings(kLive30),
           [&](CInspectionDlg&) { benchmark::RunSpecifiedBenchmarks(&rates, "BM_GrabButtonLive30"); });
  benchmark::Shutdown();
  framesPerSecond = rates.Counters("fps");

  std::printf("\n");
  PrintRate("unpaced: Grab button / component's grabs", "BM_GrabButtonUnpaced", "BM_ComponentGrabUnpaced", 0);
  PrintRate("unpaced: Grab button / 30 fps camera", "BM_GrabButtonUnpaced", nullptr, kCameraRate);
  PrintRate("live 30 fps: Grab button / 30 fps", "BM_GrabButtonLive30", nullptr, kCameraRate);
  PrintGrabsAgainstTheTimeout();
  if (ModalAnswers::UnansweredCount() > 0)
    std::printf("\n%zu unexpected window(s) were closed\n", ModalAnswers::UnansweredCount());
  return 0;
}
