#pragma once
// Debian's mosquitto broker for a test: its own configuration in a temporary folder, on a loopback
// port, as nobody when the test runs as root, stopped (and started again) by the test. Sessions
// persist across a restart, so a subscriber misses nothing while the broker is away.
#include <string>

#include <sys/types.h>

#include "tests/loopback_port.h"

class MosquittoBroker {
 public:
  // extraConfig is appended to the configuration (a password file, say).
  explicit MosquittoBroker(std::string extraConfig = {});
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  // Starts the broker and waits until it takes connections; false when it does not within 10 s.
  bool Start();
  // Stops it as a service manager does (SIGTERM), so that it saves its sessions.
  void Stop();

  int Port() const { return reserved_.port(); }
  // The running broker's process (to pause it, say); -1 when stopped.
  pid_t Pid() const { return pid_; }
  const std::string& Folder() const { return folder_; }

 private:
  LoopbackPort reserved_;
  std::string folder_;
  pid_t pid_ = -1;
};
