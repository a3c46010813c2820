/*
 * Keeps one table of the features a settings file may set and answers every question from it:
 * CheckCameraFeatures goes through the text assignment by assignment and stops at the first
 * refusal, while CameraFeatureRange and DescribeCameraFeatures tell the same bounds to other code.
 * A row added or changed therefore changes the check, the ranges and the texts together. Nothing
 * is set on a camera here.
 */
#include "components/video_capture/camera_features.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <initializer_list>

namespace {

enum class Kind { kNumber, kInteger, kChoice };

// min and max are inclusive and count for numbers only; a choice leaves them 0. choices does not
// own its array: the rows of the constant table keep theirs alive for the whole run, but a list
// assigned to a Feature later would dangle.
struct Feature {
  const char* name;
  Kind kind;
  double min;
  double max;
  std::initializer_list<const char*> choices;
};

const Feature kFeatures[] = {
    {"ExposureTime", Kind::kNumber, 1, 10'000'000, {}},
    {"ExposureAuto", Kind::kChoice, 0, 0, {"Off", "Once", "Continuous"}},
    {"Gain", Kind::kNumber, 0, 100, {}},
    {"GainAuto", Kind::kChoice, 0, 0, {"Off", "Once", "Continuous"}},
    {"BlackLevel", Kind::kNumber, -4096, 4096, {}},
    {"Gamma", Kind::kNumber, 0.01, 10, {}},
    {"PixelFormat",
     Kind::kChoice,
     0,
     0,
     {"Mono8", "Mono10", "Mono12", "Mono16", "RGB8", "BGR8", "BayerRG8", "BayerGB8", "BayerGR8", "BayerBG8",
      "YUV422_8"}},
    {"Width", Kind::kInteger, 1, kMaxFrameSide, {}},
    {"Height", Kind::kInteger, 1, kMaxFrameSide, {}},
    {"OffsetX", Kind::kInteger, 0, kMaxFrameSide, {}},
    {"OffsetY", Kind::kInteger, 0, kMaxFrameSide, {}},
    {"BinningHorizontal", Kind::kInteger, 1, kMaxBinning, {}},
    {"BinningVertical", Kind::kInteger, 1, kMaxBinning, {}},
    {"TriggerSelector", Kind::kChoice, 0, 0, {"FrameStart", "AcquisitionStart"}},
    {"TriggerMode", Kind::kChoice, 0, 0, {"Off", "On"}},
    {"TriggerSource", Kind::kChoice, 0, 0, {"Software", "Line0", "Line1", "Line2", "Line3"}},
    {"TriggerActivation", Kind::kChoice, 0, 0, {"RisingEdge", "FallingEdge"}},
    {"AcquisitionFrameRateEnable", Kind::kChoice, 0, 0, {"true", "false"}},
    {"AcquisitionFrameRate", Kind::kNumber, 0.1, 1000, {}},
};

// std::to_string writes six decimals, of which the trailing zeros go: 0.01 comes as 0.010000 and
// leaves as 0.01. The loop ends with the dot, so 10000000.000000 becomes 10000000 and keeps its
// own zeros.
std::string Number(double value) {
  std::string text = std::to_string(value);
  while (text.find('.') != std::string::npos && (text.back() == '0' || text.back() == '.')) {
    const bool dot = text.back() == '.';
    text.pop_back();
    if (dot) break;
  }
  return text;
}

std::string Accepts(const Feature& feature) {
  if (feature.kind != Kind::kChoice)
    return (feature.kind == Kind::kInteger ? "a whole number from " : "a number from ") +
           RangeText({feature.min, feature.max});
  std::string list;
  for (const char* choice : feature.choices) list += (list.empty() ? "" : ", ") + std::string(choice);
  return "one of " + list;
}

CaptureFailure Refused(const std::string& why) {
  return {CaptureError::kPropertyRefused, "the features of aravissrc " + why};
}

bool ValueFits(const Feature& feature, std::string_view value) {
  if (feature.kind == Kind::kChoice)
    return std::any_of(feature.choices.begin(), feature.choices.end(),
                       [&](const char* choice) { return value == choice; });
  double number = 0;
  if (feature.kind == Kind::kInteger) {
    long long whole = 0;
    // The whole value must be read: 640.0 stops at the dot and 640px at the p, and both are
    // refused, as are an empty text and a number too large for the type.
    const auto read = std::from_chars(value.data(), value.data() + value.size(), whole);
    if (read.ec != std::errc() || read.ptr != value.data() + value.size()) return false;
    number = static_cast<double>(whole);
  } else {
    const auto read = std::from_chars(value.data(), value.data() + value.size(), number);
    if (read.ec != std::errc() || read.ptr != value.data() + value.size()) return false;
  }
  // A nan that from_chars read fails both comparisons and is refused; an infinity lies outside the
  // bounds.
  return number >= feature.min && number <= feature.max;
}

}  // namespace

MaybeFailure CheckCameraFeatures(std::string_view text) {
  std::vector<std::string_view> seen;
  std::size_t at = 0;
  for (;;) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (at >= text.size()) return std::nullopt;
    // At the last assignment find may give npos, which min turns into the text's length. For
    // "Gain=2 Gamma=1" the first end is 6, the second 14.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view assignment = text.substr(at, end - at);
    at = end;
    // Split at the first equals sign, so Gain=1=2 has the value 1=2, which ValueFits refuses.
    const std::size_t equals = assignment.find('=');
    const std::string_view name = assignment.substr(0, equals);
    if (equals == std::string_view::npos)
      return Refused("run the command " + QuoteShort(name) + "; only Name=Value assignments are allowed");
    if (name.substr(0, 2) == "R[") return Refused("write a raw register " + QuoteShort(name) + "; none is allowed");
    const Feature* feature = nullptr;
    for (const Feature& candidate : kFeatures)
      if (name == candidate.name) feature = &candidate;
    if (!feature)
      return Refused("set " + QuoteShort(name) +
                     ", which is not one of the imaging features allowed (see the README's camera section)");
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) return Refused("set " + std::string(name) + " twice");
    seen.push_back(name);
    const std::string_view value = assignment.substr(equals + 1);
    if (!ValueFits(*feature, value))
      return Refused("set " + std::string(name) + " to " + QuoteShort(value) + "; it takes " + Accepts(*feature));
  }
}

std::string RangeText(const FeatureRange& range) { return Number(range.min) + " to " + Number(range.max); }

std::optional<FeatureRange> CameraFeatureRange(std::string_view feature) {
  // A choice gives none, since the zeros in its row are no range: Gain gives 0 to 100, GainAuto
  // nothing.
  for (const Feature& candidate : kFeatures)
    if (feature == candidate.name && candidate.kind != Kind::kChoice) return FeatureRange{candidate.min, candidate.max};
  return std::nullopt;
}

std::vector<std::string> DescribeCameraFeatures() {
  std::vector<std::string> lines;
  for (const Feature& feature : kFeatures) lines.push_back(std::string(feature.name) + ": " + Accepts(feature));
  return lines;
}
