// A PLC's trigger to its result through tarnwell-station (write the trigger, poll the coil until
// 0, read the results) with the station page served and 50 browsers' event streams open, against
// the same station without the page: without a camera (the picture given at start measured
// again) and with the live test pattern as the camera. Goal: within 1.1x.
#include <modbus/modbus.h>

#include <signal.h>

#include <httplib.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "components/image_file/bmp_codec.h"
#include "line/modbus_map.h"
#include "tests/loopback_port.h"
#include "tests/station/station_process.h"
#include "tests/unique_temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kBrowsers = 50;
constexpr int kRounds = 5;
constexpr int kTriggersWithoutCamera = 400;
constexpr int kTriggersWithCamera = 60;
constexpr double kGoalRatio = 1.1;

// The station program with Modbus, and with the page when asked; stopped by SIGTERM when it goes.
class Station {
 public:
  Station(const fs::path& folder, const std::vector<std::string>& source, bool page)
      : process_(folder / "station.log") {
    arguments_ = {TARNWELL_STATION_PATH, "--modbus", "127.0.0.1:" + std::to_string(modbus_.port())};
    arguments_.insert(arguments_.end(), source.begin(), source.end());
    if (page) {
      arguments_.push_back("--http");
      arguments_.push_back("127.0.0.1:" + std::to_string(http_.port()));
    }
  }
  ~Station() {
    if (plc_) {
      modbus_close(plc_);
      modbus_free(plc_);
    }
    process_.Signal(SIGTERM);
    process_.Wait();
  }

  bool Ready() {
    if (!process_.Start(arguments_)) return false;
    plc_ = modbus_new_tcp("127.0.0.1", modbus_.port());
    modbus_set_slave(plc_, kModbusUnitId);
    return modbus_connect(plc_) == 0;
  }

  // One trigger to its result, in milliseconds; negative when it failed.
  double Trigger() {
    const Clock::time_point start = Clock::now();
    std::uint8_t running = 1;
    std::uint16_t registers[kInputRegisterCount];
    if (modbus_write_bit(plc_, 0, 1) != 1) return -1;
    while (running) {
      if (modbus_read_bits(plc_, 0, 1, &running) != 1) return -1;
    }
    if (modbus_read_input_registers(plc_, 0, kInputRegisterCount, registers) != kInputRegisterCount) return -1;
    if (registers[kErrorNumber] != 0) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

  int HttpPort() const { return http_.port(); }

 private:
  LoopbackPort modbus_;
  LoopbackPort http_;
  StationProcess process_;
  std::vector<std::string> arguments_;
  modbus_t* plc_ = nullptr;
};

// Browsers holding the page's event stream open, each taking every inspection.
class Browsers {
 public:
  Browsers(int port, int count) {
    for (int i = 0; i < count; ++i) {
      clients_.push_back(std::make_unique<httplib::Client>("127.0.0.1", port));
      clients_.back()->set_read_timeout(120, 0);
      threads_.emplace_back([this, client = clients_.back().get()] {
        client->Get("/api/events", [this](const char*, std::size_t) {
          ++received_;
          return !stop_;
        });
      });
    }
  }
  ~Browsers() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }
  long Received() const { return received_; }

 private:
  std::vector<std::unique_ptr<httplib::Client>> clients_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<long> received_{0};
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

// The median trigger to result of the station, with the page and its browsers or without.
double MedianTrigger(const fs::path& folder, const std::vector<std::string>& source, bool page, int triggers,
                     long* delivered) {
  Station station(folder, source, page);
  if (!station.Ready()) return -1;
  std::unique_ptr<Browsers> browsers;
  if (page) {
    browsers = std::make_unique<Browsers>(station.HttpPort(), kBrowsers);
    // Every stream open before the clock runs: the first triggers reach them.
    const auto deadline = Clock::now() + 20s;
    while (browsers->Received() < kBrowsers && Clock::now() < deadline) {
      station.Trigger();
      std::this_thread::sleep_for(20ms);
    }
  }
  std::vector<double> milliseconds;
  for (int i = 0; i < triggers; ++i) {
    const double taken = station.Trigger();
    if (taken < 0) return -1;
    milliseconds.push_back(taken);
  }
  if (browsers) *delivered = browsers->Received();
  return Median(milliseconds);
}

void Compare(const char* what, const fs::path& folder, const std::vector<std::string>& source, int triggers) {
  std::vector<double> ratios;
  double withoutPage = 0;
  double withPage = 0;
  long delivered = 0;
  // Interleaved rounds, so that the machine's load meets both alike.
  for (int round = 0; round < kRounds; ++round) {
    withoutPage = MedianTrigger(folder, source, false, triggers, nullptr);
    withPage = MedianTrigger(folder, source, true, triggers, &delivered);
    if (withoutPage <= 0 || withPage <= 0) {
      std::printf("%s: a trigger failed (see %s)\n", what, (folder / "station.log").c_str());
      return;
    }
    ratios.push_back(withPage / withoutPage);
  }
  const double ratio = Median(ratios);
  std::printf(
      "trigger to result %s, the page with %d browsers / no page: %.2fx (goal < %.1fx: %s); last round %.3f ms "
      "against %.3f ms, %ld stream reads\n",
      what, kBrowsers, ratio, kGoalRatio, ratio < kGoalRatio ? "met" : "MISSED", withPage, withoutPage, delivered);
}

}  // namespace

int main() {
  TemporaryFolder folder("tarnwell-page-trigger-bench");
  const fs::path picture = folder.path() / "part.bmp";
  std::vector<std::uint8_t> pixels(512 * 480);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 251);
  if (bmp::WriteGreyBmpFile(picture, 512, 480, pixels).Failed()) {
    std::printf("cannot write %s\n", picture.c_str());
    return 1;
  }
  Compare("without a camera", folder.path(), {"--no-camera", picture.string()}, kTriggersWithoutCamera);
  Compare("with the test pattern", folder.path(), {"--settings", TARNWELL_TEST_PATTERN_SETTINGS}, kTriggersWithCamera);
  return 0;
}
