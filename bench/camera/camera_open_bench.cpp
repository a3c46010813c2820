// How long opening an Aravis camera by its name takes through the capture component (its own
// discovery, stopped at the camera's answer, then the element handed the device found), against
// the same element and conversion brought to PLAYING by GStreamer alone, which looks the name up
// itself (the reference). The camera is Aravis's GigE Vision simulator on the loopback, in a
// network of the program's own where it can have one.
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/run_collector.h"
#include "components/image_buffer/image_buffer.h"
#include "components/runtime/call.h"
#include "components/video_capture/video_capture.h"
#include "tests/video_capture/fake_gige_camera.h"
#include "tests/video_capture/private_loopback.h"

namespace {

constexpr double kMaxOfReference = 1.2;  // open by name / the element alone
constexpr int kOpens = 10;

std::string cameraName;

void BM_ElementAlone(benchmark::State& state) {
  const std::string description = "aravissrc camera-name=" + cameraName +
                                  " num-arv-buffers=4 ! videoconvert ! videoscale ! "
                                  "capsfilter caps=video/x-raw,format=GRAY8,width=512,height=480 ! appsink";
  for (auto _ : state) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error) g_error_free(error);
    if (!pipeline) {
      state.SkipWithError("the pipeline cannot be built");
      return;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const bool playing = gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND) != GST_STATE_CHANGE_FAILURE;
    state.PauseTiming();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    state.ResumeTiming();
    if (!playing) {
      state.SkipWithError("the camera did not start");
      return;
    }
  }
}
BENCHMARK(BM_ElementAlone)->UseRealTime()->Iterations(kOpens)->Unit(benchmark::kMillisecond);

void BM_OpenByName(benchmark::State& state) {
  const std::filesystem::path settings = std::filesystem::temp_directory_path() / "tarnwell-camera-open-bench.ini";
  std::ofstream(settings) << "[capture]\nsource = aravissrc camera-name=" << cameraName << "\ntimeout_ms = 10000\n";
  ComponentRef<IVideoCapture> capture = MakeComponent<IVideoCapture>(new VideoCapture);
  Call(capture, &IVideoCapture::PutSettingsFile, settings.string());
  for (auto _ : state) {
    if (Failed(capture->Open())) {
      state.SkipWithError("Open failed");
      break;
    }
    state.PauseTiming();
    Call(capture, &IVideoCapture::Close);
    state.ResumeTiming();
  }
  std::filesystem::remove(settings);
}
BENCHMARK(BM_OpenByName)->UseRealTime()->Iterations(kOpens)->Unit(benchmark::kMillisecond);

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
  RunCollector runs;
  benchmark::RunSpecifiedBenchmarks(&runs, "BM_ElementAlone|BM_OpenByName");
  benchmark::Shutdown();
  camera.Kill();
  std::filesystem::remove(log);

  const double alone = runs.Seconds("BM_ElementAlone");
  const double byName = runs.Seconds("BM_OpenByName");
  std::printf("\n");
  if (alone <= 0 || byName <= 0) {
    std::printf("open by name / element alone: not measured\n");
    return 0;
  }
  std::printf("open by name %.1f ms / element alone %.1f ms = %.2fx (goal <= %.1fx) %s\n", byName * 1e3, alone * 1e3,
              byName / alone, kMaxOfReference, byName / alone <= kMaxOfReference ? "ok" : "MISSED");
  return 0;
}
