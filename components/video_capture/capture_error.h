#pragma once
// The capture component's error numbers: what GetErrorNumber gives after a failure, with the
// status the failing operation returns. ERRORS.md lists the same table for the README.
#include <optional>
#include <string>

#include "components/runtime/status.h"

enum class CaptureError : int {
  kNone = 0,
  // The settings file.
  kNoSettingsFile = 10,
  kSettingsFileMissing = 11,
  kSettingsFileUnreadable = 12,
  kSettingsMalformed = 13,
  kNoCaptureSection = 14,
  kNoSource = 15,
  kBadTimeout = 16,
  // The source element.
  kGStreamerUnavailable = 20,
  kSourceUnparsable = 21,
  kUnknownElement = 22,
  kNotOneElement = 23,
  kNotVideoSource = 24,
  kConversionMissing = 25,
  kSourceNotLinkable = 26,
  // Starting the device.
  kDeviceFailed = 30,
  kDeviceStartTimeout = 31,
  kAlreadyOpen = 32,
  // Capturing.
  kNotOpen = 40,
  kNoImage = 41,
  kEndOfStream = 42,
  kStreamError = 43,
  kGrabTimeout = 44,
  kBadFrame = 45,
  kImageRefused = 46,
};

struct CaptureErrorEntry {
  CaptureError number;
  HRESULT status;
  const char* summary;
};

// The Windows "wait operation timed out" code, so a timeout reads as one in the status too.
inline constexpr HRESULT kStatusTimeout = StatusFromSystemError(1460);

inline constexpr CaptureErrorEntry kCaptureErrors[] = {
    {CaptureError::kNone, S_OK, "no failure"},
    {CaptureError::kNoSettingsFile, E_FAIL, "no settings file is named"},
    {CaptureError::kSettingsFileMissing, E_FAIL, "the settings file does not exist"},
    {CaptureError::kSettingsFileUnreadable, E_FAIL, "the settings file cannot be read (or is not a regular file)"},
    {CaptureError::kSettingsMalformed, E_FAIL,
     "a line of the settings file is not a [section], a key = value pair or a comment, or names an "
     "unknown or repeated key"},
    {CaptureError::kNoCaptureSection, E_FAIL, "the settings file has no [capture] section"},
    {CaptureError::kNoSource, E_FAIL, "the [capture] section gives no source, or an empty one"},
    {CaptureError::kBadTimeout, E_FAIL, "timeout_ms is not a whole number of milliseconds from 1 to 60000"},
    {CaptureError::kGStreamerUnavailable, E_FAIL, "GStreamer cannot be initialised"},
    {CaptureError::kSourceUnparsable, E_FAIL,
     "the source is not a valid element description (syntax, unknown property)"},
    {CaptureError::kUnknownElement, E_FAIL, "the source names an element that is not installed"},
    {CaptureError::kNotOneElement, E_FAIL,
     "the source is more than one element (a link with !, several elements or a bin)"},
    {CaptureError::kNotVideoSource, E_FAIL,
     "the source element is not a video source (its klass lacks Source and Video)"},
    {CaptureError::kConversionMissing, E_FAIL,
     "the conversion (videoconvert, videoscale, capsfilter, appsink) cannot be built: an element is missing"},
    {CaptureError::kSourceNotLinkable, E_FAIL, "the source's output cannot be linked to the conversion"},
    {CaptureError::kDeviceFailed, E_FAIL, "the device reported an error while starting"},
    {CaptureError::kDeviceStartTimeout, kStatusTimeout, "the device did not start within the timeout"},
    {CaptureError::kAlreadyOpen, E_UNEXPECTED, "Open was called while the device is open"},
    {CaptureError::kNotOpen, E_UNEXPECTED, "Grab was called while no device is open"},
    {CaptureError::kNoImage, E_POINTER, "the image argument is null"},
    {CaptureError::kEndOfStream, E_FAIL, "the source has ended: there is no new frame"},
    {CaptureError::kStreamError, E_FAIL, "the device reported an error while capturing"},
    {CaptureError::kGrabTimeout, kStatusTimeout, "no new frame came within the timeout"},
    {CaptureError::kBadFrame, E_FAIL, "the frame is not 512 x 480, 8-bit grey"},
    {CaptureError::kImageRefused, E_FAIL, "the image refused the frame's format or pixels"},
};

constexpr const CaptureErrorEntry& FindCaptureError(CaptureError number) {
  for (const CaptureErrorEntry& entry : kCaptureErrors)
    if (entry.number == number) return entry;
  return kCaptureErrors[0];
}

// A failure on its way to the caller: its number and a description naming the fault.
struct CaptureFailure {
  CaptureError number;
  std::string description;
};
using MaybeFailure = std::optional<CaptureFailure>;
