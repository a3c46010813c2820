// The capture component against real GStreamer pipelines built on videotestsrc.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "components/video_capture/camera_features.h"
#include "components/video_capture/capture_settings.h"
#include "tests/video_capture/capture_fixture.h"

namespace {

namespace fs = std::filesystem;
using VideoCaptureTest = capture_test::CaptureTest;

TEST_F(VideoCaptureTest, SolidGreySourceGivesItsGreyLevelInEveryPixel) {
  // 0x80 grey in RGB is luma 126 in GRAY8's limited range conversion.
  OpenSource("videotestsrc pattern=solid-color foreground-color=0xFF808080");
  PrepareAndGrab();
  int width = 0, height = 0, depth = 0, kind = -1;
  Call(image, &IImageBuffer::GetWidth, &width);
  Call(image, &IImageBuffer::GetHeight, &height);
  Call(image, &IImageBuffer::GetDepth, &depth);
  Call(image, &IImageBuffer::GetKind, &kind);
  EXPECT_EQ(width, 512);
  EXPECT_EQ(height, 480);
  EXPECT_EQ(depth, 8);
  EXPECT_EQ(kind, kKindGrey);
  const std::vector<unsigned char> pixels = Pixels();
  // Limited range maps 0..255 onto 16..235, so 128 becomes 16 + 128 * 219 / 255 = 125.9, rounded
  // to 126. The count must equal the whole frame, so a single stray pixel fails the test.
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 126), kFrameWidth * kFrameHeight);
  EXPECT_EQ(ErrorNumber(), 0);
}

// The image starts as 7 x 3 in 24-bit colour and goes to Grab without PrepareImage, so Grab itself
// has to change its size, depth and kind.
TEST_F(VideoCaptureTest, GrabIntoAnImageOfAnotherFormatMakesItAFrame) {
  OpenSource("videotestsrc pattern=white");
  Call(image, &IImageBuffer::Allocate, 7, 3, 24, kKindColour);
  Call(capture, &IVideoCapture::Grab, image);
  int width = 0, kind = -1;
  Call(image, &IImageBuffer::GetWidth, &width);
  Call(image, &IImageBuffer::GetKind, &kind);
  EXPECT_EQ(width, 512);
  EXPECT_EQ(kind, kKindGrey);
  const std::vector<unsigned char> pixels = Pixels();
  // White is the top of the limited range, 16 + 219 = 235, not 255.
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 235), kFrameWidth * kFrameHeight);
}

// The ball moves from frame to frame, so two equal images would mean that a grab handed out the
// old frame again. A live source is paced by the clock, so the later grabs have to wait for frames
// still to come.
TEST_F(VideoCaptureTest, RepeatedGrabsGiveNewFrames) {
  OpenSource("videotestsrc pattern=ball is-live=true");
  PrepareAndGrab();
  std::vector<unsigned char> previous = Pixels();
  for (int i = 0; i < 3; ++i) {
    PrepareAndGrab();
    const std::vector<unsigned char> current = Pixels();
    // The first grab came before the loop, so i = 0 checks grab 2.
    EXPECT_NE(current, previous) << "grab " << i + 2 << " gave the frame before again";
    previous = current;
  }
}

// One settings file that Open must refuse, with the error number it must give; name labels the
// case in a failure message.
struct OpenFailureCase {
  const char* name;
  std::string settings;
  CaptureError number;
  std::string named;  // what the description must name
};

