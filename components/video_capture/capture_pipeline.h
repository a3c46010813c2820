#pragma once
// The GStreamer pipeline behind the capture component: the one source element the settings name,
// followed by videoconvert ! videoscale ! capsfilter (GRAY8, 512 x 480) ! appsink, which this
// class builds element by element. A source text is never run as a pipeline description.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "components/video_capture/capture_error.h"

typedef struct _GstElement GstElement;

inline constexpr int kFrameWidth = 512;
inline constexpr int kFrameHeight = 480;

// One grey frame as GStreamer holds it: rows may be padded, so step by the stride.
struct GreyFrameView {
  int width;
  int height;
  const std::uint8_t* firstRow;
  std::ptrdiff_t stride;

  const std::uint8_t* Row(int y) const { return firstRow + y * stride; }
};

class CapturePipeline {
 public:
  using FrameTaker = std::function<MaybeFailure(const GreyFrameView& frame)>;

  // Checks the source, builds the pipeline and brings it to PLAYING within the timeout. On a
  // failure nothing is left running and started stays empty.
  static MaybeFailure Start(const std::string& source, std::chrono::milliseconds timeout,
                            std::unique_ptr<CapturePipeline>& started);

  CapturePipeline(const CapturePipeline&) = delete;
  CapturePipeline& operator=(const CapturePipeline&) = delete;
  // Stops the pipeline (NULL state) and frees it.
  ~CapturePipeline();

  // Waits up to the timeout for a frame that was not handed out before and lends it to take.
  MaybeFailure PullFrame(std::chrono::milliseconds timeout, const FrameTaker& take);

  // Pipelines built and not yet finalised by GStreamer, so tests can see that each one is freed.
  static std::size_t LiveCount();

  GstElement* Sink() const { return sink_; }

 private:
  CapturePipeline(GstElement* pipeline, GstElement* sink) : pipeline_(pipeline), sink_(sink) {}
  MaybeFailure Play(std::chrono::milliseconds timeout);
  MaybeFailure TakeBusError(CaptureError number);

  GstElement* pipeline_;
  GstElement* sink_;  // owned by the pipeline
  // A streaming error stops the source for good; every later pull reports it again.
  MaybeFailure streamFailure_;
};
