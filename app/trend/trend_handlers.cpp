// The inspection window's side of the trend window: every measurement goes into the history, and
// the window, when open, shows it at once.
#include <QLineEdit>
#include <QScreen>
#include <algorithm>

#include "app/inspection_dlg.h"
#include "app/trend/trend_window.h"
#include "res/resource_ids.h"

namespace {

// Right of the inspection window where the screen has room, so that it covers neither the picture
// nor the read-outs; otherwise as far right as it fits.
void PlaceBeside(QWidget& trend, const QWidget& owner) {
  trend.resize(trend.sizeHint().expandedTo(QSize(520, 380)));
  const QScreen* screen = owner.screen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  const QRect frame = owner.frameGeometry();
  const int x = std::max(available.left(), std::min(frame.right() + 8, available.right() - trend.width()));
  const int y =
      std::clamp(frame.top(), available.top(), std::max(available.top(), available.bottom() - trend.height()));
  trend.move(x, y);
}

}  // namespace

void CInspectionDlg::NoteMeasurement(const Measurement& measurement) {
  m_trend.Add(TrendHistory::Clock::now(), measurement.mean);
  if (m_pTrendWnd && m_pTrendWnd->isVisible()) m_pTrendWnd->Refresh();
}

void CInspectionDlg::OnTrend() {
  if (!m_pTrendWnd) {
    const auto box = [this](int id) {
      const CWnd* control = GetDlgItem(id);
      return control ? qobject_cast<QLineEdit*>(control->GetSafeHwnd()) : nullptr;
    };
    m_pTrendWnd = new TrendWindow(GetSafeHwnd(), m_trend, box(IDC_REF_DENSITY), box(IDC_TOLERANCE), m_dRefDensity,
                                  m_dTolerance, [this] { ToggleLive(); });
    PlaceBeside(*m_pTrendWnd, *GetSafeHwnd());
  }
  m_pTrendWnd->Refresh();
  m_pTrendWnd->show();
  m_pTrendWnd->raise();
  m_pTrendWnd->activateWindow();
}
