#include "line/mqtt_publisher.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "posix/system_error_text.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kQos = 1;
// Messages handed to libmosquitto and not yet acknowledged; the rest wait in our bounded queue.
constexpr std::size_t kMaxInFlight = 20;
// The longest a poll waits, so that keep-alive pings go out in time.
constexpr int kPollMs = 1000;
constexpr const char* kOnline = "online";
constexpr const char* kOffline = "offline";
constexpr std::chrono::seconds kStatusInterval{1};

std::string StatusJson(const char* state, std::uint64_t dropped) {
  nlohmann::ordered_json json;
  json["state"] = state;
  json["dropped"] = dropped;
  return json.dump();
}

void Check(int result, const char* what) {
  if (result != MOSQ_ERR_SUCCESS)
    throw std::runtime_error(std::string("MQTT: ") + what + ": " + mosquitto_strerror(result));
}

// Whether libmosquitto kept a QoS 1 message that mosquitto_publish answered with result. It
// refuses a message before queueing it only for a bad argument or size or a lack of memory; once
// queued, the message stays whatever sending it on the socket gave (no connection, a connection
// lost, a socket error) and goes out again on the next connection.
bool KeptByTheLibrary(int result) {
  switch (result) {
    case MOSQ_ERR_INVAL:
    case MOSQ_ERR_NOMEM:
    case MOSQ_ERR_NOT_SUPPORTED:
    case MOSQ_ERR_QOS_NOT_SUPPORTED:
    case MOSQ_ERR_MALFORMED_UTF8:
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_OVERSIZE_PACKET: return false;
    default: return true;
  }
}

void InitialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

MqttPublisher::MqttPublisher(MqttSettings settings) : settings_(std::move(settings)) {
  if (!IsStationName(settings_.station)) {
    throw std::runtime_error("MQTT: the station name \"" + settings_.station +
                             "\" cannot be a topic level (empty, or holding '/', '+' or '#')");
  }
  InitialiseLibrary();
  // A stable id, so that the broker's rules for this client apply. A clean session: what was not
  // acknowledged is sent again by this client, not kept by the broker.
  const std::string clientId = "tarnwell-" + settings_.station;
  client_ = mosquitto_new(clientId.c_str(), true, this);
  if (!client_)
    throw std::runtime_error(
        "MQTT: the client "
        " + clientId + "
        ": " +
        SystemErrorText(errno));
  try {
    mosquitto_connect_callback_set(
        client_, [](mosquitto*, void* self, int result) { static_cast<MqttPublisher*>(self)->OnConnect(result); });
    mosquitto_disconnect_callback_set(
        client_, [](mosquitto*, void* self, int result) { static_cast<MqttPublisher*>(self)->OnDisconnect(result); });
    mosquitto_log_callback_set(client_, [](mosquitto*, void* self, int level, const char* text) {
      static_cast<MqttPublisher*>(self)->OnLog(level, text);
    });
    mosquitto_publish_callback_set(client_, [](mosquitto*, void* self, int messageId) {
      static_cast<MqttPublisher*>(self)->OnPublish(messageId);
    });
    Check(SetWill(), "last will");
    if (settings_.credentials) {
      MqttCredentials& credentials = *settings_.credentials;
      Check(mosquitto_username_pw_set(client_, credentials.userName.c_str(),
                                      credentials.password.empty() ? nullptr : credentials.password.c_str()),
            "user name and password");
      // libmosquitto keeps its own copy.
      std::fill(credentials.password.begin(), credentials.password.end(), '\0');
      credentials.password.clear();
    }
    if (settings_.broker.tls) {
      if (settings_.caFile.empty()) {
        Check(mosquitto_int_option(client_, MOSQ_OPT_TLS_USE_OS_CERTS, 1), "the system's certificates");
      } else {
        Check(mosquitto_tls_set(client_, settings_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr),
              ("CA file \"" + settings_.caFile + "\"").c_str());
      }
    }
    wake_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_.valid()) throw std::runtime_error("MQTT: eventfd: " + SystemErrorText(errno));
  } catch (...) {
    mosquitto_destroy(client_);
    throw;
  }
  thread_ = std::thread([this] { Run(); });
}

MqttPublisher::~MqttPublisher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  Wake();
  thread_.join();
  mosquitto_destroy(client_);
}

void MqttPublisher::Publish(std::string payload) {
  {
    std::lock_guard lock(mutex_);
    if (waiting_.size() >= settings_.queueCapacity) {
      waiting_.pop_front();
      ++dropped_;
    }
    waiting_.push_back(std::move(payload));
  }
  Wake();
}

std::uint64_t MqttPublisher::Dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::size_t MqttPublisher::Unacknowledged() const {
  std::lock_guard lock(mutex_);
  return waiting_.size() + inFlight_.size();
}

bool MqttPublisher::Connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

MqttStatus MqttPublisher::Status() const {
  std::lock_guard lock(mutex_);
  return MqttStatus{connected_, lastError_, dropped_};
}

int MqttPublisher::SetWill() {
  const std::string status = StatusTopic();
  const std::string will = StatusJson(kOffline, Status().dropped);
  return mosquitto_will_set(client_, status.c_str(), static_cast<int>(will.size()), will.data(), kQos, true);
}

void MqttPublisher::PublishStatus(const char* state) {
  const std::string status = StatusTopic();
  statusDropped_ = Status().dropped;
  nextStatus_ = Clock::now() + kStatusInterval;
  const std::string payload = StatusJson(state, statusDropped_);
  mosquitto_publish(client_, nullptr, status.c_str(), static_cast<int>(payload.size()), payload.data(), kQos, true);
}

