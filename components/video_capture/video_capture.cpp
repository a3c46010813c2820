#include "components/video_capture/video_capture.h"

#include <algorithm>
#include <cstdio>

#include "components/runtime/component_string.h"

namespace {

std::string StatusText(HRESULT status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

MaybeFailure AllocateFrameImage(IImageBuffer* image) {
  if (const HRESULT status = image->Allocate(kFrameWidth, kFrameHeight, 8, kKindGrey); Failed(status))
    return CaptureFailure{CaptureError::kImageRefused,
                          "the image refused to become 512 x 480, 8-bit grey (status " + StatusText(status) + ")"};
  return std::nullopt;
}

// Keeps an image that has the frame's format already, so its memory is reused.
MaybeFailure MakeFrameImage(IImageBuffer* image) {
  int width = 0, height = 0, depth = 0, kind = -1;
  image->GetWidth(&width), image->GetHeight(&height), image->GetDepth(&depth), image->GetKind(&kind);
  if (width == kFrameWidth && height == kFrameHeight && depth == 8 && kind == kKindGrey) return std::nullopt;
  return AllocateFrameImage(image);
}

}  // namespace

VideoCapture::~VideoCapture() = default;

// The operator reads the Japanese summary first; the rest names the fault for whoever sets the
// camera up.
HRESULT VideoCapture::Fail(const char* operation, const CaptureFailure& failure) {
  lastError_ = failure.number;
  const CaptureErrorEntry& entry = FindCaptureError(failure.number);
  return ComponentObject::Fail(entry.status, IVideoCaptureOperations::kId,
                               std::string(entry.japanese) + "（エラー番号 " +
                                   std::to_string(static_cast<int>(failure.number)) + "）\n" + operation + ": " +
                                   failure.description);
}

HRESULT VideoCapture::PutSettingsFile(BSTR path) {
  settingsFile_ = Utf16ToUtf8(ComponentStringView(path));
  return S_OK;
}

HRESULT VideoCapture::Open() {
  if (pipeline_) return Fail("Open", {CaptureError::kAlreadyOpen, "the device is open already; Close it first"});
  if (settingsFile_.empty())
    return Fail("Open", {CaptureError::kNoSettingsFile, "no settings file named; PutSettingsFile names one"});
  CaptureSettings settings;
  if (MaybeFailure failure = ReadCaptureSettings(settingsFile_, settings)) return Fail("Open", *failure);
  SourceDescription source;
  if (MaybeFailure failure = ParseSourceDescription(settings.source, source)) return Fail("Open", *failure);
  if (MaybeFailure failure = CapturePipeline::Start(source, settings.timeout, pipeline_)) return Fail("Open", *failure);
  settings_ = settings;
  return S_OK;
}

HRESULT VideoCapture::Close() {
  if (!pipeline_) return S_FALSE;
  pipeline_.reset();
  return S_OK;
}

HRESULT VideoCapture::GetErrorNumber(int* number) {
  return Deliver(number, static_cast<int>(lastError_), IVideoCaptureOperations::kId, "GetErrorNumber");
}

HRESULT VideoCapture::PrepareImage(IImageBuffer* image) {
  if (!image) return Fail("PrepareImage", {CaptureError::kNoImage, "the image is null"});
  // An image that is a frame already keeps its pixels, so a grab that fails next loses nothing.
  const MaybeFailure failure = MakeFrameImage(image);
  return failure ? Fail("PrepareImage", *failure) : S_OK;
}

MaybeFailure VideoCapture::CopyFrame(const GreyFrameView& frame, IImageBuffer* image) {
  if (MaybeFailure failure = MakeFrameImage(image)) return failure;
  unsigned char* pixels = nullptr;
  if (const HRESULT status = image->GetPixels(&pixels, 0); Failed(status) || !pixels)
    return CaptureFailure{CaptureError::kImageRefused,
                          "the image gave no pixel memory (status " + StatusText(status) + ")"};
  for (int y = 0; y < frame.height; ++y)
    std::copy_n(frame.Row(y), frame.width, pixels + static_cast<std::size_t>(y) * frame.width);
  return std::nullopt;
}

HRESULT VideoCapture::Grab(IImageBuffer* image) {
  if (!pipeline_) return Fail("Grab", {CaptureError::kNotOpen, "no device is open; Open it first"});
  if (!image) return Fail("Grab", {CaptureError::kNoImage, "the image is null"});
  const MaybeFailure failure =
      pipeline_->PullFrame(settings_.timeout, [image](const GreyFrameView& frame) { return CopyFrame(frame, image); });
  return failure ? Fail("Grab", *failure) : S_OK;
}
