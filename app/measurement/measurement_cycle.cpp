// The measurement cycle of the inspection window: Measure, Judge and the Recalculate button.
#include <chrono>

#include "app/inspection_dlg.h"
#include "components/runtime/call.h"
#include "components/runtime/saturating_int.h"
#include "framework/string_format.h"
#include "inspection/circle_mean_density.h"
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

  // Timed: the pixel access, the six reads and the computation.
  Call(m_stopwatch, &IStopwatch::Start);
  unsigned char* pixels = nullptr;
  Call(m_image, &IImageBuffer::GetPixels, &pixels, 0);
  double radius = 0.0;
  double centerY = 0.0;
  double centerX = 0.0;
  int depth = 0;
  int height = 0;
  int width = 0;
  Call(m_circle, &ICircleShape::GetRadius, &radius);
  Call(m_circle, &ICircleShape::GetCenterY, &centerY);
  Call(m_circle, &ICircleShape::GetCenterX, &centerX);
  Call(m_image, &IImageBuffer::GetDepth, &depth);
  Call(m_image, &IImageBuffer::GetHeight, &height);
  Call(m_image, &IImageBuffer::GetWidth, &width);
  const double mean = CircleMeanDensity(pixels, width, height, depth, TruncateToInt(centerX), TruncateToInt(centerY),
                                        TruncateToInt(radius));
  double elapsed = 0.0;
  Call(m_stopwatch, &IStopwatch::GetElapsed, &elapsed);

  Measurement measurement;
  measurement.time = std::chrono::system_clock::now();
  measurement.source = m_strImageSource;
  measurement.recipe = m_recipes.Name();
  measurement.circle = {centerX, centerY, radius};
  measurement.criteria = {m_dRefDensity, m_dTolerance};
  measurement.mean = MeanOrNone(mean);
  measurement.processingTimeUs = elapsed;
  measurement.verdict = VerdictOf(measurement.mean, measurement.criteria);
  if (!measurement.mean) {
    // The verdict of the last measurement stays.
    m_strMean = kMeanError;
  } else {
    m_strMean = FormatString("%.2f", *measurement.mean);
    Judge(*measurement.mean);
  }
  m_strTime = FormatString("%.2f", elapsed);
  UpdateData(FALSE);
  HandOn(measurement);
}

void CInspectionDlg::Judge(double mean) {
  m_strJudgement = IsWithinTolerance(mean, m_dRefDensity, m_dTolerance) ? kVerdictOk : kVerdictNg;
  UpdateData(FALSE);
}

void CInspectionDlg::OnRecalculate() { Measure(); }
