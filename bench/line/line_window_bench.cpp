// The line links through the real window: the built program on a virtual X server with --modbus,
// driven as a PLC drives it (write the trigger, poll the coil until 0, read the results). Trigger
// to result without a camera (the picture loaded at start measured again) over 1,000 triggers against a median
// of 5 ms and a worst of 20 ms, and with the live test pattern at 30 fps as the camera against
// one frame time plus 5 ms; each against one register read of the same server (the reference);
// and the triggers without a camera through tarnwell-station, against the window's.
#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <QFile>
#include <QTemporaryDir>

#include "bench/run_collector.h"
#include "line/modbus_map.h"
#include "tests/framework/grey_bmp.h"
#include "tests/framework/x_session.h"
#include "tests/loopback_port.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTriggersWithoutCamera = 1000;
constexpr int kTriggersWithCamera = 300;
constexpr double kGoalMedianMs = 5.0;
constexpr double kGoalWorstMs = 20.0;
constexpr double kFrameMs = 1000.0 / 30.0;
// 33.3 ms for a frame plus 5 ms gives 38.3 ms. The worst trigger is held to this, not just the
// median.
constexpr double kGoalCameraMs = kFrameMs + 5.0;

// The program under X with the Modbus server on a free port, and a PLC connected to it.
class WindowOnX {
 public:
  bool Start(XSession& x, const QStringList& arguments) {
    const int port = port_.port();
    if (!x.StartProgram(TARNWELL_EXECUTABLE, QStringList(arguments) << "--modbus" << QString("127.0.0.1:%1").arg(port)))
      return false;
    window_ = x.Window(XSession::kInspectionTitle);
    if (!window_) return false;
    return Connect();
  }
  // The same station without a window: tarnwell-station, stopped by SIGTERM.
  bool StartStation(QProcess& process, const QStringList& arguments) {
    process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(TARNWELL_STATION_EXECUTABLE, QStringList(arguments)
                                                   << "--modbus" << QString("127.0.0.1:%1").arg(port_.port()));
    if (!process.waitForStarted(XSession::kTimeoutMs)) return false;
    station_ = &process;
    return Connect();
  }
  bool Connect() {
    const int port = port_.port();
    client_ = modbus_new_tcp("127.0.0.1", port);
    modbus_set_slave(client_, kModbusUnitId);
    const QDeadlineTimer deadline(60000);
    while (modbus_connect(client_) != 0) {
      if (deadline.hasExpired()) return false;
      QThread::msleep(100);
    }
    return true;
  }
  void Close(XSession& x) {
    if (client_) {
      modbus_close(client_);
      modbus_free(client_);
      client_ = nullptr;
    }
    if (window_) {
      x.Xdotool({"windowfocus", "--sync", *window_});
      x.Xdotool({"key", "--clearmodifiers", "alt+F4"});
      if (!x.program.waitForFinished(XSession::kTimeoutMs)) x.program.kill();
      x.program.waitForFinished();
      window_.reset();
    }
    if (station_) {
      station_->terminate();
      if (!station_->waitForFinished(XSession::kTimeoutMs)) station_->kill();
      station_->waitForFinished();
      station_ = nullptr;
    }
  }

  bool ReadResults() {
    return modbus_read_input_registers(client_, 0, kInputRegisterCount, registers_.data()) == kInputRegisterCount;
  }
  // True when a result with a new sequence number came in without an error (the station's numbers
  // go on from its earlier runs, so the first after a start is not the one after 0).
  bool TriggerToResult() {
    const std::uint16_t before = registers_[kSequenceLow];
    std::uint8_t running = 1;
    if (modbus_write_bit(client_, 0, 1) != 1) return false;
    while (running) {
      if (modbus_read_bits(client_, 0, 1, &running) != 1) return false;
    }
    return ReadResults() && registers_[kSequenceLow] != before && registers_[kErrorNumber] == 0;
  }

 private:
  LoopbackPort port_;
  std::optional<QString> window_;
  QProcess* station_ = nullptr;
  modbus_t* client_ = nullptr;
  std::array<std::uint16_t, kInputRegisterCount> registers_{};
};

WindowOnX* station = nullptr;

void BM_ReadInputRegisters(benchmark::State& state) {
  for (auto _ : state) {
    if (!station->ReadResults()) {
      state.SkipWithError("read failed");
      break;
    }
  }
}
// Registered ahead of the trigger benchmark, so its reads leave the current sequence number in
// registers_ for the first trigger to compare with.
BENCHMARK(BM_ReadInputRegisters);

void BM_WindowTriggerToResult(benchmark::State& state) {
  for (auto _ : state) {
    if (!station->TriggerToResult()) {
      state.SkipWithError("trigger failed");
      break;
    }
  }
}
BENCHMARK(BM_WindowTriggerToResult);

