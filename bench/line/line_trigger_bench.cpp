// The line links without the window: a PLC's trigger to its result over the loopback (write the
// coil, poll it until 0, read the input registers) against one plain register read, with a
// stand-in station thread that answers at once, and a circle write whose reply waits for the
// station's answer; then the caller's cost of queueing an inspection
// for MQTT while the broker is down, against making its JSON. The window's own share comes on top.
#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/run_collector.h"
#include "line/inspection_json.h"
#include "line/modbus_server.h"
#include "line/mqtt_publisher.h"
#include "tests/line/window_stand_in.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTriggers = 1000;
// The goals are for the whole path through the window. The figures here cover the links alone, so
// "met" shows only that the links leave room for the window's share.
constexpr double kGoalMedianMs = 5.0;
constexpr double kGoalWorstMs = 20.0;

struct Station {
  Station() {
    ModbusServerSettings settings;
    settings.port = "0";
    server = std::make_unique<ModbusServer>(settings, Criteria{}, Circle{}, window, window.Runner());
    window.onInspected = [this](const Measurement& measurement) {
      server->Inspected(measurement, ++sequence);
      return sequence;
    };
    client = modbus_new_tcp("127.0.0.1", server->Port());
    modbus_set_slave(client, kModbusUnitId);
    if (modbus_connect(client) != 0) std::fprintf(stderr, "connect: %s\n", modbus_strerror(errno));
  }
  ~Station() {
    modbus_close(client);
    modbus_free(client);
    window.Drain();
  }

  bool TriggerToResult() {
    std::uint16_t registers[kNgCountLow + 1];
    std::uint8_t running = 1;
    if (modbus_write_bit(client, 0, 1) != 1) return false;
    while (running) {
      if (modbus_read_bits(client, 0, 1, &running) != 1) return false;
    }
    return modbus_read_input_registers(client, 0, kNgCountLow + 1, registers) == kNgCountLow + 1;
  }

  WindowStandIn window;
  std::unique_ptr<ModbusServer> server;
  std::uint64_t sequence = 0;
  modbus_t* client = nullptr;
};

// Benchmark functions receive only their State, so they reach the connection through this pointer.
// main sets it before any of them runs.
Station* station = nullptr;

void BM_ReadInputRegisters(benchmark::State& state) {
  std::uint16_t registers[kNgCountLow + 1];
  for (auto _ : state) {
    if (modbus_read_input_registers(station->client, 0, kNgCountLow + 1, registers) != kNgCountLow + 1) {
      state.SkipWithError("read failed");
      break;
    }
  }
}
BENCHMARK(BM_ReadInputRegisters);

void BM_TriggerToResult(benchmark::State& state) {
  for (auto _ : state) {
    if (!station->TriggerToResult()) {
      state.SkipWithError("trigger failed");
      break;
    }
  }
}
BENCHMARK(BM_TriggerToResult);

// A setting's reply waits for the station to take it: a write of the circle, there and back.
void BM_WriteCircle(benchmark::State& state) {
  std::uint16_t radius = 10;
  for (auto _ : state) {
    const std::uint16_t circle[] = {200, 200, radius};
    radius = radius == 10 ? 20 : 10;
    if (modbus_write_registers(station->client, kCenterX, 3, circle) != 3) {
      state.SkipWithError("write failed");
      break;
    }
  }
}
BENCHMARK(BM_WriteCircle);

Measurement Sample() {
  Measurement measurement;
  measurement.time = std::chrono::system_clock::now();
  measurement.source = "camera";
  measurement.mean = 131.25;
  measurement.verdict = Verdict::kOk;
  return measurement;
}

void BM_InspectionJson(benchmark::State& state) {
  const Measurement measurement = Sample();
  // DoNotOptimize keeps the compiler from dropping a string that nobody reads.
  for (auto _ : state) benchmark::DoNotOptimize(InspectionJson(measurement, "press-7", 1));
}
BENCHMARK(BM_InspectionJson);

// A broker that is not there: the queue fills and drops its oldest, and the caller never waits.
void BM_PublishWhileBrokerDown(benchmark::State& state) {
  MqttSettings settings;
  settings.broker = MqttBroker{"127.0.0.1", 9, false};
  settings.station = "press-7";
  MqttPublisher publisher(settings);
  const Measurement measurement = Sample();
  // The JSON is made inside the timed loop, so this time includes it. If the JSON alone takes 2 us
  // and this takes 3 us, the ratio printed is 1.50x and queueing itself costs 1 us.
  for (auto _ : state) publisher.Publish(InspectionJson(measurement, "press-7", 1));
}
BENCHMARK(BM_PublishWhileBrokerDown);

// Times each trigger on its own, since a benchmark's averaged time would hide the worst one. A
// single failure ends the run without figures.
void PrintLatencies() {
  std::vector<double> milliseconds;
  for (int i = 0; i < kTriggers; ++i) {
    const Clock::time_point start = Clock::now();
    if (!station->TriggerToResult()) {
      std::printf("\ntrigger %d failed: %s\n", i, modbus_strerror(errno));
      return;
    }
    milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  // With 1000 sorted values this is index 500, the upper of the two middle ones.
  const double median = milliseconds[milliseconds.size() / 2];
  const double worst = milliseconds.back();
  std::printf(
      "\ntrigger to result over %d triggers, links alone: median %.3f ms (goal with the window < %.0f ms: %s), "
      "worst %.3f ms (goal < %.0f ms: %s)\n",
      kTriggers, median, kGoalMedianMs, median < kGoalMedianMs ? "met" : "MISSED", worst, kGoalWorstMs,
      worst < kGoalWorstMs ? "met" : "MISSED");
}

void PrintRatios(const RunCollector& times) {
  const double read = times.Seconds("BM_ReadInputRegisters");
  const double trigger = times.Seconds("BM_TriggerToResult");
  const double json = times.Seconds("BM_InspectionJson");
  const double publish = times.Seconds("BM_PublishWhileBrokerDown");
  const double write = times.Seconds("BM_WriteCircle");
  if (read <= 0 || trigger <= 0 || json <= 0 || publish <= 0 || write <= 0) {
    std::printf("\nratios: not every benchmark ran\n");
    return;
  }
  std::printf("\ntrigger to result / one register read:        %6.1fx (a write, one poll or more, a read)\n",
              trigger / read);
  std::printf("a circle write, the station's answer / one register read: %6.1fx (its reply waits for the station)\n",
              write / read);
  std::printf("queueing for MQTT, broker down / its JSON alone: %6.2fx (the caller's whole cost)\n", publish / json);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Station running;
  station = &running;
  RunCollector times;
  benchmark::RunSpecifiedBenchmarks(&times);
  PrintRatios(times);
  // Runs whatever the benchmark filter selected, and a missed goal changes only the printed text,
  // not the exit code.
  PrintLatencies();
  benchmark::Shutdown();
  return 0;
}
