#include "app/line/line_window.h"

#include <QApplication>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "app/failure_report.h"
#include "app/inspection_dlg.h"
#include "components/runtime/call.h"
#include "framework/error_boundary.h"

LineWindow::~LineWindow() = default;

void LineWindow::Start(const LineOptions& options) {
  if (!options.modbus && !options.mqtt) return;
  try {
    links_ = std::make_unique<LineLinks>(options, *this, context_);
  } catch (const std::runtime_error& failure) {
    std::fprintf(stderr, "tarnwell: the line links did not start: %s\n", failure.what());
    window_.MessageBox(std::string("ラインとの接続を開始できませんでした｡\r\n") + failure.what(), "エラー",
                       MB_OK | MB_ICONWARNING);
  }
}

void LineWindow::Stop() { links_.reset(); }

void LineWindow::Inspected(const Measurement& measurement) {
  if (links_) links_->Inspected(measurement);
}

int LineWindow::Trigger() {
  // A dialog box over the window (a message, the file dialog) runs its own loop, which would run
  // the trigger in the middle of what the operator is doing: refused, the PLC asks again.
  if (QApplication::activeModalWidget()) return kLineBusyErrorNumber;
  const bool grab = window_.m_bCameraActive;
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
    return number != 0 ? number : kLineFailureErrorNumber;
  }
  return 0;
}

// As the window's own handlers run, inside the error boundary.
void LineWindow::SetCriteria(const Criteria& criteria) {
  RunInErrorBoundary(window_.GetSafeHwnd(), [&] {
    window_.m_dRefDensity = criteria.reference;
    window_.m_dTolerance = criteria.tolerance;
    window_.UpdateData(FALSE);
  });
}

void LineWindow::SetCircle(const Circle& circle) {
  RunInErrorBoundary(window_.GetSafeHwnd(), [&] {
    Call(window_.m_circle, &ICircleShape::PutCenterX, circle.centerX);
    Call(window_.m_circle, &ICircleShape::PutCenterY, circle.centerY);
    Call(window_.m_circle, &ICircleShape::PutRadius, circle.radius);
    window_.Measure();
  });
}
