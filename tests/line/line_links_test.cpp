// The window's side of the line links: the command line's options, and a PLC's trigger reaching
// the thread of a Qt event loop, where the window would run it.
#include "app/line/line_links.h"

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <QCoreApplication>
#include <QObject>

#include <sys/stat.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/loopback_port.h"

namespace {

using namespace std::chrono_literals;

bool Parse(const std::vector<std::pair<std::string, std::string>>& given, LineOptions& options, std::string& error) {
  for (const auto& [name, value] : given) {
    if (!TakeLineOption(options, name, value, error)) return false;
  }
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
  EXPECT_EQ(options.modbus->address, "127.0.0.1");
  EXPECT_EQ(options.modbus->port, "1502");
  EXPECT_EQ(options.modbus->allowedPeers, (std::vector<std::string>{"192.168.0.10", "::1"}));
  EXPECT_EQ(options.mqtt->broker.port, 1884);
  EXPECT_EQ(options.mqtt->station, "press-7");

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

// Runs on the Qt thread as the window would.
class QtWindow : public LineRequests {
 public:
  TriggerOutcome Trigger(const PartIdentity&) override {
    thread = std::this_thread::get_id();
    Measurement measurement;
    measurement.mean = 140.0;
    measurement.verdict = Verdict::kOk;
    TriggerOutcome outcome;
    outcome.sequence = links->Inspected(measurement);
    outcome.measurement = measurement;
    return outcome;
  }
  RequestStatus SetCriteria(const Criteria&) override { return RequestStatus::kDone; }
  RequestStatus SetCircle(const Circle&) override { return RequestStatus::kDone; }
  RequestStatus OpenRecipe(std::uint16_t) override { return RequestStatus::kFailed; }

  LineLinks* links = nullptr;
  std::thread::id thread;
};

TEST(LineLinksTest, APlcTriggerRunsOnTheWindowsThread) {
  int argc = 1;
  char name[] = "line_links_test";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  QObject context;
  QtWindow window;
  LineOptions options;
  std::string error;
  const LoopbackPort reserved;
  const int port = reserved.port();
  ASSERT_TRUE(TakeLineOption(options, "modbus", std::to_string(port), error)) << error;
  ASSERT_TRUE(CheckLineOptions(options, error)) << error;
  LineLinks links(options, Criteria{}, Circle{}, window, context);
  EXPECT_TRUE(links.Failures().empty());
  window.links = &links;

  std::atomic<bool> done = false;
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
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!done && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  plc.join();
  EXPECT_EQ(window.thread, std::this_thread::get_id());
  EXPECT_EQ(registers[kSequenceLow], 1);
  EXPECT_EQ(registers[kVerdict], 1);
  EXPECT_EQ(registers[kMeanTimes100], 14000);
}

// A Modbus port in use leaves that link out, and MQTT starts all the same.
TEST(LineLinksTest, EachLinkStartsOrFailsOnItsOwn) {
  int argc = 1;
  char name[] = "line_links_test";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  QObject context;
  QtWindow window;
  ModbusServerSettings free;
  free.port = "0";
  ModbusServer taken(free, Criteria{}, Circle{}, window, [](std::function<void()>) {});
  LineOptions options;
  std::string error;
  ASSERT_TRUE(TakeLineOption(options, "modbus", std::to_string(taken.Port()), error)) << error;
  ASSERT_TRUE(TakeLineOption(options, "mqtt", "mqtt://127.0.0.1:9", error)) << error;
  ASSERT_TRUE(TakeLineOption(options, "station", "press-7", error)) << error;
  ASSERT_TRUE(CheckLineOptions(options, error)) << error;
  LineLinks links(options, Criteria{}, Circle{}, window, context);
  EXPECT_EQ(links.Modbus(), nullptr);
  EXPECT_NE(links.Mqtt(), nullptr);
  ASSERT_EQ(links.Failures().size(), 1u);
  EXPECT_NE(links.Failures()[0].find("Modbus"), std::string::npos) << links.Failures()[0];
}

}  // namespace
