/*
 * Runs a real mosquitto process for a test. The constructor writes the configuration into a folder
 * of its own, Start spawns the broker and polls its port, and Stop ends and reaps it. Port, folder
 * and configuration outlast a Stop, so a second Start brings the broker back at the same address
 * with its saved sessions. pid_ ties the calls together: -1 means no child to signal or reap.
 */
#include "tests/line/mosquitto_broker.h"

#include "tests/unique_temp_folder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A completed TCP connection is the whole probe; no MQTT is spoken.
bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace

MosquittoBroker::MosquittoBroker(std::string extraConfig) {
  folder_ = UniqueTempFolder("tarnwell-mosquitto").string();
  std::ofstream config(folder_ + "/mosquitto.conf");
  // With autosave_interval 0 the broker writes its sessions when it exits, not on a timer. A
  // password_file in extraConfig turns anonymous clients off.
  config << "listener " << Port() << " 127.0.0.1\n"
         << "allow_anonymous " << (extraConfig.find("password_file") == std::string::npos ? "true" : "false") << "\n"
         << "persistence true\npersistence_location " << folder_ << "/\n"
         << "autosave_interval 0\nlog_dest stderr\nlog_type error\nlog_type warning\n";
  if (geteuid() == 0) {
    // The broker drops to nobody itself; the folder must be nobody's for the sessions it saves.
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) throw std::runtime_error("no user nobody");
    if (chown(folder_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) throw std::runtime_error("chown failed");
    config << "user nobody\n";
  }
  config << extraConfig;
}

MosquittoBroker::~MosquittoBroker() {
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

bool MosquittoBroker::Start() {
  const std::string configFile = folder_ + "/mosquitto.conf";
  const char* argv[] = {"mosquitto", "-c", configFile.c_str(), nullptr};
  if (posix_spawnp(&pid_, "mosquitto", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    pid_ = -1;
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Accepts(Port())) return true;
    int status = 0;
    // A broker that exits early, over a bad configuration say, is reaped here, so Start fails at
    // once instead of after 10 s.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

void MosquittoBroker::Stop() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      // Reached when SIGTERM had no effect for 10 s; sessions are not saved then.
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
}
