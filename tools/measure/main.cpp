// tarnwell-measure: measures BMP files in parallel; the output keeps the order given.
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "components/register_imaging_components.h"
#include "res/version/version_block.h"
#include "tools/measure/batch_run.h"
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
  if (options->version) {
    std::printf("tarnwell-measure %s\n", std::string(VersionBlockValue("PRODUCTVERSION")).c_str());
    return 0;
  }
#ifdef M_MMAP_THRESHOLD
  // Pictures come and go in every job's thread: a fixed threshold keeps each one in its own
  // mapping, handed back when it is freed, instead of letting the threads' heaps grow with them.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
  RegisterImagingComponents();
  return RunBatch(*options);
}
