#pragma once
// What the capture tests share: a fresh component and image per test, a folder of the test's own,
// settings files written into it, and the checks every test ends with (no pipeline outlives its
// component, GLib and GStreamer did not complain).
#include <glib.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "components/image_buffer/image_buffer.h"
#include "components/imaging_interfaces.h"
#include "components/runtime/call.h"
#include "components/runtime/component_string.h"
#include "components/video_capture/capture_error.h"
#include "components/video_capture/capture_pipeline.h"
#include "components/video_capture/video_capture.h"
#include "tests/unique_temp_folder.h"
#include "tests/video_capture/fault_source.h"

namespace capture_test {

namespace fs = std::filesystem;

// GLib warnings and criticals, GStreamer's complaints about misuse among them (an element
// disposed while still playing, a reference dropped twice).
inline int glibComplaints = 0;

inline void CountComplaint(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) ++glibComplaints;
  g_log_default_handler(domain, level, message, nullptr);
}

// Waits for pipelines given up on to be freed by their threads once their driver lets go.
inline bool AbandonedPipelinesEnd(std::chrono::milliseconds patience = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + patience;
  while (CapturePipeline::AbandonedCount() != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return CapturePipeline::AbandonedCount() == 0;
}

// Whether GStreamer has this element: a test of an element from an optional plugin set expects
// the refusal of an unknown element without it.
inline bool Installed(const char* element) {
  GstElementFactory* factory = gst_element_factory_find(element);
  if (factory) gst_object_unref(factory);
  return factory != nullptr;
}

// Waits for the pipelines still alive to come down to count: a pipeline stopped may be finalised
// a moment after its stop returned, when GStreamer's last streaming thread drops its reference.
inline bool LivePipelinesComeTo(std::size_t count, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + patience;
  while (CapturePipeline::LiveCount() != count && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return CapturePipeline::LiveCount() == count;
}

class CaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterFaultSource();
    SetFaultSourceOutage(false);
    glibComplaints = 0;
    g_log_set_default_handler(CountComplaint, nullptr);
    // A critical is a misuse of GLib or GStreamer: it ends the test binary where it happens.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
    folder = UniqueTempFolder("tarnwell-video-" +
                              std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    capture = MakeComponent<IVideoCapture>(new VideoCapture);
    image = MakeComponent<IImageBuffer>(new ImageBuffer);
  }
  void TearDown() override {
    SetFaultSourceOutage(false);
    capture.Release();
    EXPECT_TRUE(AbandonedPipelinesEnd()) << "a stuck pipeline was never freed";
    EXPECT_TRUE(LivePipelinesComeTo(0)) << "a pipeline outlived its component";
    EXPECT_EQ(glibComplaints, 0);
    fs::remove_all(folder);
  }

  std::string WriteSettings(const std::string& text, const std::string& name = "capture.ini") {
    const fs::path path = folder / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::string SettingsFor(const std::string& source, int timeoutMs = 2000) {
    return WriteSettings("[capture]\nsource = " + source + "\ntimeout_ms = " + std::to_string(timeoutMs) + "\n");
  }
  void OpenSource(const std::string& source, int timeoutMs = 2000) {
    Call(capture, &IVideoCapture::PutSettingsFile, SettingsFor(source, timeoutMs));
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
  // The notices the component kept, oldest first, taken.
  std::vector<std::string> TakeNotices() {
    ComponentRef<ICaptureNotices> notices;
    EXPECT_EQ(QueryInterfaceInto(capture.get(), notices), S_OK);
    std::vector<std::string> taken;
    for (int more = 1; notices && more;) {
      BSTR text = nullptr;
      int kind = 0;
      Call(notices, &ICaptureNotices::TakeNotice, &text, &kind, &more);
      if (!more) break;
      EXPECT_EQ(kind, kCaptureNoticeCameraBack);
      taken.push_back(Utf16ToUtf8(ComponentStringView(text)));
      FreeComponentString(text);
    }
    return taken;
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

  // A settings file whose source must be refused at Open with this error number.
  struct HostileCase {
    std::string source;
    CaptureError number;
    std::string named;
    // The element the route needs; when it is not installed, the file is refused as naming an
    // unknown element instead.
    const char* needs = nullptr;
  };
  void ExpectRefused(const HostileCase& c) {
    Call(capture, &IVideoCapture::PutSettingsFile, SettingsFor(c.source));
    const bool missing = c.needs && !Installed(c.needs);
    ExpectFailure([&] { Call(capture, &IVideoCapture::Open); }, missing ? CaptureError::kUnknownElement : c.number,
                  missing ? c.needs : c.named);
  }

  fs::path folder;
  ComponentRef<IVideoCapture> capture;
  ComponentRef<IImageBuffer> image;
};

}  // namespace capture_test
