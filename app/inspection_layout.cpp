// The inspection window's layout when it is resized: the display fills it.
#include <algorithm>

#include "app/inspection_dlg.h"
#include "res/resource_ids.h"

namespace {
// Between the display's right and bottom edges and the client area's.
constexpr int kMargin = 20;
}  // namespace

void CInspectionDlg::OnSize(UINT nType, int cx, int cy) {
  CDialog::OnSize(nType, cx, cy);
  if (IsIconic() || !m_display) return;

  CWnd* display = GetDlgItem(IDC_DISPLAY);
  CWnd* hint = GetDlgItem(IDC_DRAG_HINT);
  CRect displayRect;
  CRect hintRect;
  display->GetWindowRect(&displayRect);
  hint->GetWindowRect(&hintRect);
  ScreenToClient(&displayRect);
  ScreenToClient(&hintRect);

  const int width = cx - displayRect.left - kMargin;
  const int height = cy - displayRect.top - kMargin;
  display->MoveWindow(displayRect.left, displayRect.top, width, height, TRUE);
  // The hint stands in the margin just under the display's new bottom edge, centred in it.
  const int hintTop = displayRect.top + height + std::max(0, (kMargin - hintRect.Height()) / 2);
  hint->MoveWindow(hintRect.left, hintTop, hintRect.Width(), hintRect.Height(), TRUE);
}
