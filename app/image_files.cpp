// Loading the window's image from a BMP file and saving it to one.
#include <optional>
#include <string>

#include "app/image_files/picture_folder.h"
#include "app/inspection_dlg.h"
#include "components/runtime/call.h"
#include "framework/file_dialog.h"
#include "framework/string_format.h"
#include "station/failure_report.h"

namespace {

constexpr const char* kErrorCaption = "エラー";
constexpr UINT kWarningBox = MB_OK | MB_ICONWARNING;
constexpr const char* kBitmapFilter = "bitmap file(*.bmp)|*.bmp||";
// The same flags for both dialogs; a save dialog still takes the name of a new file, and asks
// before it replaces an existing one, since one mistaken click would lose a stored picture.
constexpr DWORD kDialogFlags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;

// The file the operator picks in the open or save-as dialog, which opens where the last picture
// was loaded or saved; nothing when the dialog ends otherwise than with OK.
std::optional<std::string> ChooseBitmapFile(BOOL openDialog, CWnd* owner) {
  const std::string folder = PictureFolder();
  CFileDialog dlg(openDialog, "bmp", nullptr, openDialog ? kDialogFlags : kDialogFlags | OFN_OVERWRITEPROMPT,
                  kBitmapFilter, owner);
  dlg.m_ofn.lpstrInitialDir = folder.c_str();
  if (dlg.DoModal() != IDOK) return std::nullopt;
  return dlg.GetPathName();
}

// A failed load or save: written to stderr and shown to the operator as failedText with the
// component's error number.
void ReportFileFailure(CWnd& window, const char* operation, const char* failedText, const FileFailure& failure) {
  ReportFailure("ImageFile", operation, failure.error, failure.errorNumber);
  window.MessageBox(FormatString("%serr_no = %d", failedText, failure.errorNumber), kErrorCaption, kWarningBox);
}

}  // namespace

void CInspectionDlg::OnLoadImage() {
  const std::optional<std::string> path = ChooseBitmapFile(TRUE, this);
  if (!path) return;
  LoadImageFile(*path);
}

void CInspectionDlg::LoadImageFile(const std::string& path) {
  // The picture asked for stays: the next frame would replace it at once.
  m_live.Stop();
  if (const std::optional<FileFailure> failure = m_station.LoadPicture(path)) {
    ReportFileFailure(*this, "Load", "読込みに失敗しました。", *failure);
    return;
  }
  RememberPictureFolder(path);

  if (!m_station.PictureHasInspectionFormat()) {
    MessageBox("512*480 8bitグレイの画像ではありません", kErrorCaption, kWarningBox);
    m_station.ResetPictureFormat();
  }
  Call(m_display, &IImageDisplay::SetImage, m_image);
  Measure();
}

void CInspectionDlg::OnSaveImage() {
  const std::optional<std::string> path = ChooseBitmapFile(FALSE, this);
  if (!path) return;
  if (const std::optional<FileFailure> failure = m_station.SavePicture(*path)) {
    ReportFileFailure(*this, "Save", "保存に失敗しました。", *failure);
    return;
  }
  RememberPictureFolder(*path);
}
