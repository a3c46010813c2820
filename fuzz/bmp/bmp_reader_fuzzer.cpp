// Feeds arbitrary bytes to the BMP reader. Beyond the sanitizers it checks that a success is a
// consistent picture, that a failure is numbered and explained, and that a grey picture survives
// writing and reading back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "components/image_file/bmp_codec.h"

namespace {

// Keeps each run quick; the limit check itself is the same code at any value.
constexpr std::uint64_t kFuzzPictureBytes = 2ull * 1024 * 1024;

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bmp::BmpReadResult result = bmp::DecodeBmp({data, size}, kFuzzPictureBytes);
  if (!result.Ok()) {
    require(result.failure.Failed() && !result.failure.message.empty());
    return 0;
  }
  const bmp::BmpPicture& picture = *result.picture;
  require(picture.width > 0 && picture.height > 0);
  require(picture.kind == bmp::kGrey || picture.kind == bmp::kColour);
  const std::size_t bytesPerPixel = picture.kind == bmp::kGrey ? 1 : 3;
  require(picture.pixels.size() == static_cast<std::size_t>(picture.width) * picture.height * bytesPerPixel);

  if (picture.kind == bmp::kGrey) {
    const bmp::BmpEncodeResult encoded = bmp::EncodeGreyBmp(picture.width, picture.height, picture.pixels);
    require(encoded.Ok());
    const bmp::BmpReadResult again = bmp::DecodeBmp(encoded.bytes, kFuzzPictureBytes);
    require(again.Ok() && again.picture->pixels == picture.pixels);
  }
  return 0;
}
