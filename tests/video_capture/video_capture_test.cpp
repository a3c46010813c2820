// The capture component against real GStreamer pipelines built on videotestsrc.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "components/image_buffer/image_buffer.h"
#include "components/imaging_interfaces.h"
#include "components/runtime/call.h"
#include "components/video_capture/capture_error.h"
#include "components/video_capture/capture_pipeline.h"
#include "components/video_capture/capture_settings.h"
#include "components/video_capture/video_capture.h"

namespace {

namespace fs = std::filesystem;

// GLib warnings and criticals, GStreamer's complaints about misuse among them (an element
// disposed while still playing, a reference dropped twice).
int glibComplaints = 0;

void CountComplaint(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) ++glibComplaints;
  g_log_default_handler(domain, level, message, nullptr);
}

class VideoCaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    glibComplaints = 0;
    g_log_set_default_handler(CountComplaint, nullptr);
    folder = fs::temp_directory_path() /
             ("tarnwell-video-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    capture = MakeComponent<IVideoCapture>(new VideoCapture);
    image = MakeComponent<IImageBuffer>(new ImageBuffer);
  }
  void TearDown() override {
    capture.Release();
    EXPECT_EQ(CapturePipeline::LiveCount(), 0u) << "a pipeline outlived its component";
    EXPECT_EQ(glibComplaints, 0);
    fs::remove_all(folder);
  }

  std::string WriteSettings(const std::string& text, const std::string& name = "capture.ini") {
    const fs::path path = folder / name;
    std::ofstream(path) << text;
    return path.string();
  }
  void OpenSource(const std::string& source, int timeoutMs = 2000) {
    Call(capture, &IVideoCapture::PutSettingsFile,
         WriteSettings("[capture]\nsource = " + source + "\ntimeout_ms = " + std::to_string(timeoutMs) + "\n"));
    Call(capture, &IVideoCapture::Open);
  }
  void PrepareAndGrab() {
    Call(capture, &IVideoCapture::PrepareImage, image);
    Call(capture, &IVideoCapture::Grab, image);
  }
  std::vector<unsigned char> Pixels() {
    unsigned char* pixels = nullptr;
    Call(image, &IImageBuffer::GetPixels, &pixels, 0);
    return {pixels, pixels + kFrameWidth * kFrameHeight};
  }
  int ErrorNumber() {
    int number = -1;
    Call(capture, &IVideoCapture::GetErrorNumber, &number);
    return number;
  }
  // The failure of one call: its status, error number and description.
  template <class Operation>
  void ExpectFailure(Operation operation, CaptureError number, const std::string& named) {
    try {
      operation();
      ADD_FAILURE() << "no failure; expected error " << static_cast<int>(number);
    } catch (const ComponentError& error) {
      EXPECT_EQ(error.status(), FindCaptureError(number).status) << error.what();
      EXPECT_NE(error.description().find(named), std::string::npos)
          << "\"" << error.description() << "\" does not name " << named;
      EXPECT_EQ(ErrorNumber(), static_cast<int>(number)) << error.description();
    }
  }

  fs::path folder;
  ComponentRef<IVideoCapture> capture;
  ComponentRef<IImageBuffer> image;
};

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
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 126), kFrameWidth * kFrameHeight);
  EXPECT_EQ(ErrorNumber(), 0);
}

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
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 235), kFrameWidth * kFrameHeight);
}

TEST_F(VideoCaptureTest, RepeatedGrabsGiveNewFrames) {
  OpenSource("videotestsrc pattern=ball is-live=true");
  PrepareAndGrab();
  std::vector<unsigned char> previous = Pixels();
  for (int i = 0; i < 3; ++i) {
    PrepareAndGrab();
    const std::vector<unsigned char> current = Pixels();
    EXPECT_NE(current, previous) << "grab " << i + 2 << " gave the frame before again";
    previous = current;
  }
}

struct OpenFailureCase {
  const char* name;
  std::string settings;
  CaptureError number;
  std::string named;  // what the description must name
};

