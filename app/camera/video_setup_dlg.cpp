#include "app/camera/video_setup_dlg.h"

#include <filesystem>
#include <system_error>

#include "framework/data_exchange.h"
#include "framework/file_dialog.h"
#include "framework/module_file.h"
#include "res/resource_ids.h"

namespace {

namespace fs = std::filesystem;

// Where the capture board's installer puts its settings files.
constexpr const char* kBoardSettingsFolder = "C:\\OSTREL_QUARN\\Video_IniFiles";

// The settings files shipped with the program: installed beside it under share/, or, run from a
// build tree, in the source tree it was built from. Empty when neither is there.
std::string ShippedSettingsFolder() {
  std::error_code error;
  const fs::path executable = GetModuleFileName();
  if (!executable.empty()) {
    const fs::path installed = executable.parent_path().parent_path() / "share" / "tarnwell" / "video_settings";
    if (fs::is_directory(installed, error)) return installed.string();
  }
#ifdef TARNWELL_SOURCE_VIDEO_SETTINGS
  if (fs::is_directory(TARNWELL_SOURCE_VIDEO_SETTINGS, error)) return TARNWELL_SOURCE_VIDEO_SETTINGS;
#endif
  return {};
}

}  // namespace

const MessageMapEntry CVideoSetupDlg::messageEntries[] = {
    CommandEntry<BN_CLICKED, IDC_BROWSE, &CVideoSetupDlg::OnBrowse>(),
    CommandEntry<BN_CLICKED, IDC_NO_CAMERA, &CVideoSetupDlg::OnNoCamera>(),
};
const MessageMap CVideoSetupDlg::messageMap{&CDialog::messageMap, messageEntries};

CVideoSetupDlg::CVideoSetupDlg(CWnd* pParent) : CDialog(IDD_VIDEO_SETUP, pParent), m_bNoCamera(FALSE) {}

CVideoSetupDlg::~CVideoSetupDlg() = default;

void CVideoSetupDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, IDC_SETTINGS_PATH, m_strSettingsFile);
  DDX_Check(pDX, IDC_NO_CAMERA, m_bNoCamera);
}

void CVideoSetupDlg::OnBrowse() {
  CFileDialog dlg(TRUE, "ini", nullptr, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY, "ini file(*.ini)|*.ini||", this);
  dlg.m_ofn.lpstrInitialDir = kBoardSettingsFolder;
  std::error_code error;
  std::string shipped;
  if (!fs::is_directory(kBoardSettingsFolder, error)) {
    shipped = ShippedSettingsFolder();
    if (!shipped.empty()) dlg.m_ofn.lpstrInitialDir = shipped.c_str();
  }
  if (dlg.DoModal() == IDOK) m_strSettingsFile = dlg.GetPathName();
  // Also after a cancel: text typed since the last exchange gives way to the stored path.
  UpdateData(FALSE);
}

void CVideoSetupDlg::OnNoCamera() {
  UpdateData(TRUE);
  const BOOL usePath = m_bNoCamera ? FALSE : TRUE;
  GetDlgItem(IDC_SETTINGS_PATH)->EnableWindow(usePath);
  GetDlgItem(IDC_BROWSE)->EnableWindow(usePath);
}
