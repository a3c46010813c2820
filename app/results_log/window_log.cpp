// The inspection window's side of the results log: the row of each measurement and the one
// warning when the log cannot be written. The window goes on measuring either way.
#include <QTimer>
#include <QWidget>

#include "app/inspection_dlg.h"
#include "res/resource_ids.h"

void CInspectionDlg::LogMeasurement(const Measurement& measurement) {
  if (!m_resultsLog) return;
  if (!m_liveLog.ShouldLog(m_bLiveFrame, measurement.verdict, LiveLogPolicy::Clock::now())) return;
  if (m_resultsLog->Append(measurement) || m_bLogWarned) return;
  m_bLogWarned = true;
  // The start-up shows it at its end. Later it waits for the event loop, so that no message
  // box opens inside a drag.
  if (m_bStartedUp) QTimer::singleShot(0, GetSafeHwnd(), [this] { ShowLogWarning(); });
}

void CInspectionDlg::ShowLogWarning() {
  MessageBox("結果ログに書き込めません。\n" + m_resultsLog->Path() + "\n(" + m_resultsLog->LastError() +
                 ")\n計測は続けます。書き込めない間の計測結果はログに残りません。",
             "エラー", MB_OK | MB_ICONWARNING);
}
