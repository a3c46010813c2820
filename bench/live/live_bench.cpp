// Live mode of the inspection window on the offscreen platform, with videotestsrc as the camera:
// frames measured per second and frames dropped from a live 30 fps pattern, against the 30 fps of
// the camera; the highest rate sustained from an unpaced pattern, against the Grab button pressed
// as fast as the window can (the reference); how long a mouse move takes to show on screen while
// live, against two frame intervals; and the resident set over a shortened soak of an hour's
// frames (108,000) with the trend window open, against 5 MB.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/inspection_dlg.h"
#include "app/trend/trend_window.h"
#include "bench/resident_memory.h"
#include "bench/run_collector.h"
#include "components/display/image_display_widget.h"
#include "components/runtime/call.h"
#include "components/runtime/class_registry.h"
#include "components/video_capture/video_capture.h"
#include "framework/application.h"
#include "framework/modal_answers.h"
#include "framework/win_app.h"
#include "res/resource_ids.h"
#include "tests/app/program_components.h"
#include "tests/camera/answer_video_setup.h"
#include "tests/framework/modal_test_helpers.h"

CWinApp theBenchApp;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr double kCameraRate = 30.0;
constexpr const char* kUnpaced = "videotestsrc pattern=ball is-live=false";
constexpr const char* kLive30 = "videotestsrc pattern=ball is-live=true";
constexpr milliseconds kRunTime{5000};
constexpr int kMoves = 60;
constexpr std::uint64_t kHourOfFrames = 108000;
constexpr double kRssGoalMb = 5.0;

CInspectionDlg* window = nullptr;
VideoCapture* capture = nullptr;

std::string WriteSettings(const std::string& source) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "tarnwell-live-bench.ini";
  std::ofstream(path) << "[capture]\nsource = " << source << "\n";
  return path.string();
}

// Runs the event loop for this long, or until done says so (checked every few milliseconds).
void RunEvents(
    milliseconds most, const std::function<bool()>& done = [] { return false; }) {
  QEventLoop loop;
  QTimer check;
  const Clock::time_point end = Clock::now() + most;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done() || Clock::now() >= end) loop.quit();
  });
  check.start(2);
  loop.exec();
}

double ResidentMb() { return static_cast<double>(ResidentKiB()) / 1024.0; }

bool Ready(benchmark::State& state) {
  if (window && window->m_bCameraActive && capture) return true;
  state.SkipWithError("the camera did not start");
  return false;
}

// The reference: the ordinary Grab path as fast as the window's thread runs it.
void BM_GrabButtonUnpaced(benchmark::State& state) {
  if (!Ready(state)) return;
  QPushButton* grab = Control<QPushButton>(*window, IDC_GRAB);
  for (auto _ : state) {
    grab->click();
    QCoreApplication::processEvents();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GrabButtonUnpaced)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

// Live for a while: frames measured per second and the share of the source's frames dropped.
void Live(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    window->SendMessage(WM_SYSCOMMAND, IDM_LIVE);
    RunEvents(milliseconds(500));  // past the first frames
    const std::uint64_t handled = window->Live().FramesHandled();
    const std::uint64_t arrived = capture->FramesArrived();
    const Clock::time_point start = Clock::now();
    RunEvents(kRunTime);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double measured = static_cast<double>(window->Live().FramesHandled() - handled);
    const double came = static_cast<double>(capture->FramesArrived() - arrived);
    window->SendMessage(WM_SYSCOMMAND, IDM_LIVE);
    state.SetIterationTime(seconds);
    state.counters["fps"] = measured / seconds;
    state.counters["source_fps"] = came / seconds;
    state.counters["dropped"] = came - measured;
  }
}
void BM_LiveUnpaced(benchmark::State& state) { Live(state); }
void BM_Live30(benchmark::State& state) { Live(state); }
BENCHMARK(BM_LiveUnpaced)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Live30)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Marks when the display paints with the circle where the last move put it.
class PaintWatch final : public QObject {
 public:
  explicit PaintWatch(CInspectionDlg& dlg) : dlg_(dlg) {}
  void Arm(double x) {
    target_ = x;
    painted_.reset();
  }
  std::optional<Clock::time_point> painted() const { return painted_; }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !painted_) {
      double x = 0.0;
      Call(dlg_.m_circle, &ICircleShape::GetCenterX, &x);
      if (x == target_) painted_ = Clock::now();
    }
    return false;
  }

 private:
  CInspectionDlg& dlg_;
  double target_ = -1.0;
  std::optional<Clock::time_point> painted_;
};

