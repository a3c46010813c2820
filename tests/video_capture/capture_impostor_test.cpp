// Cameras that answer to the station's camera's name: another user's simulator on another address
// of the loopback, with the same id. A name two devices answer to is refused, every time; a reopen
// takes only the device first opened; the camera opened by its name starts well within a second.
// The test process has a network of its own (private_loopback.h), so the simulators answer it
// alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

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

  // The simulators live until the capture is released in TearDown, so that closing it does not
  // wait out a camera that is gone.
  FakeGigECamera& StartCamera(const char* address) {
    cameras.push_back(std::make_unique<FakeGigECamera>(
        serial, (folder / (std::string("camera-") + address + ".log")).string(), address));
    EXPECT_TRUE(cameras.back()->Answers()) << "the simulator on " << address << " does not answer:\n"
                                           << cameras.back()->Log();
    return *cameras.back();
  }

  const std::string serial = "TW" + std::to_string(::getpid() % 100000);
  const std::string name = "Aravis-Fake-" + serial;
  std::vector<std::unique_ptr<FakeGigECamera>> cameras;
};

TEST_F(VideoCaptureImpostorTest, ANameTwoDevicesAnswerToIsRefusedAtEveryOpen) {
  StartCamera(kCamera);
  StartCamera(kImpostor);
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

// A device on the loopback that answers GigE Vision discovery with the identity given and is
// nothing else: no camera behind it.
class DiscoveryAnswerer {
 public:
  DiscoveryAnswerer(const char* address, const std::string& userName) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in broadcast{};
    broadcast.sin_family = AF_INET;
    broadcast.sin_port = htons(3956);
    broadcast.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    bound_ = ::bind(socket_, reinterpret_cast<const sockaddr*>(&broadcast), sizeof broadcast) == 0;
    answer_.assign(8 + 0xf8, 0);
    const unsigned char header[8] = {0x00, 0x00, 0x00, 0x03, 0x00, 0xf8, 0xff, 0xff};
    std::copy(std::begin(header), std::end(header), answer_.begin());
    unsigned char* identity = answer_.data() + 8;
    const unsigned char mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x03};
    std::copy(std::begin(mac), std::end(mac), identity + 0x0a);
    ::inet_pton(AF_INET, address, identity + 0x24);
    const auto put = [identity](std::size_t offset, const std::string& text, std::size_t size) {
      std::copy_n(text.begin(), std::min(text.size(), size), identity + offset);
    };
    put(0x48, "Other", 32);
    put(0x68, "Camera", 32);
    put(0xd8, "X1", 16);
    put(0xe8, userName, 16);
    thread_ = std::thread([this] { Answer(); });
  }
  ~DiscoveryAnswerer() {
    stop_ = true;
    thread_.join();
    ::close(socket_);
  }
  bool Bound() const { return bound_; }

 private:
  void Answer() {
    while (!stop_) {
      pollfd polled{socket_, POLLIN, 0};
      if (::poll(&polled, 1, 20) != 1) continue;
      unsigned char command[64];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t size = ::recvfrom(socket_, command, sizeof command, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (size >= 8 && command[0] == 0x42 && command[3] == 0x02)
        ::sendto(socket_, answer_.data(), answer_.size(), 0, reinterpret_cast<const sockaddr*>(&from), length);
    }
  }

  int socket_ = -1;
  bool bound_ = false;
  std::vector<unsigned char> answer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Aravis opens a device by its user-defined name too, so one named as the camera's id is a second
// device that answers to it.
TEST_F(VideoCaptureImpostorTest, ADeviceWhoseOwnNameIsTheCamerasIdIsASecondAnswer) {
  const std::string shortSerial = "U" + std::to_string(::getpid() % 1000);
  const std::string shortName = "Aravis-Fake-" + shortSerial;  // fits the 16 bytes of a device's own name
  cameras.push_back(std::make_unique<FakeGigECamera>(shortSerial, (folder / "camera.log").string(), kCamera));
  ASSERT_TRUE(cameras.back()->Answers()) << cameras.back()->Log();
  const DiscoveryAnswerer other(kImpostor, shortName);
  ASSERT_TRUE(other.Bound());
  Call(capture, &IVideoCapture::PutSettingsFile, SettingsFor("aravissrc camera-name=" + shortName));
  ExpectFailure([&] { Call(capture, &IVideoCapture::Open); }, CaptureError::kCameraNameShared,
                std::string(kImpostor) + " (MAC 02:00:00:00:00:03) \"Other-Camera-X1\"");
}

TEST_F(VideoCaptureImpostorTest, AReopenAfterAStallTakesOnlyTheCameraFirstOpened) {
  FakeGigECamera& camera = StartCamera(kCamera);
  constexpr int kTimeoutMs = 2000;
  OpenSource("aravissrc camera-name=" + name + " features=\"Width=512 Height=480 PixelFormat=Mono8\"", kTimeoutMs);
  PrepareAndGrab();

  camera.Stop();
  HRESULT status = S_OK;
  for (int grab = 0; grab < 3 && !Failed(status); ++grab) status = capture->Grab(image.get());
  ASSERT_TRUE(Failed(status)) << "the stopped camera still gave frames";

  // The impostor answers alone: refused, and said which device answered instead. The stopped
  // camera's pipeline is given up on at the first reopen and holds the next ones (33) until
  // Aravis lets it go.
  FakeGigECamera& impostor = StartCamera(kImpostor);
  EXPECT_TRUE(Failed(capture->Grab(image.get())));
  const steady_clock::time_point stuck = steady_clock::now();
  ASSERT_TRUE(capture_test::AbandonedPipelinesEnd());
  std::printf("[ wait     ] the stopped camera's pipeline ended after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(steady_clock::now() - stuck).count()));
  ExpectFailure([&] { PrepareAndGrab(); }, CaptureError::kCameraChanged, kImpostor);
  ExpectFailure([&] { PrepareAndGrab(); }, CaptureError::kCameraChanged, std::string("first opened as \"") + name);
  // Both answer: the name is refused as at an open.
  camera.Continue();
  ExpectFailure([&] { PrepareAndGrab(); }, CaptureError::kCameraNameShared, kImpostor);
  EXPECT_TRUE(TakeNotices().empty()) << "a notice said the camera is back";
  // A pipeline started before the second answer came is stopped; Aravis may take its time.
  ASSERT_TRUE(capture_test::AbandonedPipelinesEnd());

  // The impostor gone, the camera first opened is taken back.
  impostor.Kill();
  PrepareAndGrab();
  const std::vector<std::string> said = TakeNotices();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find(std::string("is back")), std::string::npos) << said[0];
  EXPECT_NE(said[0].find(kCamera), std::string::npos) << said[0];
  PrepareAndGrab();
}

TEST_F(VideoCaptureImpostorTest, ACameraOpenedByItsNameStartsWithinASecond) {
  StartCamera(kCamera);
  // Discovery stops at the camera's answer: a full one alone would take the second.
  OpenSource("aravissrc camera-name=" + name, 1000);
  PrepareAndGrab();
}

}  // namespace
