// The measurement cycle of the inspection window: Measure, Judge and the Recalculate button.
#include "app/inspection_dlg.h"
#include "components/runtime/call.h"
#include "framework/string_format.h"
#include "inspection/judgement.h"
#include "inspection/measurement.h"

namespace {

// Pure blue, read as 0x00BBGGRR.
constexpr int kOverlayColour = 0x00FF0000;
constexpr int kCircleFigure = 0;

constexpr const char* kMeanError = "エラー";
// A full-width letter, the ideographic space U+3000, a full-width letter.
constexpr const char* kVerdictOk = "Ｏ\u3000Ｋ";
constexpr const char* kVerdictNg = "Ｎ\u3000Ｇ";

}  // namespace

void CInspectionDlg::Measure() {
  // An unreadable criterion has been reported by the exchange; the cycle goes on with the
  // values the members hold, and the closing exchange shows them again.
  UpdateData(TRUE);

  Call(m_display, &IImageDisplay::ClearOverlay, -1);
  Call(m_display, &IImageDisplay::SetOverlayColor, kOverlayColour);
  int figure = 0;
  Call(m_display, &IImageDisplay::DrawShape, kCircleFigure, m_circle, &figure);

  double value = 0.0;
  Call(m_circle, &ICircleShape::GetCenterX, &value);
  m_strCenterX = FormatString("%.f", value);
  Call(m_circle, &ICircleShape::GetCenterY, &value);
  m_strCenterY = FormatString("%.f", value);
  Call(m_circle, &ICircleShape::GetRadius, &value);
  m_strRadius = FormatString("%.f", value);

  // Timed by the station: the pixel access, the six reads and the computation; an inspection
  // goes to the station's sinks.
  const Measurement measurement = m_station.Measure({m_dRefDensity, m_dTolerance}, m_live.InFrame());
  if (!measurement.mean) {
    // The verdict of the last measurement stays.
    m_strMean = kMeanError;
  } else {
    m_strMean = FormatString("%.2f", *measurement.mean);
    Judge(*measurement.mean);
  }
  m_strTime = FormatString("%.2f", measurement.processingTimeUs);
  UpdateData(FALSE);
}

void CInspectionDlg::Judge(double mean) {
  m_strJudgement = IsWithinTolerance(mean, m_dRefDensity, m_dTolerance) ? kVerdictOk : kVerdictNg;
  UpdateData(FALSE);
}

void CInspectionDlg::OnRecalculate() { Measure(); }
