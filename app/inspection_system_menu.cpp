// The inspection window's system menu: the About item and the system commands.
#include "app/about_dlg.h"
#include "app/inspection_dlg.h"
#include "res/resource_ids.h"

void CInspectionDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
  } else {
    CDialog::OnSysCommand(nID, lParam);
  }
}
