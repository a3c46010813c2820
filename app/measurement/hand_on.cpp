// Where each finished measurement goes: one line per consumer.
#include "app/inspection_dlg.h"

void CInspectionDlg::HandOn(const Measurement& measurement) {
  m_trend.Add(measurement);
  if (m_live.LogKeeps(measurement)) m_resultsLog.Append(measurement);
  m_line.Inspected(measurement);
}
