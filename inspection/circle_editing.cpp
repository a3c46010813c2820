// Editing the inspection circle with the mouse on the display control.
#include "app/inspection_dlg.h"

void CInspectionDlg::OnDisplayMouseDown(int, int, int, int, int) {}

void CInspectionDlg::OnDisplayMouseMove(int, int, int, int, int) {}
