/*
 * Keeps one picture as a width, height, depth and kind beside a packed byte buffer: one byte per
 * grey pixel, three per colour pixel, no row padding, whatever the depth says. Format changes pass
 * CheckFormat before any pixel is touched, and the format fields are set after the pixels are
 * ready. A producer either lets Allocate make a black picture, or writes through the address from
 * PrepareFill and then calls EndFill, which swaps the filled memory in. The resizing and
 * converting calls work on the current pixels, which EnsurePixels makes first if nobody has
 * written any.
 */
#include "components/image_buffer/image_buffer.h"

#include "components/image_buffer/luma.h"

#include <algorithm>
#include <new>
#include <string>

namespace {

bool IsSupportedDepth(int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: return true;
    default: return false;
  }
}

// Spare memory a colour picture turned grey may keep rather than be copied once more.
constexpr std::size_t kKeptSpareBytes = 4u << 20;

}  // namespace

ImageBuffer::ImageBuffer() = default;

// A fresh image's black pixels are made when first needed: a producer usually replaces them at once.
HRESULT ImageBuffer::EnsurePixels(const char* operation) {
  // An accepted format has at least one pixel, so an empty vector means that the pixels were not
  // made yet, not that the picture has none.
  if (!pixels_.empty()) return S_OK;
  try {
    // The explicit 0 is needed, since this vector's allocator leaves elements without a given
    // value uninitialised. The default 512 x 480 grey image takes 245760 bytes.
    pixels_.assign(static_cast<std::size_t>(width_) * height_ * BytesPerPixel(kind_), 0);
  } catch (const std::bad_alloc&) {
    return Fail(E_OUTOFMEMORY, std::string(operation) + ": out of memory for the pixels");
  }
  return S_OK;
}

HRESULT ImageBuffer::GetWidth(int* width) { return Deliver(width, width_, IImageBuffer::kId, "GetWidth"); }

HRESULT ImageBuffer::GetHeight(int* height) { return Deliver(height, height_, IImageBuffer::kId, "GetHeight"); }

HRESULT ImageBuffer::GetDepth(int* bitsPerPixel) {
  return Deliver(bitsPerPixel, depth_, IImageBuffer::kId, "GetDepth");
}

HRESULT ImageBuffer::GetBytesPerRow(int* bytes) {
  // The row length follows the kind and not the depth: 100 colour pixels are 300 bytes at 16, 24
  // or 32 bits alike.
  return Deliver(bytes, width_ * BytesPerPixel(kind_), IImageBuffer::kId, "GetBytesPerRow");
}

HRESULT ImageBuffer::GetKind(int* kind) { return Deliver(kind, kind_, IImageBuffer::kId, "GetKind"); }

// The address points into pixels_ itself, so it may go stale once Allocate, a committed fill, a
// resize or a change of kind replaces that memory.
HRESULT ImageBuffer::GetPixels(unsigned char** address, int plane) {
  if (plane != 0) return Fail(E_INVALIDARG, "GetPixels: plane " + std::to_string(plane) + " does not exist");
  if (const HRESULT made = EnsurePixels("GetPixels"); Failed(made)) return made;
  return Deliver(address, pixels_.data(), IImageBuffer::kId, "GetPixels");
}

