#pragma once
// A libmosquitto client that subscribes to a station's topics with QoS 1 and keeps what comes, in
// order. Its session persists (a fixed client id, no clean session), so that the broker keeps
// its messages while it is away and across the broker's restart.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retained = false;
};

class MqttSubscriber {
 public:
  MqttSubscriber(int port, std::string topicFilter, std::string clientId = "tarnwell-test-subscriber");
  ~MqttSubscriber();
  MqttSubscriber(const MqttSubscriber&) = delete;
  MqttSubscriber& operator=(const MqttSubscriber&) = delete;

  // Waits up to the time for the broker's acknowledgement of the subscription.
  bool WaitSubscribed(std::chrono::milliseconds time);
  // Waits up to the time until the messages satisfy the condition; true when they did.
  bool WaitFor(const std::function<bool(const std::vector<MqttMessage>&)>& condition, std::chrono::milliseconds time);
  std::vector<MqttMessage> Messages();

 private:
  mosquitto* client_ = nullptr;
  std::string topicFilter_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<MqttMessage> messages_;
  bool subscribed_ = false;
};
