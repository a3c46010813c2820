/*
 * Counts frames in a probe on the sink's pad and wakes waiting threads through a condition
 * variable when a frame, the end, a loss or a close changes what they wait for. One mutex guards
 * all the state. Every Watch takes a new number that its probe hands back, so reports from an
 * earlier pipeline are dropped.
 */
#include "components/video_capture/frame_signal.h"

#include <gst/gst.h>

namespace {

using Clock = std::chrono::steady_clock;

// What a sink's probe reports to: the signal, and which Watch it belongs to, so that a pipeline
// given up on and still tearing down cannot count for the one that replaced it.
struct Watcher {
  std::shared_ptr<FrameSignal> signal;
  std::uint64_t watch;
};

GstPadProbeReturn OnSinkData(GstPad*, GstPadProbeInfo* info, gpointer data) {
  const Watcher& watcher = *static_cast<Watcher*>(data);
  // A buffer list counts as one arrival. The event is read only in the other branch, because the
  // probe's data is a buffer or list here.
  if (GST_PAD_PROBE_INFO_TYPE(info) & (GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST)) {
    watcher.signal->Arrived(watcher.watch);
  } else if (GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info); event && GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
    watcher.signal->Ended(watcher.watch);
  }
  return GST_PAD_PROBE_OK;
}

void ReleaseWatcher(gpointer data) { delete static_cast<Watcher*>(data); }

}  // namespace

void FrameSignal::Watch(GstElement* sink, std::chrono::milliseconds stallAfter, std::function<void()> request) {
  std::uint64_t watch = 0;
  {
    std::lock_guard lock(mutex_);
    watch = ++watch_;
    open_ = true;
    ended_ = lost_ = false;
    arrived_ = taken_ = 0;
    askedSince_.reset();
    stallAfter_ = stallAfter;
    request_ = std::move(request);
  }
  if (GstPad* pad = sink ? gst_element_get_static_pad(sink, "sink") : nullptr) {
    gst_pad_add_probe(pad,
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                                   GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      OnSinkData, new Watcher{shared_from_this(), watch}, ReleaseWatcher);
    gst_object_unref(pad);
  }
}

void FrameSignal::Close() {
  // Declared outside the locked block so that the request, and whatever it holds, is destroyed
  // after the mutex is released.
  std::function<void()> request;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    request.swap(request_);
    changed_.notify_all();
  }
}

void FrameSignal::Arrived(std::optional<std::uint64_t> watch) {
  std::lock_guard lock(mutex_);
  if (watch && *watch != watch_) return;
  ++arrived_;
  askedSince_.reset();
  changed_.notify_all();
}

void FrameSignal::Ended(std::optional<std::uint64_t> watch) {
  std::lock_guard lock(mutex_);
  if (watch && *watch != watch_) return;
  ended_ = true;
  changed_.notify_all();
}

void FrameSignal::Taken() {
  std::lock_guard lock(mutex_);
  // The sink keeps only the newest frame, so the one grabbed makes every earlier one old.
  taken_ = arrived_;
}

void FrameSignal::MarkLost() {
  std::lock_guard lock(mutex_);
  lost_ = true;
  changed_.notify_all();
}

bool FrameSignal::IsLost() const {
  std::lock_guard lock(mutex_);
  return lost_;
}

FrameSignal::State FrameSignal::Wait(std::chrono::milliseconds timeout) {
  std::function<void()> request;
  {
    std::lock_guard lock(mutex_);
    if (open_) request = request_;
    // A start already set is kept, so short waits add up: with a stall time of 2000 ms and waits
    // of 500 ms, the first three give kNothingYet and the fourth kStalled.
    if (open_ && !ReadyLocked() && !askedSince_) askedSince_ = Clock::now();
  }
  // Outside the lock: the request takes the capture's own lock.
  if (request) request();
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping, so a frame that came while the request ran unlocked
  // is not missed.
  changed_.wait_for(lock, timeout, [this] { return !open_ || ReadyLocked(); });
  if (!open_) return State::kClosed;
  if (ReadyLocked()) return State::kReady;
  if (!askedSince_ || Clock::now() - *askedSince_ < stallAfter_) return State::kNothingYet;
  lost_ = true;
  return State::kStalled;
}

std::uint64_t FrameSignal::ArrivedCount() const {
  std::lock_guard lock(mutex_);
  return arrived_;
}
