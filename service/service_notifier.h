#pragma once
// What a program started by systemd as Type=notify tells its manager (sd_notify): that it is
// ready, what it is doing, that it is alive (the watchdog), and that it is stopping. Without
// NOTIFY_SOCKET in the environment (started by hand, in a test, by a desktop) every call does
// nothing and succeeds.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

class ServiceNotifier {
 public:
  // Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID once; the environment is left as it is.
  ServiceNotifier();

  // True when a manager listens.
  bool Enabled() const { return enabled_; }
  // The interval the manager restarts the program after without a Watchdog() call (WatchdogSec=);
  // nothing without a watchdog or when it is meant for another process. Feed it at half of this.
  std::optional<std::chrono::microseconds> WatchdogInterval() const { return watchdogInterval_; }

  // Each returns the reason a message could not be sent, empty when it was sent or nobody listens.
  std::string Ready();
  // One line for `systemctl status`; control characters become spaces, so that no text can add
  // an assignment of its own (a newline followed by READY=1).
  std::string Status(std::string_view text);
  std::string Watchdog();
  std::string Stopping();

 private:
  std::string Send(const std::string& message);

  bool enabled_ = false;
  std::optional<std::chrono::microseconds> watchdogInterval_;
};
