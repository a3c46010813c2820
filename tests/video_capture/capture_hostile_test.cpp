// Settings files written to break the station through what an allowed element accepts: element
// names that collide with the capture's own, devices that are no camera, addresses, camera
// features that rewrite the camera, sizes and counts that exhaust memory. Each is refused with its
// number before anything is opened, sent or allocated; no GLib critical is raised (the fixture
// makes one fatal) and nothing crashes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/open_watch.h"
#include "tests/video_capture/capture_fixture.h"

namespace {

using VideoCaptureHostileTest = capture_test::CaptureTest;

// A UDP port on an address of the loopback net, as a GigE Vision camera there would listen.
class UdpListener {
 public:
  UdpListener(const char* address, int port) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &where.sin_addr);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
  }
  ~UdpListener() { ::close(fd_); }
  bool bound() const { return bound_; }
  bool Received() {
    char buffer[2048];
    return ::recv(fd_, buffer, sizeof buffer, 0) > 0;
  }

 private:
  int fd_;
  bool bound_ = false;
};

TEST_F(VideoCaptureHostileTest, PropertiesThatWouldCrashOpenAnyDeviceReachAnAddressOrRewriteTheCameraAreRefused) {
  const std::string fifo = (folder / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const std::string plain = WriteSettings("not a device", "plain");
  OpenWatch opened;
  for (const char* device : {"/dev/ptmx", "/dev/zero", "/dev/full", "/dev/random"}) opened.Add(device);
  opened.Add(fifo);
  opened.Add(plain);
  UdpListener camera("127.0.0.5", 3956);

  const std::string notVideo = "is not a V4L2 video capture device that this user can open";
  const HostileCase cases[] = {
      // Names that collide with the capture's own elements.
      {"videotestsrc name=videoconvert0", CaptureError::kPropertyRefused, "names the elements"},
      {"videotestsrc name=videoscale0", CaptureError::kPropertyRefused, "names the elements"},
      {"videotestsrc name=appsink0", CaptureError::kPropertyRefused, "names the elements"},
      {"videotestsrc name=capsfilter0", CaptureError::kPropertyRefused, "names the elements"},
      {"videotestsrc name=capture", CaptureError::kPropertyRefused, "names the elements"},
      // The comment after a quoted value with escaped quotes is a comment; the name is refused.
      {"videotestsrc name=\"a \\\"b\" pattern=snow ; grey", CaptureError::kPropertyRefused, "names the elements"},
      // Devices that are no video capture node, and paths that do not exist: the same answer.
      {"v4l2src device=/dev/ptmx", CaptureError::kNotVideoDevice, notVideo, "v4l2src"},
      {"v4l2src device=/dev/zero", CaptureError::kNotVideoDevice, notVideo, "v4l2src"},
      {"v4l2src device=/dev/full", CaptureError::kNotVideoDevice, notVideo, "v4l2src"},
      {"v4l2src device=/dev/random", CaptureError::kNotVideoDevice, notVideo, "v4l2src"},
      {"v4l2src device=" + fifo, CaptureError::kNotVideoDevice, notVideo, "v4l2src"},
      {"v4l2src device=" + plain, CaptureError::kNotVideoDevice, notVideo, "v4l2src"},
      {"v4l2src device=" + folder.string(), CaptureError::kNotVideoDevice, notVideo, "v4l2src"},
      {"v4l2src device=/dev/tarnwell-no-such-device", CaptureError::kNotVideoDevice, notVideo, "v4l2src"},
      {"v4l2src device=\"\"", CaptureError::kNotVideoDevice, notVideo, "v4l2src"},
      // Addresses in any spelling instead of a camera's name.
      {"aravissrc camera-name=127.0.0.5", CaptureError::kPropertyRefused, "is an address", "aravissrc"},
      {"aravissrc camera-name=2130706437", CaptureError::kPropertyRefused, "is an address", "aravissrc"},
      {"aravissrc camera-name=127.5", CaptureError::kPropertyRefused, "is an address", "aravissrc"},
      {"aravissrc camera-name=0x7f000005", CaptureError::kPropertyRefused, "is an address", "aravissrc"},
      {"aravissrc camera-name=::ffff:127.0.0.5", CaptureError::kPropertyRefused, "is an address", "aravissrc"},
      // Features that rewrite the camera, and values out of bounds.
      {"aravissrc features=\"R[0x0D18]=0x7F000005\"", CaptureError::kPropertyRefused, "raw register", "aravissrc"},
      {"aravissrc features=\"Width=512 R[0x0D18]=1\"", CaptureError::kPropertyRefused, "raw register", "aravissrc"},
      {"aravissrc features=GevSCDA=2130706437", CaptureError::kPropertyRefused, "GevSCDA", "aravissrc"},
      {"aravissrc features=GevPersistentIPAddress=2130706437", CaptureError::kPropertyRefused, "GevPersistentIPAddress",
       "aravissrc"},
      {"aravissrc features=GevCurrentIPConfigurationPersistentIP=true", CaptureError::kPropertyRefused,
       "GevCurrentIPConfiguration", "aravissrc"},
      {"aravissrc features=DeviceReset", CaptureError::kPropertyRefused, "command", "aravissrc"},
      {"aravissrc features=UserSetSave", CaptureError::kPropertyRefused, "command", "aravissrc"},
      {"aravissrc features=UserSetDefault=UserSet1", CaptureError::kPropertyRefused, "UserSetDefault", "aravissrc"},
      {"aravissrc features=FileOperationSelector=Write", CaptureError::kPropertyRefused, "FileOperationSelector",
       "aravissrc"},
      {"aravissrc features=\"Width=65535 Height=65535\"", CaptureError::kPropertyRefused, "1 to 4096", "aravissrc"},
      {"aravissrc features=\"Width=8192 Height=8192\"", CaptureError::kPropertyRefused, "1 to 4096", "aravissrc"},
      {"aravissrc features=Width=0x200", CaptureError::kPropertyRefused, "whole number", "aravissrc"},
      {"aravissrc features=ExposureTime=1e99", CaptureError::kPropertyRefused, "ExposureTime", "aravissrc"},
      {"aravissrc features=PixelFormat=Mono8;", CaptureError::kSourceUnparsable, "\";\"", "aravissrc"},
      {"aravissrc features=\"Gain=1 Gain=2\"", CaptureError::kPropertyRefused, "twice", "aravissrc"},
      {"aravissrc num-arv-buffers=1000", CaptureError::kPropertyRefused, "bounded", "aravissrc"},
      {"aravissrc num_arv_buffers=5", CaptureError::kPropertyRefused, "bounded", "aravissrc"},
      {"aravissrc h-binning=1000", CaptureError::kPropertyRefused, "bounded", "aravissrc"},
      {"videotestsrc blocksize=4294967295", CaptureError::kPropertyRefused, "bounded"},
      // GStreamer reads _ and - alike, so this is the same property twice.
      {"videotestsrc num-buffers=-1 num_buffers=1", CaptureError::kSourceUnparsable, "num-buffers twice"},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.source);
    ExpectRefused(c);
    EXPECT_TRUE(capture_test::LivePipelinesComeTo(0));
    EXPECT_EQ(capture->Close(), S_FALSE);
    EXPECT_FALSE(opened.SomethingOpened()) << "a device or file that is no video node was opened";
  }
  if (camera.bound()) {
    EXPECT_FALSE(camera.Received()) << "a packet went to the named address";
  }
}