struct Responses {
  std::vector<double> ms;
  int unseen = 0;
};

// Left-button moves posted to the display as the window system would deliver them, at random
// moments against the frames, while live runs at 30 fps.
Responses MeasureResponses() {
  Responses responses;
  if (!window || !window->m_bCameraActive) return responses;
  auto* display = dynamic_cast<ImageDisplayWidget*>(ControlWidget(*window, IDC_DISPLAY));
  PaintWatch watch(*window);
  display->installEventFilter(&watch);
  window->SendMessage(WM_SYSCOMMAND, IDM_LIVE);
  RunEvents(milliseconds(500));
  const QPoint start = display->ImageArea().center().toPoint();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(start), QPointF(display->mapToGlobal(start)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(display, &press);
  std::mt19937 random(15);
  for (int i = 0; i < kMoves; ++i) {
    RunEvents(milliseconds(std::uniform_int_distribution<int>(5, 40)(random)));
    const QPoint to = start + QPoint((i % 2 == 0) ? 30 : -30, (i % 3) * 5);
    watch.Arm(display->ToImage(to).x());
    const Clock::time_point moved = Clock::now();
    QCoreApplication::postEvent(
        display, new QMouseEvent(QEvent::MouseMove, QPointF(to), QPointF(display->mapToGlobal(to)), Qt::NoButton,
                                 Qt::LeftButton, Qt::NoModifier));
    RunEvents(milliseconds(1000), [&] { return watch.painted().has_value(); });
    if (watch.painted()) {
      responses.ms.push_back(std::chrono::duration<double, std::milli>(*watch.painted() - moved).count());
    } else {
      ++responses.unseen;
    }
  }
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(start), QPointF(display->mapToGlobal(start)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(display, &release);
  window->SendMessage(WM_SYSCOMMAND, IDM_LIVE);
  display->removeEventFilter(&watch);
  return responses;
}

struct Soak {
  std::uint64_t frames = 0;
  double seconds = 0;
  double startMb = 0;
  double endMb = 0;
  double highestMb = 0;
};

// Live from an unpaced source until an hour's frames at 30 fps are measured, the trend window
// open and painting; the resident set after the first few thousand frames against the end.
Soak RunSoak() {
  Soak soak;
  if (!window || !window->m_bCameraActive) return soak;
  window->SendMessage(WM_SYSCOMMAND, IDM_TREND);
  window->SendMessage(WM_SYSCOMMAND, IDM_LIVE);
  const std::uint64_t first = window->Live().FramesHandled();
  RunEvents(milliseconds(600000), [&] { return window->Live().FramesHandled() - first >= 5000; });
  soak.startMb = soak.highestMb = ResidentMb();
  const Clock::time_point start = Clock::now();
  RunEvents(milliseconds(1800000), [&] {
    soak.highestMb = std::max(soak.highestMb, ResidentMb());
    return window->Live().FramesHandled() - first >= kHourOfFrames || !window->Live().IsRunning();
  });
  soak.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  soak.frames = window->Live().FramesHandled() - first;
  soak.endMb = ResidentMb();
  window->SendMessage(WM_SYSCOMMAND, IDM_LIVE);
  return soak;
}

// Runs body inside a started inspection window whose camera is this source.
void InWindow(const std::string& source, const std::function<void()>& body) {
  CInspectionDlg dlg;
  window = &dlg;
  AnswerVideoSetupWith(WriteSettings(source));
  ModalAnswers::Push([&](QWidget& shown) {
    body();
    shown.close();
  });
  dlg.DoModal();
  window = nullptr;
  capture = nullptr;
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return -1.0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  AfxApplication application(argc, argv);
  InstallProgramComponents();
  ModalAnswers::CloseUnanswered(true);
  // The window's capture component, kept so that the frames that reached it can be counted.
  ClassRegistry::Instance().Register(CLSID_VideoCapture, [](IUnknown** out) {
    capture = new VideoCapture;
    *out = capture->NewReference();
    return S_OK;
  });

  RunCollector runs;
  Responses responses;
  Responses busyResponses;
  Soak soak;
  InWindow(kUnpaced, [&] {
    benchmark::RunSpecifiedBenchmarks(&runs, "BM_GrabButtonUnpaced|BM_LiveUnpaced");
    busyResponses = MeasureResponses();
  });
  InWindow(kLive30, [&] {
    benchmark::RunSpecifiedBenchmarks(&runs, "BM_Live30");
    responses = MeasureResponses();
  });
  const bool quick = qEnvironmentVariableIsSet("TARNWELL_BENCH_QUICK");
  if (!quick) InWindow(kUnpaced, [&] { soak = RunSoak(); });
  benchmark::Shutdown();

  const std::map<std::string, double> fps = runs.Counters("fps");
  const std::map<std::string, double> sourceFps = runs.Counters("source_fps");
  const std::map<std::string, double> dropped = runs.Counters("dropped");
  const auto value = [](const std::map<std::string, double>& values, const char* name) {
    const auto found = values.find(name);
    return found == values.end() ? -1.0 : found->second;
  };
  std::printf("\n");
  const double live30 = value(fps, "BM_Live30");
  std::printf(
      "live 30 fps: measured %.1f fps = %.2fx the camera's 30 fps (source gave %.1f fps, %.0f dropped "
      "in %lld s)\n",
      live30, live30 / kCameraRate, value(sourceFps, "BM_Live30"), value(dropped, "BM_Live30"),
      static_cast<long long>(kRunTime.count() / 1000));
  const double unpaced = value(fps, "BM_LiveUnpaced");
  const double grabLoop = value(fps, "BM_GrabButtonUnpaced");
  std::printf(
      "unpaced: live sustained %.1f fps = %.2fx the Grab button pressed back to back (%.1f fps); source gave "
      "%.1f fps, %.0f dropped\n",
      unpaced, unpaced / grabLoop, grabLoop, value(sourceFps, "BM_LiveUnpaced"), value(dropped, "BM_LiveUnpaced"));
  const double frame = 1000.0 / kCameraRate;
  const auto printResponses = [frame](const char* what, const Responses& seen) {
    const double median = Percentile(seen.ms, 0.5);
    const double worst = Percentile(seen.ms, 1.0);
    std::printf(
        "mouse move to the repaint showing it, %s (%zu moves): median %.1f ms = %.2f frames, worst %.1f ms = %.2f "
        "frames of 30 fps (goal <= 2 frames) %s%s\n",
        what, seen.ms.size(), median, median / frame, worst, worst / frame,
        worst >= 0 && worst <= 2 * frame && seen.unseen == 0 ? "ok" : "MISSED",
        seen.unseen ? " (some moves never showed)" : "");
  };
  printResponses("live at 30 fps", responses);
  printResponses("live unpaced, the window's thread never idle", busyResponses);
  if (!quick) {
    std::printf(
        "soak, unpaced, trend window open: %llu frames in %.0f s (%.0f fps); resident %.1f MB after 5000 "
        "frames, %.1f MB at the end, highest %.1f MB: growth %.2f MB (goal <= %.0f MB) %s\n",
        static_cast<unsigned long long>(soak.frames), soak.seconds, soak.frames / std::max(soak.seconds, 1e-9),
        soak.startMb, soak.endMb, soak.highestMb, soak.highestMb - soak.startMb, kRssGoalMb,
        soak.frames >= kHourOfFrames && soak.highestMb - soak.startMb <= kRssGoalMb ? "ok" : "MISSED");
  }
  if (ModalAnswers::UnansweredCount() > 0)
    std::printf("\n%zu unexpected window(s) were closed\n", ModalAnswers::UnansweredCount());
  return 0;
}
