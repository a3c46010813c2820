#pragma once
// The capture component: the camera named by a settings file (capture_settings.h), reached through
// a GStreamer pipeline (capture_pipeline.h), giving 512 x 480 8-bit grey frames.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "components/imaging_interfaces.h"
#include "components/runtime/component_object.h"
#include "components/video_capture/capture_error.h"
#include "components/video_capture/capture_pipeline.h"
#include "components/video_capture/capture_settings.h"
#include "components/video_capture/frame_signal.h"

class VideoCapture final : public ComponentObject<IVideoCapture, IVideoCaptureLive, ICaptureNotices> {
 public:
  VideoCapture() = default;
  // Releasing the component closes a device still open.
  ~VideoCapture() override;

  // Names the file for the next Open; an empty name makes that Open fail.
  HRESULT PutSettingsFile(BSTR path) override;
  HRESULT Open() override;
  // S_OK when it closed the device, S_FALSE when none was open. It waits for the device at most
  // the timeout; one stuck longer is left to free itself.
  HRESULT Close() override;
  // The number of the last failure (capture_error.h); it stays until another failure replaces it.
  HRESULT GetErrorNumber(int* number) override;
  // One frame not grabbed before, within the timeout; the image is made 512 x 480 grey if it is not.
  // The image changes only when a frame came. A camera that stalled past the timeout or failed
  // (a Grab or live waiting said so) is reopened first, within the same timeout, and its return
  // is one notice (TakeNotice). An Aravis camera is reopened only as the very device first opened.
  HRESULT Grab(IImageBuffer* image) override;
  // Makes the image 512 x 480, 8-bit grey; one that is already keeps its pixels.
  HRESULT PrepareImage(IImageBuffer* image) override;
  HRESULT WaitForFrame(int timeoutMs, int* ready) override;
  HRESULT TakeNotice(BSTR* text, int* kind, int* taken) override;

  // Frames that reached the sink since the device opened, for measuring what live viewing drops.
  std::uint64_t FramesArrived() const { return frames_->ArrivedCount(); }

 private:
  HRESULT Fail(const char* operation, const CaptureFailure& failure);
  MaybeFailure Reopen(std::chrono::milliseconds within);
  void Notify(int kind, std::string text);
  static MaybeFailure CopyFrame(const GreyFrameView& frame, IImageBuffer* image);

  std::string settingsFile_;
  CaptureSettings settings_;
  SourceDescription source_;
  // Open succeeded and Close has not come; the pipeline may be missing while a lost camera is
  // not back yet.
  bool open_ = false;
  std::unique_ptr<CapturePipeline> pipeline_;
  // The Aravis camera Open found: a reopen accepts that device only.
  std::optional<DiscoveredCamera> camera_;
  // The failure that lost the camera, for the line that says it is back.
  CaptureError lostBy_ = CaptureError::kNone;
  CaptureError lastError_ = CaptureError::kNone;
  struct Notice {
    int kind;
    std::string text;
  };
  static constexpr std::size_t kKeptNotices = 32;
  std::mutex noticesMutex_;
  std::deque<Notice> notices_;
  // Made once and never replaced, since WaitForFrame reads it from another thread.
  const std::shared_ptr<FrameSignal> frames_ = std::make_shared<FrameSignal>();
};
