#pragma once
// Live mode of the inspection window: while it is on, every new camera frame is grabbed, shown
// and measured by the Grab button's own handler, on the window's thread; the waiting for frames
// happens on a thread of its own (live_view.h). It also keeps live's rule for the results log.
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "app/live/live_log_policy.h"
#include "app/live/live_view.h"
#include "components/imaging_interfaces.h"
#include "components/runtime/component_ref.h"
#include "inspection/measurement.h"

class QLineEdit;

class LiveMode {
 public:
  // The Grab button's handler, run for each frame; a failure it raises is reported once and ends
  // live mode.
  using Grab = std::function<void()>;

  explicit LiveMode(Grab grab);
  LiveMode(const LiveMode&) = delete;
  LiveMode& operator=(const LiveMode&) = delete;

  // The window, owner of the messages, and its two criterion boxes, once they exist.
  void Attach(QWidget* window, QLineEdit* reference, QLineEdit* tolerance);

  // Live needs a started camera that can tell when a frame has come.
  static bool CanStart(bool cameraActive, const ComponentRef<IVideoCapture>& video);
  // F5 and the system menu's item: on when it can start, off when it runs.
  void Toggle(bool cameraActive, const ComponentRef<IVideoCapture>& video);
  // Before the window goes: the waiting thread must be gone before the camera closes.
  void Stop();
  bool IsRunning() const { return view_.IsRunning(); }
  // Frames handed to the window since live started.
  std::uint64_t FramesHandled() const { return view_.FramesHandled(); }

  // Whether the results log keeps this measurement: every change of verdict of live frames and
  // one row a second while it stays, every measurement that is not a live frame's.
  bool LogKeeps(const Measurement& measurement);

 private:
  void OnFrame();
  bool CriterionBeingTyped() const;

  Grab grab_;
  QPointer<QWidget> window_;
  QPointer<QLineEdit> reference_;
  QPointer<QLineEdit> tolerance_;
  LiveView view_;
  LiveLogPolicy logPolicy_;
  bool inFrame_ = false;  // the measurement running is a live frame's
};
