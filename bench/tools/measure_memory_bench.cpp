// The batch tool's peak resident set over a list of 10^4 names and one of 10^6, streamed to it
// through a pipe as `find -print0` would, and their ratio: the tool keeps only a bounded window of
// names, so the longer list must not cost more memory. Half the names are a real small picture,
// half are missing, so loads and load errors both pass through. Each list runs once: the figure is a
// peak, not a time.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/run_collector.h"
#include "components/image_file/bmp_codec.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double kMaxGrowth = 1.10;  // resident set at 10^6 names / at 10^4

const fs::path kDir = fs::temp_directory_path() / ("tarnwell-memory-bench-" + std::to_string(::getpid()));

// Runs the tool over `count` names written into its stdin; the child's peak resident set in KiB.
long PeakResidentKib(std::size_t count) {
  int names[2];
  if (pipe(names) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, names[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, names[1]);
  std::string tool = TARNWELL_MEASURE_PATH;
  std::vector<std::string> arguments{tool, "--quiet", "--as-loaded", "--files-from", "-", "-0"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(names[0]);
  if (spawned != 0) return -1;
  const std::string picture = (kDir / "small.bmp").string();
  std::string block;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 2 == 0)
      block += picture;
    else
      block += (kDir / ("missing-" + std::to_string(i) + ".bmp")).string();
    block += '\0';
    if (block.size() > 65536 || i + 1 == count) {
      for (std::size_t at = 0; at < block.size();) {
        const ssize_t n = write(names[1], block.data() + at, block.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      block.clear();
    }
  }
  close(names[1]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  return usage.ru_maxrss;
}

void Run(benchmark::State& state, std::size_t count) {
  long kib = -1;
  for (auto _ : state) kib = PeakResidentKib(count);
  if (kib < 0) state.SkipWithError("the tool did not run");
  state.counters["rss_kib"] = static_cast<double>(kib);
}
void ResidentSetShortList(benchmark::State& state) { Run(state, 10'000); }
void ResidentSetLongList(benchmark::State& state) { Run(state, 1'000'000); }
BENCHMARK(ResidentSetShortList)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(ResidentSetLongList)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  fs::create_directories(kDir);
  const std::vector<std::uint8_t> pixels(64 * 48, 128);
  if (bmp::WriteGreyBmpFile((kDir / "small.bmp").string(), 64, 48, pixels).Failed()) return 1;
  RunCollector runs;
  benchmark::RunSpecifiedBenchmarks(&runs);
  fs::remove_all(kDir);

  const auto rss = runs.Counters("rss_kib");
  const auto small = rss.find("ResidentSetShortList"), large = rss.find("ResidentSetLongList");
  if (small == rss.end() || large == rss.end() || small->second <= 0) {
    std::printf("\nverdict: not run\n");
    return 0;
  }
  const double ratio = large->second / small->second;
  std::printf("\npeak resident set: %.0f KiB at 10^4 names, %.0f KiB at 10^6: %.3fx (goal <= %.2fx) %s\n",
              small->second, large->second, ratio, kMaxGrowth, ratio <= kMaxGrowth ? "ok" : "MISSED");
  return 0;
}
