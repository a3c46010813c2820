// Cameras that answer to the station's camera's name: another user's simulator on another address
// of the loopback, with the same id. A name two devices answer to is refused, every time; a reopen
// takes only the device first opened; the camera opened by its name starts well within a second.
// The test process has a network of its own (private_loopback.h), so the simulators answer it
// alone.
#include <chrono>
#include <cstdio>
#include <memory>

#include "tests/video_capture/capture_fixture.h"
#include "tests/video_capture/fake_gige_camera.h"
#include "tests/video_capture/private_loopback.h"

namespace {

using capture_test::FakeGigECamera;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr const char* kCamera = "127.0.0.2";
constexpr const char* kImpostor = "127.0.0.3";

class VideoCaptureImpostorTest : public capture_test::CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    if (!capture_test::OnPath(capture_test::kCameraSimulator) || !capture_test::Installed("aravissrc"))
      GTEST_SKIP() << "needs " << capture_test::kCameraSimulator << " (aravis-tools) and aravissrc";
    if (!capture_test::ThePrivateLoopback().entered)
      GTEST_SKIP() << "needs a network of the test's own: " << capture_test::ThePrivateLoopback().why;
  }

  std::unique_ptr<FakeGigECamera> StartCamera(const char* address) {
    auto camera = std::make_unique<FakeGigECamera>(
        serial, (folder / (std::string("camera-") + address + ".log")).string(), address);
    EXPECT_TRUE(camera->Answers()) << "the simulator on " << address << " does not answer:\n" << camera->Log();
    return camera;
  }

  const std::string serial = "TW" + std::to_string(::getpid() % 100000);
  const std::string name = "Aravis-Fake-" + serial;
};

TEST_F(VideoCaptureImpostorTest, ANameTwoDevicesAnswerToIsRefusedAtEveryOpen) {
  const auto camera = StartCamera(kCamera);
  const auto impostor = StartCamera(kImpostor);
  const struct {
    std::string source;
    std::string named;
  } cases[] = {
      {"aravissrc camera-name=" + name, "the camera-name \"" + name + "\" is answered by more than one device"},
      // Without a name Aravis would take whichever answers first.
      {"aravissrc", "more than one camera answers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    for (int open = 0; open < 8; ++open) {
      Call(capture, &IVideoCapture::PutSettingsFile, SettingsFor(c.source));
      try {
        Call(capture, &IVideoCapture::Open);
        ADD_FAILURE() << "open " << open << " took one of the two cameras";
        Call(capture, &IVideoCapture::Close);
      } catch (const ComponentError& error) {
        EXPECT_EQ(ErrorNumber(), static_cast<int>(CaptureError::kCameraNameShared)) << error.description();
        EXPECT_EQ(error.status(), FindCaptureError(CaptureError::kCameraNameShared).status);
        EXPECT_NE(error.description().find(c.named), std::string::npos) << error.description();
        EXPECT_NE(error.description().find(kCamera), std::string::npos) << error.description();
        EXPECT_NE(error.description().find(kImpostor), std::string::npos) << error.description();
      }
      EXPECT_TRUE(capture_test::LivePipelinesComeTo(0));
    }
  }
}

TEST_F(VideoCaptureImpostorTest, AReopenAfterAStallTakesOnlyTheCameraFirstOpened) {
  const auto camera = StartCamera(kCamera);
  constexpr int kTimeoutMs = 2000;
  OpenSource("aravissrc camera-name=" + name + " features=\"Width=512 Height=480 PixelFormat=Mono8\"", kTimeoutMs);
  PrepareAndGrab();

  camera->Stop();
  HRESULT status = S_OK;
  for (int grab = 0; grab < 3 && !Failed(status); ++grab) status = capture->Grab(image.get());
  ASSERT_TRUE(Failed(status)) << "the stopped camera still gave frames";

  // The impostor answers alone: refused, and said which device answered instead. The stopped
  // camera's pipeline is given up on at the first reopen and holds the next ones (33) until
  // Aravis lets it go.
  const auto impostor = StartCamera(kImpostor);
  EXPECT_TRUE(Failed(capture->Grab(image.get())));
  const steady_clock::time_point stuck = steady_clock::now();
  ASSERT_TRUE(capture_test::AbandonedPipelinesEnd());
  std::printf("[ wait     ] the stopped camera's pipeline ended after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(steady_clock::now() - stuck).count()));
  ExpectFailure([&] { PrepareAndGrab(); }, CaptureError::kCameraChanged, kImpostor);
  ExpectFailure([&] { PrepareAndGrab(); }, CaptureError::kCameraChanged, std::string("first opened as \"") + name);
  // Both answer: the name is refused as at an open.
  camera->Continue();
  ExpectFailure([&] { PrepareAndGrab(); }, CaptureError::kCameraNameShared, kImpostor);
  EXPECT_TRUE(TakeNotices().empty()) << "a notice said the camera is back";

  // The impostor gone, the camera first opened is taken back.
  impostor->Kill();
  PrepareAndGrab();
  const std::vector<std::string> said = TakeNotices();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find(std::string("is back")), std::string::npos) << said[0];
  EXPECT_NE(said[0].find(kCamera), std::string::npos) << said[0];
  PrepareAndGrab();
}

TEST_F(VideoCaptureImpostorTest, ACameraOpenedByItsNameStartsWithinASecond) {
  const auto camera = StartCamera(kCamera);
  // Discovery stops at the camera's answer: a full one alone would take the second.
  OpenSource("aravissrc camera-name=" + name, 1000);
  PrepareAndGrab();
}

}  // namespace
