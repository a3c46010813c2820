// The camera: start-up after the video settings dialog, and the Grab button.
#include <chrono>
#include <thread>

#include "app/failure_report.h"
#include "app/inspection_dlg.h"
#include "components/runtime/call.h"
#include "res/resource_ids.h"

namespace {

// The device needs this long after opening before the first frame can be taken.
constexpr std::chrono::milliseconds kSettleTime{350};

}  // namespace

bool CInspectionDlg::StartCamera(BOOL bNoCamera, const std::string& strSettingsFile) {
  if (bNoCamera) return true;

  Call(m_video, &IVideoCapture::PutSettingsFile, strSettingsFile);
  try {
    Call(m_video, &IVideoCapture::Open);
  } catch (const ComponentError& error) {
    ReportFailure("VideoCapture", "Open", error, ErrorNumberOf(m_video));
    MessageBox("ビデオデバイスのオープンに失敗しました｡\r\n画像ファイルのみの利用になります。", "エラー",
               MB_OK | MB_ICONWARNING);
    return false;
  }

  std::this_thread::sleep_for(kSettleTime);

  Call(m_video, &IVideoCapture::PrepareImage, m_image);
  try {
    Call(m_video, &IVideoCapture::Grab, m_image);
  } catch (const ComponentError& error) {
    ReportFailure("VideoCapture", "first Grab", error, ErrorNumberOf(m_video));
    MessageBox("ビデオの取込に失敗しました｡\r\n画像ファイルのみの利用になります。", "エラー", MB_OK | MB_ICONWARNING);
    return false;
  }

  GetDlgItem(IDC_GRAB)->EnableWindow(TRUE);
  m_bCameraActive = true;
  return true;
}

// Failures here are not the window's to handle: they reach the operator through the error
// boundary, and the window goes on. The capture's description carries its error number.
void CInspectionDlg::OnGrab() {
  try {
    Call(m_video, &IVideoCapture::PrepareImage, m_image);
    Call(m_video, &IVideoCapture::Grab, m_image);
  } catch (const ComponentError& error) {
    ReportFailure("VideoCapture", "Grab", error);
    throw;
  }
  m_strImageSource = "camera";
  Call(m_display, &IImageDisplay::SetImage, m_image);
  Measure();
}
