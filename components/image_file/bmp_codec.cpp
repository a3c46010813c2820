#include "components/image_file/bmp_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "components/image_file/posix_file.h"
#include "components/image_file/safe_replace.h"

namespace bmp {
namespace {

constexpr std::uint32_t kCompressionRgb = 0;
constexpr std::uint32_t kCompressionRle8 = 1;
constexpr std::uint32_t kCompressionRle4 = 2;
constexpr std::uint32_t kCompressionBitFields = 3;
constexpr std::uint32_t kCompressionJpeg = 4;
constexpr std::uint32_t kCompressionPng = 5;
constexpr std::uint32_t kCompressionAlphaBitFields = 6;

constexpr std::uint64_t kFileHeaderSize = 14;
constexpr std::uint64_t kInfoHeaderSize = 40;

// Thrown inside the decoder only; decodeBmp turns it into a BmpFailure.
struct DecodeFailure {
  BmpError error;
  std::string message;
};

[[noreturn]] void Fail(BmpError error, std::string message) { throw DecodeFailure{error, std::move(message)}; }

std::string Num(std::uint64_t value) { return std::to_string(value); }
std::string Num(std::int64_t value) { return std::to_string(value); }
std::string Num(int value) { return std::to_string(value); }
std::string Num(std::uint32_t value) { return std::to_string(value); }

std::uint16_t le16(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t le32(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

struct Rgb {
  std::uint8_t r, g, b;
};

// What the headers say, checked and ready for the pixel decoders.
struct Layout {
  std::uint32_t headerSize = 0;
  bool core = false;  // 12-byte header: 16-bit sizes, 3-byte palette entries
  bool os2 = false;   // OS/2 2.x header: compression values 3 and 4 mean other things
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool topDown = false;
  int bitCount = 0;
  std::uint32_t compression = kCompressionRgb;
  std::array<std::uint32_t, 3> masks{};  // red, green, blue; 16 and 32 bits only
  std::vector<Rgb> palette;              // 1 to 8 bits only
  std::uint64_t pixelOffset = 0;
  int kind = kGrey;
};

std::string SignatureText(std::span<const std::uint8_t> file) {
  std::string text;
  for (std::size_t i = 0; i < 2 && i < file.size(); ++i) {
    const std::uint8_t c = file[i];
    if (c >= 0x20 && c < 0x7f) {
      text += static_cast<char>(c);
    } else {
      static const char hex[] = "0123456789abcdef";
      text += "\\x";
      text += hex[c >> 4];
      text += hex[c & 15];
    }
  }
  return text;
}

std::string CompressionName(std::uint32_t compression) { return compression == kCompressionRle8 ? "RLE8" : "RLE4"; }

void CheckSignatureAndSizes(std::span<const std::uint8_t> file, Layout& layout) {
  if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') {
    if (file.size() < 2) Fail(BmpError::NotBmp, "file is " + Num(file.size()) + " bytes, too short for a BMP");
    Fail(BmpError::NotBmp, "signature is \"" + SignatureText(file) + "\", not \"BM\"");
  }
  if (file.size() < kFileHeaderSize + 4) {
    Fail(BmpError::TruncatedHeader,
         "file ends inside the file header: " + Num(file.size()) + " bytes, at least 18 needed");
  }
  layout.pixelOffset = le32(file, 10);
  layout.headerSize = le32(file, 14);
  switch (layout.headerSize) {
    case 12:
    case 16:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124: break;
    default:
      Fail(BmpError::UnsupportedHeader,
           "info header size " + Num(layout.headerSize) + " is not supported (12, 16, 40, 52, 56, 64, 108 or 124)");
  }
  if (file.size() < kFileHeaderSize + layout.headerSize) {
    Fail(BmpError::TruncatedHeader, "file ends inside the " + Num(layout.headerSize) + "-byte info header: " +
                                        Num(file.size() - kFileHeaderSize) + " bytes of it present");
  }
}

void ReadInfoHeader(std::span<const std::uint8_t> file, Layout& layout, int& planes) {
  layout.core = layout.headerSize == 12;
  layout.os2 = layout.headerSize == 16 || layout.headerSize == 64;
  if (layout.core) {
    layout.width = le16(file, 18);
    layout.height = le16(file, 20);
    planes = le16(file, 22);
    layout.bitCount = le16(file, 24);
    return;
  }
  layout.width = static_cast<std::int32_t>(le32(file, 18));
  layout.height = static_cast<std::int32_t>(le32(file, 22));
  planes = le16(file, 26);
  layout.bitCount = le16(file, 28);
  if (layout.headerSize >= 20) layout.compression = le32(file, 30);
}

void CheckDimensions(Layout& layout, int planes) {
  if (layout.width <= 0) Fail(BmpError::BadDimensions, "width " + Num(layout.width) + " is not positive");
  if (layout.height == 0) Fail(BmpError::BadDimensions, "height is 0");
  if (layout.height < 0) {
    layout.topDown = true;
    layout.height = -layout.height;
  }
  if (layout.width > kMaxDimension || layout.height > kMaxDimension) {
    Fail(BmpError::PictureTooLarge, Num(layout.width) + " x " + Num(layout.height) + " pixels is over the limit of " +
                                        Num(kMaxDimension) + " in either direction");
  }
  if (planes != 1) Fail(BmpError::BadPlanes, "planes field is " + Num(planes) + ", not 1");
  switch (layout.bitCount) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: Fail(BmpError::UnsupportedBitCount, Num(layout.bitCount) + " bits per pixel is not supported");
  }
}

void CheckCompression(const Layout& layout) {
  const std::uint32_t c = layout.compression;
  const int bits = layout.bitCount;
  if (layout.os2 && c == 3) Fail(BmpError::UnsupportedCompression, "OS/2 Huffman 1D compression is not supported");
  if (layout.os2 && c == 4) Fail(BmpError::UnsupportedCompression, "OS/2 RLE24 compression is not supported");
  if (layout.os2 && c > 4) Fail(BmpError::UnsupportedCompression, "OS/2 compression type " + Num(c) + " is unknown");
  switch (c) {
    case kCompressionRgb: return;
    case kCompressionRle8:
    case kCompressionRle4: {
      const int needed = c == kCompressionRle8 ? 8 : 4;
      if (bits != needed) {
        Fail(BmpError::UnsupportedCompression,
             CompressionName(c) + " compression needs " + Num(needed) + " bits per pixel, the file has " + Num(bits));
      }
      if (layout.topDown) {
        Fail(BmpError::UnsupportedCompression,
             CompressionName(c) + " compression is not allowed in a top-down picture (negative height)");
      }
      return;
    }
    case kCompressionBitFields:
    case kCompressionAlphaBitFields:
      if (bits != 16 && bits != 32) {
        Fail(BmpError::UnsupportedCompression,
             "bit-field compression needs 16 or 32 bits per pixel, the file has " + Num(bits));
      }
      return;
    case kCompressionJpeg: Fail(BmpError::UnsupportedCompression, "JPEG data inside a BMP is not supported");
    case kCompressionPng: Fail(BmpError::UnsupportedCompression, "PNG data inside a BMP is not supported");
    default: Fail(BmpError::UnsupportedCompression, "compression type " + Num(c) + " is unknown");
  }
}

void CheckMasks(const Layout& layout) {
  static const char* const names[3] = {"red", "green", "blue"};
  const std::uint64_t pixelRange = layout.bitCount == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  if ((layout.masks[0] | layout.masks[1] | layout.masks[2]) == 0) {
    Fail(BmpError::BadBitFields, "all three colour masks are 0");
  }
  for (int i = 0; i < 3; ++i) {
    const std::uint32_t mask = layout.masks[i];
    if (mask == 0) continue;
    const std::uint64_t shifted = mask >> std::countr_zero(mask);
    if ((shifted & (shifted + 1)) != 0) {
      Fail(BmpError::BadBitFields, std::string(names[i]) + " mask " + Num(mask) + " is not one run of bits");
    }
    if (mask > pixelRange) {
      Fail(BmpError::BadBitFields,
           std::string(names[i]) + " mask " + Num(mask) + " is wider than " + Num(layout.bitCount) + " bits per pixel");
    }
  }
  if ((layout.masks[0] & layout.masks[1]) || (layout.masks[0] & layout.masks[2]) ||
      (layout.masks[1] & layout.masks[2])) {
    Fail(BmpError::BadBitFields, "colour masks overlap");
  }
}

// Returns the position just after the masks.
std::uint64_t ReadMasks(std::span<const std::uint8_t> file, Layout& layout) {
  std::uint64_t position = kFileHeaderSize + layout.headerSize;
  const bool bitFields =
      layout.compression == kCompressionBitFields || layout.compression == kCompressionAlphaBitFields;
  if (bitFields) {
    std::uint64_t at = kFileHeaderSize + kInfoHeaderSize;
    if (layout.headerSize == kInfoHeaderSize) {
      const std::uint64_t maskBytes = layout.compression == kCompressionAlphaBitFields ? 16 : 12;
      if (file.size() < position + maskBytes) {
        Fail(BmpError::TruncatedHeader, "file ends inside the colour masks after the info header");
      }
      position += maskBytes;
    }
    for (int i = 0; i < 3; ++i) layout.masks[i] = le32(file, at + 4 * i);
    CheckMasks(layout);
  } else if (layout.bitCount == 16) {
    layout.masks = {0x7C00, 0x03E0, 0x001F};
  } else if (layout.bitCount == 32) {
    layout.masks = {0xFF0000, 0x00FF00, 0x0000FF};
  }
  return position;
}

// Returns the position just after the palette.
std::uint64_t ReadPalette(std::span<const std::uint8_t> file, Layout& layout, std::uint64_t position) {
  if (layout.bitCount > 8) return position;
  const std::uint64_t maxEntries = 1u << layout.bitCount;
  const std::uint64_t entrySize = layout.core ? 3 : 4;
  std::uint64_t count = maxEntries;
  if (!layout.core && layout.headerSize >= 36) {
    const std::uint32_t colorsUsed = le32(file, 46);
    if (colorsUsed > maxEntries) {
      Fail(BmpError::BadPalette, "colours-used field " + Num(colorsUsed) + " is more than the " + Num(maxEntries) +
                                     " colours of " + Num(layout.bitCount) + " bits per pixel");
    }
    if (colorsUsed != 0) count = colorsUsed;
  }
  // The core header has no count: a shorter palette shows only as an earlier pixel offset.
  if (layout.core && layout.pixelOffset >= position && layout.pixelOffset < position + count * entrySize) {
    count = (layout.pixelOffset - position) / entrySize;
  }
  if (count == 0) Fail(BmpError::BadPalette, "palette is empty");
  const std::uint64_t end = position + count * entrySize;
  if (end > file.size()) {
    Fail(BmpError::BadPalette, "palette of " + Num(count) + " entries ends at byte " + Num(end) +
                                   ", past the end of the file (" + Num(file.size()) + " bytes)");
  }
  layout.palette.resize(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = position + i * entrySize;
    layout.palette[i] = Rgb{file[at + 2], file[at + 1], file[at]};
  }
  return end;
}

void CheckPixelOffset(std::span<const std::uint8_t> file, const Layout& layout, std::uint64_t headersEnd) {
  if (layout.pixelOffset < headersEnd) {
    Fail(BmpError::BadPixelOffset, "pixel data offset " + Num(layout.pixelOffset) +
                                       " lies inside the headers and palette, which end at byte " + Num(headersEnd));
  }
  if (layout.pixelOffset > file.size()) {
    Fail(BmpError::BadPixelOffset, "pixel data offset " + Num(layout.pixelOffset) + " is past the end of the file (" +
                                       Num(file.size()) + " bytes)");
  }
}

int PictureKind(const Layout& layout) {
  if (layout.bitCount > 8) return kColour;
  const bool allGrey =
      std::all_of(layout.palette.begin(), layout.palette.end(), [](const Rgb& c) { return c.r == c.g && c.g == c.b; });
  return allGrey ? kGrey : kColour;
}

Layout ReadLayout(std::span<const std::uint8_t> file) {
  Layout layout;
  int planes = 0;
  CheckSignatureAndSizes(file, layout);
  ReadInfoHeader(file, layout, planes);
  CheckDimensions(layout, planes);
  CheckCompression(layout);
  std::uint64_t position = ReadMasks(file, layout);
  position = ReadPalette(file, layout, position);
  CheckPixelOffset(file, layout, position);
  layout.kind = PictureKind(layout);
  return layout;
}

// Writes decoded pixels into the picture; rows are picture rows, top row 0.
class PixelSink {
 public:
  PixelSink(BmpPicture& picture, const Layout& layout) : picture_(picture), layout_(layout) {}

