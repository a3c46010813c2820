// tarnwell-measure: measures BMP files in parallel; the output keeps the order given.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "components/register_imaging_components.h"
#include "tools/measure/measure_file.h"
#include "tools/measure/measure_options.h"

int main(int argc, char** argv) {
  std::string error;
  const auto options = ParseMeasureOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::fprintf(stderr, "tarnwell-measure: %s\n%s", error.c_str(), kMeasureUsage);
    return 2;
  }
  if (options->help) {
    std::fputs(kMeasureUsage, stdout);
    return 0;
  }
  RegisterImagingComponents();

  const std::vector<std::string>& files = options->files;
  std::vector<FileMeasurement> results(files.size());
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t jobs = std::min<std::size_t>(options->jobs > 0 ? options->jobs : cores, files.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (std::size_t j = 0; j < jobs; ++j) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < files.size();) results[i] = MeasureFile(files[i], *options);
    });
  }
  for (std::thread& worker : workers) worker.join();

  int status = 0;
  std::printf("%s\n", kMeasurementHeader);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileMeasurement& m = results[i];
    std::printf("%s\n", FormatMeasurementLine(files[i], m, options->digits).c_str());
    if (!m.loaded) {
      std::fprintf(stderr, "tarnwell-measure: %s: error %d: %s\n", files[i].c_str(), m.errorNumber,
                   m.errorDescription.c_str());
      status = 2;
    } else if (!m.measureFailure.empty()) {
      std::fprintf(stderr, "tarnwell-measure: %s: %s\n", files[i].c_str(), m.measureFailure.c_str());
    }
    if (m.loaded && !m.ok && status == 0) {
      status = 1;
    }
  }
  return status;
}
