/*
 * Turns each inspection into a log row; warned_ lets one warning out per run of failures.
 */
#include "station/log_sink.h"

void LogSink::Inspected(const Inspection& inspection) {
  if (log_->Append(inspection.measurement)) {
    warned_ = false;
    return;
  }
  if (warned_ || !warn_) return;
  warned_ = true;
  warn_({"結果ログに書き込めません。計測は続けます。書き込めない間の計測結果はログに残りません。\n" + log_->Path(),
         "results log: " + log_->Path() + ": " + log_->LastError()});
}
