#pragma once
// The waiting side of live mode: a thread of its own waits for the camera's frames and hands each
// to the window's thread, one at a time. A frame that comes while the window is still busy with
// the previous one is never queued; the capture keeps only the newest, so the window is never
// more than one frame behind.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "components/imaging_interfaces.h"
#include "components/runtime/component_error.h"
#include "components/runtime/component_ref.h"

class LiveView {
 public:
  // Each wait for a frame is cut into slices of this length, so Stop never waits longer.
  static constexpr int kWaitSliceMs = 20;

  using FrameHandler = std::function<void()>;
  using EndHandler = std::function<void(const ComponentError& error)>;

  // Lives on the window's thread: the handlers run there.
  LiveView();
  LiveView(const LiveView&) = delete;
  LiveView& operator=(const LiveView&) = delete;
  ~LiveView();

  // onFrame runs for each new frame until Stop; onEnd runs once, after live has stopped, when the
  // wait itself fails (the device closed, no frame within the capture's timeout).
  void Start(ComponentRef<IVideoCaptureLive> capture, FrameHandler onFrame, EndHandler onEnd);
  // Ends the waiting thread and forgets a frame handed over but not yet handled. Safe inside
  // onFrame.
  void Stop();
  bool IsRunning() const { return running_; }

  // Frames handed to onFrame since the start.
  std::uint64_t FramesHandled() const { return framesHandled_; }

 private:
  class Receiver;

  void WaitForFrames();
  void Deliver();
  void DeliverEnd();

  std::unique_ptr<Receiver> receiver_;
  ComponentRef<IVideoCaptureLive> capture_;
  FrameHandler onFrame_;
  EndHandler onEnd_;
  bool running_ = false;
  std::uint64_t framesHandled_ = 0;

  std::thread waiter_;
  std::mutex mutex_;
  std::condition_variable handled_;
  bool stopping_ = false;
  // A frame has been handed over and its handler has not finished: no second one is handed over.
  bool pending_ = false;
  std::optional<ComponentError> failure_;
};
