// The batch tool's speed against Python + OpenCV and against reading the same files with cat, on
// 1,500 random 8-bit grey and 1,500 24-bit colour 512 x 480 BMP files (circle 100,100 r 50):
//   tool       the built tarnwell-measure --jobs 1 over all files, whole process / files
//   inprocess  ImageFile::Load into ImageBuffer, the format reset and the mean, in this process
//   opencv     cv2.imread + cv2.mean with a circle mask, the loop only (needs python3-opencv)
//   cat        cat over all files into /dev/null, whole process / files
//   tool_all / cat_all: tarnwell-measure on every core, and one cat per core over its share
// and prints the ratios against their goals. The tool's means are checked against the pixel rule
// computed here from the pixels that were written. Run on a quiet machine; every figure is the
// fastest of three runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/run_collector.h"
#include "components/image_file/bmp_codec.h"
#include "components/imaging_interfaces.h"
#include "components/register_imaging_components.h"
#include "components/runtime/call.h"
#include "components/runtime/class_registry.h"
#include "inspection/circle_mean_density.h"
#include "inspection/inspection_format.h"

// Handed on by Spawn, so each child runs with this process's environment, PATH included.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The circle spans 50 to 150 in both axes, inside the picture, so RuleMean reads within its array
// and divides by a count above zero. kOpenCvScript repeats the size, centre and radius as
// literals, so they have to change together with these.
constexpr int kFiles = 1500;
constexpr int kWidth = 512;
constexpr int kHeight = 480;
constexpr int kCentreX = 100, kCentreY = 100, kRadius = 50;
// Given to the tool as --digits and used by RuleMean, because the means are compared as text and
// need the same number of decimals.
constexpr int kDigits = 6;

// Upper limits for our time divided by the reference's; a ratio equal to its limit still meets it.
constexpr double kMaxOverOpenCv = 0.5;
constexpr double kMaxOverCat = 3.0;
constexpr double kMaxAllCoresOverCat = 1.5;

// One kind of picture and its expected results. paths[i] and means[i] belong to the same file, and
// label also keys the benchmark names, the memory figures and the work files.
struct FileSet {
  std::string label;   // grey8 or colour24
  std::string opencv;  // the imread flag's name
  std::vector<std::string> paths;
  std::vector<std::string> means;  // by the pixel rule, as the tool prints them
};

// The grey level the component gives a colour pixel: 0.299 R + 0.587 G + 0.114 B, rounded half up.
unsigned Luma(unsigned blue, unsigned green, unsigned red) {
  // The weights add up to 1000 and the 500 rounds: blue 10, green 20, red 30 give 21850, then
  // 22350 / 1000 = 22. White gives 255, so the result fits a byte.
  return (299 * red + 587 * green + 114 * blue + 500) / 1000;
}

// Sums whole grey levels and divides once at the end, so no rounding builds up over the pixels.
std::string RuleMean(const std::vector<unsigned>& grey) {
  std::uint64_t sum = 0, count = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int dx = x - kCentreX, dy = y - kCentreY;
      // The border counts: dx 50, dy 0 gives 2500 and is in, dx 50, dy 1 gives 2501 and is out.
      // The comma keeps the sum and the count under the same condition.
      if (dx * dx + dy * dy <= kRadius * kRadius) sum += grey[y * kWidth + x], ++count;
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", kDigits, static_cast<double>(sum) / static_cast<double>(count));
  return text;
}

