// The batch tool's memory estimate against the bytes a measurement really takes: every
// allocation of the measuring thread is counted (this program replaces operator new), and the
// peak held during one measurement must stay within the estimate made before it, for pictures of
// every shape the reset treats differently.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "components/image_file/bmp_codec.h"
#include "components/register_still_image_components.h"
#include "tests/bmp/bmp_test_files.h"
#include "tools/measure/measure_file.h"
#include "tools/measure/memory_budget.h"

namespace {

// Each block carries its size and whether it was counted, so that frees are matched exactly.
struct alignas(std::max_align_t) BlockHeader {
  std::size_t size;
  bool counted;
};

thread_local bool countingThisThread = false;
std::atomic<std::uint64_t> held{0}, peak{0};

void* Allocate(std::size_t size) {
  auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
  if (!header) throw std::bad_alloc();
  header->size = size;
  header->counted = countingThisThread;
  if (header->counted) {
    const std::uint64_t now = held += size;
    for (std::uint64_t seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
  }
  return header + 1;
}

void Free(void* block) {
  if (!block) return;
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  if (header->counted) held -= header->size;
  std::free(header);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
void operator delete(void* block, std::size_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Free(block); }

namespace {

namespace fs = std::filesystem;

// The peak held by one measurement on a thread of its own (a fresh thread keeps no memory of
// earlier files for the next).
std::uint64_t PeakOfMeasuring(const std::string& path, const MeasureOptions& options, FileMeasurement& result) {
  std::thread measuring([&] {
    held = 0;
    peak = 0;
    countingThisThread = true;
    result = MeasureFile(path, options);
    countingThisThread = false;
  });
  measuring.join();
  return peak;
}

std::vector<std::uint8_t> RleEnd(std::size_t rowEnds) {
  std::vector<std::uint8_t> data;
  for (std::size_t i = 0; i < rowEnds; ++i) data.insert(data.end(), {0, 0});
  data.insert(data.end(), {0, 1});
  return data;
}

TEST(MeasureMemory, TheEstimateCoversEveryPictureAMeasurementMakes) {
  RegisterStillImageComponents();
  const fs::path dir = fs::temp_directory_path() / ("tarnwell-memory-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    const char* name;
    bmptest::FileFields fields;
    bool asLoaded;
  };
  const auto grey = [](int width, int height) {
    bmptest::FileFields f;
    f.width = width, f.height = height, f.bitCount = 8;
    f.palette = bmptest::GreyPalette(256);
    f.pixelData.assign(std::size_t((width + 3) / 4 * 4) * height, 90);
    return f;
  };
  const auto colour = [](int width, int height) {
    bmptest::FileFields f;
    f.width = width, f.height = height, f.bitCount = 24;
    f.pixelData.assign(std::size_t((width * 3 + 3) / 4 * 4) * height, 60);
    return f;
  };
  const auto rle = [](int width, int height, std::vector<bmptest::Rgb> palette) {
    bmptest::FileFields f;
    f.width = width, f.height = height, f.bitCount = 8, f.compression = bmptest::kRle8;
    f.colorsUsed = static_cast<std::uint32_t>(palette.size());
    f.palette = std::move(palette);
    f.pixelData = RleEnd(0);
    return f;
  };
  bmptest::FileFields colourRle = rle(3000, 1000, {{0, 0, 0}, {200, 10, 10}});
  // Pixels that use the colour entry, so the picture is decoded in colour.
  colourRle.pixelData = {250, 1, 0, 1};
  const Case cases[] = {
      {"the window's format", grey(512, 480), false},
      {"tall and narrow, RLE (60 bytes)", rle(1, 32767, bmptest::GreyPalette(2)), false},
      {"tall and narrow, uncompressed", grey(3, 32767), false},
      {"wide and flat", grey(32767, 1), false},
      {"larger both ways", grey(2100, 2100), false},
      {"colour, small", colour(700, 600), false},
      {"colour, large", colour(2000, 1500), false},
      {"colour, tall", colour(2, 32767), false},
      {"colour RLE", colourRle, false},
      {"colour, as loaded", colour(2000, 1500), true},
      {"tall, as loaded", rle(1, 32767, bmptest::GreyPalette(2)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "picture.bmp";
    bmptest::WriteBytes(path, bmptest::BuildBmp(c.fields));
    MeasureOptions options;
    options.asLoaded = c.asLoaded;
    const std::uint64_t estimate = EstimateMeasureBytes(path.string(), c.asLoaded);
    FileMeasurement result;
    const std::uint64_t taken = PeakOfMeasuring(path.string(), options, result);
    ASSERT_TRUE(result.loaded) << result.errorDescription;
    EXPECT_EQ(result.width, c.fields.width);
    EXPECT_LE(taken, estimate) << "taken " << taken << ", estimated " << estimate;
    // Not a blanket worst case: the fixed allowance and the spare of a small colour picture.
    EXPECT_LE(estimate, taken + (2u << 20)) << "taken " << taken << ", estimated " << estimate;
  }
  fs::remove_all(dir);
}

TEST(MeasureMemory, FilesThatCannotBeMeasuredAreEstimatedByWhatTheirLoadReads) {
  const fs::path dir = fs::temp_directory_path() / ("tarnwell-memory-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "text.bmp") << "not a picture";
  const std::uint64_t missing = EstimateMeasureBytes((dir / "missing.bmp").string(), false);
  EXPECT_EQ(EstimateMeasureBytes((dir / "text.bmp").string(), false), missing + 13);
  EXPECT_LE(missing, 1u << 20);
  // Pixel data said to start 2 MiB in: too far to read for a plan, so the worst case.
  bmptest::FileFields far;
  far.width = far.height = 10;
  far.palette = bmptest::GreyPalette(256);
  far.pixelData.assign(3 << 20, 0);
  far.pixelOffset = 2 << 20;
  bmptest::WriteBytes(dir / "far.bmp", bmptest::BuildBmp(far));
  EXPECT_GE(EstimateMeasureBytes((dir / "far.bmp").string(), false), 2 * bmp::kMaxPictureBytes);
  fs::remove_all(dir);
}

}  // namespace
