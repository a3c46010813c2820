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
    if (mqttSettings_) mqtt_ = std::make_unique<MqttPublisher>(*mqttSettings_);
  } catch (const std::runtime_error& failure) {
    if (warn) warn({"ラインとの接続を開始できませんでした｡計測は続けます。", std::string("line: ") + failure.what()});
    Close();
  }
}

void LineSink::Inspected(const Inspection& inspection) {
  if (modbus_) modbus_->Inspected(inspection.measurement, inspection.sequence);
  if (mqtt_) mqtt_->Publish(InspectionJson(inspection.measurement, mqttSettings_->station, inspection.sequence));
}

void LineSink::Close() {
  *open_ = false;
  modbus_.reset();
  mqtt_.reset();
}
