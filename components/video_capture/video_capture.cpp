#include "components/video_capture/video_capture.h"

#include <algorithm>
#include <cstdio>
#include <thread>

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

// The operator reads the Japanese summary first; the rest names the fault for whoever sets the
// camera up.
std::string Describe(const char* operation, const CaptureFailure& failure) {
  return std::string(FindCaptureError(failure.number).japanese) + "（エラー番号 " +
         std::to_string(static_cast<int>(failure.number)) + "）\n" + operation + ": " + failure.description;
}

}  // namespace

VideoCapture::~VideoCapture() = default;

HRESULT VideoCapture::Fail(const char* operation, const CaptureFailure& failure) {
  lastError_ = failure.number;
  return ComponentObject::Fail(FindCaptureError(failure.number).status, IVideoCaptureOperations::kId,
                               Describe(operation, failure));
}

HRESULT VideoCapture::PutSettingsFile(BSTR path) {
  settingsFile_ = Utf16ToUtf8(ComponentStringView(path));
  return S_OK;
}

HRESULT VideoCapture::Open() {
  if (open_) return Fail("Open", {CaptureError::kAlreadyOpen, "the device is open already; Close it first"});
  if (settingsFile_.empty())
    return Fail("Open", {CaptureError::kNoSettingsFile, "no settings file named; PutSettingsFile names one"});
  // The file's own timeout is not known before it is read: the last one read bounds the reading.
  CaptureSettings settings;
  if (MaybeFailure failure = ReadCaptureSettings(settingsFile_, settings, settings_.timeout))
    return Fail("Open", *failure);
  SourceDescription source;
  if (MaybeFailure failure = ParseSourceDescription(settings.source, source)) return Fail("Open", *failure);
  settings_ = settings;
  if (MaybeFailure failure = CapturePipeline::Start(source, settings.timeout, pipeline_)) return Fail("Open", *failure);
  source_ = source;
  camera_ = pipeline_->Camera();
  open_ = true;
  lostBy_ = CaptureError::kNone;
  frames_->Watch(pipeline_->Sink(), settings.timeout, pipeline_->FrameRequester());
  return S_OK;
}

HRESULT VideoCapture::Close() {
  if (!open_) return S_FALSE;
  open_ = false;
  frames_->Close();
  pipeline_.reset();
  camera_.reset();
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

// The failed pipeline is stopped without waiting; a new one of the same element starts once the
// old one has let go, all within the time given. A camera just back may refuse its first start
// (its old stream not yet given up on its side), so a start the device refused is tried again
// while the time lasts.
MaybeFailure VideoCapture::Reopen(std::chrono::milliseconds within) {
  using std::chrono::steady_clock;
  if (pipeline_) pipeline_->StopWithoutWaiting();
  pipeline_.reset();
  const steady_clock::time_point deadline = steady_clock::now() + within;
  constexpr std::chrono::milliseconds kPause{50};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    MaybeFailure failure =
        CapturePipeline::Start(source_, std::max(left, std::chrono::milliseconds(0)), pipeline_, camera_);
    if (!failure) break;
    if (failure->number != CaptureError::kDeviceFailed || deadline - steady_clock::now() < 2 * kPause) {
      failure->description = "the camera was lost (error " + std::to_string(static_cast<int>(lostBy_)) +
                             ") and could not be reopened: " + failure->description;
      return failure;
    }
    std::this_thread::sleep_for(kPause);
  }
  frames_->Watch(pipeline_->Sink(), settings_.timeout, pipeline_->FrameRequester());
  Notify(kCaptureNoticeCameraBack, "VideoCapture Grab: the camera " + source_.element +
                                       (camera_ ? " " + QuoteShort(camera_->id) + " at " + camera_->Where() : "") +
                                       " is back, reopened after error " + std::to_string(static_cast<int>(lostBy_)));
  return std::nullopt;
}

HRESULT VideoCapture::Grab(IImageBuffer* image) {
  if (!open_) return Fail("Grab", {CaptureError::kNotOpen, "no device is open; Open it first"});
  if (!image) return Fail("Grab", {CaptureError::kNoImage, "the image is null"});
  const auto deadline = std::chrono::steady_clock::now() + settings_.timeout;
  const auto remaining = [&] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  };
  std::chrono::milliseconds pullFor = settings_.timeout;
  if (!pipeline_ || frames_->IsLost()) {
    if (lostBy_ == CaptureError::kNone) lostBy_ = CaptureError::kGrabTimeout;
    if (MaybeFailure failure = Reopen(remaining())) return Fail("Grab", *failure);
    pullFor = remaining();
  }
  // Marked taken while the frame is held: a frame arriving after it is a new one.
  const MaybeFailure failure = pipeline_->PullFrame(pullFor, [this, image](const GreyFrameView& frame) {
    MaybeFailure copied = CopyFrame(frame, image);
    if (!copied) frames_->Taken();
    return copied;
  });
  if (failure) {
    // A stall or a device error loses the camera; an ended source or a bad frame stays as it is.
    if (failure->number == CaptureError::kGrabTimeout || failure->number == CaptureError::kStreamError) {
      lostBy_ = failure->number;
      frames_->MarkLost();
    }
    return Fail("Grab", *failure);
  }
  lostBy_ = CaptureError::kNone;
  return S_OK;
}

void VideoCapture::Notify(int kind, std::string text) {
  const std::lock_guard<std::mutex> lock(noticesMutex_);
  if (notices_.size() == kKeptNotices) notices_.pop_front();
  notices_.push_back({kind, std::move(text)});
}

HRESULT VideoCapture::TakeNotice(BSTR* text, int* kind, int* taken) {
  if (!text || !kind || !taken)
    return ComponentObject::Fail(E_POINTER, ICaptureNotices::kId, "TakeNotice: an out-value address is null");
  *text = nullptr;
  *kind = 0;
  *taken = 0;
  const std::lock_guard<std::mutex> lock(noticesMutex_);
  if (notices_.empty()) return S_OK;
  BSTR copy = AllocComponentString(Utf8ToUtf16(notices_.front().text));
  if (!copy) return ComponentObject::Fail(E_OUTOFMEMORY, ICaptureNotices::kId, "TakeNotice: out of memory");
  *text = copy;
  *kind = notices_.front().kind;
  *taken = 1;
  notices_.pop_front();
  return S_OK;
}

HRESULT VideoCapture::WaitForFrame(int timeoutMs, int* ready) {
  // Error information only: the number of the last failure belongs to the window's thread.
  const auto fail = [](const CaptureFailure& failure) {
    return ComponentObject::Fail(FindCaptureError(failure.number).status, IVideoCaptureLive::kId,
                                 Describe("WaitForFrame", failure));
  };
  if (!ready)
    return ComponentObject::Fail(E_POINTER, IVideoCaptureLive::kId, "WaitForFrame: the out-value address is null");
  *ready = 0;
  switch (frames_->Wait(std::chrono::milliseconds(std::clamp(timeoutMs, 0, 60000)))) {
    case FrameSignal::State::kReady: *ready = 1; return S_OK;
    case FrameSignal::State::kNothingYet: return S_OK;
    case FrameSignal::State::kStalled:
      return fail({CaptureError::kGrabTimeout,
                   "no new frame came within " + std::to_string(settings_.timeout.count()) + " ms"});
    case FrameSignal::State::kClosed: break;
  }
  return fail({CaptureError::kNotOpen, "no device is open"});
}
