// The inspection window's system menu: the About item and the system commands.
#include "app/inspection_dlg.h"

void CInspectionDlg::OnSysCommand(UINT nID, LPARAM lParam) { CDialog::OnSysCommand(nID, lParam); }
