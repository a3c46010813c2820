/*
 * Serves Modbus TCP clients from one thread that polls the listening socket, the connections and
 * two eventfds, and answers out of registers kept under a mutex. Reads are answered at once on
 * that thread. A settings or recipe write goes to the station's thread as a task, and its
 * connection waits until the task stores a status and wakes the poll; a trigger goes the same way
 * but is answered without waiting. The station's methods update the same registers under the same
 * mutex. Lock order is simple: the mutex is held for register work, not during calls to the
 * station or the failure callback.
 */
#include "line/modbus_server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "line/numeric_address.h"
#include "posix/system_error_text.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kListenBacklog = 16;
// Out of descriptors or memory, new connections wait this long in the backlog instead of spinning.
constexpr std::chrono::milliseconds kAcceptPause{100};

// The default argument is read at the call, so a caller that runs something else after the failure
// must save errno first and pass it, as Listen does.
std::string SystemError(const std::string& what, int error = errno) { return what + ": " + SystemErrorText(error); }

// Empty when the peer cannot be read or is neither IPv4 nor IPv6; that matches no allowed peer,
// since the constructor rejects empty entries.
std::string PeerAddress(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
  char buffer[INET6_ADDRSTRLEN];
  if (peer.ss_family == AF_INET) {
    return inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, buffer, sizeof buffer);
  }
  if (peer.ss_family == AF_INET6) {
    return NormalisedAddress(
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, buffer, sizeof buffer));
  }
  return {};
}

// libmodbus opens the listening socket (name resolution, SO_REUSEADDR, bind, listen).
posix::FileDescriptor Listen(const ModbusServerSettings& settings) {
  if (NormalisedAddress(settings.address).empty()) {
    throw std::runtime_error("Modbus: the address \"" + settings.address + "\" is not a numeric IP address");
  }
  modbus_t* context = modbus_new_tcp_pi(settings.address.c_str(), settings.port.c_str());
  if (!context) throw std::runtime_error(std::string("Modbus: ") + modbus_strerror(errno));
  posix::FileDescriptor fd(modbus_tcp_pi_listen(context, kListenBacklog));
  // Saved here because modbus_free may overwrite errno before the message is built.
  const int error = errno;
  modbus_free(context);
  if (!fd.valid()) {
    throw std::runtime_error(
        SystemError("Modbus: cannot listen on " + settings.address + " port " + settings.port, error));
  }
  // Accept takes connections until EAGAIN; on a blocking socket the last accept4 would hold up
  // every client.
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    throw std::runtime_error(SystemError("Modbus: making the listening socket non-blocking"));
  }
  return fd;
}

// The port; 0 when the system cannot say.
int PortOf(int fd) {
  // Asked of the socket, so that a port chosen by the system (port 0 in the settings) comes back
  // as its real number.
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
  if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  return 0;
}

// The kernel probes a silent peer so that a dead one is noticed. It counts in seconds: idle 10,
// interval 5 and 3 probes give up after about 10 + 3 * 5 = 25 seconds.
bool KeepAlive(int fd, const ModbusServerSettings& settings) {
  const int on = 1;
  const int idle = static_cast<int>(settings.keepAliveIdle.count());
  const int interval = static_cast<int>(settings.keepAliveInterval.count());
  const int probes = settings.keepAliveProbes;
  return setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
}

// Adds one to the eventfd's counter. Several wakes before a read merge into one, so a woken thread
// must look at all the state it cares about.
void Wake(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

// Reading sets the counter back to 0; otherwise each later poll would return at once.
void Drain(int fd) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = read(fd, &count, sizeof count);
}

DeviceIdentity ProgramIdentity() {
  DeviceIdentity identity;
  identity.revision = TARNWELL_VERSION;
  return identity;
}

}  // namespace

std::uint8_t ExceptionCodeOf(RequestStatus status) {
  switch (status) {
    case RequestStatus::kDone: return 0;
    case RequestStatus::kBusy: return MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY;
    case RequestStatus::kInvalid: return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case RequestStatus::kFailed: break;
  }
  return MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
}

