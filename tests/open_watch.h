#pragma once
// Watches files for being opened by anyone, through inotify: a reader or a save that must not
// reach a device's driver is shown never to open it.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

class OpenWatch {
 public:
  OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  explicit OpenWatch(const std::string& path) : OpenWatch() { Add(path); }
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  void Add(const std::string& path) {
    if (::inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0)
      ADD_FAILURE() << "cannot watch " << path << ": " << std::strerror(errno);
  }
  bool SomethingOpened() {
    alignas(inotify_event) char buffer[4096];
    return ::read(fd_, buffer, sizeof buffer) > 0;
  }

 private:
  int fd_;
};
