// The capture against Aravis's GigE Vision camera simulator, arv-fake-gv-camera-0.8 (aravis-tools):
// a camera chosen by its discovered name, set up through allowed features only (its register log
// shows nothing else written), stopped with SIGSTOP as a pulled cable would stop it, and grabbed
// from again once continued, without a restart.
#include <set>
#include <sstream>

#include "tests/video_capture/capture_fixture.h"
#include "tests/video_capture/fake_gige_camera.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using VideoCaptureGenICamTest = capture_test::CaptureTest;
using capture_test::FakeGigECamera;
using capture_test::kCameraSimulator;

// The registers the capture may write: the simulator's imaging registers (its arvfakecamera.h:
// size, binning, gain, exposure, acquisition, pixel format, offsets, frame period, the trigger
// block) and the GigE Vision bootstrap registers a stream needs (control channel privilege,
// heartbeat, stream channel port, packet size and delay, destination address).
bool AllowedRegister(unsigned long address) {
  if (address >= 0x100 && address <= 0x13c) return true;
  if (address >= 0x300 && address <= 0x3ff) return true;
  static const std::set<unsigned long> bootstrap = {0x0a00, 0x0938, 0x0d00, 0x0d04, 0x0d08, 0x0d18};
  return bootstrap.count(address) != 0;
}

TEST_F(VideoCaptureGenICamTest, ASimulatedCameraIsSetUpByAllowedFeaturesOnlyAndComesBackAfterAStop) {
  if (!capture_test::OnPath(kCameraSimulator) || !capture_test::Installed("aravissrc"))
    GTEST_SKIP() << "needs " << kCameraSimulator << " (aravis-tools) and the aravissrc element (libaravis-0.8-0)";
  const std::string serial = "TW" + std::to_string(::getpid() % 100000);
  FakeGigECamera camera(serial, (folder / "camera.log").string());
  ASSERT_TRUE(camera.Answers()) << camera.Log();

  constexpr int kTimeoutMs = 5000;
  OpenSource("aravissrc camera-name=Aravis-Fake-" + serial +
                 " exposure=2000 gain=2 features=\"Width=512 Height=480 PixelFormat=Mono8 TriggerMode=Off\"",
             kTimeoutMs);
  PrepareAndGrab();

  // Stopped, the camera answers nothing: after the frames already on their way, Aravis reports
  // the lost stream, or no frame comes.
  camera.Stop();
  const steady_clock::time_point stopped = steady_clock::now();
  HRESULT status = S_OK;
  for (int grab = 0; grab < 3 && !Failed(status); ++grab) status = capture->Grab(image.get());
  EXPECT_TRUE(Failed(status));
  EXPECT_LT(steady_clock::now() - stopped, milliseconds(kTimeoutMs) + milliseconds(1000));
  EXPECT_TRUE(ErrorNumber() == static_cast<int>(CaptureError::kGrabTimeout) ||
              ErrorNumber() == static_cast<int>(CaptureError::kStreamError))
      << ErrorNumber();
  camera.Continue();
  const steady_clock::time_point start = steady_clock::now();
  PrepareAndGrab();
  EXPECT_LT(steady_clock::now() - start, milliseconds(kTimeoutMs) + milliseconds(1000));
  PrepareAndGrab();
  Call(capture, &IVideoCapture::Close);

  // Every register written is an allowed one, and the stream goes to this station.
  const std::string log = camera.Log();
  const std::string marker = "Write register command ";
  int writes = 0;
  for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    ++writes;
    std::istringstream line(log.substr(at + marker.size(), 64));
    unsigned long address = 0, value = 0;
    std::string arrow;
    line >> address >> arrow >> value;
    EXPECT_TRUE(AllowedRegister(address)) << "register 0x" << std::hex << address << " was written";
    if (address == 0x0d18) {
      EXPECT_EQ(value, 0x7f000001ul) << "the stream went elsewhere than 127.0.0.1";
    }
  }
  EXPECT_GT(writes, 0) << "the simulator's log shows no register written:\n" << log.substr(0, 2000);
  EXPECT_EQ(log.find("Write memory"), std::string::npos) << "memory was written";
}

}  // namespace
