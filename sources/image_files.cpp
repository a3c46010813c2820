// Loading the window's image from a BMP file and saving it to one.
#include "app/inspection_dlg.h"

void CInspectionDlg::OnLoadImage() {}

void CInspectionDlg::OnSaveImage() {}
