#pragma once
// Live mode of the inspection window: while it is on, every new camera frame is grabbed, shown
// and measured by the Grab button's own handler, on the window's thread; the waiting for frames
// happens on a thread of its own (live_view.h). A live frame is judged with the criteria last
// taken from the boxes and leaves the boxes alone, so that the operator can type into them while
// frames come. It also shows that live is on, on the display, and keeps live's rule for the
// results log.
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/live/live_indicator.h"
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
  // Takes the numbers the criterion boxes hold, each when it holds one, as the criteria that live
  // frames are judged with.
  using TakeCriteria = std::function<void(std::optional<double> reference, std::optional<double> tolerance)>;

  LiveMode(Grab grab, TakeCriteria takeCriteria);
  LiveMode(const LiveMode&) = delete;
  LiveMode& operator=(const LiveMode&) = delete;

  // The window, owner of the messages, its display and its two criterion boxes, once they exist.
  void Attach(QWidget* window, QWidget* display, QLineEdit* reference, QLineEdit* tolerance);

  // Live needs a started camera that can tell when a frame has come.
  static bool CanStart(bool cameraActive, const ComponentRef<IVideoCapture>& video);
  // F5 and the system menu's item: on when it can start, off when it runs. Live starts with the
  // numbers the boxes show; while it runs, a box's number counts once the operator leaves the box
  // or presses Enter in it.
  void Toggle(bool cameraActive, const ComponentRef<IVideoCapture>& video);
  // Loading a picture, and before the window goes: the waiting thread must be gone before the
  // camera closes.
  void Stop();
  bool IsRunning() const { return view_.IsRunning(); }
  // Frames handed to the window since live started.
  std::uint64_t FramesHandled() const { return view_.FramesHandled(); }
  // The measurement running is a live frame's: it neither reads nor writes the criterion boxes.
  bool InFrame() const { return inFrame_; }

  // Whether the results log keeps this measurement: every change of verdict of live frames and
  // one row a second while it stays, every measurement that is not a live frame's.
  bool LogKeeps(const Measurement& measurement);

 private:
  void OnFrame();
  void TakeCriteriaFromBoxes();
  void ShowState();

  Grab grab_;
  TakeCriteria takeCriteria_;
  QPointer<QWidget> window_;
  QPointer<QLineEdit> reference_;
  QPointer<QLineEdit> tolerance_;
  QPointer<LiveIndicator> indicator_;
  LiveView view_;
  LiveLogPolicy logPolicy_;
  bool inFrame_ = false;
};