// The figures mean something only when complete is true; a run that broke off leaves them at 0.
struct Latencies {
  double median = 0;
  double worst = 0;
  bool complete = false;
};

Latencies Measure(int triggers) {
  Latencies latencies;
  // Brings the stored sequence number up to date before the first trigger and stays outside the
  // timing.
  if (!station->ReadResults()) return latencies;
  std::vector<double> milliseconds;
  for (int i = 0; i < triggers; ++i) {
    const Clock::time_point start = Clock::now();
    if (!station->TriggerToResult()) {
      std::printf("trigger %d failed: %s\n", i, errno ? modbus_strerror(errno) : "no new result");
      return latencies;
    }
    milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  latencies.median = milliseconds[milliseconds.size() / 2];
  latencies.worst = milliseconds.back();
  latencies.complete = true;
  return latencies;
}

// The comparison is strict, so a value equal to the goal counts as missed.
const char* Met(double value, double goal) { return value < goal ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (const QString tool = XSession::MissingTool(); !tool.isEmpty()) {
    std::printf("%s is not installed: the window's figures need a virtual X server\n", qPrintable(tool));
    return 0;
  }
  XSession x;
  if (!x.Start(TARNWELL_LSAN_SUPPRESSIONS)) {
    std::printf("Xvfb did not start\n");
    return 1;
  }

  // Without a camera a trigger measures the picture loaded at start again; with no picture at all
  // it would fail.
  QTemporaryDir folder;
  const QString picture = folder.filePath("part.bmp");
  QFile file(picture);
  if (!folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write(GreyBmp(140)) < 0) {
    std::printf("the picture could not be written\n");
    return 1;
  }
  file.close();
  WindowOnX withoutCamera;
  if (!withoutCamera.Start(x, {"--no-camera", picture})) {
    std::printf("the window without a camera did not start or serves no Modbus\n");
    return 1;
  }
  station = &withoutCamera;
  RunCollector times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const Latencies recalculated = Measure(kTriggersWithoutCamera);
  withoutCamera.Close(x);

  WindowOnX withCamera;
  if (!withCamera.Start(x, {"--settings", TARNWELL_TEST_PATTERN_SETTINGS})) {
    std::printf("the window with the test pattern did not start or serves no Modbus\n");
    return 1;
  }
  station = &withCamera;
  const Latencies grabbed = Measure(kTriggersWithCamera);
  withCamera.Close(x);

  // The same triggers through the station without a window, for what the window adds.
  QProcess headlessProcess;
  WindowOnX headless;
  if (!headless.StartStation(headlessProcess, {"--no-camera", picture})) {
    std::printf("tarnwell-station did not start or serves no Modbus\n");
    return 1;
  }
  station = &headless;
  const Latencies headlessRecalculated = Measure(kTriggersWithoutCamera);
  headless.Close(x);

  const double read = times.Seconds("BM_ReadInputRegisters");
  const double trigger = times.Seconds("BM_WindowTriggerToResult");
  if (read > 0 && trigger > 0) {
    std::printf("\ntrigger to result through the window / one register read: %6.1fx\n", trigger / read);
  }
  if (recalculated.complete) {
    std::printf(
        "without a camera, over %d triggers: median %.3f ms = %.2fx the goal of %.0f ms (%s), worst %.3f ms = "
        "%.2fx the goal of %.0f ms (%s)\n",
        kTriggersWithoutCamera, recalculated.median, recalculated.median / kGoalMedianMs, kGoalMedianMs,
        Met(recalculated.median, kGoalMedianMs), recalculated.worst, recalculated.worst / kGoalWorstMs, kGoalWorstMs,
        Met(recalculated.worst, kGoalWorstMs));
  }
  if (grabbed.complete) {
    std::printf(
        "with the live test pattern at 30 fps, over %d triggers: median %.3f ms = %.2fx, worst %.3f ms = %.2fx the "
        "goal of one frame plus 5 ms, %.1f ms (%s)\n",
        kTriggersWithCamera, grabbed.median, grabbed.median / kGoalCameraMs, grabbed.worst,
        grabbed.worst / kGoalCameraMs, kGoalCameraMs, Met(grabbed.worst, kGoalCameraMs));
  }
  if (headlessRecalculated.complete && recalculated.complete) {
    std::printf(
        "tarnwell-station without a camera, over %d triggers: median %.3f ms = %.2fx the window's, worst %.3f ms = "
        "%.2fx the window's\n",
        kTriggersWithoutCamera, headlessRecalculated.median, headlessRecalculated.median / recalculated.median,
        headlessRecalculated.worst, headlessRecalculated.worst / recalculated.worst);
  }
  benchmark::Shutdown();
  return recalculated.complete && grabbed.complete && headlessRecalculated.complete ? 0 : 1;
}
