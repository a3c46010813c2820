// The inspection window's side of the trend window: every measurement goes into the history, and
// the window, when open, shows it at once.
#include <QLineEdit>

#include "app/inspection_dlg.h"
#include "app/trend/trend_window.h"
#include "res/resource_ids.h"

void CInspectionDlg::NoteMeasurement(double mean) {
  m_trend.Add(TrendHistory::Clock::now(), mean);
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
  }
  m_pTrendWnd->Refresh();
  m_pTrendWnd->show();
  m_pTrendWnd->raise();
  m_pTrendWnd->activateWindow();
}