// What the server thread, the station's thread and the work handed to it share.
struct ModbusServer::Shared {
  Shared() : answered(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  // Guards the registers, the failure text, and the state and status of each Pending.
  mutable std::mutex mutex;
  LineRegisters registers;
  // Not owned: handed-over tasks call through it on the station's thread, so the station must
  // outlive them.
  LineRequests* station = nullptr;
  std::optional<std::string> failure;
  std::atomic<std::uint64_t> refused{0};
  std::atomic<std::uint64_t> evicted{0};
  // Wakes the server when the station answered a write.
  const posix::FileDescriptor answered;
};

// A setting or recipe write handed to the station, under the shared mutex.
struct ModbusServer::Pending {
  // The station's thread moves kWaiting to kRunning to kAnswered; the server's thread may only
  // move kWaiting to kAbandoned. Whoever enters one of the two end states takes the request off
  // requestsPending, so it is counted down once.
  enum class State { kWaiting, kRunning, kAnswered, kAbandoned };
  State state = State::kWaiting;
  RequestStatus status = RequestStatus::kBusy;
};

// One client's socket, its unread bytes and at most one write waiting for the station. Only the
// server's thread uses it, so it needs no lock, except for what WaitingFor returns.
class ModbusServer::Connection {
 public:
  explicit Connection(posix::FileDescriptor fd) : fd_(std::move(fd)), lastRequest_(Clock::now()) {}

  int Fd() const { return fd_.get(); }
  std::vector<std::uint8_t>& Buffer() { return buffer_; }
  Clock::time_point LastRequest() const { return lastRequest_; }

  // When the connection is dropped unless a byte comes: a started frame has the frame timeout,
  // a silent client the idle timeout; a request waiting for the station, its own time.
  Clock::time_point Deadline(const ModbusServerSettings& settings) const {
    if (pending_) return pendingDeadline_;
    // With an idle timeout of 60 s and a frame timeout of 5 s, a client that sends three bytes 20
    // s after its last reply has until second 25, not 60.
    return buffer_.empty() ? lastRequest_ + settings.idleTimeout : frameStart_ + settings.frameTimeout;
  }
  void Received(std::size_t before) {
    // Only bytes that land in an empty buffer start the frame's clock; later ones leave it alone,
    // so they cannot push the deadline back.
    if (before == 0 && !buffer_.empty()) frameStart_ = Clock::now();
  }
  void Answered() {
    lastRequest_ = Clock::now();
    // The buffer may already hold the start of the next request, for which Received will not set
    // the clock, so its time runs from here.
    frameStart_ = lastRequest_;
  }

  bool Waiting() const { return pending_ != nullptr; }
  void Wait(std::shared_ptr<Pending> pending, ModbusAnswer answer, std::vector<std::uint8_t> frame,
            Clock::time_point deadline) {
    pending_ = std::move(pending);
    pendingAnswer_ = std::move(answer);
    pendingFrame_ = std::move(frame);
    pendingDeadline_ = deadline;
  }
  Pending& WaitingFor() { return *pending_; }
  const ModbusAnswer& WaitingAnswer() const { return pendingAnswer_; }
  const std::vector<std::uint8_t>& WaitingFrame() const { return pendingFrame_; }
  // The maximum stands for no deadline: it neither shortens the poll's timeout nor expires.
  void WaitLonger() { pendingDeadline_ = Clock::time_point::max(); }
  void DoneWaiting() { pending_.reset(); }

 private:
  posix::FileDescriptor fd_;
  Clock::time_point lastRequest_;
  Clock::time_point frameStart_;
  std::vector<std::uint8_t> buffer_;
  std::shared_ptr<Pending> pending_;
  ModbusAnswer pendingAnswer_;
  std::vector<std::uint8_t> pendingFrame_;
  Clock::time_point pendingDeadline_;
};

// Nothing here takes the mutex, because no other thread knows the shared state yet. The thread
// starts last: it uses the sockets and the peer list at once, and a throw before that leaves no
// thread to join.
ModbusServer::ModbusServer(ModbusServerSettings settings, const Criteria& criteria, const Circle& circle,
                           LineRequests& station, RunOnWindowThread runOnStationThread)
    : settings_(std::move(settings)),
      runOnStationThread_(std::move(runOnStationThread)),
      shared_(std::make_shared<Shared>()),
      start_(Clock::now()) {
  shared_->station = &station;
  if (!shared_->answered.valid()) throw std::runtime_error(SystemError("Modbus: eventfd"));
  LineRegisters& registers = shared_->registers;
  ::ShowSettings(registers, criteria, circle);
  registers.identity = ProgramIdentity();
  registers.input[kVersionMajor] = TARNWELL_VERSION_MAJOR;
  registers.input[kVersionMinor] = TARNWELL_VERSION_MINOR;
  registers.input[kVersionPatch] = TARNWELL_VERSION_PATCH;
  registers.input[kVersionTweak] = TARNWELL_VERSION_TWEAK;
  // Normalised once, in the form PeerAddress gives, so Allowed can compare plain text. A bad entry
  // stops the start instead of being skipped: skipping the only entry would leave an empty list,
  // which admits everyone.
  for (const std::string& peer : settings_.allowedPeers) {
    const std::string address = NormalisedAddress(peer);
    if (address.empty()) throw std::runtime_error("Modbus: the peer \"" + peer + "\" is not a numeric IP address");
    allowedPeers_.push_back(address);
  }
  listen_ = Listen(settings_);
  port_ = PortOf(listen_.get());
  if (port_ == 0) throw std::runtime_error(SystemError("Modbus: the listening port"));
  wake_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_.valid()) throw std::runtime_error(SystemError("Modbus: eventfd"));
  thread_ = std::thread([this] { Serve(); });
}

