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
using VideoCaptureFaultTest = capture_test::CaptureTest;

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
  EXPECT_EQ(CapturePipeline::LiveCount(), 0u);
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
  OpenSource(FaultSource("frames=1"), kTimeoutMs);
  PrepareAndGrab();
  const std::vector<unsigned char> good = Pixels();
  ASSERT_EQ(std::count(good.begin(), good.end(), kFaultFrameBase), kFrameWidth * kFrameHeight);
  for (int grab = 0; grab < 2; ++grab) {
    const milliseconds waited = Timed("Grab, no more frames", kTimeoutMs, [&] {
      ExpectFailure([&] { PrepareAndGrab(); }, CaptureError::kGrabTimeout, std::to_string(kTimeoutMs) + " ms");
    });
    EXPECT_GE(waited, milliseconds(kTimeoutMs));
    EXPECT_LT(waited, milliseconds(kTimeoutMs) + kTestMargin);
    EXPECT_EQ(Pixels(), good) << "a failed grab changed the image";
  }
  const milliseconds closing =
      Timed("Close, source waiting for frames", kTimeoutMs, [&] { EXPECT_EQ(capture->Close(), S_OK); });
  EXPECT_LT(closing, milliseconds(kTimeoutMs) + kTestMargin);
  EXPECT_EQ(CapturePipeline::LiveCount(), 0u);
}

TEST_F(VideoCaptureFaultTest, AnErrorInTheMiddleOfTheStreamEndsTheGrabThatWaitsForIt) {
  constexpr int kLongTimeoutMs = 5000;
  OpenSource(FaultSource("frames=1 fault=error fault-delay-ms=500"), kLongTimeoutMs);
  PrepareAndGrab();
  const std::vector<unsigned char> good = Pixels();
  const milliseconds waited = Timed("Grab, error mid-stream", kLongTimeoutMs, [&] {
    ExpectFailure([&] { PrepareAndGrab(); }, CaptureError::kStreamError, "the test camera failed");
  });
  EXPECT_LT(waited, milliseconds(kLongTimeoutMs) + kTestMargin);
  EXPECT_EQ(Pixels(), good);
  // The error stays the answer; it is not mistaken for the end of the stream.
  ExpectFailure([&] { PrepareAndGrab(); }, CaptureError::kStreamError, "the test camera failed");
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
  EXPECT_EQ(CapturePipeline::LiveCount(), 0u);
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
