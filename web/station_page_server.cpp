#include "web/station_page_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <httplib.h>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "line/inspection_json.h"
#include "web/grey_png.h"
#include "web/page_assets.h"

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
// An event stream says it is alive this often, so that proxies and browsers keep it open.
constexpr std::chrono::seconds kEventKeepAlive{15};
constexpr std::size_t kMaxInspectionsAnswered = StationPageState::kInspectionsKept;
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

// A numeric address in one spelling, so that ::ffff:127.0.0.1 and the like compare as written;
// nothing for what is not one.
std::optional<std::string> CanonicalAddress(const std::string& text) {
  unsigned char bytes[sizeof(in6_addr)];
  char canonical[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1)
    return inet_ntop(AF_INET, bytes, canonical, sizeof canonical) ? std::optional<std::string>(canonical)
                                                                  : std::nullopt;
  if (inet_pton(AF_INET6, text.c_str(), bytes) != 1) return std::nullopt;
  // An IPv4 peer on an IPv6 socket is the IPv4 address.
  static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), bytes))
    return inet_ntop(AF_INET, bytes + 12, canonical, sizeof canonical) ? std::optional<std::string>(canonical)
                                                                       : std::nullopt;
  return inet_ntop(AF_INET6, bytes, canonical, sizeof canonical) ? std::optional<std::string>(canonical) : std::nullopt;
}