// Appends the lowest byte first, as BMP fields need: 54 in 4 bytes becomes 54, 0, 0, 0.
void PutLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A 24-bit, 40-byte-header, bottom-up file of B, G, R pixels given top row first.
std::vector<std::uint8_t> Colour24File(const std::vector<std::uint8_t>& bgr) {
  std::vector<std::uint8_t> out = {'B', 'M'};
  // A row takes 512 * 3 = 1536 bytes, already a multiple of 4, so no padding is written. A width
  // without that property would need padding bytes here and in the row loop.
  const std::uint32_t imageBytes = kWidth * kHeight * 3;
  PutLe(out, 54 + imageBytes, 4);
  PutLe(out, 0, 4);
  // The pixels start after the 14-byte file header and the 40-byte info header.
  PutLe(out, 54, 4);
  for (std::uint32_t v : {40u, std::uint32_t{kWidth}, std::uint32_t{kHeight}}) PutLe(out, v, 4);
  PutLe(out, 1, 2);
  PutLe(out, 24, 2);
  for (std::uint32_t v : {0u, imageBytes, 2835u, 2835u, 0u, 0u}) PutLe(out, v, 4);
  // The positive height in the header means bottom row first, so the rows are copied in reverse.
  for (int row = kHeight - 1; row >= 0; --row) {
    out.insert(out.end(), bgr.begin() + row * kWidth * 3, bgr.begin() + (row + 1) * kWidth * 3);
  }
  return out;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // Leaving the function closes the stream, so the bytes are handed to the system before a child
  // process opens the file.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

FileSet MakeFileSet(const fs::path& folder, bool colour) {
  // For colour files the flag makes OpenCV convert to grey while reading, so that its mean is over
  // one channel as in the tool.
  FileSet set{colour ? "colour24" : "grey8", colour ? "IMREAD_GRAYSCALE" : "IMREAD_UNCHANGED", {}, {}};
  fs::create_directories(folder);
  // A fixed seed for each kind gives the same pictures in every run of the benchmark.
  std::mt19937 random(colour ? 24 : 8);
  std::vector<unsigned> grey(kWidth * kHeight);
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%04d.bmp", i);
    const std::string path = (folder / name).string();
    if (colour) {
      std::vector<std::uint8_t> bgr(kWidth * kHeight * 3);
      for (auto& v : bgr) v = static_cast<std::uint8_t>(random() >> 24);
      // grey is shared by all files of the set and overwritten in full for each, before RuleMean
      // reads it.
      for (int p = 0; p < kWidth * kHeight; ++p) grey[p] = Luma(bgr[3 * p], bgr[3 * p + 1], bgr[3 * p + 2]);
      WriteFile(path, Colour24File(bgr));
    } else {
      std::vector<std::uint8_t> pixels(kWidth * kHeight);
      // The cast comes first in the chain, so the stored pixel and the grey level used for the
      // mean are the same byte.
      for (int p = 0; p < kWidth * kHeight; ++p) grey[p] = pixels[p] = static_cast<std::uint8_t>(random() >> 24);
      WriteFile(path, bmp::EncodeGreyBmp(kWidth, kHeight, pixels).bytes);
    }
    set.paths.push_back(path);
    set.means.push_back(RuleMean(grey));
  }
  return set;
}

// The status stays -1 if the child could not be started or waited for, or was ended by a signal;
// otherwise it is the exit code.
struct Finished {
  int status = -1;
  long maxResidentKiB = 0;
};

// Runs the command with stdout into outPath (or /dev/null) and waits for it.
pid_t Spawn(const std::vector<std::string>& command, const std::string& outPath) {
  // The child may still be running when this returns, which lets RunCat start several side by
  // side. The caller hands the pid to Wait, which collects the exit status; -1 means that nothing
  // was started.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The redirection happens in the child only, so this process keeps its own stdout. An existing
  // output file is emptied first.
  posix_spawn_file_actions_addopen(&actions, 1, outPath.empty() ? "/dev/null" : outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The pointers refer to the strings in command, which outlive the call, and the list has to end
  // with a null.
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The error comes back as the return value, and pid is then set to -1 for Wait to recognise.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

Finished Wait(pid_t pid) {
  Finished finished;
  int status = 0;
  rusage usage{};
  // The check on pid matters: wait4 with -1 would wait for any child and could take the status of
  // another one.
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    finished.maxResidentKiB = usage.ru_maxrss;
  }
  return finished;
}

Finished Run(const std::vector<std::string>& command, const std::string& outPath = "") {
  return Wait(Spawn(command, outPath));
}

// Takes the command by value, so the caller's copy stays without files and can be used again in
// the next iteration.
std::vector<std::string> With(std::vector<std::string> command, const std::vector<std::string>& files) {
  command.insert(command.end(), files.begin(), files.end());
  return command;
}

// Filled by RunTool under keys such as grey8/one and read by main after the benchmarks. Each
// repetition overwrites the figure, so the last one is printed, or 0 if the benchmark did not run.
std::map<std::string, long> g_toolMemoryKiB;

void RunTool(benchmark::State& state, const FileSet& set, bool allCores) {
  std::vector<std::string> command = {TARNWELL_MEASURE_PATH, "--digits", std::to_string(kDigits)};
  if (!allCores) command.insert(command.end(), {"--jobs", "1"});
  for (auto _ : state) {
    const Finished finished = Run(With(command, set.paths));
    // 0 all OK, 1 some NG: random pictures are judged either way.
    if (finished.status != 0 && finished.status != 1) state.SkipWithError("tarnwell-measure failed");
    g_toolMemoryKiB[set.label + (allCores ? "/all" : "/one")] = finished.maxResidentKiB;
  }
}

void RunCat(benchmark::State& state, const FileSet& set, bool allCores) {
  // hardware_concurrency may return 0 when the count is unknown, hence the lower limit of one.
  const unsigned jobs = allCores ? std::max(1u, std::thread::hardware_concurrency()) : 1;
  for (auto _ : state) {
    std::vector<pid_t> running;
    for (unsigned j = 0; j < jobs; ++j) {
      std::vector<std::string> share;
      // Deals the files out in turn: with 8 jobs, child 3 gets files 3, 11, 19 and so on, so the
      // shares differ by one file at most.
      for (std::size_t i = j; i < set.paths.size(); i += jobs) share.push_back(set.paths[i]);
      running.push_back(Spawn(With({"cat"}, share), ""));
    }
    // Waiting begins only after every child was started, so the time lasts until the slowest has
    // finished.
    for (pid_t pid : running) {
      if (Wait(pid).status != 0) state.SkipWithError("cat failed");
    }
  }
}

void RunInProcess(benchmark::State& state, const FileSet& set) {
  ComponentRef<IImageFile> file;
  ComponentRef<IImageBuffer> image;
  // Created once, outside the timed loop, and used again for every file, so object creation is not
  // in the figure.
  CreateComponent(file, CLSID_ImageFile);
  CreateComponent(image, CLSID_ImageBuffer);
  double total = 0;
  for (auto _ : state) {
    for (const std::string& path : set.paths) {
      Call(file, &IImageFile::PutFileName, path);
      Call(file, &IImageFile::Load, image);
      if (!HasInspectionFormat(image)) ResetToInspectionFormat(image);
      // Fetched again for each file, after the load and any format reset, so that it refers to the
      // picture just prepared.
      unsigned char* pixels = nullptr;
      Call(image, &IImageBuffer::GetPixels, &pixels, 0);
      total += CircleMeanDensity(pixels, kWidth, kHeight, 8, kCentreX, kCentreY, kRadius);
    }
  }
  // Using the sum keeps the compiler from dropping the calculation of the means.
  benchmark::DoNotOptimize(total);
}

// The interpreter with cv2: python3 on the PATH, else Debian's own (a PATH may put another first).
std::string OpenCvPython() {
  for (const char* candidate : {"python3", "/usr/bin/python3"}) {
    // A missing interpreter and a failed import both give a status other than 0, and the next
    // candidate is tried. An empty result makes main leave out the OpenCV benchmarks.
    if (Run({candidate, "-c", "import cv2, numpy"}).status == 0) return candidate;
  }
  return "";
}

// Takes the flag's name and the list file as arguments. The clock starts after the imports and the
// mask, and the elapsed seconds are the only output, which RunOpenCv reads back.
const char* const kOpenCvScript = R"(
import sys, time, cv2, numpy
flag = getattr(cv2, sys.argv[1])
files = [line.rstrip('\n') for line in open(sys.argv[2])]
mask = numpy.zeros((480, 512), numpy.uint8)
cv2.circle(mask, (100, 100), 50, 255, -1)
start = time.perf_counter()
for f in files:
    cv2.mean(cv2.imread(f, flag), mask)
print(time.perf_counter() - start)
)";

