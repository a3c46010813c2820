#include "web/http_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "line/numeric_address.h"

namespace {

using namespace std::chrono_literals;

// How long a request may take to arrive and its answer to leave, and how long an idle kept-alive
// connection holds its worker.
constexpr std::chrono::seconds kReadTimeout{5};
constexpr std::chrono::seconds kWriteTimeout{5};
constexpr time_t kKeepAliveSeconds = 2;
constexpr std::size_t kKeepAliveRequests = 100;
// GET and HEAD carry no body.
constexpr std::size_t kMaxBodyBytes = 1024;
// Connections accepted but not yet taken by a worker; beyond them the accepting thread waits and
// the kernel's backlog holds the rest.
constexpr std::size_t kQueuedConnections = 32;

// Only what the page itself ships may run or load.
const httplib::Headers kSecurityHeaders = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
     "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "DENY"},
    {"Cache-Control", "no-store"},
};

// A fixed set of workers behind a bounded queue: a flood of connections makes the accepting
// thread wait instead of growing a queue without end.
class BoundedWorkers : public httplib::TaskQueue {
 public:
  BoundedWorkers(int workers, const std::atomic<bool>& stopping) : stopping_(stopping) {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
  }

  void enqueue(std::function<void()> job) override {
    std::unique_lock lock(mutex_);
    // Woken by a worker taking a job, or now and then to see whether the server stops.
    while (jobs_.size() >= kQueuedConnections && !stopping_) room_.wait_for(lock, 100ms);
    jobs_.push_back(std::move(job));
    ready_.notify_one();
  }

  void shutdown() override {
    {
      const std::lock_guard lock(mutex_);
      shutDown_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return shutDown_ || !jobs_.empty(); });
        // The jobs still queued close their sockets on the way out.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      room_.notify_one();
      job();
    }
  }

  const std::atomic<bool>& stopping_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool shutDown_ = false;
};

}  // namespace

HttpServer::HttpServer(const HttpServerSettings& settings) : settings_(settings) {
  for (const std::string& peer : settings.allowedPeers) {
    const std::string canonical = NormalisedAddress(peer);
    if (canonical.empty()) throw std::runtime_error("HTTP: \"" + peer + "\" is not a numeric IP address");
    allowedPeers_.push_back(canonical);
  }
  server_.new_task_queue = [this] { return new BoundedWorkers(kWorkers, stopping_); };
  server_.set_read_timeout(kReadTimeout);
  server_.set_write_timeout(kWriteTimeout);
  server_.set_keep_alive_timeout(kKeepAliveSeconds);
  server_.set_keep_alive_max_count(kKeepAliveRequests);
  server_.set_payload_max_length(kMaxBodyBytes);
  server_.set_default_headers(kSecurityHeaders);
  // The library's default also sets SO_REUSEPORT, with which a second server could take the
  // port beside this one; a restart only needs SO_REUSEADDR.
  server_.set_socket_options([](socket_t socket) {
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });
  server_.set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) { return Admit(request, response); });
}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Get(const std::string& pattern, httplib::Server::Handler handler) {
  server_.Get(pattern, std::move(handler));
}

void HttpServer::Start() {
  const std::string& address = settings_.address;
  if (NormalisedAddress(address).empty())
    throw std::runtime_error("HTTP: \"" + address + "\" is not a numeric IP address");
  port_ = settings_.port == 0 ? server_.bind_to_any_port(address)
                              : (server_.bind_to_port(address, settings_.port) ? settings_.port : -1);
  if (port_ < 0)
    throw std::runtime_error("HTTP: cannot listen on " + address + ":" + std::to_string(settings_.port) +
                             " (in use, or not an address of this machine)");
  listener_ = std::thread([this] { server_.listen_after_bind(); });
  // A stop before the listening loop runs would not reach it.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
}

void HttpServer::Stop() {
  stopping_ = true;
  if (!listener_.joinable()) return;
  server_.stop();
  listener_.join();
}

httplib::Server::HandlerResponse HttpServer::Admit(const httplib::Request& request, httplib::Response& response) const {
  if (!allowedPeers_.empty()) {
    const std::string peer = NormalisedAddress(request.remote_addr);
    if (peer.empty() || std::find(allowedPeers_.begin(), allowedPeers_.end(), peer) == allowedPeers_.end()) {
      response.status = 403;
      response.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
  }
  if (request.method != "GET" && request.method != "HEAD") {
    response.status = 405;
    response.set_header("Allow", "GET, HEAD");
    return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}
