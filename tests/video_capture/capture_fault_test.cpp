// Sources that misbehave as stuck drivers and failing cameras do, through the test element
// tarnwellfaultsrc: whatever they do, no call waits much longer than the timeout, a pipeline stuck
// in its driver is freed once the driver lets go and is not reached by a second Open meanwhile,
// and a failed grab leaves the image's pixels as they were.
#include <algorithm>
#include <cstdio>

#include "tests/video_capture/capture_fixture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Long enough for a healthy source to start under the sanitizers on a machine busy with the whole
// suite; the faults below stall far longer.
constexpr int kTimeoutMs = 1000;
// How long the test element's driver calls hang: far beyond the timeout plus any margin.
constexpr int kStallMs = 8000;
// What a loaded machine under the sanitizers may add to a timeout; the waits measured are printed.
constexpr milliseconds kTestMargin{1000};

// Runs one call, returns how long it took and prints it against the timeout.
template <class Operation>
milliseconds Timed(const char* what, int timeoutMs, Operation operation) {
  const steady_clock::time_point start = steady_clock::now();
  operation();
  const auto waited = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
  std::printf("[ wait     ] %-44s %5lld ms for timeout_ms %5d\n", what, static_cast<long long>(waited.count()),
              timeoutMs);
  return waited;
}

std::string FaultSource(const std::string& properties) { return "tarnwellfaultsrc " + properties; }

class VideoCaptureFaultTest : public capture_test::CaptureTest {
 protected:
  // Pulls the cable of an open fault source and grabs until the stall is met: the frames it made
  // ahead (one in the sink, one at the gate) are still handed out, then nothing comes.
  void PullTheCable() {
    SetFaultSourceOutage(true);
    const milliseconds waited = Timed("Grab until the stall", kTimeoutMs, [&] {
      HRESULT status = S_OK;
      for (int grab = 0; grab < 3 && !Failed(status); ++grab) status = capture->Grab(image.get());
    });
    EXPECT_EQ(ErrorNumber(), static_cast<int>(CaptureError::kGrabTimeout));
    EXPECT_GE(waited, milliseconds(kTimeoutMs));
    EXPECT_LT(waited, milliseconds(kTimeoutMs) + kTestMargin);
  }
};

TEST_F(VideoCaptureFaultTest, ASourceStuckInItsStartFailsWithinTheTimeoutAndIsNotReachedAgainUntilItLetsGo) {
  const std::string stuck = FaultSource("start-stall-ms=" + std::to_string(kStallMs));
  Call(capture, &IVideoCapture::PutSettingsFile, SettingsFor(stuck, kTimeoutMs));
  const milliseconds first = Timed("Open, stuck in the state change", kTimeoutMs, [&] {
    ExpectFailure([&] { Call(capture, &IVideoCapture::Open); }, CaptureError::kDeviceStartTimeout,
                  std::to_string(kTimeoutMs) + " ms");
  });
  EXPECT_LT(first, milliseconds(kTimeoutMs) + kTestMargin);
  EXPECT_EQ(CapturePipeline::AbandonedCount(), 1u);

  // A second Open would reach the same driver: refused after the timeout, nothing new is built.
  const milliseconds second = Timed("Open again while the first is stuck", kTimeoutMs, [&] {
    ExpectFailure([&] { Call(capture, &IVideoCapture::Open); }, CaptureError::kDeviceStillStuck, "tarnwellfaultsrc");
  });
  EXPECT_LT(second, milliseconds(kTimeoutMs) + kTestMargin);
  EXPECT_EQ(CapturePipeline::LiveCount(), 1u) << "only the stuck pipeline lives";

  // Other sources are not held up meanwhile.
  OpenSource("videotestsrc pattern=white");
  PrepareAndGrab();
  Call(capture, &IVideoCapture::Close);

  // Once the driver lets go, the stuck pipeline is freed and the source opens again.
  EXPECT_TRUE(capture_test::AbandonedPipelinesEnd());
  EXPECT_TRUE(capture_test::LivePipelinesComeTo(0));
  OpenSource(FaultSource("frames=1"));
  PrepareAndGrab();
  EXPECT_EQ(Pixels()[0], kFaultFrameBase);
}

