#pragma once
// The inspection window's results log: a row for each measurement in the file the command line
// names, and one warning to the operator when it cannot be written. The window goes on measuring
// either way.
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "app/results_log/results_log.h"
#include "inspection/measurement.h"

class MeasurementLog {
 public:
  // No path: no log. The warnings are owned by window.
  void Open(const std::string& path, QWidget* window);
  void Append(const Measurement& measurement);
  // The start-up has ended: a warning it had to give shows now, later ones once the event loop
  // runs, so that no message box opens inside a drag.
  void StartUpEnded();

 private:
  void ShowWarning();

  std::unique_ptr<ResultsLog> log_;
  QPointer<QWidget> window_;
  bool warned_ = false;
  bool startedUp_ = false;
};
