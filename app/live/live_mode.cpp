// Live mode of the inspection window: while it is on, every new camera frame is grabbed, shown
// and measured by the Grab button's own handler, on the window's thread; the waiting for frames
// happens on a thread of its own (live_view.h).
#include <QWidget>
#include <string>

#include "app/failure_report.h"
#include "app/inspection_dlg.h"
#include "app/trend/trend_window.h"
#include "framework/data_exchange.h"
#include "framework/error_boundary.h"
#include "res/resource_ids.h"

namespace {

ComponentRef<IVideoCaptureLive> LiveCaptureOf(const ComponentRef<IVideoCapture>& video) {
  ComponentRef<IVideoCaptureLive> live;
  if (video) QueryInterfaceInto(video.get(), live);
  return live;
}

}  // namespace

bool CInspectionDlg::CanGoLive() const { return m_bCameraActive && !LiveCaptureOf(m_video).empty(); }

void CInspectionDlg::ToggleLive() {
  if (m_live.IsRunning()) {
    m_live.Stop();
    return;
  }
  if (!CanGoLive()) return;
  m_liveLog.Reset();
  m_live.Start(
      LiveCaptureOf(m_video), [this] { OnLiveFrame(); },
      [this](const ComponentError& error) {
        ReportFailure("VideoCapture", "WaitForFrame", error);
        ReportUncaughtComponentError(GetSafeHwnd(), error);
      });
}

void CInspectionDlg::OnLiveFrame() {
  if (CriterionBeingTyped()) return;
  m_bLiveFrame = true;
  // A failure is reported once, as a failed Grab is; then live mode ends.
  const bool grabbed = RunInErrorBoundary(GetSafeHwnd(), [this] { OnGrab(); });
  m_bLiveFrame = false;
  if (!grabbed) m_live.Stop();
}

// The measurement exchanges the criteria with their boxes, which would replace a number half
// typed ("1.", "-", nothing yet) or ask for a number: while the box being typed into does not hold
// a number exactly as the window writes it, frames are dropped.
bool CInspectionDlg::CriterionBeingTyped() const {
  for (const int id : {IDC_REF_DENSITY, IDC_TOLERANCE}) {
    const CWnd* box = GetDlgItem(id);
    if (!box || !box->GetSafeHwnd() || !box->GetSafeHwnd()->hasFocus()) continue;
    const std::string text = box->GetWindowText();
    const std::optional<double> number = ParseExchangeNumber(text);
    if (!number || FormatExchangeNumber(*number) != text) return true;
  }
  return false;
}

void CInspectionDlg::CloseLiveAndTrend() {
  m_live.Stop();
  delete m_pTrendWnd;
}
