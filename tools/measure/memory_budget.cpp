#include "tools/measure/memory_budget.h"

#include <algorithm>

#include "components/image_file/bmp_codec.h"
#include "inspection/inspection_format.h"

namespace {

// The components, the row's strings, the decoder's tables and its row list.
constexpr std::uint64_t kFixedBytes = 1024 * 1024;
// A picture grown beyond this hands back the spare memory of its conversion to grey at once.
constexpr std::uint64_t kKeptSpareBytes = 4 << 20;

// The most the pictures of one measurement hold at once, step by step as the measurement makes
// them: the file beside the decoded picture, then the picture turned grey, then cropped or padded
// to the window's width and height, each new picture made beside the one before.
std::uint64_t PicturePeak(std::uint64_t fileBytes, const bmp::BmpFormat& format, bool asLoaded) {
  const std::uint64_t pixels = std::uint64_t(format.width) * std::uint64_t(format.height);
  const std::uint64_t loaded = format.Bytes();
  std::uint64_t peak = fileBytes + loaded;
  // Grey in place; a large colour picture then moves into memory of its grey size.
  std::uint64_t held = loaded;
  if (format.kind != bmp::kGrey && loaded > kKeptSpareBytes) {
    peak = std::max(peak, loaded + pixels);
    held = pixels;
  }
  if (asLoaded) return peak;
  if (format.width != kInspectionWidth) {
    peak = std::max(peak, held + kInspectionWidth * std::uint64_t(format.height));
    held = kInspectionWidth * std::uint64_t(format.height);
  }
  if (std::uint64_t(format.height) != kInspectionHeight) {
    peak = std::max(peak, held + std::uint64_t(kInspectionWidth) * kInspectionHeight);
  }
  return peak;
}

}  // namespace

std::uint64_t EstimateMeasureBytes(const std::string& path, bool asLoaded) {
  // Whatever fails here fails the load too, before it allocates a picture.
  const bmp::BmpFileClaim claim = bmp::ReadBmpFileClaim(path);
  if (claim.unread) {
    // Headers too long to read for a plan: the largest picture a load may make, twice.
    return kFixedBytes + claim.fileBytes + 2 * bmp::kMaxPictureBytes;
  }
  if (!claim.format) return kFixedBytes + claim.fileBytes;
  return kFixedBytes + PicturePeak(claim.fileBytes, *claim.format, asLoaded);
}

std::uint64_t MemoryBudget::Acquire(std::uint64_t bytes) {
  const std::uint64_t wanted = std::min(bytes, budget_);
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = nextTicket_++;
  changed_.wait(lock, [&] { return serving_ == ticket && held_ + wanted <= budget_; });
  held_ += wanted;
  peak_ = std::max(peak_, held_);
  ++serving_;
  changed_.notify_all();
  return wanted;
}

void MemoryBudget::Release(std::uint64_t held) {
  {
    const std::lock_guard lock(mutex_);
    held_ -= held;
  }
  changed_.notify_all();
}

std::uint64_t MemoryBudget::Peak() {
  const std::lock_guard lock(mutex_);
  return peak_;
}
