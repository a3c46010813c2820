// The station page's cost to the station and its speed to the browsers: handing an inspection to
// the page (its picture copied, as the station does) with 50 browsers' event streams open, against
// the same with no page server; then how long each inspection takes to reach all 50 streams.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/run_collector.h"
#include "web/station_page_server.h"
#include "web/station_page_state.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kBrowsers = 50;
constexpr int kDeliveryInspections = 200;
constexpr double kGoalRatio = 1.1;
constexpr double kGoalDeliveryMs = 200.0;

const std::vector<std::uint8_t> kPixels(512 * 480, 128);

Inspection Made(std::uint64_t sequence) {
  Inspection inspection;
  inspection.sequence = sequence;
  inspection.measurement.time = std::chrono::system_clock::now();
  inspection.measurement.source = "camera";
  inspection.measurement.recipe = "A17";
  inspection.measurement.mean = 131.25;
  inspection.measurement.verdict = Verdict::kOk;
  inspection.picture = {512, 480, std::make_shared<const std::vector<std::uint8_t>>(kPixels)};
  return inspection;
}

// Browsers holding the event stream open; each notes when it got which inspection.
class Browsers {
 public:
  Browsers(int port, int count) {
    for (int i = 0; i < count; ++i) {
      clients_.push_back(std::make_unique<httplib::Client>("127.0.0.1", port));
      clients_.back()->set_read_timeout(60, 0);
      threads_.emplace_back([this, client = clients_.back().get()] { Read(*client); });
    }
  }
  ~Browsers() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

  int Connected() const { return connected_; }
  // When each stream got inspection sequence; empty entries for those that did not.
  std::vector<Clock::time_point> Received(std::uint64_t sequence) {
    const std::lock_guard lock(mutex_);
    return received_[sequence];
  }

 private:
  void Read(httplib::Client& client) {
    std::string pending;
    bool counted = false;
    client.Get("/api/events", [&](const char* data, std::size_t length) {
      if (!counted) {
        counted = true;
        ++connected_;
      }
      const Clock::time_point now = Clock::now();
      pending.append(data, length);
      for (std::size_t at; (at = pending.find("id: ")) != std::string::npos;) {
        const std::size_t end = pending.find('\n', at);
        if (end == std::string::npos) break;
        const std::uint64_t sequence = std::stoull(pending.substr(at + 4, end - at - 4));
        {
          const std::lock_guard lock(mutex_);
          received_[sequence].push_back(now);
        }
        pending.erase(0, end);
      }
      return !stop_;
    });
  }

  std::vector<std::unique_ptr<httplib::Client>> clients_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connected_{0};
  std::mutex mutex_;
  std::map<std::uint64_t, std::vector<Clock::time_point>> received_;
};

// A line inspects a few parts a second at most: the same pause after each, so that both meet the
// caches as cold.
void Pause(benchmark::State& state) {
  state.PauseTiming();
  std::this_thread::sleep_for(2ms);
  state.ResumeTiming();
}

// Publishes until every browser's stream is open and past its first event (20 s at the most),
// before the clock runs; the last sequence number published.
std::uint64_t OpenEveryStream(StationPageState& page, const Browsers& browsers) {
  std::uint64_t sequence = 0;
  const auto deadline = Clock::now() + 20s;
  while (browsers.Connected() < kBrowsers && Clock::now() < deadline) {
    page.Publish(Made(++sequence));
    std::this_thread::sleep_for(10ms);
  }
  return sequence;
}

void BM_PublishWithoutPage(benchmark::State& state) {
  StationPageState page("press-7");
  std::uint64_t sequence = 0;
  for (auto _ : state) {
    page.Publish(Made(++sequence));
    Pause(state);
  }
}
BENCHMARK(BM_PublishWithoutPage)->UseRealTime()->Iterations(500);

void BM_PublishWith50Browsers(benchmark::State& state) {
  StationPageState page("press-7");
  StationPageServer server(StationPageSettings{}, page);
  Browsers browsers(server.Port(), kBrowsers);
  std::uint64_t sequence = OpenEveryStream(page, browsers);
  for (auto _ : state) {
    page.Publish(Made(++sequence));
    Pause(state);
  }
}
BENCHMARK(BM_PublishWith50Browsers)->UseRealTime()->Iterations(500);

void PrintDelivery() {
  StationPageState page("press-7");
  StationPageServer server(StationPageSettings{}, page);
  Browsers browsers(server.Port(), kBrowsers);
  std::uint64_t sequence = OpenEveryStream(page, browsers);
  std::vector<std::pair<std::uint64_t, Clock::time_point>> published;
  for (int i = 0; i < kDeliveryInspections; ++i) {
    published.emplace_back(++sequence, Clock::now());
    page.Publish(Made(sequence));
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(500ms);
  std::vector<double> milliseconds;
  int missing = 0;
  for (const auto& [number, at] : published) {
    const std::vector<Clock::time_point> received = browsers.Received(number);
    missing += kBrowsers - static_cast<int>(received.size());
    for (const Clock::time_point when : received)
      milliseconds.push_back(std::chrono::duration<double, std::milli>(when - at).count());
  }
  if (milliseconds.empty()) {
    std::printf("\ndelivery: no stream received anything\n");
    return;
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  const double worst = milliseconds.back();
  std::printf(
      "\ninspection to %d browsers' streams over %d inspections: median %.2f ms, worst %.2f ms (goal < %.0f ms: "
      "%s), %d deliveries missing\n",
      kBrowsers, kDeliveryInspections, milliseconds[milliseconds.size() / 2], worst, kGoalDeliveryMs,
      worst < kGoalDeliveryMs && missing == 0 ? "met" : "MISSED", missing);
}

void PrintRatios(const RunCollector& times) {
  const double alone = times.Seconds("BM_PublishWithoutPage");
  const double served = times.Seconds("BM_PublishWith50Browsers");
  if (alone <= 0 || served <= 0) {
    std::printf("\nratios: not every benchmark ran\n");
    return;
  }
  std::printf("\nhanding an inspection to the page, 50 browsers / no server: %.2fx (goal < %.1fx: %s)\n",
              served / alone, kGoalRatio, served / alone < kGoalRatio ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RunCollector times;
  benchmark::RunSpecifiedBenchmarks(&times);
  PrintRatios(times);
  PrintDelivery();
  benchmark::Shutdown();
  return 0;
}