// The wake makes Serve return, so the join ends. Tasks still queued hold only a weak pointer and
// do nothing once the shared state is gone.
ModbusServer::~ModbusServer() {
  Wake(wake_.get());
  thread_.join();
}

// Requests are answered under the same mutex, so one reply shows either the whole inspection or
// none of it.
void ModbusServer::Inspected(const Measurement& measurement, std::uint64_t sequence) {
  std::lock_guard lock(shared_->mutex);
  ShowInspection(shared_->registers, measurement, sequence);
}

// The leading :: picks the register map's function; without it the name would find this method.
void ModbusServer::ShowSettings(const Criteria& criteria, const Circle& circle) {
  std::lock_guard lock(shared_->mutex);
  ::ShowSettings(shared_->registers, criteria, circle);
}

void ModbusServer::SetStatus(const StationStatus& status) {
  std::lock_guard lock(shared_->mutex);
  auto& input = shared_->registers.input;
  input[kReady] = status.ready ? 1 : 0;
  input[kActiveRecipe] = status.activeRecipe;
  // The recipe's holding register follows the active recipe, so it reads back what is open,
  // whoever opened it.
  shared_->registers.holding[kRecipeNumber] = status.activeRecipe;
  // Counts take two registers, high half first: 70000 is 1 * 65536 + 4464 and shows as 1 and 4464.
  input[kRowsWaitingHigh] = static_cast<std::uint16_t>(status.rowsWaiting >> 16);
  input[kRowsWaitingLow] = static_cast<std::uint16_t>(status.rowsWaiting & 0xFFFF);
  input[kMqttState] = static_cast<std::uint16_t>(status.mqtt);
  input[kDroppedHigh] = static_cast<std::uint16_t>(status.droppedMessages >> 16);
  input[kDroppedLow] = static_cast<std::uint16_t>(status.droppedMessages & 0xFFFF);
}

// Sorted first, since unique only removes neighbours: 7, 3, 7 becomes 3, 7. Both steps run before
// the lock to keep it short.
void ModbusServer::SetRecipeNumbers(std::vector<std::uint16_t> numbers) {
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::lock_guard lock(shared_->mutex);
  shared_->registers.recipeNumbers = std::move(numbers);
}

std::uint64_t ModbusServer::RefusedConnections() const { return shared_->refused; }

std::uint64_t ModbusServer::EvictedConnections() const { return shared_->evicted; }

std::optional<std::string> ModbusServer::Failure() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->failure;
}

// The text is stored before the callback and the lock released, so the callback may call Failure.
// It runs on the server's thread and must not destroy the server, which would join itself.
void ModbusServer::Fail(const std::string& why) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->failure = why;
  }
  if (settings_.onFailure) settings_.onFailure(why);
}

