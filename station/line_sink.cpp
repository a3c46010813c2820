#include "station/line_sink.h"

#include <stdexcept>
#include <utility>

#include "line/inspection_json.h"

LineSink::LineSink(std::optional<ModbusServerSettings> modbus, std::optional<MqttSettings> mqtt, LineRequests& station,
                   StationThread& thread)
    : modbusSettings_(std::move(modbus)), mqttSettings_(std::move(mqtt)), station_(station), thread_(thread) {}

LineSink::~LineSink() { Close(); }

void LineSink::Open(const StationWarn& warn) {
  try {
    *open_ = true;
    if (modbusSettings_) {
      // Run on the station's thread; dropped once the links are closed.
      modbus_ = std::make_unique<ModbusServer>(*modbusSettings_, station_,
                                               [this, open = std::weak_ptr<bool>(open_)](std::function<void()> work) {
                                                 thread_.Post([open, work = std::move(work)] {
                                                   if (const auto standing = open.lock(); standing && *standing) work();
                                                 });
                                               });
    }
    if (mqttSettings_) {
      mqtt_ = std::make_unique<MqttPublisher>(*mqttSettings_);
      warn_ = warn;
      mqttAwaySince_ = std::chrono::steady_clock::now();
      thread_.PostAfter(kMqttWatchInterval, [this, open = std::weak_ptr<bool>(open_)] {
        if (const auto standing = open.lock(); standing && *standing) WatchMqtt();
      });
    }
  } catch (const std::runtime_error& failure) {
    if (warn) warn({"ラインとの接続を開始できませんでした｡計測は続けます。", std::string("line: ") + failure.what()});
    Close();
  }
}

void LineSink::Inspected(const Inspection& inspection) {
  if (modbus_) modbus_->Inspected(inspection.measurement, inspection.sequence);
  if (mqtt_) mqtt_->Publish(InspectionJson(inspection.measurement, mqttSettings_->station, inspection.sequence));
}

void LineSink::WatchMqtt() {
  if (!mqtt_) return;
  const auto now = std::chrono::steady_clock::now();
  if (mqtt_->Connected()) {
    if (mqttSaidAway_ && warn_)
      warn_({"MQTT ブローカーに再び接続しました。", "mqtt: connected to " + mqttSettings_->broker.host + " again"});
    mqttSaidAway_ = false;
    mqttAwaySince_ = now;
  } else if (!mqttSaidAway_ && now - mqttAwaySince_ >= kMqttAwayBeforeWarning) {
    mqttSaidAway_ = true;
    if (warn_)
      warn_({"MQTT ブローカーに接続できません。検査の送信は待機中です。計測は続けます。",
             "mqtt: " + mqttSettings_->broker.host + " is out of reach; the inspections wait in the queue"});
  }
  if (const std::uint64_t dropped = mqtt_->Dropped(); dropped > mqttDroppedSaid_) {
    if (warn_)
      warn_({"MQTT の送信待ちがいっぱいになり、古い検査を送らずに捨てました。計測は続けます。",
             "mqtt: " + std::to_string(dropped) + " inspections dropped from the full queue"});
    mqttDroppedSaid_ = dropped;
  }
  thread_.PostAfter(kMqttWatchInterval, [this, open = std::weak_ptr<bool>(open_)] {
    if (const auto standing = open.lock(); standing && *standing) WatchMqtt();
  });
}

void LineSink::Close() {
  *open_ = false;
  modbus_.reset();
  mqtt_.reset();
}
