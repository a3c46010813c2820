#include "app/line/line_window.h"

#include <QApplication>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "app/failure_report.h"
#include "app/inspection_dlg.h"
#include "components/runtime/call.h"
#include "framework/error_boundary.h"

namespace {

TriggerOutcome TriggerFailure(int errorNumber) {
  TriggerOutcome outcome;
  outcome.errorNumber = errorNumber;
  return outcome;
}

}  // namespace

LineWindow::~LineWindow() = default;

void LineWindow::Start(const LineOptions& options) {
  if (!options.modbus && !options.mqtt) return;
  Circle circle;
  Call(window_.m_circle, &ICircleShape::GetCenterX, &circle.centerX);
  Call(window_.m_circle, &ICircleShape::GetCenterY, &circle.centerY);
  Call(window_.m_circle, &ICircleShape::GetRadius, &circle.radius);
  links_ = std::make_unique<LineLinks>(options, Criteria{window_.m_dRefDensity, window_.m_dTolerance}, circle, *this,
                                       context_);
  // Each link starts or fails on its own.
  for (const std::string& failure : links_->Failures()) {
    std::fprintf(stderr, "tarnwell: the line links did not start: %s\n", failure.c_str());
    window_.MessageBox(std::string("ラインとの接続を開始できませんでした｡\r\n") + failure, "エラー",
                       MB_OK | MB_ICONWARNING);
  }
}

void LineWindow::Stop() { links_.reset(); }

void LineWindow::Inspected(const Measurement& measurement) {
  lastInspection_ = measurement;
  if (links_) lastSequence_ = links_->Inspected(measurement);
}

TriggerOutcome LineWindow::Trigger(const PartIdentity&) {
  // A dialog box over the window (a message, the file dialog) runs its own loop, which would run
  // the trigger in the middle of what the operator is doing: refused, the PLC asks again.
  if (QApplication::activeModalWidget()) return TriggerFailure(kLineBusyErrorNumber);
  const bool grab = window_.m_bCameraActive;
  // The inspections reach the window's own line object.
  LineWindow& own = window_.m_line;
  own.lastInspection_.reset();
  try {
    if (grab) {
      window_.OnGrab();
    } else {
      window_.OnRecalculate();
    }
  } catch (const ComponentError& error) {
    // On stderr (the grab reports its own) and in the PLC's registers, but no message box: the
    // PLC must not wait for the operator, and the next trigger tries again.
    if (!grab) ReportFailure("Inspection", "Recalculate", error);
    int number = 0;
    try {
      if (grab) number = ErrorNumberOf(window_.m_video);
    } catch (const ComponentError&) {
      // The number is all that is missing.
    }
    return TriggerFailure(number != 0 ? number : kLineFailureErrorNumber);
  }
  if (!own.lastInspection_) return TriggerFailure(kLineFailureErrorNumber);
  TriggerOutcome outcome;
  outcome.measurement = own.lastInspection_;
  outcome.sequence = own.lastSequence_;
  return outcome;
}

// As the window's own handlers run, inside the error boundary; refused as a trigger is under a
// dialog box.
RequestStatus LineWindow::SetCriteria(const Criteria& criteria) {
  if (QApplication::activeModalWidget()) return RequestStatus::kBusy;
  RunInErrorBoundary(window_.GetSafeHwnd(), [&] {
    window_.m_dRefDensity = criteria.reference;
    window_.m_dTolerance = criteria.tolerance;
    window_.UpdateData(FALSE);
  });
  return RequestStatus::kDone;
}

RequestStatus LineWindow::OpenRecipe(std::uint16_t) { return RequestStatus::kFailed; }

RequestStatus LineWindow::SetCircle(const Circle& circle) {
  if (QApplication::activeModalWidget()) return RequestStatus::kBusy;
  RunInErrorBoundary(window_.GetSafeHwnd(), [&] {
    Call(window_.m_circle, &ICircleShape::PutCenterX, circle.centerX);
    Call(window_.m_circle, &ICircleShape::PutCenterY, circle.centerY);
    Call(window_.m_circle, &ICircleShape::PutRadius, circle.radius);
    window_.Measure();
  });
  return RequestStatus::kDone;
}