void MqttPublisher::Notify() {
  const MqttStatus now = Status();
  // Drops are counted on the callers' threads; they are polled, not told.
  MqttStatus compared = now;
  compared.dropped = told_.dropped;
  if (compared == told_) return;
  told_ = now;
  if (settings_.onStatusChange) settings_.onStatusChange(now);
}

void MqttPublisher::Failed(int result, int error) {
  {
    std::lock_guard lock(mutex_);
    if (result == MOSQ_ERR_CONN_REFUSED && refusedByBroker_) {
      refusedByBroker_ = false;
    } else {
      lastError_ = result == MOSQ_ERR_ERRNO ? SystemErrorText(error) : mosquitto_strerror(result);
      if (!logError_.empty()) lastError_ += " (" + logError_ + ")";
    }
    logError_.clear();
  }
  Notify();
}

void MqttPublisher::OnLog(int level, const char* text) {
  if (level != MOSQ_LOG_ERR || !text) return;
  std::lock_guard lock(mutex_);
  logError_ = text;
}

void MqttPublisher::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wake_.get(), &one, sizeof one);
}

bool MqttPublisher::Pause(std::chrono::milliseconds time) {
  pollfd polled{wake_.get(), POLLIN, 0};
  poll(&polled, 1, static_cast<int>(time.count()));
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = read(wake_.get(), &count, sizeof count);
  std::lock_guard lock(mutex_);
  return !stopping_;
}

// Everything libmosquitto does happens here, on the publisher's own thread, through its
// external-loop calls: the caller's thread never touches the connection.
void MqttPublisher::Run() {
  std::chrono::milliseconds retry = settings_.firstRetry;
  // The host's name is looked up here, off the caller's thread.
  int result = mosquitto_connect_async(client_, settings_.broker.host.c_str(), settings_.broker.port,
                                       settings_.keepAliveSeconds);
  if (result != MOSQ_ERR_SUCCESS) Failed(result, errno);
  std::optional<Clock::time_point> stopBy;
  for (;;) {
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      stopping = stopping_;
    }
    if (stopping && !stopBy) {
      stopBy = Clock::now() + settings_.stopWait;
      if (Connected()) PublishStatus(kOffline);
    }
    if (stopBy && (!Connected() || Unacknowledged() == 0 || Clock::now() >= *stopBy)) break;

    const int socket = mosquitto_socket(client_);
    if (result != MOSQ_ERR_SUCCESS || socket < 0) {
      if (stopBy) break;
      if (!Pause(retry)) continue;
      retry = std::min(retry * 2, settings_.longestRetry);
      // A will that cannot be set keeps the one before.
      SetWill();
      result = mosquitto_reconnect_async(client_);
      if (result != MOSQ_ERR_SUCCESS) Failed(result, errno);
      continue;
    }
    if (result == MOSQ_ERR_SUCCESS && Connected()) retry = settings_.firstRetry;

    pollfd polled[2] = {{socket, static_cast<short>(POLLIN | (mosquitto_want_write(client_) ? POLLOUT : 0)), 0},
                        {wake_.get(), POLLIN, 0}};
    poll(polled, 2, kPollMs);
    if (polled[1].revents) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = read(wake_.get(), &count, sizeof count);
      SendWaiting();
    }
    if (polled[0].revents & (POLLIN | POLLERR | POLLHUP)) result = mosquitto_loop_read(client_, 1);
    if (result == MOSQ_ERR_SUCCESS && (polled[0].revents & POLLOUT)) result = mosquitto_loop_write(client_, 1);
    if (result == MOSQ_ERR_SUCCESS) result = mosquitto_loop_misc(client_);
    if (result != MOSQ_ERR_SUCCESS) Failed(result, errno);
    // Messages dropped while connected (a broker too slow) are told too, at most once a second.
    if (result == MOSQ_ERR_SUCCESS && !stopBy && Connected() && Status().dropped != statusDropped_ &&
        Clock::now() >= nextStatus_) {
      PublishStatus(kOnline);
    }
  }
  mosquitto_disconnect(client_);
}

void MqttPublisher::SendWaiting() {
  const std::string topic = InspectionTopic();
  for (;;) {
    std::string payload;
    {
      std::lock_guard lock(mutex_);
      if (resending_ && inFlight_.empty()) resending_ = false;
      if (!connected_ || resending_ || inFlight_.size() >= kMaxInFlight || waiting_.empty()) return;
      payload = std::move(waiting_.front());
      waiting_.pop_front();
    }
    int messageId = 0;
    const int result = mosquitto_publish(client_, &messageId, topic.c_str(), static_cast<int>(payload.size()),
                                         payload.data(), kQos, false);
    std::lock_guard lock(mutex_);
    // A message sent as the connection broke is kept too: it is not dropped, nor counted so.
    if (KeptByTheLibrary(result)) {
      inFlight_.insert(messageId);
    } else {
      ++dropped_;
    }
  }
}

void MqttPublisher::OnConnect(int result) {
  if (result != 0) {
    {
      std::lock_guard lock(mutex_);
      lastError_ = std::string("the broker refused the connection: ") + mosquitto_connack_string(result);
      refusedByBroker_ = true;
    }
    Notify();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    connected_ = true;
    resending_ = !inFlight_.empty();
    lastError_.clear();
    logError_.clear();
  }
  Notify();
  PublishStatus(kOnline);
  SendWaiting();
}

void MqttPublisher::OnDisconnect(int result) {
  {
    std::lock_guard lock(mutex_);
    connected_ = false;
    if (result != 0 && lastError_.empty()) lastError_ = "the connection was lost";
  }
  Notify();
}

void MqttPublisher::OnPublish(int messageId) {
  {
    std::lock_guard lock(mutex_);
    inFlight_.erase(messageId);
  }
  SendWaiting();
}
