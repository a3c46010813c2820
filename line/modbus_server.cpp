/*
 * Serves Modbus TCP clients on one thread, which polls a wake descriptor, the listening socket and
 * the clients, and answers requests from registers in memory. The registers and the flags of
 * pending work sit in one block under a mutex, since the window's thread uses them too. Calls into
 * the window are not made by the server thread itself but passed to the given runner as tasks.
 * Those tasks hold the block weakly, so one that runs after the server is gone does nothing.
 * Results come the other way, when the window's thread reports an inspection.
 */
#include "line/modbus_server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kListenBacklog = 16;

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The address as inet_ntop writes it, an IPv4 address mapped into IPv6 as IPv4; empty when it is
// not a numeric address.
std::string Normalised(const std::string& text) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    char buffer[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &v4, buffer, sizeof buffer);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return {};
  char buffer[INET6_ADDRSTRLEN];
  // The last four of the sixteen bytes hold the IPv4 address, so a mapped client compares equal to
  // a peer listed in plain IPv4 form.
  if (IN6_IS_ADDR_V4MAPPED(&v6)) return inet_ntop(AF_INET, &v6.s6_addr[12], buffer, sizeof buffer);
  return inet_ntop(AF_INET6, &v6, buffer, sizeof buffer);
}

// Empty on failure or for another address family. The constructor refuses allow-list entries that
// normalise to empty, so such a peer never matches a filled list.
std::string PeerAddress(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
  char buffer[INET6_ADDRSTRLEN];
  if (peer.ss_family == AF_INET) {
    return inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, buffer, sizeof buffer);
  }
  if (peer.ss_family == AF_INET6) {
    return Normalised(inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, buffer, sizeof buffer));
  }
  return {};
}

// libmodbus opens the listening socket (name resolution, SO_REUSEADDR, bind, listen).
int Listen(const ModbusServerSettings& settings) {
  if (Normalised(settings.address).empty()) {
    throw std::runtime_error("Modbus: the address \"" + settings.address + "\" is not a numeric IP address");
  }
  modbus_t* context = modbus_new_tcp_pi(settings.address.c_str(), settings.port.c_str());
  if (!context) throw std::runtime_error(std::string("Modbus: ") + modbus_strerror(errno));
  const int fd = modbus_tcp_pi_listen(context, kListenBacklog);
  // Saved at once, because modbus_free may change errno before the message is built. Freeing the
  // context leaves the listening descriptor open, and the caller owns it.
  const int error = errno;
  modbus_free(context);
  if (fd < 0) {
    throw std::runtime_error("Modbus: cannot listen on " + settings.address + " port " + settings.port + ": " +
                             std::strerror(error));
  }
  // Accept loops until accept4 fails, which would block the server thread on a blocking socket.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Asks the kernel, since a configured port of "0" is replaced by a real one at bind.
int PortOf(int fd) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
}

}  // namespace

// What the server thread, the window's thread and the work handed to it share.
struct ModbusServer::Shared {
  mutable std::mutex mutex;
  LineRegisters registers;
  // Not owned. It is set before the server thread starts and not changed afterwards, so the tasks
  // use it without the lock.
  LineRequests* window = nullptr;
  // Written settings the window has not taken yet. However fast a client writes, one hand-over at
  // a time waits for the window's thread, and it takes the newest values when it runs.
  bool criteriaWritten = false;
  bool circleWritten = false;
  bool settingsHandedOver = false;
  // The window is taking written settings: its inspections meanwhile do not put older settings
  // back into the holding registers.
  bool applyingSettings = false;
  std::atomic<std::uint64_t> refused{0};
};

// Owns one client socket and the bytes received but not yet answered. It can be moved, so that the
// server loop can carry it from one vector to another.
class ModbusServer::Connection {
 public:
  explicit Connection(int fd) : fd_(fd), lastRequest_(Clock::now()) {}
  // The source is left with -1, so its destructor does not close the socket that has moved here.
  Connection(Connection&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        lastRequest_(other.lastRequest_),
        frameStart_(other.frameStart_),
        buffer_(std::move(other.buffer_)) {}
  Connection& operator=(Connection&& other) noexcept {
    // The socket held so far goes to the other object, which closes it when destroyed.
    std::swap(fd_, other.fd_);
    lastRequest_ = other.lastRequest_;
    frameStart_ = other.frameStart_;
    buffer_.swap(other.buffer_);
    return *this;
  }
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }

  int Fd() const { return fd_; }
  std::vector<std::uint8_t>& Buffer() { return buffer_; }

