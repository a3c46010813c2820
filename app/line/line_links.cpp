/*
 * Creates the Modbus server and the MQTT publisher as far as the options name them, and passes
 * each inspection to those that exist. Both get the same sequence number for it.
 */
#include "app/line/line_links.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include "line/inspection_json.h"

LineLinks::LineLinks(const LineOptions& options, LineRequests& window, QObject& context) {
  if (options.modbus) {
    // A queued call on the context's thread; Qt drops it when the context is gone.
    QPointer<QObject> target(&context);
    modbus_ = std::make_unique<ModbusServer>(*options.modbus, window, [target](std::function<void()> work) {
      if (target) QMetaObject::invokeMethod(target.data(), std::move(work), Qt::QueuedConnection);
    });
  }
  if (options.mqtt) {
    station_ = options.mqtt->station;
    mqtt_ = std::make_unique<MqttPublisher>(*options.mqtt);
  }
}

LineLinks::~LineLinks() = default;

void LineLinks::Inspected(const Measurement& measurement, std::optional<std::uint64_t> sequence) {
  // A number from the caller also moves the count: after 41, a call without one gives 42.
  sequence_ = sequence.value_or(sequence_ + 1);
  if (modbus_) modbus_->Inspected(measurement, sequence_);
  if (mqtt_) mqtt_->Publish(InspectionJson(measurement, station_, sequence_));
}
