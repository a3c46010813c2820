// How long opening an Aravis camera by its name takes through the capture component (its own
// discovery, stopped at the camera's answer, then the element handed the device found), against
// the same element and conversion brought to PLAYING by GStreamer alone, which looks the name up
// itself (the reference): the median of each over opens that alternate between the two. The camera is Aravis's GigE
// Vision simulator on the loopback, in a network of the program's own where it can have one.
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/run_collector.h"
#include "components/runtime/call.h"
#include "components/video_capture/video_capture.h"
#include "tests/video_capture/fake_gige_camera.h"
#include "tests/video_capture/private_loopback.h"

namespace {

constexpr double kMaxOfReference = 1.2;  // open by name / the element alone
constexpr int kRounds = 30;

std::string cameraName;
std::string settingsFile;
// Each open's time, in seconds; the two alternate, so that neither has the machine's quieter
// moments or the simulator's warmer start to itself.
std::vector<double> aloneTimes;
std::vector<double> byNameTimes;
int aloneFailures = 0;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool OpenElementAlone() {
  const std::string description = "aravissrc camera-name=" + cameraName +
                                  " num-arv-buffers=4 ! videoconvert ! videoscale ! "
                                  "capsfilter caps=video/x-raw,format=GRAY8,width=512,height=480 ! appsink";
  const auto start = std::chrono::steady_clock::now();
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (error) g_error_free(error);
  if (!pipeline) return false;
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  const bool playing = gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND) != GST_STATE_CHANGE_FAILURE;
  if (playing) aloneTimes.push_back(Seconds(start));
  if (!playing) {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    GError* failure = nullptr;
    if (message) gst_message_parse_error(message, &failure, nullptr);
    std::printf("the element alone did not start: %s\n", failure ? failure->message : "no reason given");
    if (failure) g_error_free(failure);
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return playing;
}

bool OpenByName(const ComponentRef<IVideoCapture>& capture) {
  const auto start = std::chrono::steady_clock::now();
  try {
    Call(capture, &IVideoCapture::Open);
  } catch (const ComponentError& error) {
    std::printf("the open by name failed: %s\n", error.what());
    return false;
  }
  byNameTimes.push_back(Seconds(start));
  Call(capture, &IVideoCapture::Close);
  return true;
}

void BM_OpenAlternately(benchmark::State& state) {
  ComponentRef<IVideoCapture> capture = MakeComponent<IVideoCapture>(new VideoCapture);
  Call(capture, &IVideoCapture::PutSettingsFile, settingsFile);
  for (auto _ : state) {
    // A failed open of the reference is counted and its round left out.
    if (!OpenElementAlone()) {
      ++aloneFailures;
      continue;
    }
    if (!OpenByName(capture)) {
      state.SkipWithError("the open by name failed");
      return;
    }
  }
}
BENCHMARK(BM_OpenAlternately)->UseRealTime()->Iterations(kRounds)->Unit(benchmark::kMillisecond);

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times.empty() ? -1.0 : times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread: the simulator and the discovery stay on a loopback of the program's own.
  capture_test::EnterPrivateLoopback({});
  if (!capture_test::ThePrivateLoopback().entered)
    std::printf("(on the station's own network: %s)\n", capture_test::ThePrivateLoopback().why.c_str());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  gst_init(nullptr, nullptr);
  if (!capture_test::OnPath(capture_test::kCameraSimulator)) {
    std::printf("needs %s (aravis-tools)\n", capture_test::kCameraSimulator);
    return 0;
  }
  const std::string serial = "TWB" + std::to_string(::getpid() % 100000);
  cameraName = "Aravis-Fake-" + serial;
  const std::filesystem::path log =
      std::filesystem::temp_directory_path() / ("tarnwell-camera-bench-" + serial + ".log");
  capture_test::FakeGigECamera camera(serial, log.string());
  if (!camera.Answers()) {
    std::printf("the simulator does not answer\n");
    return 1;
  }
  const std::filesystem::path settings =
      std::filesystem::temp_directory_path() / ("tarnwell-camera-open-" + serial + ".ini");
  std::ofstream(settings) << "[capture]\nsource = aravissrc camera-name=" << cameraName << "\ntimeout_ms = 10000\n";
  settingsFile = settings.string();
  RunCollector runs;
  benchmark::RunSpecifiedBenchmarks(&runs);
  benchmark::Shutdown();
  camera.Kill();
  std::filesystem::remove(log);
  std::filesystem::remove(settings);

  std::printf("\n");
  // A round that failed on its second open counts for neither.
  aloneTimes.resize(std::min(aloneTimes.size(), byNameTimes.size()));
  if (aloneTimes.empty()) {
    std::printf("open by name / element alone: not measured\n");
    return 0;
  }
  // The simulator's opens fall into a quick and a slow mode (about 100 and 175 ms here) in streaks,
  // so the two opens of one round are compared with each other.
  std::vector<double> ratios;
  for (std::size_t round = 0; round < aloneTimes.size(); ++round)
    ratios.push_back(byNameTimes[round] / aloneTimes[round]);
  const double paired = Median(ratios);
  std::printf("%zu rounds: open by name / element alone, median of the rounds %.2fx (goal <= %.1fx) %s\n",
              ratios.size(), paired, kMaxOfReference, paired <= kMaxOfReference ? "ok" : "MISSED");
  std::printf("  medians: open by name %.1f ms, element alone %.1f ms; the element alone failed %d times\n",
              Median(byNameTimes) * 1e3, Median(aloneTimes) * 1e3, aloneFailures);
  return 0;
}