void RunOpenCv(benchmark::State& state, const FileSet& set, const std::string& python, const fs::path& work) {
  const std::string list = (work / (set.label + ".list")).string();
  const std::string seconds = (work / (set.label + ".seconds")).string();
  {
    // The inner block closes the list, so it is complete before the script reads it.
    std::ofstream out(list);
    for (const std::string& path : set.paths) out << path << '\n';
  }
  for (auto _ : state) {
    if (Run({python, "-c", kOpenCvScript, set.opencv, list}, seconds).status != 0) {
      state.SkipWithError("the OpenCV script failed");
      break;
    }
    // Output that is not a number leaves 0 here, and the ratio against a reference of 0 is later
    // left out.
    double loop = 0;
    std::ifstream(seconds) >> loop;
    state.SetIterationTime(loop);
  }
}

// The tool's means against the pixel rule's, for every file of the set.
int MismatchedMeans(const FileSet& set, const fs::path& work) {
  const std::string output = (work / (set.label + ".tsv")).string();
  Run(With({TARNWELL_MEASURE_PATH, "--digits", std::to_string(kDigits), "--jobs", "1"}, set.paths), output);
  std::ifstream in(output);
  std::string line;
  std::getline(in, line);  // the header
  std::map<std::string, std::string> means;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream row(line);
    for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
    // Column 0 is the path and column 6 the mean; shorter rows are passed over.
    if (fields.size() > 6) means[fields[0]] = fields[6];
  }
  int mismatched = 0;
  for (std::size_t i = 0; i < set.paths.size(); ++i) {
    // A path without a row yields an empty string, which equals no expected mean, so a failed tool
    // run shows up as mismatches.
    if (means[set.paths[i]] != set.means[i]) ++mismatched;
  }
  return mismatched;
}