HRESULT ImageBuffer::CheckFormat(const char* operation, int width, int height, int bitsPerPixel, int kind) {
  const std::string name = operation;
  if (width < 1 || width > kMaxDimension)
    return Fail(E_INVALIDARG,
                name + ": width " + std::to_string(width) + " is outside 1 to " + std::to_string(kMaxDimension));
  if (height < 1 || height > kMaxDimension)
    return Fail(E_INVALIDARG,
                name + ": height " + std::to_string(height) + " is outside 1 to " + std::to_string(kMaxDimension));
  if (!IsSupportedDepth(bitsPerPixel))
    return Fail(E_INVALIDARG,
                name + ": " + std::to_string(bitsPerPixel) + " bits per pixel is not one of 1, 2, 4, 8, 16, 24, 32");
  if (kind != kKindGrey && kind != kKindColour)
    return Fail(E_INVALIDARG, name + ": pixel kind " + std::to_string(kind) + " is neither 0 (grey) nor 1 (colour)");
  // The product needs 64 bits: 32767 x 32767 x 3 = 3221028867 does not fit an int. A grey 16384 x
  // 16384 picture is exactly 256 MiB and passes; the same size in colour is refused.
  const std::int64_t bytes = std::int64_t{width} * height * BytesPerPixel(kind);
  if (bytes > kMaxPixelBytes)
    return Fail(E_OUTOFMEMORY, name + ": " + std::to_string(width) + " x " + std::to_string(height) +
                                   " pixels need more than the image limit of " + std::to_string(kMaxPixelBytes >> 20) +
                                   " MiB");
  return S_OK;
}

HRESULT ImageBuffer::Allocate(int width, int height, int bitsPerPixel, int kind) {
  if (const HRESULT checked = CheckFormat("Allocate", width, height, bitsPerPixel, kind); Failed(checked))
    return checked;
  try {
    // The new memory is built beside the old, so running out here leaves the present picture and
    // its format as they were.
    Pixels pixels(static_cast<std::size_t>(width) * height * BytesPerPixel(kind), 0);
    pixels_.swap(pixels);
  } catch (const std::bad_alloc&) {
    return Fail(E_OUTOFMEMORY, "Allocate: out of memory for the pixels");
  }
  width_ = width, height_ = height, depth_ = bitsPerPixel, kind_ = kind;
  return S_OK;
}

// The current picture stays readable until EndFill commits. The memory handed out is not cleared
// and may hold older bytes, so the caller must write every byte before committing.
HRESULT ImageBuffer::PrepareFill(int width, int height, int bitsPerPixel, int kind, unsigned char** address) {
  if (!address) return Fail(E_POINTER, "PrepareFill: the out-value address is null");
  if (const HRESULT checked = CheckFormat("PrepareFill", width, height, bitsPerPixel, kind); Failed(checked))
    return checked;
  const std::size_t bytes = static_cast<std::size_t>(width) * height * BytesPerPixel(kind);
  try {
    // The memory in hand serves when it fits without much to spare, so that a run of loads does
    // not fault in fresh pages for each one.
    if (prepared_.capacity() < bytes || prepared_.capacity() - bytes > kKeptSpareBytes) Pixels().swap(prepared_);
    prepared_.resize(bytes);
  } catch (const std::bad_alloc&) {
    // An earlier preparation may have lost its memory above, so EndFill must refuse until a new
    // PrepareFill succeeds.
    preparing_ = false;
    return Fail(E_OUTOFMEMORY, "PrepareFill: out of memory for the pixels");
  }
  preparedFormat_ = {width, height, bitsPerPixel, kind};
  preparing_ = true;
  *address = prepared_.data();
  return S_OK;
}

HRESULT ImageBuffer::EndFill(int commit) {
  if (!preparing_) return Fail(E_UNEXPECTED, "EndFill: no fill is being prepared");
  preparing_ = false;
  if (commit) {
    // Swapping leaves the replaced picture's memory in prepared_, where the next PrepareFill can
    // use it again.
    pixels_.swap(prepared_);
    width_ = preparedFormat_.width, height_ = preparedFormat_.height;
    depth_ = preparedFormat_.depth, kind_ = preparedFormat_.kind;
  }
  // A large picture's memory is not kept for a next fill that may never come.
  if (prepared_.capacity() > kKeptSpareBytes) Pixels().swap(prepared_);
  return S_OK;
}

