#pragma once
// The Modbus TCP server of the line: a thread of its own listens, takes the clients and answers
// their requests from the register map (modbus_map.h); a trigger and a write of the settings are
// handed to the window's thread and run there as the window's own button or edit would.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "line/line_requests.h"
#include "line/modbus_map.h"

struct ModbusServerSettings {
  // A numeric address to listen on; the loopback address unless another is given.
  std::string address = "127.0.0.1";
  // "0" lets the kernel choose (Port() tells which).
  std::string port = "502";
  // Numeric addresses of the peers taken; empty: any peer that reaches the address.
  std::vector<std::string> allowedPeers;
  // A connection that sends no request for this long is closed.
  std::chrono::milliseconds idleTimeout{60000};
  // A request must be complete this long after its first byte, or its connection is closed.
  std::chrono::milliseconds frameTimeout{1000};
  // Clients beyond this many are closed as soon as they connect.
  int maxClients = 8;
  CircleLimits limits;
};

class ModbusServer {
 public:
  // Listens at once; throws std::runtime_error saying why when it cannot (a wrong address, a
  // port in use or not allowed, a wrong peer in the allow list).
  ModbusServer(ModbusServerSettings settings, LineRequests& window, RunOnWindowThread runOnWindowThread);
  ModbusServer(const ModbusServer&) = delete;
  ModbusServer& operator=(const ModbusServer&) = delete;
  // Closes every connection; work already handed to the window's thread is dropped.
  ~ModbusServer();

  // The port listened on.
  int Port() const { return port_; }

  // From the window's thread, for every inspection it makes: the registers show its result and
  // its settings.
  void Inspected(const Measurement& measurement, std::uint64_t sequence);

  // Connections closed at once: a peer not allowed, one client too many.
  std::uint64_t RefusedConnections() const;

 private:
  struct Shared;
  class Connection;

  void Serve();
  void Accept(std::vector<Connection>& connections);
  bool Allowed(int fd) const;
  // False when the connection is to close.
  bool Answer(Connection& connection);
  void HandOverSettings();
  void HandOverTrigger();

  ModbusServerSettings settings_;
  RunOnWindowThread runOnWindowThread_;
  std::shared_ptr<Shared> shared_;
  std::vector<std::string> allowedPeers_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  std::thread thread_;
};