TEST_F(VideoCaptureFaultTest, ASourceThatNeverGivesItsFirstFrameFailsWithinTheTimeout) {
  Call(capture, &IVideoCapture::PutSettingsFile, SettingsFor(FaultSource("frames=0"), kTimeoutMs));
  const milliseconds waited = Timed("Open, no first frame", kTimeoutMs, [&] {
    ExpectFailure([&] { Call(capture, &IVideoCapture::Open); }, CaptureError::kDeviceStartTimeout, "did not start");
  });
  EXPECT_LT(waited, milliseconds(kTimeoutMs) + kTestMargin);
}

TEST_F(VideoCaptureFaultTest, ASourceThatStopsSendingFailsEachGrabWithinTheTimeoutAndLosesNoPixel) {
  OpenSource(FaultSource(""), kTimeoutMs);
  PrepareAndGrab();
  PullTheCable();
  const std::vector<unsigned char> good = Pixels();
  ASSERT_GT(good[0], kFaultFrameBase);
  ASSERT_EQ(std::count(good.begin(), good.end(), good[0]), kFrameWidth * kFrameHeight);
  // The grabs after the stall try to reopen the camera, which is still away.
  for (int grab = 0; grab < 2; ++grab) {
    const milliseconds waited = Timed("Grab, reopening a camera still away", kTimeoutMs, [&] {
      ExpectFailure([&] { PrepareAndGrab(); }, CaptureError::kDeviceStartTimeout, "could not be reopened");
    });
    EXPECT_LT(waited, milliseconds(kTimeoutMs) + kTestMargin);
    EXPECT_EQ(Pixels(), good) << "a failed grab changed the image";
  }
  const milliseconds closing =
      Timed("Close, source waiting for frames", kTimeoutMs, [&] { EXPECT_EQ(capture->Close(), S_OK); });
  EXPECT_LT(closing, milliseconds(kTimeoutMs) + kTestMargin);
  EXPECT_TRUE(capture_test::AbandonedPipelinesEnd());
  EXPECT_TRUE(capture_test::LivePipelinesComeTo(0));
}

