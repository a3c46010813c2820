// Where each finished measurement goes: one line per consumer.
#include "app/inspection_dlg.h"

void CInspectionDlg::HandOn(const Measurement& measurement) {
  NoteMeasurement(measurement);
  LogMeasurement(measurement);
}
