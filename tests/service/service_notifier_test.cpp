// What the station tells systemd, received by a stand-in for the manager: a datagram socket in a
// folder of the test's own, named by NOTIFY_SOCKET as systemd names its own.
#include "service/service_notifier.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/unique_temp_folder.h"

namespace {

// Plays the manager's side of the notification socket. Its constructor sets NOTIFY_SOCKET, and its
// destructor also clears the watchdog variables that the tests set themselves, so nothing reaches
// the next test. The environment belongs to the whole process, so only one of these can be in use
// at a time.
class FakeManager {
 public:
  FakeManager() : folder_("tarnwell-notify") {
    const std::string path = (folder_.path() / "notify").string();
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // std::string::copy adds no terminator; the zeroed address and the one byte kept back provide
    // it.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // ADD_FAILURE does not return, which a constructor needs: GoogleTest's fatal assertions work
    // only in functions returning void.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      ADD_FAILURE() << "cannot bind " << path;
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  ~FakeManager() {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ::unsetenv("WATCHDOG_PID");
    if (fd_ >= 0) ::close(fd_);
  }

  // The next message, or "" after 5 s.
  std::string Receive() {
    pollfd ready{fd_, POLLIN, 0};
    // A timeout gives 0 and an error -1, and both end as an empty message.
    if (::poll(&ready, 1, 5000) != 1) return "";
    char buffer[1024];
    // A datagram socket hands over one whole message for each recv, so messages sent in a row are
    // never joined.
    const ssize_t size = ::recv(fd_, buffer, sizeof buffer, 0);
    return size > 0 ? std::string(buffer, static_cast<std::size_t>(size)) : "";
  }

 private:
  TemporaryFolder folder_;
  int fd_ = -1;
};

TEST(ServiceNotifier, TellsTheManagerReadyStatusWatchdogAndStopping) {
  FakeManager manager;
  ::setenv("WATCHDOG_USEC", "3000000", 1);
  ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
  ServiceNotifier notifier;
  ASSERT_TRUE(notifier.Enabled());
  ASSERT_TRUE(notifier.WatchdogInterval());
  // WATCHDOG_USEC is in microseconds: 3000000 gives 3 s, the full interval and not a fraction of
  // it.
  EXPECT_EQ(*notifier.WatchdogInterval(), std::chrono::seconds(3));

  // An empty result means success; otherwise the text is the reason for the failure.
  EXPECT_EQ(notifier.Ready(), "");
  EXPECT_EQ(manager.Receive(), "READY=1");
  EXPECT_EQ(notifier.Watchdog(), "");
  EXPECT_EQ(manager.Receive(), "WATCHDOG=1");
  // A station's name or a reason in the status cannot add an assignment of its own.
  EXPECT_EQ(notifier.Status("line1\nREADY=1\tok"), "");
  // The newline and the tab each became one blank, so the text stays a single STATUS assignment.
  EXPECT_EQ(manager.Receive(), "STATUS=line1 READY=1 ok");
  EXPECT_EQ(notifier.Stopping(), "");
  EXPECT_EQ(manager.Receive(), "STOPPING=1");
}

TEST(ServiceNotifier, AWatchdogForAnotherProcessIsNotOurs) {
  FakeManager manager;
  ::setenv("WATCHDOG_USEC", "3000000", 1);
  ::setenv("WATCHDOG_PID", std::to_string(::getpid() + 1).c_str(), 1);
  // The interval is set and valid, but the process id is one above ours, so no watchdog is
  // reported.
  EXPECT_FALSE(ServiceNotifier().WatchdogInterval());
}

TEST(ServiceNotifier, WithoutAManagerEveryCallDoesNothing) {
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("WATCHDOG_USEC");
  ServiceNotifier notifier;
  EXPECT_FALSE(notifier.Enabled());
  EXPECT_FALSE(notifier.WatchdogInterval());
  // Having no manager is not an error, so the result is empty just as after a message that was
  // sent.
  EXPECT_EQ(notifier.Ready(), "");
  EXPECT_EQ(notifier.Watchdog(), "");
  EXPECT_EQ(notifier.Stopping(), "");
}

TEST(ServiceNotifier, AManagerThatIsGoneIsAReason) {
  std::string path;
  {
    FakeManager manager;
    // Copied into a string while the manager lives, because its destructor removes the variable.
    // The path is then set again with no socket listening behind it.
    path = std::getenv("NOTIFY_SOCKET");
  }
  ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  ServiceNotifier notifier;
  EXPECT_NE(notifier.Ready(), "");
  ::unsetenv("NOTIFY_SOCKET");
}

}  // namespace
