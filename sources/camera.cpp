// The camera: start-up after the video settings dialog, and the Grab button.
#include "app/inspection_dlg.h"

bool CInspectionDlg::StartCamera(BOOL, const std::string&) { return true; }

void CInspectionDlg::OnGrab() {}
