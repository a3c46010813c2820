#pragma once
// The links to a production line as a sink: the Modbus server and the MQTT publisher the options
// ask for, each on its own thread. The requests of the line (line_requests.h) are the station's
// and run on the station's thread, handed over as a button press or an edit is; every inspection
// goes to the registers and to the broker with the station's sequence number.
#include <memory>
#include <optional>
#include <string>

#include "line/line_requests.h"
#include "line/modbus_server.h"
#include "line/mqtt_publisher.h"
#include "station/inspection_sink.h"
#include "station/station_thread.h"

class LineSink final : public InspectionSink {
 public:
  LineSink(std::optional<ModbusServerSettings> modbus, std::optional<MqttSettings> mqtt, LineRequests& station,
           StationThread& thread);
  LineSink(const LineSink&) = delete;
  LineSink& operator=(const LineSink&) = delete;
  ~LineSink() override;

  // Starts what the options ask for; a failure (a port in use, say) is a warning, and the station
  // goes on without the links.
  void Open(const StationWarn& warn) override;
  bool Numbered() const override { return true; }
  void Inspected(const Inspection& inspection) override;
  // Closes the links; requests they handed over and that have not run yet are dropped.
  void Close() override;

  const ModbusServer* Modbus() const { return modbus_.get(); }
  const MqttPublisher* Mqtt() const { return mqtt_.get(); }

 private:
  std::optional<ModbusServerSettings> modbusSettings_;
  std::optional<MqttSettings> mqttSettings_;
  LineRequests& station_;
  StationThread& thread_;
  // Whether the links stand, for requests handed over from the server's thread.
  std::shared_ptr<bool> open_ = std::make_shared<bool>(false);
  std::unique_ptr<ModbusServer> modbus_;
  std::unique_ptr<MqttPublisher> mqtt_;
};
