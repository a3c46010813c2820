#pragma once
// The MQTT publisher of the line: every inspection goes as one JSON object to
// tarnwell/STATION/inspection with QoS 1, and tarnwell/STATION/status is kept retained, a JSON
// object with the state ("online" while connected, "offline" as the last will and at a clean stop)
// and the messages dropped so far. The client id is tarnwell-STATION. A thread of its own talks to
// the broker; the caller only puts messages into a bounded queue (the oldest dropped and counted
// when full), so a broker that is down or slow never holds it. Messages wait there while the
// broker is away and go out, in order, on reconnect.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

#include "line/mqtt_broker.h"
#include "line/mqtt_credentials.h"
#include "posix/file_descriptor.h"

struct mosquitto;

// How the link to the broker stands.
struct MqttStatus {
  bool connected = false;
  // Why the last attempt to connect failed or the connection was lost (the broker's refusal, a
  // TLS failure, a connection refused); empty once connected.
  std::string lastError;
  // Messages dropped from the full queue since the start.
  std::uint64_t dropped = 0;

  bool operator==(const MqttStatus&) const = default;
};

struct MqttSettings {
  MqttBroker broker;
  // The certificate authorities that sign a TLS broker's certificate; empty: the system's.
  std::string caFile;
  std::optional<MqttCredentials> credentials;
  std::string station;
  std::size_t queueCapacity = 10000;
  int keepAliveSeconds = 30;
  // Reconnecting waits this long at first, doubling up to the longest.
  std::chrono::milliseconds firstRetry{1000};
  std::chrono::milliseconds longestRetry{30000};
  // At the stop, messages still waiting get this long to go out.
  std::chrono::milliseconds stopWait{2000};
  // Called on the publisher's thread when the connection comes or goes or a new failure is
  // known; it must not wait. Status() tells the same at any time.
  std::function<void(const MqttStatus&)> onStatusChange;
};

class MqttPublisher {
 public:
  // Throws std::runtime_error for settings libmosquitto refuses (a station name that is no topic
  // level, a CA file it cannot use); never waits for the broker.
  explicit MqttPublisher(MqttSettings settings);
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;
  // Sends "offline", gives waiting messages settings.stopWait, then disconnects.
  ~MqttPublisher();

  // Queues one message for the inspection topic; returns at once.
  void Publish(std::string payload);

  std::string InspectionTopic() const { return "tarnwell/" + settings_.station + "/inspection"; }
  std::string StatusTopic() const { return "tarnwell/" + settings_.station + "/status"; }

  // Messages dropped from the full queue since the start.
  std::uint64_t Dropped() const;
  // Messages queued or sent and not yet acknowledged by the broker.
  std::size_t Unacknowledged() const;
  bool Connected() const;
  MqttStatus Status() const;

 private:
  void Run();
  void Wake();
  // Waits for the wake-up or the time; false when the stop came.
  bool Pause(std::chrono::milliseconds time);
  void SendWaiting();
  void OnConnect(int result);
  void OnDisconnect(int result);
  void OnPublish(int messageId);
  void OnLog(int level, const char* text);
  // A libmosquitto call's failure (errno as it left it) as the last error.
  void Failed(int result, int error);
  void PublishStatus(const char* state);
  // The will the broker sends when the connection breaks, with the count as it is now.
  int SetWill();
  // Calls onStatusChange when the status differs from the one last told.
  void Notify();

  MqttSettings settings_;
  mosquitto* client_ = nullptr;
  posix::FileDescriptor wake_;

  mutable std::mutex mutex_;
  std::deque<std::string> waiting_;
  // The message ids of inspections handed to libmosquitto and not yet acknowledged.
  std::unordered_set<int> inFlight_;
  // After a reconnect libmosquitto sends what was in flight again; nothing new goes before it has
  // all been acknowledged, so that the messages keep their order.
  bool resending_ = false;
  std::uint64_t dropped_ = 0;
  bool connected_ = false;
  bool stopping_ = false;
  std::string lastError_;
  // The broker refused this attempt in its reply: that reason, not the library's, is the error.
  bool refusedByBroker_ = false;
  // libmosquitto's last error message (a TLS failure's detail), on the publisher's thread.
  std::string logError_;
  MqttStatus told_;
  // The dropped count the last status carried, and when the next may go; the publisher's thread's.
  std::uint64_t statusDropped_ = 0;
  std::chrono::steady_clock::time_point nextStatus_;

  std::thread thread_;
};
