// What a settings file may ask of the capture: one allowed camera source with plain properties.
// Hostile files are refused before anything is created, so nothing is written or sent; awkward
// files (too large, a FIFO, a NUL byte) are refused without hanging or reading them whole.
#include <arpa/inet.h>
#include <gst/gst.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "components/video_capture/capture_settings.h"
#include "tests/video_capture/capture_fixture.h"

namespace {

using capture_test::fs::path;
using VideoCaptureSafetyTest = capture_test::CaptureTest;

// A local TCP port that accepts connections into its backlog, so a test can tell whether
// anything connected.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      ADD_FAILURE() << "no local port to listen on";
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  bool SomeoneConnected() {
    const int accepted = ::accept(fd_, nullptr, nullptr);
    if (accepted >= 0) ::close(accepted);
    return accepted >= 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(VideoCaptureSafetyTest, HostileSourcesAreRefusedBeforeAnythingIsCreatedWrittenOrSent) {
  const path target = folder / "target";
  capture_test::fs::create_directories(target);
  const std::string file = (target / "frames.raw").string();
  Listener listener;
  const std::string http = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
  const HostileCase cases[] = {
      // Camera bins whose properties take element and pipeline descriptions.
      {"wrappercamerabinsrc video-source=\"videotestsrc is-live=true ! tee name=t ! queue ! filesink location=" + file +
           " t. ! queue\"",
       CaptureError::kSourceNotAllowed, "wrappercamerabinsrc", "wrappercamerabinsrc"},
      {"wrappercamerabinsrc video-source-filter=\"filesink location=" + file + "\"", CaptureError::kSourceNotAllowed,
       "wrappercamerabinsrc", "wrappercamerabinsrc"},
      {"wrappercamerabinsrc preview-filter=\"filesink location=" + file + "\"", CaptureError::kSourceNotAllowed,
       "wrappercamerabinsrc", "wrappercamerabinsrc"},
      {"wrappercamerabinsrc video-source::location=" + file, CaptureError::kSourceUnparsable, "video-source::location"},
      {"uvch264src", CaptureError::kSourceNotAllowed, "uvch264src", "uvch264src"},
      {"autovideosrc", CaptureError::kSourceNotAllowed, "autovideosrc", "autovideosrc"},
      // Screen capture is not a camera.
      {"ximagesrc display-name=:93", CaptureError::kSourceNotAllowed, "ximagesrc", "ximagesrc"},
      // A bin written out, sending a local file over HTTP.
      {"bin.( filesrc location=/etc/hostname ! souphttpclientsink location=" + http + " )",
       CaptureError::kNotOneElement, "bin"},
      {"( filesrc location=/etc/hostname ! souphttpclientsink location=" + http + " )", CaptureError::kNotOneElement,
       "bin"},
      {"souphttpsrc location=" + http, CaptureError::kNotVideoSource, "souphttpsrc", "souphttpsrc"},
      // Links and further elements after an allowed source.
      {"videotestsrc ! filesink location=" + file, CaptureError::kNotOneElement, "!"},
      {"videotestsrc name=t t. ! filesink location=" + file, CaptureError::kNotOneElement, "\"t.\""},
      {"videotestsrc filesink location=" + file, CaptureError::kNotOneElement, "\"filesink\""},
      {"v4l2src\t!\tfilesink location=" + file, CaptureError::kNotOneElement, "!"},
      // Writers and other sources named directly.
      {"filesink location=" + file, CaptureError::kNotVideoSource, "filesink"},
      {"multifilesink location=" + file, CaptureError::kNotVideoSource, "multifilesink"},
      {"fdsrc fd=0", CaptureError::kNotVideoSource, "fdsrc"},
      // Quotes and escapes that try to end a value early.
      {"videotestsrc pattern=\"ball\" ! \"filesink\" location=" + file, CaptureError::kNotOneElement, "!"},
      {"videotestsrc pattern=\"ball\\\" ! filesink location=" + file, CaptureError::kSourceUnparsable, "not closed"},
      {"videotestsrc pattern=ball\\ !\\ filesink location=" + file, CaptureError::kSourceUnparsable, "\"\\\""},
      {"videotestsrc pattern='ball' ! filesink location=" + file, CaptureError::kSourceUnparsable, "\"'\""},
      {"videotestsrc pattern=\"ball\\n\"", CaptureError::kSourceUnparsable, "backslash"},
      {"videotestsrc pattern=(string)ball", CaptureError::kNotOneElement, "( )"},
      {"videotestsrc pattern={ball,snow}", CaptureError::kSourceUnparsable, "\"{\""},
      {"\"videotestsrc\"", CaptureError::kSourceUnparsable, "double quote"},
      // Properties that take an object, a structure, or name a file, on allowed elements.
      {"videotestsrc parent=filesink", CaptureError::kPropertyRefused, "parent"},
      {"v4l2src extra-controls=\"c,brightness=1\"", CaptureError::kPropertyRefused, "extra-controls", "v4l2src"},
      {"tarnwellfaultsrc location=" + file, CaptureError::kPropertyRefused, "location"},
      {"videotestsrc parent::name=x", CaptureError::kSourceUnparsable, "parent::name"},
      // Case variants and unknown elements.
      {"WrapperCameraBinSrc video-source=\"filesink location=" + file + "\"", CaptureError::kUnknownElement,
       "lower case"},
      {"FILESINK location=" + file, CaptureError::kUnknownElement, "FILESINK"},
      {"videotestsrc Parent=filesink", CaptureError::kSourceUnparsable, "Parent"},
      {"tarnwellnosuchsrc", CaptureError::kUnknownElement, "tarnwellnosuchsrc"},
      {"location=" + file, CaptureError::kSourceUnparsable, "does not start with the name of an element"},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.source);
    ExpectRefused(c);
    EXPECT_EQ(CapturePipeline::LiveCount(), 0u) << "a refused source was built";
    EXPECT_EQ(capture->Close(), S_FALSE);
  }
  EXPECT_TRUE(capture_test::fs::is_empty(target)) << "a refused source wrote a file";
  EXPECT_FALSE(listener.SomeoneConnected()) << "a refused source sent something";
}

TEST_F(VideoCaptureSafetyTest, PlainPropertiesOfAnAllowedSourceAreSetAsWritten) {
  // Quotes, escapes and an inline comment; the colour is a number, the pattern a named value.
  Call(capture, &IVideoCapture::PutSettingsFile,
       WriteSettings("[capture]\nsource = videotestsrc pattern=solid-color foreground-color=0xFF808080   ; grey\n"));
  Call(capture, &IVideoCapture::Open);
  PrepareAndGrab();
  EXPECT_EQ(Pixels()[1000], 126);
  // A comment after a quoted text with escaped quotes, a ; and a # in it.
  Call(capture, &IVideoCapture::Close);
  Call(capture, &IVideoCapture::PutSettingsFile,
       WriteSettings("[capture]\nsource = tarnwellfaultsrc fault=\"a \\\"b ; # \\\\\" frames=-1 ; grey\n"));
  Call(capture, &IVideoCapture::Open);
  PrepareAndGrab();
  EXPECT_EQ(Pixels()[1000], kFaultFrameBase);

  const struct {
    const char* source;
    const char* named;
  } bad[] = {
      {"videotestsrc pattern=tarnwell-no-such", "pattern"},
      {"videotestsrc num-buffers=many", "num-buffers"},
      {"videotestsrc num-buffers=-5", "num-buffers"},
      {"videotestsrc pattern=ball pattern=snow", "twice"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.source);
    Call(capture, &IVideoCapture::Close);
    Call(capture, &IVideoCapture::PutSettingsFile, SettingsFor(b.source));
    ExpectFailure([&] { Call(capture, &IVideoCapture::Open); }, CaptureError::kSourceUnparsable, b.named);
  }
}

TEST_F(VideoCaptureSafetyTest, AwkwardSettingsFilesAreRefusedWithoutBlockingOrReadingThemWhole) {
  // A huge sparse file is refused by its size, before it is read.
  const path huge = folder / "huge.ini";
  std::ofstream(huge) << "[capture]\nsource = videotestsrc\n";
  capture_test::fs::resize_file(huge, 2ull << 30);
  Call(capture, &IVideoCapture::PutSettingsFile, huge.string());
  ExpectFailure([&] { Call(capture, &IVideoCapture::Open); }, CaptureError::kSettingsFileTooLarge, "65536 bytes");

  // The limit itself is allowed; one byte more is not.
  std::string text = "[capture]\nsource = videotestsrc\n";
  text += std::string(CaptureSettings::kMaxFileBytes - text.size() - 1, ';') + "\n";
  const std::string atLimit = WriteSettings(text, "limit.ini");
  Call(capture, &IVideoCapture::PutSettingsFile, atLimit);
  Call(capture, &IVideoCapture::Open);
  Call(capture, &IVideoCapture::Close);
  Call(capture, &IVideoCapture::PutSettingsFile, WriteSettings(text + ";", "over.ini"));
  ExpectFailure([&] { Call(capture, &IVideoCapture::Open); }, CaptureError::kSettingsFileTooLarge, "larger");

  // A FIFO with no writer would hold a blocking open for ever.
  const path fifo = folder / "fifo.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  Call(capture, &IVideoCapture::PutSettingsFile, fifo.string());
  ExpectFailure([&] { Call(capture, &IVideoCapture::Open); }, CaptureError::kSettingsFileUnreadable,
                "not a regular file");

  // A NUL inside the source would cut it short.
  Call(capture, &IVideoCapture::PutSettingsFile,
       WriteSettings(std::string("[capture]\nsource = videotestsrc\0 ! filesink location=x\n", 52), "nul.ini"));
  ExpectFailure([&] { Call(capture, &IVideoCapture::Open); }, CaptureError::kSettingsMalformed, "line 2");

  // A malformed line of 60000 bytes is quoted only in part.
  Call(capture, &IVideoCapture::PutSettingsFile,
       WriteSettings("[capture]\n" + std::string(60000, 'x') + "\n", "long.ini"));
  try {
    Call(capture, &IVideoCapture::Open);
    ADD_FAILURE() << "the long line was accepted";
  } catch (const ComponentError& error) {
    EXPECT_EQ(ErrorNumber(), static_cast<int>(CaptureError::kSettingsMalformed));
    EXPECT_LT(error.description().size(), 1000u);
  }
}

// The README's example settings file, as an operator would copy it.
TEST_F(VideoCaptureSafetyTest, TheReadmeExampleOpens) {
  std::ifstream readme(path(TARNWELL_SOURCE_DIR) / "README.md");
  const std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
  const std::size_t section = text.find("## Camera settings files");
  ASSERT_NE(section, std::string::npos);
  const std::size_t start = text.find("```ini\n", section);
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = text.find("```", start + 7);
  ASSERT_NE(end, std::string::npos);
  const std::string example = text.substr(start + 7, end - start - 7);
  ASSERT_NE(example.find("; "), std::string::npos) << "the example has lost its comments";
  Call(capture, &IVideoCapture::PutSettingsFile, WriteSettings(example));
  Call(capture, &IVideoCapture::Open);
  PrepareAndGrab();
}

}  // namespace
