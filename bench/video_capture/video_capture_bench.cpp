// Frames per second through the capture component: from an unpaced test pattern, against the same
// conversion pulled straight from an appsink (the reference), and from a live 30 fps pattern,
// which the component must keep up with. Then what an open camera that is not grabbing costs over
// 5 s, as a share of one core (CPU time against the wall clock), for a live and a non-live source
// and, as the reference, for no camera open.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/run_collector.h"
#include "components/image_buffer/image_buffer.h"
#include "components/runtime/call.h"
#include "components/video_capture/video_capture.h"

namespace {

constexpr double kCameraRate = 30.0;      // videotestsrc's live rate
constexpr double kMinKeepUp = 0.95;       // live: achieved / requested
constexpr double kMinOfReference = 0.80;  // unpaced: component / bare appsink
constexpr double kMaxIdleShare = 0.05;    // idle camera: CPU time / wall time
constexpr std::chrono::seconds kIdleTime{5};

std::map<std::string, double> framesPerSecond;

void RecordRate(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

std::string WriteSettings(const std::string& source) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "tarnwell-video-bench.ini";
  std::ofstream(path) << "[capture]\nsource = " << source << "\n";
  return path.string();
}

void GrabThroughComponent(benchmark::State& state, const std::string& source) {
  ComponentRef<IVideoCapture> capture = MakeComponent<IVideoCapture>(new VideoCapture);
  ComponentRef<IImageBuffer> image = MakeComponent<IImageBuffer>(new ImageBuffer);
  Call(capture, &IVideoCapture::PutSettingsFile, WriteSettings(source));
  Call(capture, &IVideoCapture::Open);
  for (auto _ : state) {
    Call(capture, &IVideoCapture::PrepareImage, image);
    Call(capture, &IVideoCapture::Grab, image);
  }
  Call(capture, &IVideoCapture::Close);
}

void BM_ComponentUnpaced(benchmark::State& state) {
  GrabThroughComponent(state, "videotestsrc pattern=ball is-live=false");
  RecordRate(state);
}

void BM_ComponentLive30(benchmark::State& state) {
  GrabThroughComponent(state, "videotestsrc pattern=ball is-live=true");
  RecordRate(state);
}

// The same conversion with no component around it: pull, map, copy.
void BM_AppsinkUnpaced(benchmark::State& state) {
  GstElement* pipeline = gst_parse_launch(
      "videotestsrc pattern=ball is-live=false ! videoconvert ! videoscale ! "
      "video/x-raw,format=GRAY8,width=512,height=480 ! appsink name=sink max-buffers=1 drop=true sync=false",
      nullptr);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  std::vector<unsigned char> pixels(512 * 480);
  for (auto _ : state) {
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    GstMapInfo map;
    gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ);
    std::memcpy(pixels.data(), map.data, std::min(map.size, pixels.size()));
    gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  RecordRate(state);
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Opens the source (none when empty), grabs once, then leaves it open and idle.
void IdleWith(benchmark::State& state, const std::string& source) {
  for (auto _ : state) {
    ComponentRef<IVideoCapture> capture = MakeComponent<IVideoCapture>(new VideoCapture);
    ComponentRef<IImageBuffer> image = MakeComponent<IImageBuffer>(new ImageBuffer);
    if (!source.empty()) {
      Call(capture, &IVideoCapture::PutSettingsFile, WriteSettings(source));
      Call(capture, &IVideoCapture::Open);
      Call(capture, &IVideoCapture::PrepareImage, image);
      Call(capture, &IVideoCapture::Grab, image);
    }
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = ProcessCpuSeconds();
    std::this_thread::sleep_for(kIdleTime);
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    state.counters["core_share"] = cpu / wall;
    state.counters["cpu_ticks"] = cpu * 100.0;  // ticks of 10 ms, as top and /proc count them
    if (!source.empty()) Call(capture, &IVideoCapture::Close);
  }
}

void BM_IdleNoCamera(benchmark::State& state) { IdleWith(state, ""); }
// Black, so that what is measured is the capture's cost and not the pattern's drawing, which a
// camera does in hardware (the moving ball costs about 8 % of a core at 30 fps by itself).
void BM_IdleLive(benchmark::State& state) { IdleWith(state, "videotestsrc pattern=black is-live=true"); }
void BM_IdleNotLive(benchmark::State& state) { IdleWith(state, "videotestsrc pattern=ball is-live=false"); }

bool PrintIdle(const RunCollector& runs, const char* what, const char* name) {
  const auto shares = runs.Counters("core_share");
  const auto ticks = runs.Counters("cpu_ticks");
  const auto share = shares.find(name);
  const auto tick = ticks.find(name);
  if (share == shares.end() || tick == ticks.end()) return true;
  std::printf("%-44s %8.1f ticks in 5 s  %6.3f of a core  (goal <= %.2f) %s\n", what, tick->second, share->second,
              kMaxIdleShare, share->second <= kMaxIdleShare ? "ok" : "MISSED");
  return share->second <= kMaxIdleShare;
}

bool PrintRatio(const char* what, const char* numerator, const char* denominator, double reference, double goal) {
  const auto found = framesPerSecond.find(numerator);
  double base = reference;
  if (denominator) {
    const auto other = framesPerSecond.find(denominator);
    base = other == framesPerSecond.end() ? -1 : other->second;
  }
  if (found == framesPerSecond.end() || base <= 0) return true;
  const double ratio = found->second / base;
  std::printf("%-44s %8.1f fps  %6.2fx  (goal >= %.2fx) %s\n", what, found->second, ratio, goal,
              ratio >= goal ? "ok" : "MISSED");
  return ratio >= goal;
}

}  // namespace

BENCHMARK(BM_AppsinkUnpaced)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComponentUnpaced)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComponentLive30)->UseRealTime()->Iterations(90)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleNoCamera)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleLive)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleNotLive)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RunCollector rates;
  benchmark::RunSpecifiedBenchmarks(&rates);
  benchmark::Shutdown();
  framesPerSecond = rates.Counters("fps");
  std::printf("\n");
  bool met =
      PrintRatio("unpaced: component / bare appsink", "BM_ComponentUnpaced", "BM_AppsinkUnpaced", 0, kMinOfReference);
  met &= PrintRatio("unpaced: component / 30 fps camera rate", "BM_ComponentUnpaced", nullptr, kCameraRate, 1.0);
  met &= PrintRatio("live 30 fps: achieved / requested", "BM_ComponentLive30", nullptr, kCameraRate, kMinKeepUp);
  met &= PrintIdle(rates, "idle, no camera open (reference)", "BM_IdleNoCamera");
  met &= PrintIdle(rates, "idle, live source open", "BM_IdleLive");
  met &= PrintIdle(rates, "idle, non-live source open", "BM_IdleNotLive");
  std::printf("verdict: %s\n", met ? "all goals met" : "some goals missed");
  return 0;
}
