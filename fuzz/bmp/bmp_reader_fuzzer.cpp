// Feeds arbitrary bytes to the BMP reader. Beyond the sanitizers it checks that a success is a
// consistent picture within the memory the file can claim, that the work is linear in the file,
// that the row paths give what the per-pixel decoder gives, that a failure is numbered and
// explained, that reading it as a file gives the same, and that a grey picture survives writing
// and reading back.
//
// The reader's own picture limit applies, so a short file claiming a huge picture is reached: the
// reader must refuse it from the headers, before any memory. Run with -rss_limit_mb and -timeout.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "components/image_file/bmp_codec.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// The most picture bytes a file of this size may give: a compressed picture up to 4 Mi pixels, or
// 4096 pixels a byte of its data, three bytes a pixel; 1-bit rows give 8 pixels a byte.
std::uint64_t MostPictureBytes(std::size_t size) {
  return 3 * std::max<std::uint64_t>(std::uint64_t{1} << 22, 4096 * std::uint64_t{size});
}

constexpr std::size_t kComparedPictureBytes = 1u << 20;

// Reads the input back as a file, with rows read straight into memory set aside where the layout
// allows, and requires what decoding the bytes gave: the same refusal or the same picture.
void RequireTheFileReadsTheSame(const std::uint8_t* data, std::size_t size, const bmp::BmpReadResult& expected) {
  static const int fd = ::memfd_create("bmp-fuzz-input", 0);
  require(fd >= 0 && ::ftruncate(fd, 0) == 0);
  require(size == 0 || ::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  bmp::BmpFormat format;
  std::vector<std::uint8_t> pixels;
  const bmp::BmpFailure failure = bmp::ReadBmpFileInto(
      "/proc/self/fd/" + std::to_string(fd),
      [&](const bmp::BmpFormat& f) {
        format = f;
        pixels.resize(f.Bytes());
        return pixels.data();
      },
      bmp::BmpMemory::kSetAside);
  require(failure.error == expected.failure.error && failure.message == expected.failure.message);
  if (expected.Ok()) require(format.kind == expected.picture->kind && pixels == expected.picture->pixels);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t steps = 0;
  bmp::BmpDecodeOptions options;
  options.steps = &steps;
  const bmp::BmpReadResult result = bmp::DecodeBmp({data, size}, options);
  if (!result.Ok()) {
    require(result.failure.Failed() && !result.failure.message.empty());
    RequireTheFileReadsTheSame(data, size, result);
    return 0;
  }
  const bmp::BmpPicture& picture = *result.picture;
  require(picture.width > 0 && picture.height > 0);
  require(picture.kind == bmp::kGrey || picture.kind == bmp::kColour);
  const std::size_t bytesPerPixel = picture.kind == bmp::kGrey ? 1 : 3;
  require(picture.pixels.size() == static_cast<std::size_t>(picture.width) * picture.height * bytesPerPixel);
  require(picture.pixels.size() <= MostPictureBytes(size));
  const std::optional<std::uint64_t> claimed = bmp::ClaimedPictureBytes({data, size});
  require(claimed && *claimed >= picture.pixels.size());
  const std::uint64_t pixelCount = static_cast<std::uint64_t>(picture.width) * picture.height;
  require(steps <= 2 * size + 4 * pixelCount + 16);

  // The comparisons take more than the decode; the paths they compare do not depend on the size.
  if (picture.pixels.size() > kComparedPictureBytes) return 0;
  RequireTheFileReadsTheSame(data, size, result);
  options.perPixelOnly = true;
  const bmp::BmpReadResult slow = bmp::DecodeBmp({data, size}, options);
  require(slow.Ok() && slow.picture->kind == picture.kind && slow.picture->pixels == picture.pixels);

  if (picture.kind == bmp::kGrey) {
    const bmp::BmpEncodeResult encoded = bmp::EncodeGreyBmp(picture.width, picture.height, picture.pixels);
    require(encoded.Ok());
    const bmp::BmpReadResult again = bmp::DecodeBmp(encoded.bytes);
    require(again.Ok() && again.picture->pixels == picture.pixels);
  }
  return 0;
}
