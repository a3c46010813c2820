/*
 * Collects MQTT messages on libmosquitto's network thread and lets a test's thread wait for them.
 * The callbacks change the message list and the subscribed flag under one mutex, then notify the
 * condition variable that both waits sleep on.
 */
#include "tests/line/mqtt_subscriber.h"

#include <mosquitto.h>

#include <stdexcept>

MqttSubscriber::MqttSubscriber(int port, std::string topicFilter, std::string clientId)
    : topicFilter_(std::move(topicFilter)) {
  mosquitto_lib_init();
  client_ = mosquitto_new(clientId.c_str(), false, this);
  if (!client_) throw std::runtime_error("mosquitto_new failed");
  // Subscribing here repeats the subscription after every accepted reconnect, not just the first
  // connect.
  mosquitto_connect_callback_set(client_, [](mosquitto* client, void* self, int result) {
    if (result != 0) return;
    mosquitto_subscribe(client, nullptr, static_cast<MqttSubscriber*>(self)->topicFilter_.c_str(), 1);
  });
  mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* data, int, int, const int*) {
    auto* self = static_cast<MqttSubscriber*>(data);
    std::lock_guard lock(self->mutex_);
    self->subscribed_ = true;
    self->changed_.notify_all();
  });
  mosquitto_message_callback_set(client_, [](mosquitto*, void* data, const mosquitto_message* message) {
    auto* self = static_cast<MqttSubscriber*>(data);
    std::lock_guard lock(self->mutex_);
    // The library frees the message after the callback, so topic and payload are copied; the
    // payload's length is explicit because it may hold zero bytes.
    self->messages_.push_back(MqttMessage{
        message->topic,
        std::string(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen)),
        message->retain});
    self->changed_.notify_all();
  });
  // Retries come at a constant one-second interval, without backoff.
  mosquitto_reconnect_delay_set(client_, 1, 1, false);
  mosquitto_connect(client_, "127.0.0.1", port, 10);
  mosquitto_loop_start(client_);
}

MqttSubscriber::~MqttSubscriber() {
  // Disconnecting first lets the unforced stop join the thread, so no callback runs once the
  // client is destroyed.
  mosquitto_disconnect(client_);
  mosquitto_loop_stop(client_, false);
  mosquitto_destroy(client_);
}

bool MqttSubscriber::WaitSubscribed(std::chrono::milliseconds time) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, time, [this] { return subscribed_; });
}

bool MqttSubscriber::WaitFor(const std::function<bool(const std::vector<MqttMessage>&)>& condition,
                             std::chrono::milliseconds time) {
  std::unique_lock lock(mutex_);
  // The condition runs with the mutex held, so calling Messages() from it would deadlock.
  return changed_.wait_for(lock, time, [&] { return condition(messages_); });
}

std::vector<MqttMessage> MqttSubscriber::Messages() {
  std::lock_guard lock(mutex_);
  return messages_;
}