TEST_F(VideoCaptureTest, OpenFailuresGiveTheirNumberAndNameTheFault) {
  // The rows with a file sink or file source point at this path, so the file would appear if a
  // refused sink had run.
  const std::string written = (folder / "written.raw").string();
  // Each row is refused for the rule its name gives, and the last text ties the message to that
  // rule. A timeout of 60001, for example, must be answered with the limit, 60000, and the
  // 23-digit one exceeds even 64 bits, so reading the number must not wrap it into range.
  const OpenFailureCase cases[] = {
      {"no [capture]", "[camera]\nsource = videotestsrc\n", CaptureError::kNoCaptureSection, "[capture]"},
      {"no source", "; only a timeout\n[capture]\ntimeout_ms = 100\n", CaptureError::kNoSource, "source"},
      {"empty source", "[capture]\nsource =   \n", CaptureError::kNoSource, "empty"},
      {"line without =", "[capture]\nsource videotestsrc\n", CaptureError::kSettingsMalformed, "line 2"},
      {"unknown key", "[capture]\nsorce = videotestsrc\n", CaptureError::kSettingsMalformed, "sorce"},
      {"key before a section", "source = videotestsrc\n[capture]\n", CaptureError::kSettingsMalformed, "line 1"},
      {"source twice", "[capture]\nsource = videotestsrc\nsource = v4l2src\n", CaptureError::kSettingsMalformed,
       "second time"},
      {"timeout 0", "[capture]\nsource = videotestsrc\ntimeout_ms = 0\n", CaptureError::kBadTimeout, "\"0\""},
      {"timeout negative", "[capture]\nsource = videotestsrc\ntimeout_ms = -5\n", CaptureError::kBadTimeout, "-5"},
      {"timeout text", "[capture]\nsource = videotestsrc\ntimeout_ms = 2s\n", CaptureError::kBadTimeout, "2s"},
      {"timeout too long", "[capture]\nsource = videotestsrc\ntimeout_ms = 60001\n", CaptureError::kBadTimeout,
       "60000"},
      {"timeout beyond any integer", "[capture]\nsource = videotestsrc\ntimeout_ms = 99999999999999999999999\n",
       CaptureError::kBadTimeout, "outside"},
      {"file sink", "[capture]\nsource = filesink location=" + written + "\n", CaptureError::kNotVideoSource,
       "filesink"},
      {"linked to a sink", "[capture]\nsource = videotestsrc ! filesink location=" + written + "\n",
       CaptureError::kNotOneElement, "links elements with !"},
      {"two sources", "[capture]\nsource = videotestsrc videotestsrc\n", CaptureError::kNotOneElement,
       "a second element"},
      {"a bin", "[capture]\nsource = ( videotestsrc )\n", CaptureError::kNotOneElement, "bin"},
      {"unknown element", "[capture]\nsource = tarnwellnosuchsrc\n", CaptureError::kUnknownElement,
       "tarnwellnosuchsrc"},
      {"not a video source", "[capture]\nsource = fakesrc\n", CaptureError::kNotVideoSource, "fakesrc"},
      {"file source", "[capture]\nsource = filesrc location=" + written + "\n", CaptureError::kNotVideoSource,
       "Source/File"},
      {"unknown property", "[capture]\nsource = videotestsrc tarnwell-no-such=1\n", CaptureError::kSourceUnparsable,
       "tarnwell-no-such"},
      {"dangling link", "[capture]\nsource = videotestsrc !\n", CaptureError::kNotOneElement, "videotestsrc !"},
      {"device that is not there", "[capture]\nsource = v4l2src device=/dev/tarnwell-no-such-camera\n",
       CaptureError::kNotVideoDevice, "/dev/tarnwell-no-such-camera"},
  };
  // The same capture object goes through all the rows, so each refusal must also leave it fit for
  // the next Open. Close returning S_FALSE confirms that the failed Open left no device open.
  for (const OpenFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Call(capture, &IVideoCapture::PutSettingsFile, WriteSettings(c.settings));
    ExpectFailure([&] { Call(capture, &IVideoCapture::Open); }, c.number, c.named);
    EXPECT_EQ(CapturePipeline::LiveCount(), 0u) << "a refused Open left a pipeline";
    EXPECT_FALSE(fs::exists(written)) << "a refused sink ran";
    EXPECT_EQ(capture->Close(), S_FALSE);
  }
}

