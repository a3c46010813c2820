#pragma once
// The station page over HTTP (cpp-httplib): the page itself, its script and style, a small JSON
// API and a stream of inspections as Server-Sent Events. Read-only: GET and HEAD only. Every
// connection, request and wait is bounded, and only the peers allowed may ask.
//   /                         the page
//   /api/status               the station's status and counts
//   /api/inspections?after=N  the kept inspections after sequence number N (at most 1000)
//   /api/picture.png          the last inspected picture
//   /api/ng/N.png             the picture of NG inspection N, while it is kept
//   /api/events               each inspection as it happens (text/event-stream)
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "web/station_page_state.h"

struct StationPageSettings {
  // A numeric address; 127.0.0.1 unless given.
  std::string address = "127.0.0.1";
  int port = 0;
  // Numeric addresses; empty: every peer that reaches the address.
  std::vector<std::string> allowedPeers;
};

class StationPageServer {
 public:
  // Worker threads: every open connection holds one, an event stream for as long as it is open.
  static constexpr int kWorkers = 96;
  static constexpr int kEventStreams = 64;

  // Binds and starts serving on a thread of its own; throws std::runtime_error saying why not
  // (a port in use, an address this machine does not have).
  StationPageServer(const StationPageSettings& settings, StationPageState& state);
  StationPageServer(const StationPageServer&) = delete;
  StationPageServer& operator=(const StationPageServer&) = delete;
  // Stops: open event streams end, the workers finish their requests.
  ~StationPageServer();

  // The port listened on (the one asked for, or the kernel's choice for 0).
  int Port() const { return port_; }

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::thread listener_;
};
