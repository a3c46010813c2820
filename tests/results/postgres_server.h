#pragma once
// A PostgreSQL 15 server of the test's own: Debian's binaries, a data folder in a temporary
// folder, run as `nobody` when the test runs as root, listening on a socket in that folder and
// on a free loopback port. Local connections are trusted; TCP ones need a password.
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/loopback_port.h"
#include "tests/results/run_command.h"

namespace resultstest {

inline const std::string kPostgresBin = "/usr/lib/postgresql/15/bin/";

// "%2Ftmp%2F...": a socket folder as a URI's host.
inline std::string PercentEncoded(const std::string& text) {
  std::string encoded;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') {
      encoded += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      encoded += hex;
    }
  }
  return encoded;
}

class PostgresServer {
 public:
  // Why this machine cannot run one, or "" when it can.
  static std::string Unavailable() {
    if (!std::filesystem::exists(kPostgresBin + "postgres")) return "PostgreSQL 15 is not installed (postgresql-15)";
    if (::geteuid() == 0 && !::getpwnam("nobody")) return "running as root, and there is no user nobody to drop to";
    return "";
  }

  // With fsync, each commit waits for the disk as on a plant's server (the benchmark's figures);
  // the tests go faster without.
  explicit PostgresServer(bool fsync = false) : fsync_(fsync) {
    char folder[] = "/tmp/tarnwell-pg-XXXXXX";
    folder_ = ::mkdtemp(folder);
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (::chown(folder_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return;
    }
    ok_ = As({kPostgresBin + "initdb", "-D", folder_ + "/data", "-U", "tarnwell", "-E", "UTF8", "--locale=C",
              "--auth-local=trust", "--auth-host=scram-sha-256", "--no-sync"})
                  .status == 0 &&
          Start();
  }
  ~PostgresServer() {
    Stop(false);
    std::filesystem::remove_all(folder_);
  }
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  bool ok() const { return ok_; }
  const std::string& folder() const { return folder_; }
  int port() const { return reserved_.port(); }

  bool Start() {
    return As({kPostgresBin + "pg_ctl", "-D", folder_ + "/data", "-w", "-t", "30", "-l", folder_ + "/log", "-o",
               "-k " + folder_ + " -p " + std::to_string(port()) +
                   " -c listen_addresses=127.0.0.1 -c fsync=" + (fsync_ ? "on" : "off"),
               "start"})
               .status == 0;
  }
  // Immediate: the server dies as in a crash, with connections and transactions open.
  bool Stop(bool immediate) {
    return As({kPostgresBin + "pg_ctl", "-D", folder_ + "/data", "-w", "-t", "30", "-m",
               immediate ? "immediate" : "fast", "stop"})
               .status == 0;
  }

  // A URI over the socket folder, as the trusted superuser unless another user is named.
  std::string SocketUri(const std::string& database, const std::string& user = "tarnwell") const {
    return "postgresql:///" + database + "?host=" + PercentEncoded(folder_) + "&port=" + std::to_string(port()) +
           "&user=" + user;
  }
  // A URI over TCP, where a password is asked for.
  std::string TcpUri(const std::string& database, const std::string& user) const {
    return "postgresql://" + user + "@127.0.0.1:" + std::to_string(port()) + "/" + database;
  }

  // Runs SQL as the superuser; the unaligned, tuples-only output, or the error text.
  CommandResult Sql(const std::string& database, const std::string& sql) const {
    return RunCommand({kPostgresBin + "psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", folder_, "-p",
                       std::to_string(port()), "-U", "tarnwell", "-d", database, "-c", sql});
  }

 private:
  // As nobody when root, for initdb and postgres refuse to run as root.
  CommandResult As(std::vector<std::string> arguments) const {
    if (::geteuid() == 0)
      arguments.insert(arguments.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    return RunCommand(arguments);
  }

  bool fsync_ = false;
  std::string folder_;
  LoopbackPort reserved_;
  bool ok_ = false;
};

}  // namespace resultstest
