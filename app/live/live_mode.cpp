/*
 * Runs the Grab handler for each camera frame and keeps the sign in step with the view. Toggle
 * takes the criteria, then starts the view, whose frames arrive in OnFrame; a failed grab or a
 * failed wait ends live and is reported to the operator. Attach comes first, since it supplies the
 * boxes and the sign.
 */
#include "app/live/live_mode.h"

#include <QLineEdit>
#include <QObject>
#include <string>

#include "framework/data_exchange.h"
#include "framework/error_boundary.h"
#include "station/failure_report.h"

namespace {

ComponentRef<IVideoCaptureLive> LiveCaptureOf(const ComponentRef<IVideoCapture>& video) {
  ComponentRef<IVideoCaptureLive> live;
  if (video) QueryInterfaceInto(video.get(), live);
  return live;
}

// The number the exchange would read from the box, without asking the operator for one.
std::optional<double> NumberIn(const QLineEdit* box) {
  if (!box) return std::nullopt;
  return ParseExchangeNumber(box->text().toStdString());
}

}  // namespace

LiveMode::LiveMode(Grab grab, TakeCriteria takeCriteria, CameraFailed cameraFailed)
    : grab_(std::move(grab)), takeCriteria_(std::move(takeCriteria)), cameraFailed_(std::move(cameraFailed)) {}

void LiveMode::Attach(QWidget* window, StateSign showState, QLineEdit* reference, QLineEdit* tolerance) {
  window_ = window;
  showState_ = std::move(showState);
  reference_ = reference;
  tolerance_ = tolerance;
  for (QLineEdit* box : {reference, tolerance}) {
    if (!box) continue;
    // The connection ends with the box, but the lambda holds this, so this object must outlive the
    // boxes.
    QObject::connect(box, &QLineEdit::editingFinished, box, [this] {
      if (IsRunning()) TakeCriteriaFromBoxes();
    });
  }
}

bool LiveMode::CanStart(bool cameraActive, const ComponentRef<IVideoCapture>& video) {
  return cameraActive && !LiveCaptureOf(video).empty();
}

bool LiveMode::Toggle(bool cameraActive, const ComponentRef<IVideoCapture>& video) {
  if (view_.IsRunning()) {
    Stop();
    return false;
  }
  if (!CanStart(cameraActive, video)) return false;
  TakeCriteriaFromBoxes();
  view_.Start(
      LiveCaptureOf(video), [this] { OnFrame(); },
      [this](const ComponentError& error) {
        // The view has already stopped by now, so the sign goes off before the message.
        ShowState();
        if (cameraFailed_) cameraFailed_(error);
        ReportFailure("VideoCapture", "WaitForFrame", error);
        ReportUncaughtComponentError(window_, error);
      });
  ShowState();
  return true;
}

void LiveMode::Stop() {
  view_.Stop();
  ShowState();
}

void LiveMode::OnFrame() {
  std::optional<ComponentError> failure;
  inFrame_ = true;
  try {
    grab_();
  } catch (const ComponentError& error) {
    // Copied out of the handler so that inFrame_ is cleared before Stop and the message run.
    failure = error;
  }
  inFrame_ = false;
  if (!failure) return;
  // Reported once, as a failed Grab is, and after live has ended: what runs while the message is
  // up is not a live frame's.
  Stop();
  ReportUncaughtComponentError(window_, *failure);
}

void LiveMode::TakeCriteriaFromBoxes() {
  // A box that is gone or holds no number passes nullopt; the other's number still goes through.
  if (takeCriteria_) takeCriteria_(NumberIn(reference_), NumberIn(tolerance_));
}

void LiveMode::ShowState() {
  if (showState_) showState_(view_.IsRunning());
}
