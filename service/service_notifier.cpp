#include "service/service_notifier.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>

#include "posix/system_error_text.h"

namespace {

// The datagram is the manager's: a status longer than this is cut, not refused.
constexpr std::size_t kMaxStatusBytes = 400;

}  // namespace

ServiceNotifier::ServiceNotifier() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  enabled_ = socket && *socket;
  std::uint64_t usec = 0;
  // Checks WATCHDOG_PID too: a watchdog set for the parent is not this process's.
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) watchdogInterval_ = std::chrono::microseconds(usec);
}

std::string ServiceNotifier::Send(const std::string& message) {
  if (!enabled_) return {};
  const int result = sd_notify(0, message.c_str());
  if (result < 0) return "sd_notify: " + SystemErrorText(-result);
  return {};
}

std::string ServiceNotifier::Ready() { return Send("READY=1"); }

std::string ServiceNotifier::Status(std::string_view text) {
  std::string line(text.substr(0, kMaxStatusBytes));
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return Send("STATUS=" + line);
}

std::string ServiceNotifier::Watchdog() { return Send("WATCHDOG=1"); }

std::string ServiceNotifier::Stopping() { return Send("STOPPING=1"); }