TEST_F(VideoCaptureHostileTest, AFileThatIsNoSettingsFileGivesTheReasonAndQuotesLittleOfIt) {
  const std::string secret = "tarnwell-secret-hash-0123456789abcdef";
  Call(capture, &IVideoCapture::PutSettingsFile,
       WriteSettings("root:$y$j9T$" + secret + ":19700:0:99999:7:::\ndaemon:*:19700:0:99999:7:::\n", "shadow"));
  try {
    Call(capture, &IVideoCapture::Open);
    ADD_FAILURE() << "a password file was taken for settings";
  } catch (const ComponentError& error) {
    EXPECT_EQ(ErrorNumber(), static_cast<int>(CaptureError::kSettingsMalformed));
    EXPECT_EQ(error.description().find("tarnwell-secret"), std::string::npos) << error.description();
    EXPECT_NE(error.description().find("line 1: the line is not a [section]"), std::string::npos);
  }

  // A source of 60,000 characters: the reason stands before the little that is quoted of it.
  Call(capture, &IVideoCapture::PutSettingsFile, SettingsFor("videotestsrc " + std::string(60000, 'x') + "=1 !"));
  try {
    Call(capture, &IVideoCapture::Open);
    ADD_FAILURE() << "the long source was accepted";
  } catch (const ComponentError& error) {
    EXPECT_EQ(ErrorNumber(), static_cast<int>(CaptureError::kNotOneElement));
    EXPECT_LT(error.description().size(), 600u);
    const std::size_t reason = error.description().find("links elements with !");
    EXPECT_LT(reason, error.description().find("xxxx")) << error.description();
  }
}

