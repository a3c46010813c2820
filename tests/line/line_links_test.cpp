// The station's side of the line links: the command line's options, and a PLC's trigger reaching
// the station's thread, where the station runs it.
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <sys/stat.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "options/line_options.h"
#include "station/line_sink.h"
#include "station/station_loop.h"
#include "tests/loopback_port.h"

namespace {

using namespace std::chrono_literals;

// Takes the options in the order given and stops at the first one refused, with the reason in
// error.
bool Parse(const std::vector<std::pair<std::string, std::string>>& given, LineOptions& options, std::string& error) {
  for (const auto& [name, value] : given) {
    if (!TakeLineOption(options, name, value, error)) return false;
  }
  // Reached only when every option was taken by itself, so a refused list may fail at either step.
  return CheckLineOptions(options, error);
}

TEST(LineOptionsTest, WhatTheOptionsTakeAndWhatTheyRefuse) {
  LineOptions options;
  std::string error;
  ASSERT_TRUE(Parse({{"modbus", "1502"},
                     {"modbus-allow", "192.168.0.10,::1"},
                     {"mqtt", "mqtt://broker:1884"},
                     {"station", "press-7"}},
                    options, error))
      << error;
  // A port alone listens on the loopback address; another address must be written out, as [::]:502
  // is below, and loses its brackets.
  EXPECT_EQ(options.modbus->address, "127.0.0.1");
  EXPECT_EQ(options.modbus->port, "1502");
  EXPECT_EQ(options.modbus->allowedPeers, (std::vector<std::string>{"192.168.0.10", "::1"}));
  EXPECT_EQ(options.mqtt->broker.port, 1884);
  EXPECT_EQ(options.mqtt->station, "press-7");

  // Starts from fresh options, so the station checked below is a default and not the press-7 given
  // above.
  LineOptions all;
  ASSERT_TRUE(Parse({{"modbus", "[::]:502"}, {"mqtt", "mqtts://broker"}, {"mqtt-ca", "ca.pem"}}, all, error)) << error;
  EXPECT_EQ(all.modbus->address, "::");
  EXPECT_EQ(all.mqtt->caFile, "ca.pem");
  EXPECT_FALSE(all.mqtt->station.empty());

  const std::vector<std::vector<std::pair<std::string, std::string>>> refused = {
      {{"modbus", "localhost:502"}},
      {{"modbus", "502x"}},
      {{"modbus", "0"}},
      {{"modbus", "[::1]502"}},
      {{"modbus-allow", "10.0.0.1"}},
      {{"modbus", "502"}, {"modbus-allow", "10.0.0.1,plc"}},
      {{"mqtt", "http://broker"}},
      {{"mqtt", "mqtt://broker"}, {"mqtt-ca", "ca.pem"}},
      {{"mqtt-credentials", "credentials"}},
      {{"mqtt", "mqtt://broker"}, {"station", "a/b"}},
      {{"mqtt", "mqtt://broker"}, {"mqtt-credentials", "/nonexistent/credentials"}},
      {{"password", "secret"}},
  };
  for (const auto& given : refused) {
    LineOptions wrong;
    std::string why;
    EXPECT_FALSE(Parse(given, wrong, why)) << given[0].first << " " << given[0].second;
    EXPECT_FALSE(why.empty());
  }
}

// Runs on the station's thread as the station would.
class StationStandIn : public LineRequests {
 public:
  TriggerOutcome Trigger(const PartIdentity&) override {
    thread = std::this_thread::get_id();
    Inspection inspection;
    inspection.sequence = 1;
    inspection.measurement.mean = 140.0;
    inspection.measurement.verdict = Verdict::kOk;
    links->Inspected(inspection);
    TriggerOutcome outcome;
    outcome.sequence = inspection.sequence;
    outcome.measurement = inspection.measurement;
    return outcome;
  }
  RequestStatus SetCriteria(const Criteria&) override { return RequestStatus::kDone; }
  RequestStatus SetCircle(const Circle&) override { return RequestStatus::kDone; }
  RequestStatus OpenRecipe(std::uint16_t) override { return RequestStatus::kFailed; }

  LineSink* links = nullptr;
  // Names no thread until Trigger runs, so a trigger that never arrives fails the comparison too.
  std::thread::id thread;
};

TEST(LineLinksTest, APlcTriggerRunsOnTheStationsThread) {
  StationLoop loop;
  StationStandIn station;
  LineOptions options;
  std::string error;
  const LoopbackPort reserved;
  const int port = reserved.port();
  ASSERT_TRUE(TakeLineOption(options, "modbus", std::to_string(port), error)) << error;
  ASSERT_TRUE(CheckLineOptions(options, error)) << error;
  LineSink links(options.modbus, options.mqtt, station, loop, [] { return StationState{}; });
  links.Open([](StationNotice notice) { ADD_FAILURE() << notice.detail; });
  station.links = &links;

  std::uint16_t registers[kInputRegisterCount] = {};
  std::thread plc([&] {
    modbus_t* client = modbus_new_tcp("127.0.0.1", port);
    modbus_set_slave(client, kModbusUnitId);
    if (modbus_connect(client) == 0 && modbus_write_bit(client, 0, 1) == 1) {
      std::uint8_t running = 1;
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (running && std::chrono::steady_clock::now() < deadline) modbus_read_bits(client, 0, 1, &running);
      modbus_read_input_registers(client, 0, kInputRegisterCount, registers);
    }
    modbus_close(client);
    modbus_free(client);
    loop.Stop();
  });
  loop.Run();
  plc.join();
  links.Close();
  EXPECT_EQ(station.thread, std::this_thread::get_id());
  EXPECT_EQ(registers[kSequenceLow], 1);
  EXPECT_EQ(registers[kVerdict], 1);
  EXPECT_EQ(registers[kMeanTimes100], 14000);
}

// A Modbus port in use leaves that link out, and MQTT starts all the same.
TEST(LineLinksTest, EachLinkStartsOrFailsOnItsOwn) {
  StationLoop loop;
  StationStandIn station;
  ModbusServerSettings free;
  free.port = "0";
  ModbusServer taken(free, Criteria{}, Circle{}, station, [](std::function<void()>) {});
  LineOptions options;
  std::string error;
  ASSERT_TRUE(TakeLineOption(options, "modbus", std::to_string(taken.Port()), error)) << error;
  ASSERT_TRUE(TakeLineOption(options, "mqtt", "mqtt://127.0.0.1:9", error)) << error;
  ASSERT_TRUE(TakeLineOption(options, "station", "press-7", error)) << error;
  ASSERT_TRUE(CheckLineOptions(options, error)) << error;
  LineSink links(options.modbus, options.mqtt, station, loop, [] { return StationState{}; });
  std::vector<std::string> failures;
  links.Open([&](StationNotice notice) { failures.push_back(notice.detail); });
  EXPECT_EQ(links.Modbus(), nullptr);
  EXPECT_NE(links.Mqtt(), nullptr);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("Modbus"), std::string::npos) << failures[0];
  links.Close();
}

}  // namespace
