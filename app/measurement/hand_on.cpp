// Where each finished measurement goes: one line per consumer.
#include "app/inspection_dlg.h"

void CInspectionDlg::HandOn(const Measurement& measurement) {
  m_trend.Add(measurement);
  m_inspections.Measured(measurement, m_live.LogKeeps(measurement));
}
