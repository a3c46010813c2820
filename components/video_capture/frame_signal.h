#pragma once
// Lets a thread other than the grabbing one wait until a frame is there to grab, without taking
// it: frames are counted as they reach the capture's sink, and the grabbed ones as Grab hands
// them out. Every operation may be called from any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

typedef struct _GstElement GstElement;

class FrameSignal : public std::enable_shared_from_this<FrameSignal> {
 public:
  enum class State {
    // A frame no Grab took yet is waiting, the source has ended, or the camera was lost: each is
    // for the next Grab to take or report, and a lost camera is reopened by it.
    kReady,
    kNothingYet,
    kStalled,  // no frame has come for the stall time
    kClosed,   // no device is open
  };

  // Starts counting the frames and the end of stream that reach this element's sink pad; the
  // counts start afresh. The element keeps this object alive while it counts. Without an element,
  // the owner reports Arrived and Ended itself. request asks the source for one more frame: the
  // capture lets frames pass only when somebody waits for one.
  void Watch(GstElement* sink, std::chrono::milliseconds stallAfter, std::function<void()> request = {});
  // The device has closed: waiting ends at once.
  void Close();

  // From a sink's probe, with the Watch it was set up by; without one, for the current Watch.
  void Arrived(std::optional<std::uint64_t> watch = std::nullopt);
  void Ended(std::optional<std::uint64_t> watch = std::nullopt);
  // Grab has handed out the newest frame.
  void Taken();
  // The camera stalled or failed: the next Grab reopens it. Wait reports a stall once, then this.
  void MarkLost();
  bool IsLost() const;

  // Asks the source for frames; stalled once a frame waited for has not come for the stall time.
  State Wait(std::chrono::milliseconds timeout);
  // Frames that reached the sink since Watch, grabbed or not.
  std::uint64_t ArrivedCount() const;

 private:
  bool ReadyLocked() const { return arrived_ > taken_ || ended_ || lost_; }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t watch_ = 0;
  bool open_ = false;
  bool ended_ = false;
  bool lost_ = false;
  std::uint64_t arrived_ = 0;
  std::uint64_t taken_ = 0;
  // Since when a frame has been asked for and none has come.
  std::optional<std::chrono::steady_clock::time_point> askedSince_;
  std::chrono::milliseconds stallAfter_{0};
  std::function<void()> request_;
};