// The order matters: the first Open has to run before any PutSettingsFile, while no path has been
// set. The later steps go from a path that does not exist to one that exists but is a folder, and
// these have different error numbers.
TEST_F(VideoCaptureTest, OpenFailsWithoutAReadableSettingsFile) {
  ExpectFailure([&] { Call(capture, &IVideoCapture::Open); }, CaptureError::kNoSettingsFile, "no settings file named");
  Call(capture, &IVideoCapture::PutSettingsFile, "");
  ExpectFailure([&] { Call(capture, &IVideoCapture::Open); }, CaptureError::kNoSettingsFile, "no settings file named");
  const std::string absent = (folder / "absent.ini").string();
  Call(capture, &IVideoCapture::PutSettingsFile, absent);
  ExpectFailure([&] { Call(capture, &IVideoCapture::Open); }, CaptureError::kSettingsFileMissing,
                absent + "\" does not exist");
  Call(capture, &IVideoCapture::PutSettingsFile, folder.string());
  ExpectFailure([&] { Call(capture, &IVideoCapture::Open); }, CaptureError::kSettingsFileUnreadable,
                "not a regular file");
}

TEST_F(VideoCaptureTest, SettingsFileMayUseCommentsCaseAndWindowsLineEnds) {
  // The file begins with a UTF-8 byte order mark and uses CRLF throughout. The unknown key under
  // [other] must be passed over, although an unknown key under [capture] is an error. Section and
  // key names match in any case, surrounding blanks are dropped, and a timeout with leading zeros
  // is accepted.
  Call(capture, &IVideoCapture::PutSettingsFile,
       WriteSettings("\xEF\xBB\xBF# camera\r\n[other]\r\nkey = value\r\n  [ Capture ]  \r\n"
                     "; grey\r\n  SOURCE =  videotestsrc pattern=solid-color foreground-color=0xFF808080  \r\n"
                     "Timeout_MS = 00500\r\n"));
  Call(capture, &IVideoCapture::Open);
  PrepareAndGrab();
  // Grey 126 shows that the colour value was read without the blanks and the carriage return
  // behind it.
  EXPECT_EQ(Pixels()[1000], 126);
}

TEST_F(VideoCaptureTest, OpenWhileOpenFailsAndLeavesTheDeviceWorking) {
  OpenSource("videotestsrc pattern=black");
  ExpectFailure([&] { Call(capture, &IVideoCapture::Open); }, CaptureError::kAlreadyOpen, "open already");
  // Still one: the refused second Open must neither add a pipeline nor take down the first, which
  // the grab below goes on using.
  EXPECT_EQ(CapturePipeline::LiveCount(), 1u);
  PrepareAndGrab();
  EXPECT_EQ(Pixels()[0], 16);
}

// S_OK means that a device was closed and S_FALSE that there was none, so neither is a failure.
// The last Open follows no new PutSettingsFile: the settings file named earlier has to outlast the
// Close.
TEST_F(VideoCaptureTest, CloseStopsTheDeviceAndIsHarmlessWhenNothingIsOpen) {
  EXPECT_EQ(capture->Close(), S_FALSE);
  OpenSource("videotestsrc");
  EXPECT_EQ(capture->Close(), S_OK);
  EXPECT_TRUE(capture_test::LivePipelinesComeTo(0));
  EXPECT_EQ(capture->Close(), S_FALSE);
  ExpectFailure([&] { Call(capture, &IVideoCapture::Grab, image); }, CaptureError::kNotOpen, "no device is open");
  // The device can be opened again after a Close.
  Call(capture, &IVideoCapture::Open);
  PrepareAndGrab();
}

// There is no Close here: letting go of the component has to stop the running pipeline by itself.
TEST_F(VideoCaptureTest, ReleasingAnOpenComponentClosesTheDevice) {
  OpenSource("videotestsrc is-live=true");
  PrepareAndGrab();
  EXPECT_EQ(CapturePipeline::LiveCount(), 1u);
  capture.Release();
  EXPECT_TRUE(capture_test::LivePipelinesComeTo(0));
}

TEST_F(VideoCaptureTest, GrabFailsWhenTheSourceHasEnded) {
  // With no buffers to give, Open still succeeds, and the end of the stream shows up at the first
  // grab.
  OpenSource("videotestsrc num-buffers=0");
  ExpectFailure([&] { PrepareAndGrab(); }, CaptureError::kEndOfStream, "ended");
  // Needed before the next source, since Open is refused while a device is open.
  Call(capture, &IVideoCapture::Close);

  // A frame is handed out once: after the only one, the next grab meets the end.
  OpenSource("videotestsrc num-buffers=1");
  PrepareAndGrab();
  ExpectFailure([&] { PrepareAndGrab(); }, CaptureError::kEndOfStream, "ended");
}

