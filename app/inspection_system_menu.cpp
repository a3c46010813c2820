// The inspection window's system menu: the About item, the live and trend items, and the system
// commands.
#include "app/about_dlg.h"
#include "app/edit_box.h"
#include "app/inspection_dlg.h"
#include "res/resource_ids.h"

namespace {

constexpr const char* kLiveItem = "ライブ表示(&L)\tF5";
constexpr const char* kTrendItem = "推移グラフ(&T)...";

}  // namespace

void CInspectionDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  // The system uses the low four bits of a WM_SYSCOMMAND id itself, so they are masked off: 0xF012
  // compares as 0xF010. An item's id must have them zero to match here.
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
  } else if ((nID & 0xFFF0) == IDM_LIVE) {
    ToggleLive();
  } else if ((nID & 0xFFF0) == IDM_TREND) {
    OnTrend();
  } else if ((nID & 0xFFF0) == IDM_RECIPE_OPEN) {
    OnOpenRecipe();
  } else if ((nID & 0xFFF0) == IDM_RECIPE_SAVE) {
    OnSaveRecipe();
  } else {
    CDialog::OnSysCommand(nID, lParam);
  }
}

void CInspectionDlg::InsertLiveMenuItems() {
  CMenu* pSysMenu = GetSystemMenu(FALSE);
  if (!pSysMenu) return;
  // A group of their own, so that the menu still ends with the separator and the About item.
  const auto& items = pSysMenu->items();
  UINT position = static_cast<UINT>(items.size());
  // Starts at 1 because each step looks at the item before. With the separator at 7 and About at
  // 8, position becomes 7: the new items take 7 to 9 and the old pair moves to 10 and 11. Without
  // such a pair they go at the end.
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (items[i].id == IDM_ABOUTBOX && (items[i - 1].flags & MF_SEPARATOR)) position = static_cast<UINT>(i - 1);
  }
  pSysMenu->InsertMenu(position, MF_BYPOSITION | MF_SEPARATOR);
  pSysMenu->InsertMenu(position + 1, MF_BYPOSITION | MF_STRING | MF_GRAYED, IDM_LIVE, kLiveItem);
  pSysMenu->InsertMenu(position + 2, MF_BYPOSITION | MF_STRING, IDM_TREND, kTrendItem);
}

void CInspectionDlg::OnInitMenuPopup(CMenu* pPopupMenu, UINT, BOOL bSysMenu) {
  if (!bSysMenu || !pPopupMenu) return;
  // Worked out whenever the menu opens, since the camera may have been opened or closed in
  // between; the item is inserted grayed.
  pPopupMenu->EnableMenuItem(IDM_LIVE, LiveMode::CanStart(m_bCameraActive, m_video) ? MF_ENABLED : MF_GRAYED);
  pPopupMenu->CheckMenuItem(IDM_LIVE, m_live.IsRunning() ? MF_CHECKED : MF_UNCHECKED);
}

void CInspectionDlg::ToggleLive() {
  if (m_live.Toggle(m_bCameraActive, m_video)) m_station.LiveStarted();
}

void CInspectionDlg::OnTrend() {
  m_trend.Show(GetSafeHwnd(), EditBoxOf(GetDlgItem(IDC_REF_DENSITY)), EditBoxOf(GetDlgItem(IDC_TOLERANCE)),
               Criteria{m_dRefDensity, m_dTolerance}, [this] { ToggleLive(); });
}
