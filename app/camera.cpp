// The camera: start-up after the video settings dialog, and the Grab button.
#include "app/inspection_dlg.h"
#include "components/runtime/call.h"
#include "res/resource_ids.h"
#include "station/failure_report.h"

bool CInspectionDlg::StartCamera(BOOL bNoCamera, const std::string& strSettingsFile) {
  if (bNoCamera) {
    m_station.WorkFromFilesOnly();
    return true;
  }

  const CameraStart start = m_station.StartCamera(strSettingsFile);
  if (start.failed == CameraStart::Failed::kOpen) {
    ReportFailure("VideoCapture", "Open", *start.error, start.errorNumber);
    MessageBox("ビデオデバイスのオープンに失敗しました｡\r\n画像ファイルのみの利用になります。", "エラー",
               MB_OK | MB_ICONWARNING);
    return false;
  }
  if (start.failed == CameraStart::Failed::kGrab) {
    ReportFailure("VideoCapture", "first Grab", *start.error, start.errorNumber);
    MessageBox("ビデオの取込に失敗しました｡\r\n画像ファイルのみの利用になります。", "エラー", MB_OK | MB_ICONWARNING);
    return false;
  }

  GetDlgItem(IDC_GRAB)->EnableWindow(TRUE);
  m_bCameraActive = true;
  return true;
}

bool CInspectionDlg::StartCameraForTheLine(const std::string& strSettingsFile) {
  const CameraStart start = m_station.StartCamera(strSettingsFile);
  if (!start.Started()) {
    m_station.Warn({start.failed == CameraStart::Failed::kOpen
                        ? "レシピのビデオデバイスのオープンに失敗しました｡画像ファイルのみの利用になります。"
                        : "レシピのビデオの取込に失敗しました｡画像ファイルのみの利用になります。",
                    FailureDetail("VideoCapture", start.FailedCall(), *start.error, start.errorNumber)});
    return false;
  }
  GetDlgItem(IDC_GRAB)->EnableWindow(TRUE);
  m_bCameraActive = true;
  return true;
}

// Failures here are not the window's to handle: they reach the operator through the error
// boundary, and the window goes on. The capture's description carries its error number.
void CInspectionDlg::OnGrab() {
  m_station.Grab();
  Call(m_display, &IImageDisplay::SetImage, m_image);
  Measure();
}