  void PutIndex(std::int64_t x, std::int64_t row, unsigned index) {
    if (index >= layout_.palette.size()) {
      Fail(BmpError::PaletteIndexOutOfRange,
           "pixel at column " + Num(x) + ", row " + Num(row) + " (top row 0) has palette index " + Num(index) +
               ", but the palette has " + Num(static_cast<std::uint64_t>(layout_.palette.size())) + " entries");
    }
    const Rgb& c = layout_.palette[index];
    if (picture_.kind == kGrey) {
      picture_.pixels[static_cast<std::size_t>(row * layout_.width + x)] = c.g;
    } else {
      PutRgb(x, row, c.r, c.g, c.b);
    }
  }

  void PutRgb(std::int64_t x, std::int64_t row, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = &picture_.pixels[static_cast<std::size_t>((row * layout_.width + x) * 3)];
    p[0] = b;
    p[1] = g;
    p[2] = r;
  }

  void fill(const Rgb& c) {
    if (picture_.kind == kGrey) {
      std::fill(picture_.pixels.begin(), picture_.pixels.end(), c.g);
      return;
    }
    for (std::size_t i = 0; i + 2 < picture_.pixels.size(); i += 3) {
      picture_.pixels[i] = c.b;
      picture_.pixels[i + 1] = c.g;
      picture_.pixels[i + 2] = c.r;
    }
  }