  // When the connection is dropped unless a byte comes: a started frame has the frame timeout,
  // a silent client the idle timeout.
  Clock::time_point Deadline(const ModbusServerSettings& settings) const {
    // With the default settings a quiet client has 60 s from its last answer, but one that has
    // sent three bytes of a request has 1 s from the first of them.
    return buffer_.empty() ? lastRequest_ + settings.idleTimeout : frameStart_ + settings.frameTimeout;
  }
  void Received(std::size_t before) {
    // Only bytes arriving in an empty buffer start the frame's clock; later ones do not extend it.
    if (before == 0 && !buffer_.empty()) frameStart_ = Clock::now();
  }
  void Answered() {
    lastRequest_ = Clock::now();
    // Bytes of the next request may already be in the buffer, where Received will not restart the
    // clock for them, so their time starts here.
    frameStart_ = lastRequest_;
  }

 private:
  int fd_;
  Clock::time_point lastRequest_;
  Clock::time_point frameStart_;
  std::vector<std::uint8_t> buffer_;
};

ModbusServer::ModbusServer(ModbusServerSettings settings, LineRequests& window, RunOnWindowThread runOnWindowThread)
    : settings_(std::move(settings)),
      runOnWindowThread_(std::move(runOnWindowThread)),
      shared_(std::make_shared<Shared>()) {
  shared_->window = &window;
  // The peers are checked before the socket is opened, so a throw here leaves no descriptor
  // behind.
  for (const std::string& peer : settings_.allowedPeers) {
    const std::string address = Normalised(peer);
    if (address.empty()) throw std::runtime_error("Modbus: the peer \"" + peer + "\" is not a numeric IP address");
    allowedPeers_.push_back(address);
  }
  listenFd_ = Listen(settings_);
  port_ = PortOf(listenFd_);
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    // The destructor does not run when a constructor throws, so the socket is closed by hand.
    close(listenFd_);
    throw std::runtime_error(SystemError("Modbus: eventfd"));
  }
  // Started last, because Serve uses the descriptors, the peers and the shared block from its
  // first pass.
  thread_ = std::thread([this] { Serve(); });
}

ModbusServer::~ModbusServer() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
  // The thread must have ended before the descriptors it polls are closed. The client sockets
  // close as Serve returns and its vector is destroyed.
  thread_.join();
  close(wakeFd_);
  close(listenFd_);
}

void ModbusServer::Inspected(const Measurement& measurement, std::uint64_t sequence) {
  std::lock_guard lock(shared_->mutex);
  ShowResult(shared_->registers, measurement, sequence);
  // Settings are held back while a client's write is pending or being applied. Otherwise an
  // inspection made with the old settings would overwrite the written registers before the task
  // had read them.
  if (!shared_->settingsHandedOver && !shared_->applyingSettings) ShowSettings(shared_->registers, measurement);
}

std::uint64_t ModbusServer::RefusedConnections() const { return shared_->refused; }

void ModbusServer::Serve() {
  std::vector<Connection> connections;
  std::vector<pollfd> polled;
  for (;;) {
    // Entry 0 is the wake descriptor, entry 1 the listening socket, and connection i has entry i +
    // 2. The list is rebuilt on each pass to keep these positions true.
    polled.assign({pollfd{wakeFd_, POLLIN, 0}, pollfd{listenFd_, POLLIN, 0}});
    Clock::time_point next = Clock::time_point::max();
    for (const Connection& connection : connections) {
      polled.push_back(pollfd{connection.Fd(), POLLIN, 0});
      next = std::min(next, connection.Deadline(settings_));
    }
    int timeoutMs = -1;
    if (next != Clock::time_point::max()) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of spinning with a timeout of 0. A deadline
      // already past gives 0, and with no clients the timeout stays -1, which waits without limit.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
      timeoutMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
    }
    if (poll(polled.data(), polled.size(), timeoutMs) < 0 && errno != EINTR) return;
    if (polled[0].revents) return;

    std::vector<Connection> kept;
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < connections.size(); ++i) {
      // The deadline is read after Answer, so a request completed in this pass has already renewed
      // it.
      Connection& connection = connections[i];
      // A request trickling in byte by byte still has to be complete in time.
      const bool open = (!polled[i + 2].revents || Answer(connection)) && connection.Deadline(settings_) > now;
      if (open) kept.push_back(std::move(connection));
    }
    // The dropped connections are now in kept and close at the end of the pass. Accept comes after
    // the loop, so new clients do not disturb the positions in polled, and places just freed can
    // be taken.
    connections.swap(kept);
    if (polled[1].revents & POLLIN) Accept(connections);
  }
}

void ModbusServer::Accept(std::vector<Connection>& connections) {
  // One poll event can stand for several waiting clients, so they are taken until none is left.
  for (;;) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (!Allowed(fd) || connections.size() >= static_cast<std::size_t>(settings_.maxClients)) {
      // Counted before the close, so whoever sees the connection closed also sees it counted.
      ++shared_->refused;
      close(fd);
      continue;
    }
    connections.emplace_back(fd);
  }
}

