// Frames per second through the capture component: from an unpaced test pattern, against the same
// conversion pulled straight from an appsink (the reference), and from a live 30 fps pattern,
// which the component must keep up with.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/run_collector.h"
#include "components/image_buffer/image_buffer.h"
#include "components/runtime/call.h"
#include "components/video_capture/video_capture.h"

namespace {

constexpr double kCameraRate = 30.0;      // videotestsrc's live rate
constexpr double kMinKeepUp = 0.95;       // live: achieved / requested
constexpr double kMinOfReference = 0.80;  // unpaced: component / bare appsink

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
  std::printf("verdict: %s\n", met ? "all goals met" : "some goals missed");
  return 0;
}