 private:
  BmpPicture& picture_;
  const Layout& layout_;
};

std::uint8_t ScaleChannel(std::uint32_t value, std::uint32_t mask) {
  if (mask == 0) return 0;
  const std::uint64_t max = mask >> std::countr_zero(mask);
  const std::uint64_t level = (value & mask) >> std::countr_zero(mask);
  return static_cast<std::uint8_t>((level * 255 + max / 2) / max);
}

std::uint64_t RowStride(const Layout& layout) {
  return (static_cast<std::uint64_t>(layout.width) * layout.bitCount + 31) / 32 * 4;
}

void CheckUncompressedLength(std::span<const std::uint8_t> data, const Layout& layout) {
  const std::uint64_t stride = RowStride(layout);
  const std::uint64_t height = static_cast<std::uint64_t>(layout.height);
  if (data.size() < stride * height) {
    const std::uint64_t row = data.size() / stride;
    Fail(BmpError::TruncatedPixelData, "truncated pixel data: file row " + Num(row) + " of " + Num(height) + " needs " +
                                           Num(stride) + " bytes, " + Num(data.size() - row * stride) + " left");
  }
}

void DecodeUncompressed(std::span<const std::uint8_t> data, const Layout& layout, PixelSink& sink) {
  const std::uint64_t width = static_cast<std::uint64_t>(layout.width);
  const std::uint64_t height = static_cast<std::uint64_t>(layout.height);
  const std::uint64_t stride = RowStride(layout);
  const int bits = layout.bitCount;
  for (std::uint64_t fileRow = 0; fileRow < height; ++fileRow) {
    const std::int64_t row = static_cast<std::int64_t>(layout.topDown ? fileRow : height - 1 - fileRow);
    const std::span<const std::uint8_t> bytes = data.subspan(fileRow * stride, stride);
    for (std::uint64_t x = 0; x < width; ++x) {
      const std::int64_t column = static_cast<std::int64_t>(x);
      if (bits <= 8) {
        const std::uint64_t bit = x * bits;
        const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
        const unsigned index = (bytes[bit / 8] >> shift) & ((1u << bits) - 1);
        sink.PutIndex(column, row, index);
      } else if (bits == 24) {
        const std::uint8_t* p = &bytes[x * 3];
        sink.PutRgb(column, row, p[2], p[1], p[0]);
      } else {
        const std::uint32_t value = bits == 16 ? le16(bytes, x * 2) : le32(bytes, x * 4);
        sink.PutRgb(column, row, ScaleChannel(value, layout.masks[0]), ScaleChannel(value, layout.masks[1]),
                    ScaleChannel(value, layout.masks[2]));
      }
    }
  }
}

// Pixels no command reaches keep palette entry 0; pixels falling outside the picture are dropped.
void DecodeRle(std::span<const std::uint8_t> data, const Layout& layout, PixelSink& sink) {
  const bool four = layout.compression == kCompressionRle4;
  const std::string name = CompressionName(layout.compression);
  std::uint64_t p = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;  // file row, bottom row 0
  auto need = [&](std::uint64_t n, const char* what) {
    if (data.size() - p < n) {
      if (p == data.size()) Fail(BmpError::BadRleData, name + " data ends before the end-of-bitmap marker");
      Fail(BmpError::BadRleData,
           name + " data ends inside " + what + " at byte " + Num(layout.pixelOffset + p) + " of the file");
    }
  };
  auto put = [&](unsigned index) {
    if (x < layout.width && y < layout.height) sink.PutIndex(x, layout.height - 1 - y, index);
    ++x;
  };
  sink.fill(layout.palette[0]);
  for (;;) {
    need(2, "a command");
    const unsigned count = data[p];
    const unsigned value = data[p + 1];
    p += 2;
    if (count > 0) {
      for (unsigned i = 0; i < count; ++i) put(four ? (i % 2 == 0 ? value >> 4 : value & 15) : value);
      continue;
    }
    if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      return;
    } else if (value == 2) {
      need(2, "a delta");
      x += data[p];
      y += data[p + 1];
      p += 2;
    } else {
      const std::uint64_t bytes = four ? (value + 1) / 2 : value;
      const std::uint64_t padded = bytes + (bytes & 1);
      need(padded, "an absolute run");
      for (unsigned i = 0; i < value; ++i) {
        const std::uint8_t byte = data[p + (four ? i / 2 : i)];
        put(four ? (i % 2 == 0 ? byte >> 4 : byte & 15) : byte);
      }
      p += padded;
    }
  }
}

BmpPicture Decode(std::span<const std::uint8_t> file, std::uint64_t maxPictureBytes) {
  const Layout layout = ReadLayout(file);
  const std::uint64_t pictureBytes = static_cast<std::uint64_t>(layout.width) *
                                     static_cast<std::uint64_t>(layout.height) * (layout.kind == kGrey ? 1 : 3);
  if (pictureBytes > maxPictureBytes) {
    Fail(BmpError::PictureTooLarge, Num(layout.width) + " x " + Num(layout.height) + " pixels need " +
                                        Num(pictureBytes) + " bytes, more than the limit of " + Num(maxPictureBytes));
  }
  const std::span<const std::uint8_t> data = file.subspan(static_cast<std::size_t>(layout.pixelOffset));
  const bool rle = layout.compression == kCompressionRle8 || layout.compression == kCompressionRle4;
  // Before the allocation, so that a short file cannot claim a large picture.
  if (!rle) CheckUncompressedLength(data, layout);
  BmpPicture picture;
  picture.width = static_cast<int>(layout.width);
  picture.height = static_cast<int>(layout.height);
  picture.bitsPerPixel = layout.bitCount;
  picture.kind = layout.kind;
  picture.pixels.assign(static_cast<std::size_t>(pictureBytes), 0);
  PixelSink sink(picture, layout);
  if (rle) {
    DecodeRle(data, layout, sink);
  } else {
    DecodeUncompressed(data, layout, sink);
  }
  return picture;
}

void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

BmpFailure MakeFailure(BmpError error, std::string message) { return BmpFailure{error, std::move(message)}; }

}  // namespace