// A setting that a camera feature and an element property both make is bounded alike by either
// name: the same value is refused by both, and one within the bounds passes by both.
TEST_F(VideoCaptureHostileTest, EveryNameOfTheSameCameraSettingHasTheSameBounds) {
  const std::pair<HostileCase, HostileCase> sameSetting[] = {
      {{"aravissrc features=ExposureTime=100000000", CaptureError::kPropertyRefused, "1 to 10000000", "aravissrc"},
       {"aravissrc exposure=100000000", CaptureError::kPropertyRefused, "1 to 10000000", "aravissrc"}},
      {{"aravissrc features=Gain=500", CaptureError::kPropertyRefused, "0 to 100", "aravissrc"},
       {"aravissrc gain=500", CaptureError::kPropertyRefused, "0 to 100", "aravissrc"}},
      {{"aravissrc features=Gain=-0.5", CaptureError::kPropertyRefused, "0 to 100", "aravissrc"},
       {"aravissrc gain=-0.5", CaptureError::kPropertyRefused, "0 to 100", "aravissrc"}},
      {{"aravissrc features=BinningHorizontal=9", CaptureError::kPropertyRefused, "1 to 8", "aravissrc"},
       {"aravissrc h-binning=9", CaptureError::kPropertyRefused, "1 to 8", "aravissrc"}},
      {{"aravissrc features=BinningVertical=9", CaptureError::kPropertyRefused, "1 to 8", "aravissrc"},
       {"aravissrc v-binning=9", CaptureError::kPropertyRefused, "1 to 8", "aravissrc"}},
      {{"aravissrc features=OffsetX=4097", CaptureError::kPropertyRefused, "0 to 4096", "aravissrc"},
       {"aravissrc offset-x=4097", CaptureError::kPropertyRefused, "0 to 4096", "aravissrc"}},
      {{"aravissrc features=OffsetY=4097", CaptureError::kPropertyRefused, "0 to 4096", "aravissrc"},
       {"aravissrc offset-y=4097", CaptureError::kPropertyRefused, "0 to 4096", "aravissrc"}},
      // The frame buffers a camera source keeps: aravissrc's and dc1394src's DMA ring.
      {{"aravissrc num-arv-buffers=5", CaptureError::kPropertyRefused, "1 to 4", "aravissrc"},
       {"dc1394src dma=5", CaptureError::kPropertyRefused, "1 to 4", "dc1394src"}},
      {{"aravissrc num-arv-buffers=4294967295", CaptureError::kSourceUnparsable, "does not take", "aravissrc"},
       {"dc1394src dma=1000000", CaptureError::kPropertyRefused, "1 to 4", "dc1394src"}},
  };
  for (const auto& [asFeature, asProperty] : sameSetting) {
    for (const HostileCase& c : {asFeature, asProperty}) {
      SCOPED_TRACE(c.source);
      ExpectRefused(c);
    }
  }

  ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
  for (const char* within : {"aravissrc exposure=10000000 gain=100 h-binning=8 offset-x=4096 num-arv-buffers=4 "
                             "features=\"ExposureTime=10000000 Gain=100 BinningHorizontal=8 OffsetX=4096\"",
                             "aravissrc exposure=1 gain=0", "aravissrc exposure=-1 gain=-1", "dc1394src dma=4"}) {
    SCOPED_TRACE(within);
    SourceDescription source;
    ASSERT_FALSE(ParseSourceDescription(within, source));
    if (!capture_test::Installed(source.element.c_str())) continue;
    const MaybeFailure failure = CheckSourceDescription(source);
    EXPECT_FALSE(failure) << failure->description;
  }
}

}  // namespace
