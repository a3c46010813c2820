#pragma once
// Holds a lease on a file from another process until it goes, as a file indexer, a colleague's
// viewer (a read lease) or another program editing the file (a write lease) may; told by the
// kernel to give it up, it keeps it, so whoever opens the file meets the lease for the
// lease-break time.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

class LeaseHolder {
 public:
  enum class Kind { kRead, kWrite };

  LeaseHolder(const std::filesystem::path& path, Kind kind) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      std::signal(SIGIO, SIG_IGN);
      const int fd = ::open(path.c_str(), (kind == Kind::kRead ? O_RDONLY : O_RDWR) | O_CLOEXEC);
      const char held = fd >= 0 && ::fcntl(fd, F_SETLEASE, kind == Kind::kRead ? F_RDLCK : F_WRLCK) == 0 ? 1 : 0;
      if (::write(ready[1], &held, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    held_ = ::read(ready[0], &held, 1) == 1 && held == 1;
    ::close(ready[0]);
  }
  ~LeaseHolder() {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
  LeaseHolder(const LeaseHolder&) = delete;
  LeaseHolder& operator=(const LeaseHolder&) = delete;

  bool held() const { return held_; }

 private:
  pid_t child_ = -1;
  bool held_ = false;
};
