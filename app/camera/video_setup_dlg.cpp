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

// The settings files shipped with the program, under share/ of the prefix it is installed in
// (bin/..), found from the executable wherever the prefix is; a build tree has the same layout
// (its share/ links to the sources' files), with the test programs a level deeper. Empty when
// there are none.
std::string ShippedSettingsFolder() {
  std::error_code error;
  const fs::path executable = GetModuleFileName();
  if (executable.empty()) return {};
  for (fs::path prefix = executable.parent_path().parent_path(); !prefix.empty(); prefix = prefix.parent_path()) {
    const fs::path shipped = prefix / "share" / "tarnwell" / "video_settings";
    if (fs::is_directory(shipped, error)) return fs::canonical(shipped, error).string();
    if (prefix == prefix.root_path()) break;
  }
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
