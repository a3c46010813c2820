/*
 * Builds whichever of the two links the options name and hands each inspection to those that
 * stand. A link whose constructor throws std::runtime_error leaves its pointer null and its text
 * in failures_, so the other can still start and Inspected passes over the missing one. Both links
 * get the same number for an inspection.
 */
#include "app/line/line_links.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <stdexcept>

#include "line/inspection_json.h"

LineLinks::LineLinks(const LineOptions& options, const Criteria& criteria, const Circle& circle, LineRequests& window,
                     QObject& context) {
  if (options.modbus) {
    // A queued call on the context's thread; Qt drops it when the context is gone.
    QPointer<QObject> target(&context);
    try {
      modbus_ = std::make_unique<ModbusServer>(
          *options.modbus, criteria, circle, window, [target](std::function<void()> work) {
            if (target) QMetaObject::invokeMethod(target.data(), std::move(work), Qt::QueuedConnection);
          });
      // The window tells no more of itself than that it takes triggers.
      modbus_->SetStatus(StationStatus{.ready = true});
    } catch (const std::runtime_error& failure) {
      failures_.push_back(failure.what());
    }
  }
  if (options.mqtt) {
    station_ = options.mqtt->station;
    try {
      mqtt_ = std::make_unique<MqttPublisher>(*options.mqtt);
    } catch (const std::runtime_error& failure) {
      failures_.push_back(failure.what());
    }
  }
}

LineLinks::~LineLinks() = default;

std::uint64_t LineLinks::Inspected(const Measurement& measurement, std::optional<std::uint64_t> sequence) {
  // A number passed in also becomes the base for the next call: after 41, a call without one uses
  // 42.
  sequence_ = sequence.value_or(sequence_ + 1);
  if (modbus_) modbus_->Inspected(measurement, sequence_);
  if (mqtt_) mqtt_->Publish(InspectionJson(measurement, station_, sequence_));
  return sequence_;
}
