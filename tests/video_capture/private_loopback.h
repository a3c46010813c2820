#pragma once
// A network of the test's own: the process moves into a new network namespace whose only
// interface is a loopback with 127.0.0.1 and the extra addresses asked for, so simulated cameras
// on several addresses answer this process alone, and its discovery reaches nobody else's. As
// root only the network is new; as another user a user namespace comes with it, mapping the user
// to itself. Must run before any thread starts (the start of main).
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "components/runtime/system_error_text.h"

namespace capture_test {

struct PrivateLoopback {
  bool entered = false;
  // Whether the process was root before: simulators then run as nobody.
  bool root = false;
  std::string why;  // why there is none
};

inline PrivateLoopback& ThePrivateLoopback() {
  static PrivateLoopback loopback;
  return loopback;
}

namespace detail {

inline bool WriteFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

inline bool SetAddress(int socket, const char* label, const char* address, std::string& why) {
  ifreq request{};
  std::strncpy(request.ifr_name, label, IFNAMSIZ - 1);
  auto* where = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
  where->sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &where->sin_addr);
  if (::ioctl(socket, SIOCSIFADDR, &request) != 0) {
    why = std::string("no address ") + address + " on " + label + ": " + SystemErrorText(errno);
    return false;
  }
  ::inet_pton(AF_INET, "255.0.0.0", &where->sin_addr);
  if (::ioctl(socket, SIOCSIFNETMASK, &request) != 0) {
    why = std::string("no netmask on ") + label + ": " + SystemErrorText(errno);
    return false;
  }
  return true;
}

}  // namespace detail

// Enters the namespace with loopback addresses 127.0.0.1 and each of extra (127.0.0.x), or says
// why not in ThePrivateLoopback().why.
inline void EnterPrivateLoopback(const std::vector<std::string>& extra) {
  PrivateLoopback& loopback = ThePrivateLoopback();
  loopback.root = ::geteuid() == 0;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(loopback.root ? CLONE_NEWNET : CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    loopback.why = "no network namespace of its own: " + SystemErrorText(errno);
    return;
  }
  if (!loopback.root &&
      (!detail::WriteFile("/proc/self/setgroups", "deny") ||
       !detail::WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
       !detail::WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))) {
    loopback.why = "the user namespace cannot map this user";
    return;
  }
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  request.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
  if (socket < 0 || ::ioctl(socket, SIOCSIFFLAGS, &request) != 0) {
    loopback.why = "the loopback cannot be brought up: " + SystemErrorText(errno);
    if (socket >= 0) ::close(socket);
    return;
  }
  int label = 1;
  for (const std::string& address : extra) {
    const std::string name = "lo:" + std::to_string(label++);
    if (!detail::SetAddress(socket, name.c_str(), address.c_str(), loopback.why)) {
      ::close(socket);
      return;
    }
  }
  ::close(socket);
  loopback.entered = true;
}

}  // namespace capture_test
