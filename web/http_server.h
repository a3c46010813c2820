#pragma once
// The HTTP server under the station page and the plant dashboard (Debian's cpp-httplib): read-only
// (GET and HEAD, 405 for the rest), the peers allowed and no others (403), every connection,
// request and wait bounded, and the same security headers on every answer: nothing but the page's
// own scripts, styles and pictures may load.
#include <httplib.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct HttpServerSettings {
  // A numeric address; 127.0.0.1 unless given.
  std::string address = "127.0.0.1";
  int port = 0;
  // Numeric addresses; empty: every peer that reaches the address.
  std::vector<std::string> allowedPeers;
};

class HttpServer {
 public:
  // Worker threads: every open connection holds one, an event stream for as long as it is open.
  static constexpr int kWorkers = 96;

  // Throws std::runtime_error for an allowed peer that is not a numeric address.
  explicit HttpServer(const HttpServerSettings& settings);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  // Stops, if Start was called.
  ~HttpServer();

  // Routes, before Start.
  void Get(const std::string& pattern, httplib::Server::Handler handler);

  // Binds and serves on a thread of its own; throws std::runtime_error saying why not (a port in
  // use, an address this machine does not have).
  void Start();
  // Stops accepting and waits for the workers: call after waking what event streams wait for.
  void Stop();
  // True from Stop on: an event stream ends.
  bool Stopping() const { return stopping_; }
  // The port listened on (the one asked for, or the kernel's choice for 0).
  int Port() const { return port_; }

 private:
  httplib::Server::HandlerResponse Admit(const httplib::Request& request, httplib::Response& response) const;

  HttpServerSettings settings_;
  std::vector<std::string> allowedPeers_;
  httplib::Server server_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  std::thread listener_;
};
