#pragma once
// The capture settings file: an INI file whose [capture] section names the source element.
//   [capture]
//   source = v4l2src device=/dev/video0
//   timeout_ms = 2000
// Comments are whole lines starting with ; or #. Section names and keys ignore case; other
// sections are skipped.
#include <chrono>
#include <string>
#include <string_view>

#include "components/video_capture/capture_error.h"

struct CaptureSettings {
  static constexpr std::chrono::milliseconds kDefaultTimeout{2000};
  static constexpr std::chrono::milliseconds kMaxTimeout{60000};

  // One GStreamer source element with its properties, as written in the file.
  std::string source;
  // How long Open waits for the device to start and Grab for a frame.
  std::chrono::milliseconds timeout = kDefaultTimeout;
};

MaybeFailure ParseCaptureSettings(std::string_view text, CaptureSettings& settings);
// Reads the file and parses it; the path is UTF-8.
MaybeFailure ReadCaptureSettings(const std::string& path, CaptureSettings& settings);