BmpReadResult DecodeBmp(std::span<const std::uint8_t> file, std::uint64_t maxPictureBytes) {
  BmpReadResult result;
  try {
    result.picture = Decode(file, std::min(maxPictureBytes, kMaxPictureBytes));
  } catch (const DecodeFailure& e) {
    result.failure = MakeFailure(e.error, e.message);
  } catch (const std::bad_alloc&) {
    result.failure = MakeFailure(BmpError::PictureTooLarge, "not enough memory for the decoded picture");
  }
  return result;
}

std::optional<std::uint64_t> ClaimedPictureBytes(std::span<const std::uint8_t> file) {
  try {
    const Layout layout = ReadLayout(file);
    return static_cast<std::uint64_t>(layout.width) * static_cast<std::uint64_t>(layout.height) *
           (layout.kind == kGrey ? 1 : 3);
  } catch (const DecodeFailure&) {
    return std::nullopt;
  }
}

BmpEncodeResult EncodeGreyBmp(int width, int height, std::span<const std::uint8_t> pixels) {
  BmpEncodeResult result;
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) {
    result.failure =
        MakeFailure(BmpError::InvalidPicture, "cannot save a " + Num(width) + " x " + Num(height) +
                                                  " picture: width and height must be 1 to " + Num(kMaxDimension));
    return result;
  }
  const std::uint64_t pixelCount = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixelCount > kMaxPictureBytes) {
    result.failure =
        MakeFailure(BmpError::InvalidPicture, "cannot save a " + Num(width) + " x " + Num(height) +
                                                  " picture: over the limit of " + Num(kMaxPictureBytes) + " bytes");
    return result;
  }
  if (pixels.size() != pixelCount) {
    result.failure = MakeFailure(BmpError::InvalidPicture,
                                 "cannot save the picture: it has " + Num(static_cast<std::uint64_t>(pixels.size())) +
                                     " pixel bytes, " + Num(width) + " x " + Num(height) + " needs " + Num(pixelCount));
    return result;
  }
  const std::uint32_t stride = (static_cast<std::uint32_t>(width) + 3) & ~3u;
  const std::uint32_t paletteBytes = 256 * 4;
  const std::uint32_t pixelOffset = kFileHeaderSize + kInfoHeaderSize + paletteBytes;
  const std::uint32_t imageBytes = stride * static_cast<std::uint32_t>(height);
  const std::uint32_t pixelsPerMetre = 2835;  // 72 dots per inch

  std::vector<std::uint8_t>& out = result.bytes;
  out.reserve(pixelOffset + imageBytes);
  out.push_back('B');
  out.push_back('M');
  PutLe32(out, pixelOffset + imageBytes);
  PutLe32(out, 0);
  PutLe32(out, pixelOffset);
  PutLe32(out, kInfoHeaderSize);
  PutLe32(out, static_cast<std::uint32_t>(width));
  PutLe32(out, static_cast<std::uint32_t>(height));
  PutLe16(out, 1);
  PutLe16(out, 8);
  PutLe32(out, kCompressionRgb);
  PutLe32(out, imageBytes);
  PutLe32(out, pixelsPerMetre);
  PutLe32(out, pixelsPerMetre);
  PutLe32(out, 256);
  PutLe32(out, 0);
  for (unsigned level = 0; level < 256; ++level) {
    const auto v = static_cast<std::uint8_t>(level);
    out.insert(out.end(), {v, v, v, 0});
  }
  for (int row = height - 1; row >= 0; --row) {
    const auto first = pixels.begin() + static_cast<std::ptrdiff_t>(row) * width;
    out.insert(out.end(), first, first + width);
    out.insert(out.end(), stride - static_cast<std::uint32_t>(width), 0);
  }
  return result;
}

