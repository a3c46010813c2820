#pragma once
// The GenICam features a settings file may set through aravissrc's features property: the imaging
// features a station needs (exposure, gain, pixel format, region, binning, trigger, frame rate,
// black level, gamma), each with its value checked. Raw registers (R[...]), commands and every
// network, device-control, persistence and file-access feature are refused, since they would
// rewrite the camera itself rather than set up its picture.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/video_capture/capture_error.h"

// Bounds on what any property may ask for, so that no frame or buffer count can exhaust memory.
inline constexpr int kMaxFrameSide = 4096;
inline constexpr int kMaxCameraBuffers = 4;
inline constexpr int kMaxBinning = 8;

// Checks the text: Name=Value assignments separated by blanks, each of an allowed feature with a
// value of its type within its bounds.
MaybeFailure CheckCameraFeatures(std::string_view text);

// The range of a numeric feature (ExposureTime: 1 to 10000000), for the element properties that
// set the same thing; none for a choice or an unknown name.
struct FeatureRange {
  double min;
  double max;
};
std::optional<FeatureRange> CameraFeatureRange(std::string_view feature);
// "1 to 10000000", as the messages and the README write a range.
std::string RangeText(const FeatureRange& range);

// The allowed features with what each accepts, one line each, for messages and the README.
std::vector<std::string> DescribeCameraFeatures();
