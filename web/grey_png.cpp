/*
 * Encodes a grey picture as PNG in memory, giving an empty vector on failure.
 */
#include "web/grey_png.h"

#include <png.h>

std::vector<std::uint8_t> GreyPng(const GreyPicture& picture) {
  // The writer reads width times height bytes, rows packed without padding (stride 0): 512 x 480
  // needs 245760, and a shorter buffer would be read past its end.
  if (picture.Empty() ||
      picture.pixels->size() < static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height))
    return {};
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_GRAY;
  // Asked once for the size, then written into a buffer of that size.
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.pixels->data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  std::vector<std::uint8_t> bytes(size);
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, picture.pixels->data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  // The second call stores the length written in size.
  bytes.resize(size);
  return bytes;
}
