/*
 * The waiting thread and the window's thread take turns over each frame. The waiter sets pending_,
 * posts an event to the receiver and sleeps on handled_ until Deliver has run the handler and
 * cleared the flag. The mutex guards stopping_, pending_ and failure_, while running_, the
 * handlers and the count belong to the window's thread. The capture is set before the thread
 * starts and released after it is joined, so it needs no lock.
 */
#include "app/live/live_view.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include "components/runtime/call.h"

namespace {

const QEvent::Type kFrameEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kEndEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

// Takes the waiting thread's events on the window's thread.
class LiveView::Receiver final : public QObject {
 public:
  explicit Receiver(LiveView& owner) : owner_(owner) {}

  bool event(QEvent* event) override {
    if (event->type() == kFrameEvent) {
      owner_.Deliver();
      return true;
    }
    if (event->type() == kEndEvent) {
      owner_.DeliverEnd();
      return true;
    }
    return QObject::event(event);
  }

 private:
  LiveView& owner_;
};

LiveView::LiveView() : receiver_(std::make_unique<Receiver>(*this)) {}

LiveView::~LiveView() { Stop(); }

void LiveView::Start(ComponentRef<IVideoCaptureLive> capture, FrameHandler onFrame, EndHandler onEnd) {
  Stop();
  if (!capture) return;
  capture_ = std::move(capture);
  onFrame_ = std::move(onFrame);
  onEnd_ = std::move(onEnd);
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
    pending_ = false;
    failure_.reset();
  }
  framesHandled_ = 0;
  running_ = true;
  // Started last, because the waiter reads the capture and the flags set above.
  waiter_ = std::thread([this] { WaitForFrames(); });
}

void LiveView::Stop() {
  if (!running_) return;
  running_ = false;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  handled_.notify_all();
  if (waiter_.joinable()) waiter_.join();
  // After the join nothing more can be posted, so this catches the last event; left in the queue,
  // it could be delivered into a later run.
  QCoreApplication::removePostedEvents(receiver_.get());
  capture_.Release();
}

void LiveView::WaitForFrames() {
  for (;;) {
    int ready = 0;
    try {
      Call(capture_, &IVideoCaptureLive::WaitForFrame, kWaitSliceMs, &ready);
    } catch (const ComponentError& error) {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      failure_ = error;
      QCoreApplication::postEvent(receiver_.get(), new QEvent(kEndEvent));
      return;
    }
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    if (!ready) continue;
    pending_ = true;
    // Below the window's own events: a paint or an input event waiting goes first.
    QCoreApplication::postEvent(receiver_.get(), new QEvent(kFrameEvent), Qt::LowEventPriority);
    // Waking on stopping_ as well lets Stop join the thread while a frame is still unhandled, as
    // it is when onFrame itself calls Stop.
    handled_.wait(lock, [this] { return stopping_ || !pending_; });
    if (stopping_) return;
  }
}

void LiveView::Deliver() {
  if (!running_) return;
  // A Grab pressed in between may have taken the frame: the window must not wait for the next.
  int ready = 0;
  try {
    Call(capture_, &IVideoCaptureLive::WaitForFrame, 0, &ready);
  } catch (const ComponentError& error) {
    // Copied because the handler may start live again, which replaces onEnd_. Stop comes first so
    // that the handler finds live mode ended.
    const EndHandler onEnd = onEnd_;
    Stop();
    if (onEnd) onEnd(error);
    return;
  }
  if (ready) {
    ++framesHandled_;
    // A copy: the handler may stop live mode while it runs.
    const FrameHandler onFrame = onFrame_;
    if (onFrame) onFrame();
  }
  {
    std::lock_guard lock(mutex_);
    // Cleared even when the frame had already been taken, since the waiter sleeps until this
    // changes.
    pending_ = false;
  }
  handled_.notify_all();
}

void LiveView::DeliverEnd() {
  if (!running_) return;
  std::optional<ComponentError> failure;
  {
    std::lock_guard lock(mutex_);
    failure.swap(failure_);
  }
  const EndHandler onEnd = onEnd_;
  Stop();
  if (failure && onEnd) onEnd(*failure);
}