void Register(const std::string& name, std::function<void(benchmark::State&)> run, bool manualTime = false) {
  // One iteration is already a pass over all files of the set; the three repetitions supply the
  // runs to choose from.
  auto* b = benchmark::RegisterBenchmark(name.c_str(), std::move(run))
                ->Iterations(1)
                ->Repetitions(3)
                ->Unit(benchmark::kMillisecond);
  if (manualTime) {
    b->UseManualTime();
  } else {
    // Wall time is needed because most of these benchmarks do their work in child processes, whose
    // processor time is not counted as this process's.
    b->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterImagingComponents();
  benchmark::Initialize(&argc, argv);
  std::string folder = (fs::temp_directory_path() / "tarnwell-measure-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so folder holds the real name from here on.
  if (!mkdtemp(folder.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root(folder);
  std::printf("writing %d + %d files to %s\n", kFiles, kFiles, folder.c_str());
  // The registered lambdas keep references to these elements, to python and to root, so all of
  // them must stay alive and unmoved until the benchmarks have run.
  const std::vector<FileSet> sets = {MakeFileSet(root / "grey8", false), MakeFileSet(root / "colour24", true)};
  const std::string python = OpenCvPython();
  if (python.empty()) std::printf("no python3 with cv2: install Debian's python3-opencv for the OpenCV figures\n");

  for (const FileSet& set : sets) {
    // Warms the page cache, so that every method reads from memory.
    Run(With({"cat"}, set.paths));
    Register("tool/" + set.label, [&set](benchmark::State& s) { RunTool(s, set, false); });
    Register("inprocess/" + set.label, [&set](benchmark::State& s) { RunInProcess(s, set); });
    if (!python.empty()) {
      Register(
          "opencv/" + set.label, [&](benchmark::State& s) { RunOpenCv(s, set, python, root); }, true);
    }
    Register("cat/" + set.label, [&set](benchmark::State& s) { RunCat(s, set, false); });
    Register("tool_all/" + set.label, [&set](benchmark::State& s) { RunTool(s, set, true); });
    Register("cat_all/" + set.label, [&set](benchmark::State& s) { RunCat(s, set, true); });
  }
  RunCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  // Per-file milliseconds, negative for a method that did not run.
  auto perFile = [&](const std::string& name) {
    const double seconds = collector.Seconds(name);
    // For example, 3 seconds for the whole set are 3000 / 1500 = 2 ms per file.
    return seconds < 0 ? -1.0 : seconds * 1000.0 / kFiles;
  };
  auto ms = [](double milliseconds) {
    char text[32] = "-";
    if (milliseconds >= 0) std::snprintf(text, sizeof text, "%.3f ms", milliseconds);
    return std::string(text);
  };
  // Turned false by a missed ratio or a wrong mean only; a benchmark that did not run leaves it as
  // it is.
  bool met = true;
  auto ratio = [&](const char* what, double ours, double reference, double goal) {
    if (ours < 0 || reference <= 0) return;
    // With 1.2 ms against 3.0 ms the ratio is 0.40, which meets a goal of 0.50.
    const bool ok = ours / reference <= goal;
    met = met && ok;
    std::printf("  %-34s %6.2f  (goal <= %.2f) %s\n", what, ours / reference, goal, ok ? "met" : "NOT MET");
  };
  std::printf("\nper file, fastest of 3 runs, %d files of %d x %d:\n", kFiles, kWidth, kHeight);
  for (const FileSet& set : sets) {
    const double tool = perFile("tool/" + set.label), cat = perFile("cat/" + set.label);
    const double toolAll = perFile("tool_all/" + set.label), catAll = perFile("cat_all/" + set.label);
    const double opencv = perFile("opencv/" + set.label);
    // Runs the tool once more, after all timing is done, so the check does not affect the figures.
    const int mismatched = MismatchedMeans(set, root);
    std::printf(
        "%s: tool %s, in process %s, OpenCV %s, cat %s; all cores: tool %s, cat %s; peak memory of the "
        "tool %ld KiB (one job), %ld KiB (all cores)\n",
        set.label.c_str(), ms(tool).c_str(), ms(perFile("inprocess/" + set.label)).c_str(), ms(opencv).c_str(),
        ms(cat).c_str(), ms(toolAll).c_str(), ms(catAll).c_str(), g_toolMemoryKiB[set.label + "/one"],
        g_toolMemoryKiB[set.label + "/all"]);
    ratio("one job / OpenCV", tool, opencv, kMaxOverOpenCv);
    ratio("one job / cat", tool, cat, kMaxOverCat);
    ratio("all cores / parallel cat", toolAll, catAll, kMaxAllCoresOverCat);
    std::printf("  means equal to the pixel rule's: %d of %d%s\n", kFiles - mismatched, kFiles,
                mismatched ? "  MISMATCH" : "");
    met = met && mismatched == 0;
  }
  std::error_code ignored;
  // With the error code argument, a failed removal does not throw and the verdict is still
  // printed.
  fs::remove_all(root, ignored);
  std::printf("%s\n", met ? "all goals met" : "some goals not met");
  // Missed goals do not change the exit status; they appear in the printed verdict only.
  return 0;
}
