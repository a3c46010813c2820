#pragma once
// The links to a production line as a sink: the Modbus server and the MQTT publisher the options
// ask for, each on its own thread. The requests of the line (line_requests.h) are the station's
// and run on the station's thread, handed over as a button press or an edit is; every inspection
// goes to the registers and to the broker with the station's sequence number.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "line/line_requests.h"
#include "line/modbus_server.h"
#include "line/mqtt_publisher.h"
#include "station/inspection_sink.h"
#include "station/station_thread.h"

// What the station tells its links of itself: the settings the holding registers show when the
// links start, and what the status block shows.
struct StationState {
  Criteria criteria;
  Circle circle;
  // False when the circle could not be read: the registers keep the circle they show.
  bool circleRead = true;
  // The camera open or files only chosen, and nothing over the client.
  bool ready = false;
  // The open recipe's number; 0: none, or one without a number.
  std::uint16_t recipeNumber = 0;
  std::int64_t rowsWaiting = 0;
};

class LineSink final : public InspectionSink {
 public:
  using StateNow = std::function<StationState()>;

  LineSink(std::optional<ModbusServerSettings> modbus, std::optional<MqttSettings> mqtt, LineRequests& station,
           StationThread& thread, StateNow state);
  LineSink(const LineSink&) = delete;
  LineSink& operator=(const LineSink&) = delete;
  ~LineSink() override;

  // Starts what the options ask for, each link on its own; a failure (a port in use, say) is a
  // warning, and the station goes on without that link. A Modbus server the system stops later
  // is a warning too.
  void Open(const StationWarn& warn) override;
  bool Numbered() const override { return true; }
  void Inspected(const Inspection& inspection) override;
  void AddToSummary(StationSummary& status) const override;
  // Closes the links; requests they handed over and that have not run yet are dropped.
  void Close() override;

  // The links that started; none before Open or after Close.
  const ModbusServer* Modbus() const { return modbus_.get(); }
  const MqttPublisher* Mqtt() const { return mqtt_.get(); }

  // The station's settings and status as they stand now: the holding registers and the status
  // block show them. On the station's thread, whenever they may have changed.
  void Show(const StationState& state);
  // The numbers a write of the recipe register may select.
  void UseRecipeNumbers(std::vector<std::uint16_t> numbers);

  // How often the station's status, the broker's connection and the queue's drops are looked at,
  // and how long the broker may be away before it is said.
  static constexpr std::chrono::milliseconds kWatchInterval{500};
  static constexpr std::chrono::milliseconds kMqttAwayBeforeWarning{10000};

 private:
  // Shows the station's status in the registers; says once when the broker has been away for
  // kMqttAwayBeforeWarning and when it is back, and each time messages were dropped from the full
  // queue. Runs every kWatchInterval, and at once when the broker's link changes.
  void Watch();
  void WatchMqtt();

  std::optional<ModbusServerSettings> modbusSettings_;
  std::optional<MqttSettings> mqttSettings_;
  LineRequests& station_;
  StationThread& thread_;
  StateNow state_;
  // Whether the links stand, for requests handed over from the server's thread.
  std::shared_ptr<bool> open_ = std::make_shared<bool>(false);
  std::unique_ptr<ModbusServer> modbus_;
  std::unique_ptr<MqttPublisher> mqtt_;
  StationWarn warn_;
  std::chrono::steady_clock::time_point mqttAwaySince_;
  bool mqttSaidAway_ = false;
  std::uint64_t mqttDroppedSaid_ = 0;
  std::vector<std::uint16_t> recipeNumbers_;
};