// Crops or pads with 0 at the right and bottom edges.
HRESULT ImageBuffer::Resize(const char* operation, int width, int height) {
  if (const HRESULT checked = CheckFormat(operation, width, height, depth_, kind_); Failed(checked)) return checked;
  // Returning before EnsurePixels keeps an unwritten image unwritten when the size does not
  // change.
  if (width == width_ && height == height_) return S_OK;
  if (const HRESULT made = EnsurePixels(operation); Failed(made)) return made;
  const std::size_t pixelBytes = BytesPerPixel(kind_);
  const std::size_t oldRow = width_ * pixelBytes;
  const std::size_t newRow = width * pixelBytes;
  try {
    // These bytes start uninitialised, so the copy and the two fills must cover them all. Growing
    // grey 4 x 2 to 6 x 3 copies 4 bytes and clears 2 in each old row, then clears the 6 bytes of
    // the new row.
    Pixels pixels(newRow * height);
    const std::size_t rows = std::min(height, height_);
    const std::size_t copied = std::min(oldRow, newRow);
    for (std::size_t y = 0; y < rows; ++y) {
      std::copy_n(pixels_.begin() + y * oldRow, copied, pixels.begin() + y * newRow);
      std::fill(pixels.begin() + y * newRow + copied, pixels.begin() + (y + 1) * newRow, 0);
    }
    std::fill(pixels.begin() + rows * newRow, pixels.end(), 0);
    pixels_.swap(pixels);
  } catch (const std::bad_alloc&) {
    return Fail(E_OUTOFMEMORY, std::string(operation) + ": out of memory for the pixels");
  }
  width_ = width, height_ = height;
  return S_OK;
}

HRESULT ImageBuffer::PutWidth(int width) { return Resize("PutWidth", width, height_); }

HRESULT ImageBuffer::PutHeight(int height) { return Resize("PutHeight", width_, height); }

// Grey to colour repeats the level in blue, green and red; colour to grey takes the luma.
HRESULT ImageBuffer::ConvertKind(const char* operation, int kind) {
  if (kind == kind_) return S_OK;
  if (const HRESULT made = EnsurePixels(operation); Failed(made)) return made;
  const std::size_t count = static_cast<std::size_t>(width_) * height_;
  try {
    if (kind == kKindGrey) {
      // In place: level i is written after the colours of pixels i and before are read.
      LumaRun(pixels_.data(), pixels_.data(), count);
      pixels_.resize(count);
      // Shrinking the size keeps the capacity: a 2048 x 2048 colour picture still holds 12 MiB for
      // 4 MiB of grey, so it is trimmed.
      if (pixels_.capacity() > kKeptSpareBytes) pixels_.shrink_to_fit();
    } else {
      Pixels pixels(count * BytesPerPixel(kind));
      for (std::size_t i = 0; i < count; ++i) std::fill_n(pixels.begin() + 3 * i, 3, pixels_[i]);
      pixels_.swap(pixels);
    }
  } catch (const std::bad_alloc&) {
    return Fail(E_OUTOFMEMORY, "out of memory converting the pixels");
  }
  kind_ = kind;
  return S_OK;
}

// Depths other than 8 change the recorded number alone; a grey picture set to 24 bits keeps one
// byte per pixel.
HRESULT ImageBuffer::PutDepth(int bitsPerPixel) {
  if (const HRESULT checked = CheckFormat("PutDepth", width_, height_, bitsPerPixel, kind_); Failed(checked))
    return checked;
  // An 8-bit image is a grey image: a colour picture becomes its grey levels.
  if (bitsPerPixel == 8) {
    if (const HRESULT converted = ConvertKind("PutDepth", kKindGrey); Failed(converted)) return converted;
  }
  depth_ = bitsPerPixel;
  return S_OK;
}

HRESULT ImageBuffer::PutKind(int kind) {
  // Going to colour triples the bytes, so the size is checked for the new kind: 10000 x 10000 fits
  // as grey but not as colour.
  if (const HRESULT checked = CheckFormat("PutKind", width_, height_, depth_, kind); Failed(checked)) return checked;
  return ConvertKind("PutKind", kind);
}
