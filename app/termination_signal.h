#pragma once
// SIGTERM (systemd, a logout) ends the window as its close command does: the dialog boxes over it
// are closed, then the window, so that what its close does runs (rows queued reach the spool, MQTT
// gets its drain, the camera closes). The signal is taken through a signalfd on the window's
// thread, so it must be blocked before any other thread starts.
#include <QObject>
#include <QTimer>
#include <memory>

class QSocketNotifier;

class TerminationSignal final : public QObject {
 public:
  // Blocks SIGTERM in the calling thread and in every thread it starts afterwards; first in main.
  static void Block();

  // Watches for the signal while this lives; nothing when it cannot (the signal then ends the
  // process as it always did).
  TerminationSignal();
  ~TerminationSignal() override;

 private:
  void Received();
  void CloseNext();

  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer closing_;
};
