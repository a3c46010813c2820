#include "app/live/live_mode.h"

#include <QLineEdit>
#include <optional>
#include <string>

#include "app/failure_report.h"
#include "framework/data_exchange.h"
#include "framework/error_boundary.h"

namespace {

ComponentRef<IVideoCaptureLive> LiveCaptureOf(const ComponentRef<IVideoCapture>& video) {
  ComponentRef<IVideoCaptureLive> live;
  if (video) QueryInterfaceInto(video.get(), live);
  return live;
}

}  // namespace

LiveMode::LiveMode(Grab grab) : grab_(std::move(grab)) {}

void LiveMode::Attach(QWidget* window, QLineEdit* reference, QLineEdit* tolerance) {
  window_ = window;
  reference_ = reference;
  tolerance_ = tolerance;
}

bool LiveMode::CanStart(bool cameraActive, const ComponentRef<IVideoCapture>& video) {
  return cameraActive && !LiveCaptureOf(video).empty();
}

void LiveMode::Toggle(bool cameraActive, const ComponentRef<IVideoCapture>& video) {
  if (view_.IsRunning()) {
    view_.Stop();
    return;
  }
  if (!CanStart(cameraActive, video)) return;
  logPolicy_.Reset();
  view_.Start(
      LiveCaptureOf(video), [this] { OnFrame(); },
      [this](const ComponentError& error) {
        ReportFailure("VideoCapture", "WaitForFrame", error);
        ReportUncaughtComponentError(window_, error);
      });
}

void LiveMode::Stop() { view_.Stop(); }

bool LiveMode::LogKeeps(const Measurement& measurement) {
  return logPolicy_.ShouldLog(inFrame_, measurement.verdict, LiveLogPolicy::Clock::now());
}

void LiveMode::OnFrame() {
  if (CriterionBeingTyped()) return;
  inFrame_ = true;
  // A failure is reported once, as a failed Grab is; then live mode ends.
  const bool grabbed = RunInErrorBoundary(window_, [this] { grab_(); });
  inFrame_ = false;
  if (!grabbed) view_.Stop();
}

// The measurement exchanges the criteria with their boxes, which would replace a number half
// typed ("1.", "-", nothing yet) or ask for a number: while the box being typed into does not hold
// a number exactly as the window writes it, frames are dropped.
bool LiveMode::CriterionBeingTyped() const {
  for (const QLineEdit* box : {reference_.data(), tolerance_.data()}) {
    if (!box || !box->hasFocus()) continue;
    const std::string text = box->text().toStdString();
    const std::optional<double> number = ParseExchangeNumber(text);
    if (!number || FormatExchangeNumber(*number) != text) return true;
  }
  return false;
}
