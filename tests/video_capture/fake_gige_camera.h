/*
 * Starts the simulator as a child process and ties its life to one object. The constructor spawns
 * it with its output going to the log file, and the destructor kills and reaps it. Spawning does
 * not wait for readiness, so call Answers before a capture looks for the camera. The methods share
 * pid_, where -1 means there is no child.
 */
#pragma once
// Aravis's GigE Vision camera simulator, arv-fake-gv-camera-0.8 (aravis-tools), on an address of
// the loopback, its debug output (each register written) in a file. As root it runs as nobody.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace capture_test {

inline constexpr const char* kCameraSimulator = "arv-fake-gv-camera-0.8";

inline bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

class FakeGigECamera {
 public:
  // The simulator answers to the id "Aravis-Fake-" + serial.
  FakeGigECamera(const std::string& serial, const std::string& log, const std::string& address = "127.0.0.1")
      : log_(log), address_(address) {
    // Opened before any change of user, so a simulator running as nobody can still write the log.
    // The dup2 copies on 1 and 2 survive the exec, while this descriptor closes.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    std::vector<std::string> args;
    if (::geteuid() == 0) args = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    for (const char* arg : {kCameraSimulator, "-i", address.c_str(), "-s", serial.c_str(), "-d", "device:3"})
      args.push_back(arg);
    // argv points into the strings of args, so args must be complete by now: a later push_back
    // could move them.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out);
  }
  FakeGigECamera(const FakeGigECamera&) = delete;
  FakeGigECamera& operator=(const FakeGigECamera&) = delete;
  ~FakeGigECamera() { Kill(); }

  // A child halted by Stop still counts as running, because waitpid without WUNTRACED does not
  // report stops.
  bool Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  void Stop() { ::kill(pid_, SIGSTOP); }
  void Continue() { ::kill(pid_, SIGCONT); }
  // Returns after the child is reaped, so its address is free for another simulator. A second call
  // finds -1 and does nothing.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string Log() const {
    std::ifstream file(log_);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  // Waits, within the time given, until the simulator answers a discovery sent to its address.
  bool Answers(std::chrono::milliseconds within = std::chrono::seconds(5)) const {
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3956);
    ::inet_pton(AF_INET, address_.c_str(), &to.sin_addr);
    const unsigned char discovery[8] = {0x42, 0x01, 0x00, 0x02, 0x00, 0x00, 0xff, 0xff};
    const auto end = std::chrono::steady_clock::now() + within;
    bool answered = false;
    // A datagram sent before the simulator has bound its port is lost, so each round sends again
    // and waits up to 50 ms. A child that has exited ends the loop early.
    while (!answered && Running() && std::chrono::steady_clock::now() < end) {
      ::sendto(socket, discovery, sizeof discovery, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      pollfd polled{socket, POLLIN, 0};
      unsigned char answer[1024];
      answered = ::poll(&polled, 1, 50) == 1 && ::recv(socket, answer, sizeof answer, 0) > 0;
    }
    ::close(socket);
    return answered;
  }

 private:
  std::string log_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace capture_test
