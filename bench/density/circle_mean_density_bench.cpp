// Times CircleMeanDensity against the per-pixel scan it replaces and against
// summing the same number of bytes in one contiguous run, then prints the ratios.
// On a shared machine run it with --benchmark_repetitions=10
// --benchmark_enable_random_interleaving=true: a burst of load then falls on
// all three methods alike, and each ratio uses the fastest repetitions.
#include "bench/run_collector.h"
#include "inspection/circle_mean_density.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

struct Circle {
  std::string label;
  int width;
  int height;
  int radius;
};

const Circle kCircles[] = {
    {"512x480/r50", 512, 480, 50},
    {"512x480/r240", 512, 480, 240},
    {"8192x8192/r4000", 8192, 8192, 4000},
};

constexpr double kMinSpeedUp = 5.0;         // literal / ours
constexpr double kMaxOverContiguous = 2.0;  // ours / contiguous

struct Totals {
  std::int64_t sum;
  std::int64_t count;
};

// Every pixel of the clipped bounding square tested one by one, with 64-bit
// working values so that the large case stays defined.
Totals LiteralTotals(const unsigned char* pixels, int width, int height, int centerX, int centerY, int radius) {
  const std::int64_t cx = centerX;
  const std::int64_t cy = centerY;
  const std::int64_t r = radius;
  Totals totals{0, 0};
  if (cx - r >= width || cx + r < 0 || cy - r >= height || cy + r < 0) return totals;
  const std::int64_t firstColumn = std::max<std::int64_t>(cx - r, 0);
  const std::int64_t lastColumn = std::min<std::int64_t>(cx + r, width - 1);
  const std::int64_t firstRow = std::max<std::int64_t>(cy - r, 0);
  const std::int64_t lastRow = std::min<std::int64_t>(cy + r, height - 1);
  for (std::int64_t y = firstRow; y <= lastRow; ++y) {
    for (std::int64_t x = firstColumn; x <= lastColumn; ++x) {
      const std::int64_t dx = cx - x;
      const std::int64_t dy = cy - y;
      if (dx * dx + dy * dy <= r * r) {
        totals.sum += pixels[y * width + x];
        ++totals.count;
      }
    }
  }
  return totals;
}

double LiteralMeanDensity(const unsigned char* pixels, int width, int height, int centerX, int centerY, int radius) {
  const Totals totals = LiteralTotals(pixels, width, height, centerX, centerY, radius);
  if (totals.count == 0) return -1.0;
  return static_cast<double>(totals.sum) / static_cast<double>(totals.count);
}

const std::vector<unsigned char>& NoiseImage(int width, int height) {
  static std::map<std::pair<int, int>, std::vector<unsigned char>> images;
  auto [found, added] = images.try_emplace({width, height});
  if (added) {
    std::minstd_rand random(12345);
    found->second.resize(static_cast<std::size_t>(width) * height);
    for (unsigned char& pixel : found->second) pixel = static_cast<unsigned char>(random() >> 8);
  }
  return found->second;
}

std::string BenchName(const char* method, const Circle& circle) { return std::string(method) + "/" + circle.label; }

template <typename Mean>
void RegisterMean(const std::string& name, std::int64_t bytes, Mean mean) {
  benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(mean());
    state.SetBytesProcessed(state.iterations() * bytes);
  })->Unit(benchmark::kMicrosecond);
}

void RegisterCircle(const Circle& circle) {
  const unsigned char* pixels = NoiseImage(circle.width, circle.height).data();
  // Read back through a volatile, so that no call is hoisted out of the timing loop.
  // (DoNotOptimize on the pointer itself is miscompiled by g++ 12 with the sanitizers.)
  const auto opaque = [pixels] {
    const unsigned char* volatile image = pixels;
    return image;
  };
  const int x = circle.width / 2;
  const int y = circle.height / 2;
  const int r = circle.radius;
  const std::int64_t counted = LiteralTotals(pixels, circle.width, circle.height, x, y, r).count;

  RegisterMean(BenchName("literal", circle), counted,
               [=] { return LiteralMeanDensity(opaque(), circle.width, circle.height, x, y, r); });
  RegisterMean(BenchName("ours", circle), counted,
               [=] { return CircleMeanDensity(opaque(), circle.width, circle.height, 8, x, y, r); });
  // The same bytes as one image row wholly inside the circle: a single run
  // through the same SIMD sum, without the per-row work.
  const int run = static_cast<int>(counted);
  RegisterMean(BenchName("contiguous", circle), counted,
               [=] { return CircleMeanDensity(opaque(), run, 1, 8, run / 2, 0, run); });

  if (CircleMeanDensity(pixels, circle.width, circle.height, 8, x, y, r) !=
      LiteralMeanDensity(pixels, circle.width, circle.height, x, y, r))
    std::printf("warning: %s differs from the per-pixel scan\n", circle.label.c_str());
}

enum class Verdict { kMet, kMissed, kNotMeasured };

Verdict PrintRatio(double numerator, double denominator, double limit, bool atLeast) {
  if (numerator < 0 || denominator < 0) {
    std::printf("  %8s %-8s", "-", "not run");
    return Verdict::kNotMeasured;
  }
  const double ratio = numerator / denominator;
  const bool met = atLeast ? ratio >= limit : ratio <= limit;
  std::printf("  %7.2fx %-8s", ratio, met ? "ok" : "MISSED");
  return met ? Verdict::kMet : Verdict::kMissed;
}

void PrintRatios(const RunCollector& times) {
  std::printf("\n%-17s  %-18s  %-18s\n", "circle", "literal/ours", "ours/contiguous");
  std::printf("%-17s  %-18s  %-18s\n", "", "(goal >= 5x)", "(goal <= 2x)");
  bool missed = false;
  bool notMeasured = false;
  for (const Circle& circle : kCircles) {
    const double literal = times.Seconds(BenchName("literal", circle));
    const double ours = times.Seconds(BenchName("ours", circle));
    const double contiguous = times.Seconds(BenchName("contiguous", circle));
    std::printf("%-17s", circle.label.c_str());
    for (const Verdict verdict :
         {PrintRatio(literal, ours, kMinSpeedUp, true), PrintRatio(ours, contiguous, kMaxOverContiguous, false)}) {
      missed |= verdict == Verdict::kMissed;
      notMeasured |= verdict == Verdict::kNotMeasured;
    }
    std::printf("\n");
  }
  std::printf("verdict: %s%s\n", missed ? "some goals missed" : "all measured goals met",
              notMeasured ? " (some ratios not measured)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const Circle& circle : kCircles) RegisterCircle(circle);
  RunCollector times;
  benchmark::RunSpecifiedBenchmarks(&times);
  benchmark::Shutdown();
  PrintRatios(times);
  return 0;
}
