// tarnwell-measure: measures BMP files in parallel; the output keeps the order given.
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "components/register_still_image_components.h"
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
  // Fixed, not glibc's sliding threshold, which after one large picture would keep pictures of up
  // to 32 MiB in every job thread's heap for good: smaller pictures reuse the heap (no page
  // faults), larger ones get their own mapping, handed back as soon as they are freed.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
#endif
  RegisterStillImageComponents();
  return RunBatch(*options);
}
