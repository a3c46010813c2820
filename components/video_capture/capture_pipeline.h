#pragma once
// The GStreamer pipeline behind the capture component: the one checked source element, followed
// by videoconvert ! videoscale ! capsfilter (GRAY8, 512 x 480) ! appsink, built element by
// element. A source text is never run as a pipeline description.
//
// Everything that may block in a driver (building, the state changes, the teardown) runs on a
// thread of the pipeline's own; the caller waits for it at most the timeout. A pipeline that does
// not answer in time is abandoned: its thread frees it whenever the driver lets go, and until then
// no other pipeline of the same source element starts. Frames pass the source only when a grab
// asks for one, so an open camera that is not grabbing costs next to nothing: a live source's
// frames are dropped at its pad, a source that is not live waits there.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "components/video_capture/capture_error.h"
#include "components/video_capture/capture_source.h"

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

struct PipelineRun;

class CapturePipeline {
 public:
  using FrameTaker = std::function<MaybeFailure(const GreyFrameView& frame)>;

  // Builds the pipeline of a checked source and brings it to PLAYING within the timeout. On a
  // failure started stays empty and nothing is left running, or what is stuck is abandoned. An
  // Aravis camera is the one device that answers to its name; with expected given, only that one.
  static MaybeFailure Start(const SourceDescription& source, std::chrono::milliseconds timeout,
                            std::unique_ptr<CapturePipeline>& started,
                            const std::optional<DiscoveredCamera>& expected = std::nullopt);

  CapturePipeline(const CapturePipeline&) = delete;
  CapturePipeline& operator=(const CapturePipeline&) = delete;
  // Stops the pipeline, waiting for that at most the timeout given to Start.
  ~CapturePipeline();

  // Lets the destructor stop the pipeline without waiting: for a camera that failed and is about
  // to be replaced, whose teardown the next Start of its element waits for within its own timeout.
  void StopWithoutWaiting() { timeout_ = std::chrono::milliseconds(0); }

  // Waits up to the timeout for a frame that was not handed out before and lends it to take.
  MaybeFailure PullFrame(std::chrono::milliseconds timeout, const FrameTaker& take);

  // Pipelines built and not yet freed, so tests can see that each one is freed.
  static std::size_t LiveCount();
  // Pipelines given up on and not yet freed by their thread.
  static std::size_t AbandonedCount();

  // The appsink, for counting what reaches it; valid while the pipeline runs.
  GstElement* Sink() const;
  // The Aravis camera opened, found by discovery; none for other sources.
  const std::optional<DiscoveredCamera>& Camera() const;
  // Asks for frames for a waiter on another thread (live viewing): a live source's frames flow for
  // a while, a source that is not live makes one. Safe on any thread, also once closed.
  std::function<void()> FrameRequester() const;

 private:
  CapturePipeline(std::shared_ptr<PipelineRun> run, std::chrono::milliseconds timeout);

  std::shared_ptr<PipelineRun> run_;
  std::chrono::milliseconds timeout_;
  // A streaming error stops the source for good; every later pull reports it again.
  MaybeFailure streamFailure_;
};