bool ModbusServer::Allowed(int fd) const {
  if (allowedPeers_.empty()) return true;
  return std::find(allowedPeers_.begin(), allowedPeers_.end(), PeerAddress(fd)) != allowedPeers_.end();
}

bool ModbusServer::Answer(Connection& connection) {
  std::vector<std::uint8_t>& buffer = connection.Buffer();
  std::uint8_t chunk[kModbusMaxAduBytes];
  const ssize_t received = recv(connection.Fd(), chunk, sizeof chunk, 0);
  if (received == 0) return false;
  // Nothing to read yet, or an interrupted call, keeps the connection; other errors end it.
  if (received < 0) return errno == EAGAIN || errno == EINTR;
  const std::size_t before = buffer.size();
  buffer.insert(buffer.end(), chunk, chunk + received);
  connection.Received(before);

  // Requests may come back to back; each is framed by its header's length.
  while (buffer.size() >= kMbapHeaderBytes) {
    // The length is big-endian and counts the bytes after the first six: bytes 0 and 6 give 6,
    // hence a frame of 12 bytes.
    const std::size_t length = static_cast<std::size_t>(buffer[4] << 8 | buffer[5]);
    // After a bad header the start of the next frame is unknown, so the connection ends. The upper
    // bound also limits how much an unfinished frame can gather in the buffer.
    if (buffer[2] != 0 || buffer[3] != 0 || length < 2 || length + 6 > kModbusMaxAduBytes) return false;
    if (buffer.size() < length + 6) break;
    ModbusAnswer answer;
    bool handOverSettings = false;
    {
      std::lock_guard lock(shared_->mutex);
      answer = AnswerModbusRequest(std::span(buffer.data(), length + 6), shared_->registers, settings_.limits);
      // Or-ed in, so a write still waiting for the window is not forgotten when a later request
      // writes nothing.
      shared_->criteriaWritten |= answer.criteriaWritten;
      shared_->circleWritten |= answer.circleWritten;
      if ((answer.criteriaWritten || answer.circleWritten) && !shared_->settingsHandedOver) {
        shared_->settingsHandedOver = handOverSettings = true;
      }
    }
    if (answer.reply.empty()) return false;
    // Called with the mutex released: the task locks it too, and would deadlock if the runner ran
    // it at once.
    if (handOverSettings) HandOverSettings();
    if (answer.trigger) HandOverTrigger();
    // A client that does not take its replies is not waited for.
    if (send(connection.Fd(), answer.reply.data(), answer.reply.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(answer.reply.size())) {
      return false;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length + 6));
    connection.Answered();
  }
  return true;
}

void ModbusServer::HandOverSettings() {
  runOnWindowThread_([weak = std::weak_ptr<Shared>(shared_)] {
    const std::shared_ptr<Shared> shared = weak.lock();
    if (!shared) return;
    std::optional<Criteria> criteria;
    std::optional<Circle> circle;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->criteriaWritten) criteria = CriteriaOf(shared->registers);
      if (shared->circleWritten) circle = CircleOf(shared->registers);
      // Cleared in the same lock that copies the values, so a write arriving while the window
      // applies them queues a new task.
      shared->criteriaWritten = shared->circleWritten = shared->settingsHandedOver = false;
      shared->applyingSettings = true;
    }
    // Its destructor clears the flag even if a window call throws. Those calls run without the
    // mutex, which Inspected needs.
    struct Finish {
      Shared& shared;
      ~Finish() {
        std::lock_guard lock(shared.mutex);
        shared.applyingSettings = false;
      }
    } finish{*shared};
    if (criteria) shared->window->SetCriteria(*criteria);
    if (circle) shared->window->SetCircle(*circle);
  });
}

void ModbusServer::HandOverTrigger() {
  runOnWindowThread_([weak = std::weak_ptr<Shared>(shared_)] {
    const std::shared_ptr<Shared> shared = weak.lock();
    if (!shared) return;
    // The coil reads 1 until the inspection's result is in the registers, whatever happens.
    int error = 0;
    struct Finish {
      Shared& shared;
      // A reference, so the destructor sees the value Trigger returned. If Trigger throws, it is
      // still 0 and the error register is left alone.
      int& error;
      ~Finish() {
        std::lock_guard lock(shared.mutex);
        if (error) shared.registers.input[kErrorNumber] = static_cast<std::uint16_t>(error);
        shared.registers.triggerRunning = false;
      }
    } finish{*shared, error};
    error = shared->window->Trigger();
  });
}
