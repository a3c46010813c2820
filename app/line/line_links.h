#pragma once
// The window's links to a production line: the Modbus server and the MQTT publisher that the
// options ask for, each on its own thread, each starting or failing on its own. The window
// implements LineRequests; the requests run on the window's thread through events posted to the
// context object, exactly as a button press or an edit does. The window calls Inspected for every
// inspection it makes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "line/line_requests.h"
#include "options/line_options.h"

class QObject;

class LineLinks {
 public:
  // Starts what the options ask for, the Modbus registers showing these settings; a link that
  // cannot start (a port in use, say) is left out and says why in Failures(). context lives on
  // the window's thread and outlives nothing: work for it after it is gone is dropped.
  LineLinks(const LineOptions& options, const Criteria& criteria, const Circle& circle, LineRequests& window,
            QObject& context);
  LineLinks(const LineLinks&) = delete;
  LineLinks& operator=(const LineLinks&) = delete;
  ~LineLinks();

  // On the window's thread, for every inspection: the Modbus registers show it and the publisher
  // queues it. sequence is the results store's number where there is one; without it the links
  // number the run's inspections from 1. Returns the number used.
  std::uint64_t Inspected(const Measurement& measurement, std::optional<std::uint64_t> sequence = std::nullopt);

  const ModbusServer* Modbus() const { return modbus_.get(); }
  const MqttPublisher* Mqtt() const { return mqtt_.get(); }
  const std::vector<std::string>& Failures() const { return failures_; }

 private:
  std::string station_;
  std::uint64_t sequence_ = 0;
  std::unique_ptr<ModbusServer> modbus_;
  std::unique_ptr<MqttPublisher> mqtt_;
  std::vector<std::string> failures_;
};