TEST_F(VideoCaptureTest, OpenFailuresGiveTheirNumberAndNameTheFault) {
  const std::string written = (folder / "written.raw").string();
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
       CaptureError::kNotOneElement, "not one element"},
      {"two sources", "[capture]\nsource = videotestsrc videotestsrc\n", CaptureError::kNotOneElement, "bin of 2"},
      {"a bin", "[capture]\nsource = ( videotestsrc )\n", CaptureError::kNotOneElement, "not one element"},
      {"unknown element", "[capture]\nsource = tarnwellnosuchsrc\n", CaptureError::kUnknownElement,
       "tarnwellnosuchsrc"},
      {"not a video source", "[capture]\nsource = fakesrc\n", CaptureError::kNotVideoSource, "fakesrc"},
      {"file source", "[capture]\nsource = filesrc location=" + written + "\n", CaptureError::kNotVideoSource,
       "Source/File"},
      {"unknown property", "[capture]\nsource = videotestsrc tarnwell-no-such=1\n", CaptureError::kSourceUnparsable,
       "tarnwell-no-such"},
      {"dangling link", "[capture]\nsource = videotestsrc !\n", CaptureError::kSourceUnparsable, "videotestsrc !"},
      {"device that does not start", "[capture]\nsource = v4l2src device=/dev/tarnwell-no-such-camera\n",
       CaptureError::kDeviceFailed, "/dev/tarnwell-no-such-camera"},
  };
  for (const OpenFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Call(capture, &IVideoCapture::PutSettingsFile, WriteSettings(c.settings));
    ExpectFailure([&] { Call(capture, &IVideoCapture::Open); }, c.number, c.named);
    EXPECT_EQ(CapturePipeline::LiveCount(), 0u) << "a refused Open left a pipeline";
    EXPECT_FALSE(fs::exists(written)) << "a refused sink ran";
    EXPECT_EQ(capture->Close(), S_FALSE);
  }
}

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
  Call(capture, &IVideoCapture::PutSettingsFile,
       WriteSettings("\xEF\xBB\xBF# camera\r\n[other]\r\nkey = value\r\n  [ Capture ]  \r\n"
                     "; grey\r\n  SOURCE =  videotestsrc pattern=solid-color foreground-color=0xFF808080  \r\n"
                     "Timeout_MS = 00500\r\n"));
  Call(capture, &IVideoCapture::Open);
  PrepareAndGrab();
  EXPECT_EQ(Pixels()[1000], 126);
}

TEST_F(VideoCaptureTest, OpenWhileOpenFailsAndLeavesTheDeviceWorking) {
  OpenSource("videotestsrc pattern=black");
  ExpectFailure([&] { Call(capture, &IVideoCapture::Open); }, CaptureError::kAlreadyOpen, "open already");
  EXPECT_EQ(CapturePipeline::LiveCount(), 1u);
  PrepareAndGrab();
  EXPECT_EQ(Pixels()[0], 16);
}

TEST_F(VideoCaptureTest, CloseStopsTheDeviceAndIsHarmlessWhenNothingIsOpen) {
  EXPECT_EQ(capture->Close(), S_FALSE);
  OpenSource("videotestsrc");
  EXPECT_EQ(capture->Close(), S_OK);
  EXPECT_EQ(CapturePipeline::LiveCount(), 0u);
  EXPECT_EQ(capture->Close(), S_FALSE);
  ExpectFailure([&] { Call(capture, &IVideoCapture::Grab, image); }, CaptureError::kNotOpen, "no device is open");
  // The device can be opened again after a Close.
  Call(capture, &IVideoCapture::Open);
  PrepareAndGrab();
}

TEST_F(VideoCaptureTest, ReleasingAnOpenComponentClosesTheDevice) {
  OpenSource("videotestsrc is-live=true");
  PrepareAndGrab();
  EXPECT_EQ(CapturePipeline::LiveCount(), 1u);
  capture.Release();
  EXPECT_EQ(CapturePipeline::LiveCount(), 0u);
}

