/*
 * Connects the station to a Modbus server and an MQTT publisher, either of which may be absent.
 * Open builds the links from the settings; Inspected then hands them each inspection, while a
 * repeating timer refreshes the registers and checks the broker. Line requests and broker status
 * changes are posted to the station's thread and run there only while the shared open_ flag is
 * true. Close clears that flag before it destroys the links, so work still queued does nothing.
 */
#include "station/line_sink.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "line/inspection_json.h"

namespace {

constexpr const char* kLineFailedText = "ラインとの接続を開始できませんでした｡計測は続けます。";

}  // namespace

LineSink::LineSink(std::optional<ModbusServerSettings> modbus, std::optional<MqttSettings> mqtt, LineRequests& station,
                   StationThread& thread, StateNow state)
    : modbusSettings_(std::move(modbus)),
      mqttSettings_(std::move(mqtt)),
      station_(station),
      thread_(thread),
      state_(std::move(state)) {}

LineSink::~LineSink() { Close(); }

void LineSink::Open(const StationWarn& warn) {
  *open_ = true;
  warn_ = warn;
  const StationState state = state_ ? state_() : StationState{};
  // Each link starts or fails on its own.
  if (modbusSettings_) {
    ModbusServerSettings settings = *modbusSettings_;
    // Holds its own copy of warn instead of this, as StationWarn may be called from any thread.
    settings.onFailure = [warn](const std::string& why) {
      if (warn) warn({"ラインの Modbus サーバーが止まりました。計測は続けます。", "line: Modbus: " + why});
    };
    try {
      // Run on the station's thread; dropped once the links are closed.
      modbus_ = std::make_unique<ModbusServer>(std::move(settings), state.criteria, state.circle, station_,
                                               [this, open = std::weak_ptr<bool>(open_)](std::function<void()> work) {
                                                 thread_.Post([open, work = std::move(work)] {
                                                   // The lock fails once the sink is destroyed, and the
                                                   // flag is false once it is closed; either way the
                                                   // request is dropped.
                                                   if (const auto standing = open.lock(); standing && *standing) work();
                                                 });
                                               });
      modbus_->SetRecipeNumbers(recipeNumbers_);
    } catch (const std::runtime_error& failure) {
      if (warn_) warn_({kLineFailedText, std::string("line: Modbus: ") + failure.what()});
    }
  }
  if (mqttSettings_) {
    // A copy, because Inspected and WatchMqtt still read the station name and the broker's host
    // from mqttSettings_.
    MqttSettings settings = *mqttSettings_;
    // Looked at on the station's thread, at once.
    settings.onStatusChange = [this, open = std::weak_ptr<bool>(open_)](const MqttStatus&) {
      thread_.Post([this, open] {
        if (const auto standing = open.lock(); standing && *standing && mqtt_) {
          WatchMqtt();
          if (state_) Show(state_());
        }
      });
    };
    try {
      mqtt_ = std::make_unique<MqttPublisher>(std::move(settings));
      // Counting starts here, so a broker never reached is reported after ten seconds, not at
      // once.
      mqttAwaySince_ = std::chrono::steady_clock::now();
    } catch (const std::runtime_error& failure) {
      if (warn_) warn_({kLineFailedText, std::string("line: MQTT: ") + failure.what()});
    }
  }
  if (modbus_ || mqtt_) Watch();
}

void LineSink::Inspected(const Inspection& inspection) {
  if (modbus_) modbus_->Inspected(inspection.measurement, inspection.sequence);
  if (mqtt_) mqtt_->Publish(InspectionJson(inspection.measurement, mqttSettings_->station, inspection.sequence));
}

void LineSink::Show(const StationState& state) {
  if (!modbus_) return;
  // Criteria and circle go out together, so an unread circle holds back the criteria too.
  if (state.circleRead) modbus_->ShowSettings(state.criteria, state.circle);
  StationStatus status;
  status.ready = state.ready;
  status.activeRecipe = state.recipeNumber;
  // Clamped before the cast: -1 would otherwise wrap to 4294967295 rows.
  status.rowsWaiting = static_cast<std::uint32_t>(std::clamp<std::int64_t>(state.rowsWaiting, 0, UINT32_MAX));
  if (mqtt_) {
    const MqttStatus mqtt = mqtt_->Status();
    status.mqtt = mqtt.connected ? MqttLinkState::kConnected : MqttLinkState::kNotConnected;
    status.droppedMessages = static_cast<std::uint32_t>(std::min<std::uint64_t>(mqtt.dropped, UINT32_MAX));
  } else if (mqttSettings_) {
    // Asked for and not started: not connected, not unused.
    status.mqtt = MqttLinkState::kNotConnected;
  }
  modbus_->SetStatus(status);
}

void LineSink::UseRecipeNumbers(std::vector<std::uint16_t> numbers) {
  // Kept so that numbers given before Open reach the server when it starts.
  recipeNumbers_ = std::move(numbers);
  if (modbus_) modbus_->SetRecipeNumbers(recipeNumbers_);
}

void LineSink::Watch() {
  if (mqtt_) WatchMqtt();
  if (state_) Show(state_());
  // Each run books the next; the chain ends at the first run that finds the sink closed.
  thread_.PostAfter(kWatchInterval, [this, open = std::weak_ptr<bool>(open_)] {
    if (const auto standing = open.lock(); standing && *standing) Watch();
  });
}

void LineSink::WatchMqtt() {
  const auto now = std::chrono::steady_clock::now();
  const MqttStatus status = mqtt_->Status();
  if (status.connected) {
    if (mqttSaidAway_ && warn_)
      warn_({"MQTT ブローカーに再び接続しました。", "mqtt: connected to " + mqttSettings_->broker.host + " again"});
    mqttSaidAway_ = false;
    // Moves forward at every connected look: last seen connected at 12.0 s, the broker is reported
    // at the first look from 22.0 s on.
    mqttAwaySince_ = now;
  } else if (!mqttSaidAway_ && now - mqttAwaySince_ >= kMqttAwayBeforeWarning) {
    mqttSaidAway_ = true;
    if (warn_)
      warn_({"MQTT ブローカーに接続できません。検査の送信は待機中です。計測は続けます。",
             "mqtt: " + mqttSettings_->broker.host + " is out of reach" +
                 (status.lastError.empty() ? "" : " (" + status.lastError + ")") +
                 "; the inspections wait in the queue"});
  }
  // The count is a running total: after 3 were reported, a rise to 5 warns once more and says 5.
  if (status.dropped > mqttDroppedSaid_) {
    if (warn_)
      warn_({"MQTT の送信待ちがいっぱいになり、古い検査を送らずに捨てました。計測は続けます。",
             "mqtt: " + std::to_string(status.dropped) + " inspections dropped from the full queue"});
    mqttDroppedSaid_ = status.dropped;
  }
}

// Can run twice, by call and from the destructor; the second run finds nothing to release.
void LineSink::Close() {
  *open_ = false;
  modbus_.reset();
  mqtt_.reset();
}

void LineSink::AddToSummary(StationSummary& status) const {
  // Without a publisher the broker field keeps what the caller put there.
  if (mqtt_)
    status.broker = mqtt_->Status().connected ? StationSummary::Broker::kConnected : StationSummary::Broker::kAway;
}
