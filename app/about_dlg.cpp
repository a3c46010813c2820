#include "app/about_dlg.h"

#include "res/resource_ids.h"

// No entries of its own: OK, Enter, Escape and the close box end the box through CDialog's.
const MessageMap CAboutDlg::messageMap{&CDialog::messageMap, {}};

CAboutDlg::CAboutDlg(CWnd* pParent) : CDialog(IDD_ABOUTBOX, pParent) {}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::DoDataExchange(CDataExchange* pDX) { CDialog::DoDataExchange(pDX); }