void ModbusServer::Serve() {
  std::vector<Connection> connections;
  std::vector<pollfd> polled;
  // The first three polled entries are the stop wake, the station's answers and the listening
  // socket; connection i is entry i + 3.
  constexpr std::size_t kFirstConnection = 3;
  for (;;) {
    const Clock::time_point before = Clock::now();
    const bool accepting = before >= acceptPausedUntil_;
    // While accepting is paused, the listening socket's place holds -1, which poll ignores, so the
    // other indexes stay put.
    polled.assign({pollfd{wake_.get(), POLLIN, 0}, pollfd{shared_->answered.get(), POLLIN, 0},
                   pollfd{accepting ? listen_.get() : -1, POLLIN, 0}});
    Clock::time_point next = accepting ? Clock::time_point::max() : acceptPausedUntil_;
    for (const Connection& connection : connections) {
      // A connection waiting for the station reads nothing more meanwhile.
      polled.push_back(pollfd{connection.Fd(), static_cast<short>(connection.Waiting() ? 0 : POLLIN), 0});
      next = std::min(next, connection.Deadline(settings_));
    }
    int timeoutMs = -1;
    if (next != Clock::time_point::max()) {
      // Rounded up: 0.4 ms left, cut to 0, would make poll return again and again until the
      // deadline came.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - before);
      // A deadline already past gives 0. One further off than a minute only costs an extra round,
      // and the value fits an int.
      timeoutMs = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 60000));
    }
    if (poll(polled.data(), polled.size(), timeoutMs) < 0 && errno != EINTR) {
      Fail(SystemError("Modbus: the server stopped: poll"));
      return;
    }
    if (polled[0].revents) return;
    // Drained before the pending states are read: an answer that comes after this wakes the next
    // poll and is not lost.
    if (polled[1].revents) Drain(shared_->answered.get());

    // Survivors move to a second list, so the indexes of connections keep matching polled during
    // the loop.
    std::vector<Connection> kept;
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& connection = connections[i];
      bool open = true;
      const short revents = polled[i + kFirstConnection].revents;
      // Poll reports a hang-up or error even where no events were asked for. Resume runs in each
      // round, wake or not, because it also checks the request's deadline.
      if (connection.Waiting()) {
        // A peer gone while its request waits wants no answer (and would wake the poll at once).
        open = !(revents & (POLLHUP | POLLERR)) && Resume(connection, now);
      } else if (revents) {
        open = Receive(connection) && Process(connection);
      }
      // A request trickling in byte by byte still has to be complete in time.
      open = open && (connection.Waiting() || connection.Deadline(settings_) > now);
      if (open) {
        kept.push_back(std::move(connection));
      } else if (connection.Waiting()) {
        // Dropped before the station started on it; one it started on still takes effect.
        std::lock_guard lock(shared_->mutex);
        // A running request is counted down when its task finishes, and an answered one already
        // was; only a waiting one is taken off here.
        if (connection.WaitingFor().state == Pending::State::kWaiting) {
          connection.WaitingFor().state = Pending::State::kAbandoned;
          --shared_->registers.requestsPending;
        }
      }
    }
    // Swapped before Accept, so that dropped connections do not count towards the client limit.
    // New ones have no polled entry yet and are first read in the next round.
    connections.swap(kept);
    if (polled[2].revents && !Accept(connections)) return;
  }
}

// Empties the backlog in one go. Returns false only when the server has to stop.
bool ModbusServer::Accept(std::vector<Connection>& connections) {
  for (;;) {
    posix::FileDescriptor fd(accept4(listen_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) {
      // A connection that went before it was taken, or the firewall's refusal: the next one.
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO || errno == EPERM) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Serve leaves the listening socket out of the poll until then, and bounds its timeout so
        // that accepting resumes by itself.
        acceptPausedUntil_ = Clock::now() + kAcceptPause;
        return true;
      }
      // The listening socket itself is broken (and would wake the poll at once, for ever).
      Fail(SystemError("Modbus: the server stopped: accept"));
      return false;
    }
    // Checked before a place is looked for, so a refused peer never costs a connected client its
    // place.
    if (!Allowed(fd.get()) || !KeepAlive(fd.get(), settings_)) {
      // Counted before the close, so whoever sees the connection closed also sees it counted.
      ++shared_->refused;
      continue;
    }
    // With room for two, one waiting for the station and one last answered 40 s ago, the second
    // makes way for the newcomer. If both wait, the newcomer is refused.
    if (connections.size() >= static_cast<std::size_t>(settings_.maxClients)) {
      // The place of the connection idle longest; one waiting for the station is not idle.
      auto idlest = connections.end();
      for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (!it->Waiting() && (idlest == connections.end() || it->LastRequest() < idlest->LastRequest())) idlest = it;
      }
      if (idlest == connections.end()) {
        ++shared_->refused;
        continue;
      }
      ++shared_->evicted;
      connections.erase(idlest);
    }
    connections.emplace_back(std::move(fd));
  }
}

bool ModbusServer::Allowed(int fd) const {
  if (allowedPeers_.empty()) return true;
  return std::find(allowedPeers_.begin(), allowedPeers_.end(), PeerAddress(fd)) != allowedPeers_.end();
}

