#pragma once
// Live mode of the inspection window: while it is on, every new camera frame is grabbed, shown
// and measured by the Grab button's own handler, on the window's thread; the waiting for frames
// happens on a thread of its own (live_view.h). A live frame is judged with the criteria last
// taken from the boxes and leaves the boxes alone, so that the operator can type into them while
// frames come. It tells the display's signs whether live is on; which live frames are inspections
// is the station's rule.
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/live/live_view.h"
#include "components/imaging_interfaces.h"
#include "components/runtime/component_error.h"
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
  // The camera failed while live waited for its frame, where no Grab ran to say so; told before
  // the message.
  using CameraFailed = std::function<void(const ComponentError& error)>;

  LiveMode(Grab grab, TakeCriteria takeCriteria, CameraFailed cameraFailed);
  LiveMode(const LiveMode&) = delete;
  LiveMode& operator=(const LiveMode&) = delete;

  // Shows whether live is on.
  using StateSign = std::function<void(bool running)>;

  // The window, owner of the messages, the sign that live is on and its two criterion boxes, once
  // they exist.
  void Attach(QWidget* window, StateSign showState, QLineEdit* reference, QLineEdit* tolerance);

  // Live needs a started camera that can tell when a frame has come.
  static bool CanStart(bool cameraActive, const ComponentRef<IVideoCapture>& video);
  // F5 and the system menu's item: on when it can start, off when it runs. Live starts with the
  // numbers the boxes show; while it runs, a box's number counts once the operator leaves the box
  // or presses Enter in it. True when live has started.
  bool Toggle(bool cameraActive, const ComponentRef<IVideoCapture>& video);
  // Loading a picture, and before the window goes: the waiting thread must be gone before the
  // camera closes.
  void Stop();
  bool IsRunning() const { return view_.IsRunning(); }
  // Frames handed to the window since live started.
  std::uint64_t FramesHandled() const { return view_.FramesHandled(); }
  // The measurement running is a live frame's: it neither reads nor writes the criterion boxes.
  bool InFrame() const { return inFrame_; }

 private:
  void OnFrame();
  void TakeCriteriaFromBoxes();
  void ShowState();

  Grab grab_;
  TakeCriteria takeCriteria_;
  CameraFailed cameraFailed_;
  QPointer<QWidget> window_;
  QPointer<QLineEdit> reference_;
  QPointer<QLineEdit> tolerance_;
  StateSign showState_;
  LiveView view_;
  bool inFrame_ = false;
};