BmpReadResult ReadBmpFile(const std::string& path) {
  BmpReadResult result;
  // Non-blocking so that naming a FIFO fails below instead of hanging here.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) {
    result.failure = MakeFailure(BmpError::CannotOpen, "cannot open \"" + path + "\": " + SystemError(errno));
    return result;
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    result.failure = MakeFailure(BmpError::ReadError, "cannot read \"" + path + "\": " + SystemError(errno));
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.failure = MakeFailure(BmpError::CannotOpen, "cannot open \"" + path + "\": not a regular file");
    return result;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kMaxFileBytes) {
    result.failure = MakeFailure(BmpError::FileTooLarge, "\"" + path + "\" is " + Num(size) +
                                                             " bytes, more than the limit of " + Num(kMaxFileBytes));
    return result;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.failure = MakeFailure(BmpError::ReadError, "reading \"" + path + "\" failed: " + SystemError(errno));
      return result;
    }
    if (n == 0) break;  // the file shrank since fstat
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return DecodeBmp(bytes);
}

BmpFailure WriteGreyBmpFile(const std::string& path, int width, int height, std::span<const std::uint8_t> pixels) {
  const BmpEncodeResult encoded = EncodeGreyBmp(width, height, pixels);
  if (!encoded.Ok()) return encoded.failure;
  return ReplaceFile(path, encoded.bytes);
}

}  // namespace bmp