TEST_F(VideoCaptureTest, GrabFailsWhenTheSourceHasEnded) {
  OpenSource("videotestsrc num-buffers=0");
  ExpectFailure([&] { PrepareAndGrab(); }, CaptureError::kEndOfStream, "ended");
  Call(capture, &IVideoCapture::Close);

  // A frame is handed out once: after the only one, the next grab meets the end.
  OpenSource("videotestsrc num-buffers=1");
  PrepareAndGrab();
  ExpectFailure([&] { PrepareAndGrab(); }, CaptureError::kEndOfStream, "ended");
}

TEST_F(VideoCaptureTest, GrabGivesUpAfterTheTimeout) {
  // A live source gives a frame every 33 ms; a grab right after another waits longer than 25 ms.
  // The first start loads the plugins, so it gets the default timeout. Starting within 25 ms
  // may itself miss on a loaded machine (or under the sanitizers' full stacks), so it is retried.
  OpenSource("videotestsrc is-live=true");
  Call(capture, &IVideoCapture::Close);
  Call(capture, &IVideoCapture::PutSettingsFile,
       WriteSettings("[capture]\nsource = videotestsrc is-live=true\ntimeout_ms = 25\n"));
  bool opened = false;
  for (int attempt = 0; attempt < 20 && !opened; ++attempt) opened = Succeeded(capture->Open());
  // A machine too loaded to start the pattern in 25 ms cannot show a grab timing out either.
  if (!opened) GTEST_SKIP() << "the live test pattern never started within 25 ms in 20 tries";
  Call(capture, &IVideoCapture::PrepareImage, image);
  bool timedOut = false;
  for (int i = 0; i < 10 && !timedOut; ++i) {
    const auto started = std::chrono::steady_clock::now();
    const HRESULT status = capture->Grab(image.get());
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_LT(waited, std::chrono::milliseconds(25 + 2000));
    if (Failed(status)) {
      EXPECT_EQ(status, kStatusTimeout);
      EXPECT_EQ(ErrorNumber(), static_cast<int>(CaptureError::kGrabTimeout));
      timedOut = true;
    }
  }
  EXPECT_TRUE(timedOut) << "ten grabs in a row each found a new frame within 25 ms";
  // The device goes on after a timeout.
  Call(capture, &IVideoCapture::Close);
  OpenSource("videotestsrc is-live=true");
  PrepareAndGrab();
}

TEST_F(VideoCaptureTest, ShippedSettingsFilesAreValid) {
  const fs::path shipped = fs::path(TARNWELL_SOURCE_DIR) / "video_settings";
  Call(capture, &IVideoCapture::PutSettingsFile, (shipped / "test_pattern.ini").string());
  Call(capture, &IVideoCapture::Open);
  PrepareAndGrab();
  for (const char* camera : {"v4l2_camera.ini", "genicam_camera.ini"}) {
    CaptureSettings settings;
    const MaybeFailure failure = ReadCaptureSettings((shipped / camera).string(), settings);
    EXPECT_FALSE(failure) << failure->description;
  }
}

TEST(CaptureErrors, TheReadmeTableIsTheCodeTable) {
  std::ifstream file(fs::path(TARNWELL_SOURCE_DIR) / "components/video_capture/ERRORS.md");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (const CaptureErrorEntry& entry : kCaptureErrors) {
    char status[16];
    std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(entry.status));
    const std::string row =
        "| " + std::to_string(static_cast<int>(entry.number)) + " | `" + status + "` | " + entry.summary + " |";
    EXPECT_NE(text.find(row), std::string::npos) << "ERRORS.md lacks the row " << row;
  }
}

TEST_F(VideoCaptureTest, NullImagesAreRefused) {
  OpenSource("videotestsrc");
  ExpectFailure([&] { Call(capture, &IVideoCapture::PrepareImage, nullptr); }, CaptureError::kNoImage, "null");
  ExpectFailure([&] { Call(capture, &IVideoCapture::Grab, nullptr); }, CaptureError::kNoImage, "null");
}

}  // namespace
