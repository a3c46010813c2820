#pragma once
// The Modbus TCP server of the line: a thread of its own listens, takes the clients and answers
// their requests from the register map (modbus_map.h). A trigger, a setting and a recipe are
// handed to the station's thread; a setting's or recipe's reply waits for the station's answer
// (that connection alone waits: the others, and the heartbeat, go on).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "line/line_requests.h"
#include "line/modbus_map.h"
#include "posix/file_descriptor.h"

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
  // With this many clients connected, a new allowed one takes the place of the one idle longest.
  int maxClients = 8;
  // A setting or recipe the station has not started on within this time is answered busy (06)
  // and dropped.
  std::chrono::milliseconds requestTimeout{1000};
  // TCP keepalive: a peer silent this long is probed, every interval, and after the probes
  // unanswered its connection is closed, so a PLC that died leaves no half-open connection.
  std::chrono::seconds keepAliveIdle{10};
  std::chrono::seconds keepAliveInterval{5};
  int keepAliveProbes = 3;
  CircleLimits limits;
  // Called once, on the server's thread, when the server stops serving on its own (the system
  // failed it); the text says why. Failure() tells the same.
  std::function<void(const std::string& why)> onFailure;
};

// What the station tells of itself in the status block.
struct StationStatus {
  // A camera open (or none wanted), no dialog box over the window, the station running.
  bool ready = false;
  // 0: no numbered recipe.
  std::uint16_t activeRecipe = 0;
  std::uint32_t rowsWaiting = 0;
  MqttLinkState mqtt = MqttLinkState::kNotUsed;
  std::uint32_t droppedMessages = 0;
};

class ModbusServer {
 public:
  // Listens at once, the holding registers showing the station's criteria and circle; throws
  // std::runtime_error saying why when it cannot (a wrong address, a port in use or not allowed,
  // a wrong peer in the allow list).
  ModbusServer(ModbusServerSettings settings, const Criteria& criteria, const Circle& circle, LineRequests& station,
               RunOnWindowThread runOnStationThread);
  ModbusServer(const ModbusServer&) = delete;
  ModbusServer& operator=(const ModbusServer&) = delete;
  // Closes every connection; work already handed to the station's thread is dropped.
  ~ModbusServer();

  // The port listened on.
  int Port() const { return port_; }

  // Every call below is thread-safe.

  // For every inspection the station makes, triggered or not: the last inspection's block shows
  // it, the holding registers its settings. A trigger's result comes from Trigger's outcome.
  void Inspected(const Measurement& measurement, std::uint64_t sequence);
  // The station's settings changed (an operator's edit, a recipe).
  void ShowSettings(const Criteria& criteria, const Circle& circle);
  void SetStatus(const StationStatus& status);
  // The recipe numbers a write of the recipe register may select.
  void SetRecipeNumbers(std::vector<std::uint16_t> numbers);

  // Connections closed at once: a peer not allowed, or no place left.
  std::uint64_t RefusedConnections() const;
  // Connections closed to give their place to a new one.
  std::uint64_t EvictedConnections() const;
  // Why the server stopped serving, when it did.
  std::optional<std::string> Failure() const;

 private:
  struct Shared;
  struct Pending;
  class Connection;

  void Serve();
  void Fail(const std::string& why);
  // Takes the connections waiting; false when the server cannot go on.
  bool Accept(std::vector<Connection>& connections);
  bool Allowed(int fd) const;
  // Reads what came; false when the connection is to close.
  bool Receive(Connection& connection);
  // Answers the requests buffered, until one waits for the station; false when the connection is
  // to close.
  bool Process(Connection& connection);
  // A connection whose request waits: sends its answer once there is one.
  bool Resume(Connection& connection, std::chrono::steady_clock::time_point now);
  void HandOverTrigger(PartIdentity part);
  std::shared_ptr<Pending> HandOverWrite(const ModbusAnswer& answer);

  ModbusServerSettings settings_;
  RunOnWindowThread runOnStationThread_;
  std::shared_ptr<Shared> shared_;
  std::vector<std::string> allowedPeers_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point acceptPausedUntil_;
  posix::FileDescriptor listen_;
  posix::FileDescriptor wake_;
  int port_ = 0;
  std::thread thread_;
};
