#pragma once
// The capture settings file: an INI file whose [capture] section names the source element.
//   [capture]
//   source = v4l2src device=/dev/video0   ; the camera
//   timeout_ms = 2000
// Comments are whole lines starting with ; or #, or the rest of a line from a ; or # that follows
// a space or tab outside double quotes (in quotes, \" and \\ are escapes). Section names and keys ignore case; other
// sections are skipped.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "components/video_capture/capture_error.h"

struct CaptureSettings {
  static constexpr std::chrono::milliseconds kDefaultTimeout{2000};
  static constexpr std::chrono::milliseconds kMaxTimeout{60000};
  // A settings file is a few lines; anything larger is refused before it is read.
  static constexpr std::size_t kMaxFileBytes = 64 * 1024;

  // One GStreamer source element with its properties, as written in the file.
  std::string source;
  // How long Open waits for the device to start, Grab for a frame and Close for the teardown.
  std::chrono::milliseconds timeout = kDefaultTimeout;
};

MaybeFailure ParseCaptureSettings(std::string_view text, CaptureSettings& settings);
// Reads the file and parses it; the path is UTF-8. The file is opened without blocking and read
// only when it is a regular file of at most kMaxFileBytes. The reading runs on a worker and is
// waited for at most within: a stalled file system fails the read in time and holds the worker,
// which ends when the file system answers; until then a later read waits for it, within its own
// bound, instead of starting another.
MaybeFailure ReadCaptureSettings(const std::string& path, CaptureSettings& settings,
                                 std::chrono::milliseconds within = CaptureSettings::kDefaultTimeout);