// Reads once per round; whatever stays in the socket makes the next poll return again. False means
// the connection is to be closed.
bool ModbusServer::Receive(Connection& connection) {
  std::vector<std::uint8_t>& buffer = connection.Buffer();
  std::uint8_t chunk[kModbusMaxAduBytes];
  const ssize_t received = recv(connection.Fd(), chunk, sizeof chunk, 0);
  if (received == 0) return false;
  if (received < 0) return errno == EAGAIN || errno == EINTR;
  const std::size_t before = buffer.size();
  buffer.insert(buffer.end(), chunk, chunk + received);
  connection.Received(before);
  return true;
}

namespace {

// A client that does not take its replies is not waited for.
bool Send(int fd, const std::vector<std::uint8_t>& reply) {
  // Without MSG_NOSIGNAL a peer that has closed could end the process with SIGPIPE. A partial send
  // counts as failure, since the rest is not kept for later.
  return send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply.size());
}

}  // namespace

// Answers the complete frames at the front of the buffer and leaves an unfinished one for the next
// Receive. It stops at a write handed to the station, so replies keep the order of the requests;
// Resume then carries on. False means the connection is to be closed.
bool ModbusServer::Process(Connection& connection) {
  std::vector<std::uint8_t>& buffer = connection.Buffer();
  // Requests may come back to back; each is framed by its header's length.
  while (!connection.Waiting() && buffer.size() >= kMbapHeaderBytes) {
    // The length counts the bytes after itself, unit included, hence the 6 added for those before:
    // a length of 6 makes a frame of 12 bytes.
    const std::size_t length = static_cast<std::size_t>(buffer[4] << 8 | buffer[5]);
    // Judged from the header alone, before waiting for the rest. At least unit and function must
    // follow; 254 gives the full 260 bytes and 255 is refused. Once a header is wrong, the next
    // frame's start is unknown, so the connection ends.
    if (buffer[2] != 0 || buffer[3] != 0 || length < 2 || length + 6 > kModbusMaxAduBytes) return false;
    if (buffer.size() < length + 6) break;
    const std::span<const std::uint8_t> frame(buffer.data(), length + 6);
    ModbusAnswer answer;
    {
      std::lock_guard lock(shared_->mutex);
      // The heartbeat: whole seconds since the start, from this thread's own clock.
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_).count();
      // Wraps to 0 after 65536 seconds, about 18 hours, so a client should watch for change, not
      // growth.
      shared_->registers.input[kHeartbeat] = static_cast<std::uint16_t>(seconds & 0xFFFF);
      answer = AnswerModbusRequest(frame, shared_->registers, settings_.limits);
      if (answer.request == LineRequest::kSettings || answer.request == LineRequest::kRecipe) {
        // Counted before the hand-over, and under the lock that answered the request, because the
        // task that counts it down may finish before HandOverWrite returns.
        ++shared_->registers.requestsPending;
      }
    }
    if (answer.reply.empty()) return false;
    if (answer.request == LineRequest::kSettings || answer.request == LineRequest::kRecipe) {
      // The task copies the answer, so this must come before the answer is moved into the
      // connection. The frame is copied there too, as its bytes leave the buffer below.
      std::shared_ptr<Pending> pending = HandOverWrite(answer);
      connection.Wait(std::move(pending), std::move(answer), {frame.begin(), frame.end()},
                      Clock::now() + settings_.requestTimeout);
    } else {
      // The reply only confirms the trigger; the client learns the result by reading the registers
      // once coil 0 is back to 0.
      if (answer.request == LineRequest::kTrigger) HandOverTrigger(std::move(answer.part));
      if (!Send(connection.Fd(), answer.reply)) return false;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length + 6));
    connection.Answered();
  }
  return true;
}

// Looks whether a waiting write has been answered or has run out of time, then replies outside the
// lock. Returns true with nothing sent while the station is still at it.
bool ModbusServer::Resume(Connection& connection, Clock::time_point now) {
  std::optional<RequestStatus> status;
  {
    std::lock_guard lock(shared_->mutex);
    Pending& pending = connection.WaitingFor();
    // Looked at before the deadline, so an answer that arrives just as time runs out is still
    // used.
    if (pending.state == Pending::State::kAnswered) {
      status = pending.status;
    } else if (now >= connection.Deadline(settings_)) {
      if (pending.state == Pending::State::kWaiting) {
        // The station's thread did not come to it in time: busy, and it never will.
        pending.state = Pending::State::kAbandoned;
        --shared_->registers.requestsPending;
        status = RequestStatus::kBusy;
      } else {
        // Started: its answer comes.
        connection.WaitLonger();
      }
    }
  }
  if (!status) return true;
  // The reply prepared with the request serves only for success; otherwise the stored frame gives
  // the exception its header and function.
  const std::vector<std::uint8_t> reply = *status == RequestStatus::kDone
                                              ? connection.WaitingAnswer().reply
                                              : ExceptionReply(connection.WaitingFrame(), ExceptionCodeOf(*status));
  connection.DoneWaiting();
  connection.Answered();
  if (!Send(connection.Fd(), reply)) return false;
  // Requests sent back to back may already be in the buffer, and poll would not report those
  // again.
  return Process(connection);
}

