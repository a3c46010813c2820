// Loading the window's image from a BMP file and saving it to one.
#include <optional>
#include <string>

#include "app/failure_report.h"
#include "app/image_files/picture_folder.h"
#include "app/inspection_dlg.h"
#include "components/runtime/call.h"
#include "framework/file_dialog.h"
#include "framework/string_format.h"
#include "inspection/inspection_format.h"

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

// Runs a load or a save on the image file component. A failure is written to stderr and shown to
// the operator as failedText with the component's error number, once the call has unwound, and
// gives false.
template <class Action>
bool ImageFileCallSucceeds(CWnd& window, const ComponentRef<IImageFile>& imageFile, const char* operation,
                           const char* failedText, Action action) {
  std::optional<ComponentError> failure;
  try {
    action();
  } catch (const ComponentError& error) {
    failure = error;
  }
  if (!failure) return true;
  const int errorNumber = ErrorNumberOf(imageFile);
  ReportFailure("ImageFile", operation, *failure, errorNumber);
  window.MessageBox(FormatString("%serr_no = %d", failedText, errorNumber), kErrorCaption, kWarningBox);
  return false;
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
  Call(m_imageFile, &IImageFile::PutFileName, path);

  if (!ImageFileCallSucceeds(*this, m_imageFile, "Load", "読込みに失敗しました。",
                             [&] { Call(m_imageFile, &IImageFile::Load, m_image); })) {
    return;
  }
  m_strImageSource = path;
  RememberPictureFolder(path);

  if (!HasInspectionFormat(m_image)) {
    MessageBox("512*480 8bitグレイの画像ではありません", kErrorCaption, kWarningBox);
    ResetToInspectionFormat(m_image);
  }
  Call(m_display, &IImageDisplay::SetImage, m_image);
  Measure();
}

void CInspectionDlg::OnSaveImage() {
  const std::optional<std::string> path = ChooseBitmapFile(FALSE, this);
  if (!path) return;
  Call(m_imageFile, &IImageFile::PutFileName, *path);

  if (!ImageFileCallSucceeds(*this, m_imageFile, "Save", "保存に失敗しました。",
                             [&] { Call(m_imageFile, &IImageFile::Save, m_image); })) {
    return;
  }
  RememberPictureFolder(*path);
}