TEST_F(VideoCaptureTest, ShippedSettingsFilesAreValid) {
  const fs::path shipped = fs::path(TARNWELL_SOURCE_DIR) / "video_settings";
  Call(capture, &IVideoCapture::PutSettingsFile, (shipped / "test_pattern.ini").string());
  Call(capture, &IVideoCapture::Open);
  PrepareAndGrab();
  // The camera files are read and checked but not opened, so the test needs no camera attached.
  for (const char* camera : {"v4l2_camera.ini", "genicam_camera.ini"}) {
    CaptureSettings settings;
    const MaybeFailure failure = ReadCaptureSettings((shipped / camera).string(), settings);
    // GoogleTest evaluates the streamed text only when the check fails, so failure is dereferenced
    // only when it holds one.
    EXPECT_FALSE(failure) << failure->description;
  }
}

// Each entry of kCaptureErrors must stand in both documents as exactly the row built here, spaces
// and backticks included. A changed number, status or summary therefore needs the same edit in
// both.
TEST(CaptureErrors, TheReadmeTablesAreTheCodeTable) {
  for (const char* document : {"components/video_capture/ERRORS.md", "README.md"}) {
    SCOPED_TRACE(document);
    std::ifstream file(fs::path(TARNWELL_SOURCE_DIR) / document);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (const CaptureErrorEntry& entry : kCaptureErrors) {
      char status[16];
      // The cast prints the status as eight upper-case hex digits: E_FAIL gives 0x80004005, ten
      // characters that fit the buffer with their end.
      std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(entry.status));
      const std::string row = "| " + std::to_string(static_cast<int>(entry.number)) + " | `" + status + "` | " +
                              entry.summary + " | " + entry.japanese + " |";
      EXPECT_NE(text.find(row), std::string::npos) << document << " lacks the row " << row;
    }
  }
}

TEST(CaptureFeatures, TheReadmeListsEveryAllowedCameraFeature) {
  std::ifstream file(fs::path(TARNWELL_SOURCE_DIR) / "README.md");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (const std::string& line : DescribeCameraFeatures()) {
    // The name is what precedes the first colon: a line starting "Width:" is looked up as Width in
    // backticks, so a mention in plain text does not count.
    const std::string name = "`" + line.substr(0, line.find(':')) + "`";
    EXPECT_NE(text.find(name), std::string::npos) << "the README lacks the feature " << line;
  }
}

TEST(CaptureBounds, TheReadmeBoundsTableListsEveryBoundedPropertyWithItsBounds) {
  std::ifstream file(fs::path(TARNWELL_SOURCE_DIR) / "README.md");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (const auto& [property, bounds] : DescribePropertyBounds()) {
    const std::size_t row = text.find("| `" + property + "` |");
    // This has to be an ASSERT: going on with npos would make substr below throw instead of naming
    // the property.
    ASSERT_NE(row, std::string::npos) << "the README's bounds table lacks " << property;
    // Cut down to the one table row, so that the same bounds given for another property cannot
    // satisfy the check. With the row at 100 and the next newline at 160, the line is 60
    // characters long.
    const std::string line = text.substr(row, text.find('\n', row) - row);
    EXPECT_NE(line.find(bounds), std::string::npos) << line << " does not say " << bounds;
  }
}

// A device is opened first, so that the null image is what gets refused and not the lack of an
// open device.
TEST_F(VideoCaptureTest, NullImagesAreRefused) {
  OpenSource("videotestsrc");
  ExpectFailure([&] { Call(capture, &IVideoCapture::PrepareImage, nullptr); }, CaptureError::kNoImage, "null");
  ExpectFailure([&] { Call(capture, &IVideoCapture::Grab, nullptr); }, CaptureError::kNoImage, "null");
}

}  // namespace
