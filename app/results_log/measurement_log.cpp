/*
 * Creates the log when a path is given, appends measurements to it, and turns the first failed
 * append into a single message box.
 */
#include "app/results_log/measurement_log.h"

#include <QTimer>

#include "framework/message_box.h"

void MeasurementLog::Open(const std::string& path, QWidget* window) {
  window_ = window;
  if (!path.empty()) log_ = std::make_unique<ResultsLog>(path);
}

void MeasurementLog::Append(const Measurement& measurement) {
  if (!log_ || log_->Append(measurement) || warned_) return;
  warned_ = true;
  if (startedUp_) QTimer::singleShot(0, window_, [this] { ShowWarning(); });
}

void MeasurementLog::StartUpEnded() {
  startedUp_ = true;
  if (warned_) ShowWarning();
}

void MeasurementLog::ShowWarning() {
  // log_ is set here, because warned_ becomes true only after an append to it has failed.
  ShowMessageBox(window_ ? window_->window() : nullptr,
                 "結果ログに書き込めません。\n" + log_->Path() + "\n(" + log_->LastError() +
                     ")\n計測は続けます。書き込めない間の計測結果はログに残りません。",
                 "エラー", MB_OK | MB_ICONWARNING);
}