std::optional<std::uint64_t> ParseSequence(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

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

std::string JsonText(const nlohmann::ordered_json& json) {
  // Outside texts (file, recipe and station names) that are not UTF-8 become U+FFFD.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

class StationPageServer::Impl {
 public:
  Impl(const StationPageSettings& settings, StationPageState& state) : state_(state) {
    for (const std::string& peer : settings.allowedPeers) {
      const std::optional<std::string> canonical = CanonicalAddress(peer);
      if (!canonical) throw std::runtime_error("HTTP: \"" + peer + "\" is not a numeric IP address");
      allowedPeers_.push_back(*canonical);
    }
    server_.new_task_queue = [this] { return new BoundedWorkers(kWorkers, stopping_); };
    server_.set_read_timeout(kReadTimeout);
    server_.set_write_timeout(kWriteTimeout);
    server_.set_keep_alive_timeout(kKeepAliveSeconds);
    server_.set_keep_alive_max_count(kKeepAliveRequests);
    server_.set_payload_max_length(kMaxBodyBytes);
    server_.set_default_headers(kSecurityHeaders);
    // The library's default also sets SO_REUSEPORT, with which a second server could take the
    // station's port; a restart only needs SO_REUSEADDR.
    server_.set_socket_options([](socket_t socket) {
      const int on = 1;
      ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
    server_.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) { return Admit(request, response); });
    Route();
  }

  int Bind(const std::string& address, int port) {
    if (!CanonicalAddress(address)) throw std::runtime_error("HTTP: \"" + address + "\" is not a numeric IP address");
    const int bound = port == 0 ? server_.bind_to_any_port(address) : (server_.bind_to_port(address, port) ? port : -1);
    if (bound < 0)
      throw std::runtime_error("HTTP: cannot listen on " + address + ":" + std::to_string(port) +
                               " (in use, or not an address of this machine)");
    return bound;
  }

  void Listen() { server_.listen_after_bind(); }

  // A stop before the listening loop runs would not reach it.
  void WaitUntilListening() const {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  }

  void Stop() {
    stopping_ = true;
    state_.Close();
    server_.stop();
  }

 private:
  httplib::Server::HandlerResponse Admit(const httplib::Request& request, httplib::Response& response) {
    if (!allowedPeers_.empty()) {
      const std::optional<std::string> peer = CanonicalAddress(request.remote_addr);
      if (!peer || std::find(allowedPeers_.begin(), allowedPeers_.end(), *peer) == allowedPeers_.end()) {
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

  void Route() {
    for (const PageAsset& asset : PageAssets()) {
      server_.Get(std::string(asset.path), [asset](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(asset.content), std::string(asset.contentType));
      });
    }
    server_.Get("/api/status", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(StatusJson(), "application/json");
    });
    server_.Get("/api/inspections", [this](const httplib::Request& request, httplib::Response& response) {
      Inspections(request, response);
    });
    server_.Get("/api/picture.png",
                [this](const httplib::Request&, httplib::Response& response) { LastPicture(response); });
    server_.Get(R"(/api/ng/(\d{1,20})\.png)",
                [this](const httplib::Request& request, httplib::Response& response) { NgPicture(request, response); });
    server_.Get("/api/events",
                [this](const httplib::Request& request, httplib::Response& response) { Events(request, response); });
  }

  std::string StatusJson() const {
    const PageStatus status = state_.Status();
    const StationPageState::Counts counts = state_.VerdictCounts();
    nlohmann::ordered_json json;
    json["station"] = state_.Station();
    json["ready"] = status.ready;
    json["camera"] = status.camera;
    json["rows_waiting"] =
        status.rowsWaiting < 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(status.rowsWaiting);
    json["mqtt"] = status.mqtt;
    json["ok"] = counts.ok;
    json["ng"] = counts.ng;
    json["last_seq"] = state_.LastSequence();
    return JsonText(json);
  }

  std::string InspectionText(const PageInspection& inspection) const {
    return InspectionJson(inspection.measurement, state_.Station(), inspection.sequence);
  }

  void Inspections(const httplib::Request& request, httplib::Response& response) const {
    std::uint64_t after = 0;
    if (request.has_param("after")) {
      const std::optional<std::uint64_t> parsed = ParseSequence(request.get_param_value("after"));
      if (!parsed) {
        response.status = 400;
        response.set_content("after: a sequence number\n", "text/plain; charset=utf-8");
        return;
      }
      after = *parsed;
    }
    std::string body = "[";
    for (const PageInspection& inspection : state_.InspectionsAfter(after, kMaxInspectionsAnswered)) {
      if (body.size() > 1) body += ',';
      body += InspectionText(inspection);
    }
    body += ']';
    response.set_content(body, "application/json");
  }

  void SendPng(const GreyPicture& picture, std::uint64_t sequence, httplib::Response& response) {
    std::shared_ptr<const std::string> png;
    {
      const std::lock_guard lock(pngMutex_);
      if (lastPng_ && lastPngSequence_ == sequence) png = lastPng_;
    }
    if (!png) {
      // Encoded once however many browsers ask for the same picture.
      const std::vector<std::uint8_t> bytes = GreyPng(picture);
      if (bytes.empty()) {
        response.status = 404;
        return;
      }
      png = std::make_shared<const std::string>(bytes.begin(), bytes.end());
      const std::lock_guard lock(pngMutex_);
      lastPng_ = png;
      lastPngSequence_ = sequence;
    }
    response.set_header("X-Tarnwell-Sequence", std::to_string(sequence));
    response.set_content(*png, "image/png");
  }

  void LastPicture(httplib::Response& response) {
    const std::optional<PageInspection> last = state_.Last();
    if (!last || last->picture.Empty()) {
      response.status = 404;
      return;
    }
    SendPng(last->picture, last->sequence, response);
  }

  void NgPicture(const httplib::Request& request, httplib::Response& response) {
    const std::optional<std::uint64_t> sequence = ParseSequence(request.matches[1].str());
    const std::optional<PageInspection> ng = sequence ? state_.NgInspection(*sequence) : std::nullopt;
    if (!ng || ng->picture.Empty()) {
      response.status = 404;
      return;
    }
    response.set_content(std::string(GreyPngText(ng->picture)), "image/png");
  }

  static std::string GreyPngText(const GreyPicture& picture) {
    const std::vector<std::uint8_t> bytes = GreyPng(picture);
    return std::string(bytes.begin(), bytes.end());
  }

  void Events(const httplib::Request& request, httplib::Response& response) {
    if (streams_.fetch_add(1) >= kEventStreams) {
      --streams_;
      response.status = 503;
      response.set_header("Retry-After", "5");
      return;
    }
    // A browser that reconnects says where it was; a new one starts with what comes next.
    std::uint64_t last = state_.LastSequence();
    if (request.has_header("Last-Event-ID")) {
      if (const std::optional<std::uint64_t> id = ParseSequence(request.get_header_value("Last-Event-ID"))) last = *id;
    }
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, last](std::size_t, httplib::DataSink& sink) mutable {
          const std::uint64_t newest = state_.WaitForNewer(last, std::chrono::steady_clock::now() + kEventKeepAlive);
          if (stopping_ || state_.Closed()) {
            sink.done();
            return true;
          }
          if (newest == last) {
            static constexpr std::string_view kAlive = ": alive\n\n";
            return sink.write(kAlive.data(), kAlive.size());
          }
          std::string events;
          for (const PageInspection& inspection : state_.InspectionsAfter(last, kMaxInspectionsAnswered)) {
            events += "id: " + std::to_string(inspection.sequence) +
                      "\nevent: inspection\ndata: " + InspectionText(inspection) + "\n\n";
            last = inspection.sequence;
          }
          // Numbers that went back (another run): start again from the newest.
          if (events.empty()) last = newest;
          return events.empty() || sink.write(events.data(), events.size());
        },
        [this](bool) { --streams_; });
  }

  StationPageState& state_;
  std::vector<std::string> allowedPeers_;
  httplib::Server server_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> streams_{0};
  std::mutex pngMutex_;
  std::shared_ptr<const std::string> lastPng_;
  std::uint64_t lastPngSequence_ = 0;
};

StationPageServer::StationPageServer(const StationPageSettings& settings, StationPageState& state)
    : impl_(std::make_unique<Impl>(settings, state)) {
  port_ = impl_->Bind(settings.address, settings.port);
  listener_ = std::thread([this] { impl_->Listen(); });
  impl_->WaitUntilListening();
}

StationPageServer::~StationPageServer() {
  impl_->Stop();
  listener_.join();
}