TEST_F(VideoCaptureFaultTest, ACameraThatStalledAndCameBackIsGrabbedFromAgainAndSaysSoOnceWithoutPrinting) {
  OpenSource(FaultSource(""), kTimeoutMs);
  PrepareAndGrab();
  PullTheCable();
  ExpectFailure([&] { PrepareAndGrab(); }, CaptureError::kDeviceStartTimeout, "could not be reopened");
  SetFaultSourceOutage(false);
  EXPECT_TRUE(TakeNotices().empty()) << "a notice before the camera is back";

  testing::internal::CaptureStderr();
  const milliseconds back = Timed("Grab, the camera back", kTimeoutMs, [&] { PrepareAndGrab(); });
  EXPECT_LT(back, milliseconds(kTimeoutMs) + kTestMargin);
  EXPECT_EQ(Pixels()[0], kFaultFrameBase) << "not a frame of the reopened camera";
  PrepareAndGrab();
  EXPECT_EQ(Pixels()[0], kFaultFrameBase + 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the component printed";
  const std::vector<std::string> said = TakeNotices();
  ASSERT_EQ(said.size(), 1u) << "not said exactly once";
  EXPECT_NE(said[0].find("the camera tarnwellfaultsrc is back, reopened after error 44"), std::string::npos) << said[0];
  EXPECT_TRUE(TakeNotices().empty()) << "a notice taken is gone";
  EXPECT_TRUE(capture_test::AbandonedPipelinesEnd());
  EXPECT_TRUE(capture_test::LivePipelinesComeTo(1)) << "the pipelines given up on were not freed";
}

TEST_F(VideoCaptureFaultTest, LiveWaitingThatMetAStallHandsTheNextGrabTheReopening) {
  OpenSource(FaultSource(""), kTimeoutMs);
  PrepareAndGrab();
  ComponentRef<IVideoCaptureLive> live;
  ASSERT_EQ(QueryInterfaceInto(capture.get(), live), S_OK);
  SetFaultSourceOutage(true);
  // Live waits in slices, as its thread in the window does, and the window grabs each frame that
  // is there, until the stall is reported.
  HRESULT status = S_OK;
  const steady_clock::time_point start = steady_clock::now();
  while (!Failed(status) && steady_clock::now() - start < milliseconds(4 * kTimeoutMs)) {
    int ready = 0;
    status = live->WaitForFrame(100, &ready);
    if (ready) PrepareAndGrab();
  }
  EXPECT_EQ(status, FindCaptureError(CaptureError::kGrabTimeout).status);
  SetFaultSourceOutage(false);
  // Live turned on again: there is something for the window to grab at once, and the grab reopens.
  int ready = 0;
  EXPECT_EQ(live->WaitForFrame(0, &ready), S_OK);
  EXPECT_EQ(ready, 1);
  PrepareAndGrab();
  EXPECT_EQ(Pixels()[0], kFaultFrameBase);
  EXPECT_EQ(live->WaitForFrame(kTimeoutMs, &ready), S_OK);
  EXPECT_EQ(ready, 1) << "the reopened camera gives live frames";
}

TEST_F(VideoCaptureFaultTest, AnErrorInTheMiddleOfTheStreamEndsTheGrabThatWaitsForItAndTheNextReopens) {
  constexpr int kLongTimeoutMs = 5000;
  OpenSource(FaultSource("frames=1 fault=error fault-delay-ms=500"), kLongTimeoutMs);
  PrepareAndGrab();
  const std::vector<unsigned char> good = Pixels();
  const milliseconds waited = Timed("Grab, error mid-stream", kLongTimeoutMs, [&] {
    ExpectFailure([&] { PrepareAndGrab(); }, CaptureError::kStreamError, "the test camera failed");
  });
  EXPECT_LT(waited, milliseconds(kLongTimeoutMs) + kTestMargin);
  EXPECT_EQ(Pixels(), good);
  // The failed camera is reopened, and the new one starts again at its first frame.
  PrepareAndGrab();
  const std::vector<std::string> said = TakeNotices();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("reopened after error 43"), std::string::npos) << said[0];
  EXPECT_EQ(Pixels()[0], kFaultFrameBase);
}

TEST_F(VideoCaptureFaultTest, ATeardownStuckInItsDriverIsGivenUpAfterTheTimeoutAndFreedLater) {
  OpenSource(FaultSource("stop-stall-ms=" + std::to_string(kStallMs)), kTimeoutMs);
  PrepareAndGrab();
  const milliseconds closing =
      Timed("Close, stuck in the state change", kTimeoutMs, [&] { EXPECT_EQ(capture->Close(), S_OK); });
  EXPECT_LT(closing, milliseconds(kTimeoutMs) + kTestMargin);
  EXPECT_EQ(CapturePipeline::AbandonedCount(), 1u);
  // Releasing the component with the pipeline still stuck is safe; the pipeline's thread frees it.
  capture.Release();
  EXPECT_TRUE(capture_test::AbandonedPipelinesEnd());
  EXPECT_TRUE(capture_test::LivePipelinesComeTo(0));
}

TEST_F(VideoCaptureFaultTest, RetriesOnAStuckSourceBuildNothingNew) {
  Call(capture, &IVideoCapture::PutSettingsFile,
       SettingsFor(FaultSource("start-stall-ms=" + std::to_string(kStallMs)), kTimeoutMs));
  EXPECT_TRUE(Failed(capture->Open()));
  for (int retry = 0; retry < 5; ++retry) {
    EXPECT_EQ(capture->Open(), FindCaptureError(CaptureError::kDeviceStillStuck).status);
    EXPECT_EQ(CapturePipeline::LiveCount(), 1u);
  }
}

}  // namespace