std::shared_ptr<ModbusServer::Pending> ModbusServer::HandOverWrite(const ModbusAnswer& answer) {
  auto pending = std::make_shared<Pending>();
  // The weak pointer lets a task outlive the server harmlessly; once locked, it keeps the
  // registers alive until the task ends.
  runOnStationThread_([weak = std::weak_ptr<Shared>(shared_), pending, answer] {
    const std::shared_ptr<Shared> shared = weak.lock();
    if (!shared) return;
    WrittenSettings written;
    {
      std::lock_guard lock(shared->mutex);
      // The client has been told busy or has gone, so the write must no longer take effect.
      if (pending->state != Pending::State::kWaiting) return;
      pending->state = Pending::State::kRunning;
      // The values as they are now, other registers included.
      written = WrittenSettingsOf(shared->registers, answer);
    }
    RequestStatus status = RequestStatus::kFailed;
    bool criteriaTaken = false;
    // Whatever happens, the server gets its answer and the registers show what the station took.
    struct Finish {
      Shared& shared;
      Pending& pending;
      const ModbusAnswer& answer;
      const WrittenSettings& written;
      const RequestStatus& status;
      const bool& criteriaTaken;
      ~Finish() {
        {
          std::lock_guard lock(shared.mutex);
          // A write of registers 0 to 4 whose criteria are taken but whose circle is refused
          // changes only 0 and 1; the circle shown stays as it was. If neither is taken, the
          // registers stay unchanged.
          if (status == RequestStatus::kDone) {
            CommitWrite(shared.registers, answer);
          } else if (criteriaTaken) {
            ::ShowSettings(shared.registers, *written.criteria, CircleOf(shared.registers));
          }
          pending.status = status;
          pending.state = Pending::State::kAnswered;
          --shared.registers.requestsPending;
        }
        // After the state is set, so that the woken round finds the answer, and after the unlock,
        // so that it need not wait for the mutex.
        Wake(shared.answered.get());
      }
    } finish{*shared, *pending, answer, written, status, criteriaTaken};
    // The station is called without the mutex: Inspected, ShowSettings and SetStatus lock it, and
    // a station calling them from within would otherwise deadlock.
    if (written.recipeNumber) {
      status = shared->station->OpenRecipe(*written.recipeNumber);
      return;
    }
    status = RequestStatus::kDone;
    if (written.criteria) {
      status = shared->station->SetCriteria(*written.criteria);
      criteriaTaken = status == RequestStatus::kDone;
    }
    // The circle is offered only once the criteria, if written, were taken; its status then
    // decides the reply.
    if (status == RequestStatus::kDone && written.circle) status = shared->station->SetCircle(*written.circle);
  });
  return pending;
}

// Needs no Pending, because no connection waits for the outcome.
void ModbusServer::HandOverTrigger(PartIdentity part) {
  runOnStationThread_([weak = std::weak_ptr<Shared>(shared_), part = std::move(part)] {
    const std::shared_ptr<Shared> shared = weak.lock();
    if (!shared) return;
    // The coil reads 1 until the trigger's outcome is in the registers, whatever happens.
    TriggerOutcome outcome;
    // Stands unless Trigger returns, so a trigger that throws still ends with an error number.
    outcome.errorNumber = kNoResultErrorNumber;
    // Declared after the outcome it refers to, so it is destroyed first and sees the final value.
    // Result and end of the trigger appear under one lock.
    struct Finish {
      Shared& shared;
      const TriggerOutcome& outcome;
      ~Finish() {
        std::lock_guard lock(shared.mutex);
        ShowTriggerOutcome(shared.registers, outcome);
      }
    } finish{*shared, outcome};
    outcome = shared->station->Trigger(part);
  });
}
