#include "tools/measure/memory_budget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "components/image_file/bmp_codec.h"

namespace {

// The reset picture (512 x 480 beside the old one), the components and the row's strings.
constexpr std::uint64_t kFixedBytes = 1024 * 1024;
// Headers and palette are a few KiB; a pixel offset beyond this is read as the worst case.
constexpr std::uint64_t kMaxHeaderBytes = 1024 * 1024;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

bool ReadAt(int fd, std::uint8_t* bytes, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, bytes + got, count - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::uint64_t EstimateMeasureBytes(const std::string& path) {
  // Whatever fails here fails the load too, before it allocates a picture.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return kFixedBytes;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > bmp::kMaxFileBytes) return kFixedBytes;
  std::uint8_t start[14];
  if (size < sizeof start || !ReadAt(file.get(), start, sizeof start)) return kFixedBytes + size;
  const std::uint64_t pixelOffset = start[10] | start[11] << 8 | start[12] << 16 | std::uint64_t{start[13]} << 24;
  // The headers up to the pixels are all that the claim needs.
  const std::uint64_t headerBytes = std::min(size, pixelOffset);
  std::uint64_t picture = bmp::kMaxPictureBytes;
  if (headerBytes <= kMaxHeaderBytes) {
    std::vector<std::uint8_t> headers(headerBytes);
    if (!ReadAt(file.get(), headers.data(), headers.size())) return kFixedBytes + size;
    picture = bmp::ClaimedPictureBytes(headers, size).value_or(0);
  }
  return kFixedBytes + size + 2 * picture;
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
