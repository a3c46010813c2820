/*
 * Decodes BMP pictures from memory or from a file into tightly packed grey or blue-green-red
 * pixels, top row first, and saves 8-bit grey pictures. A decode first turns the headers into a
 * checked Layout, whose limits the pixel code then relies on. Palette pictures may be walked
 * twice: a survey finds bad indices and settles grey or colour, then the caller's destination is
 * asked for memory and the pixels are written. Refusals travel inside as a thrown DecodeFailure
 * and reach callers as a BmpFailure or an empty optional. Rows that need no conversion can go from
 * the file straight into the destination.
 */
#include "components/image_file/bmp_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "posix/file_descriptor.h"
#include "posix/file_replace.h"
#include "posix/regular_file.h"
#include "posix/system_error_text.h"

namespace bmp {
namespace {

using posix::FileDescriptor;

// The save's numbers are the layer's own, one for one.
static_assert(static_cast<int>(BmpError::CannotCreate) == static_cast<int>(posix::ReplaceError::kCannotCreate));
// WriteGreyBmpFile casts the replace layer's number straight to BmpError, so a renumbering on
// either side has to stop the build here.
static_assert(static_cast<int>(BmpError::WriteError) == static_cast<int>(posix::ReplaceError::kWriteError));
static_assert(static_cast<int>(BmpError::CannotReplace) == static_cast<int>(posix::ReplaceError::kCannotReplace));
static_assert(static_cast<int>(BmpError::NotRegularFile) == static_cast<int>(posix::ReplaceError::kNotRegularFile));
static_assert(static_cast<int>(BmpError::ReadOnlyTarget) == static_cast<int>(posix::ReplaceError::kReadOnlyTarget));
static_assert(static_cast<int>(BmpError::FileBusy) == static_cast<int>(posix::ReplaceError::kBusy));

// Values of the header's compression field. In an OS/2 header 3 and 4 mean something else, so
// CheckCompression deals with those headers before it uses these names.
constexpr std::uint32_t kCompressionRgb = 0;
constexpr std::uint32_t kCompressionRle8 = 1;
constexpr std::uint32_t kCompressionRle4 = 2;
constexpr std::uint32_t kCompressionBitFields = 3;
constexpr std::uint32_t kCompressionJpeg = 4;
constexpr std::uint32_t kCompressionPng = 5;
constexpr std::uint32_t kCompressionAlphaBitFields = 6;

// The info header starts right behind the file header, so a field at offset n of the info header
// is read at byte 14 + n of the file.
constexpr std::uint64_t kFileHeaderSize = 14;
constexpr std::uint64_t kInfoHeaderSize = 40;

// Thrown inside the decoder only; DecodeBmpInto turns it into a BmpFailure.
struct DecodeFailure {
  BmpError error;
  std::string message;
};

// Does not return, so the code after a failed check may take the condition as met. The throw has
// to end in one of the functions that catch DecodeFailure: DecodeBmpInto, ReadRowsStraight or
// ClaimedFormat.
[[noreturn]] void Fail(BmpError error, std::string message) { throw DecodeFailure{error, std::move(message)}; }

// One overload for each integer type in use, so a negative width keeps its minus sign in a message
// and no call is ambiguous.
std::string Num(std::uint64_t value) { return std::to_string(value); }
std::string Num(std::int64_t value) { return std::to_string(value); }
std::string Num(int value) { return std::to_string(value); }
std::string Num(std::uint32_t value) { return std::to_string(value); }

// Low byte first: 0x34 0x12 gives 0x1234. There is no length check here, so the caller must
// already know that at + 1 lies inside bytes.
std::uint16_t le16(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of 0x80 or
// more would be shifted into the sign bit. The caller vouches for all four bytes.
std::uint32_t le32(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// Red comes first here, while the file's palette and pixels and the decoded colour picture all
// hold blue first. Code that copies between them has to swap.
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
  // Counted from the start of the file, not from the end of the headers.
  std::uint64_t pixelOffset = 0;
  int kind = kGrey;  // from the headers alone: colour when any palette entry is colour
};

// Quotes at most the first two bytes for an error message. Bytes outside printable ASCII become
// hex escapes, so 0x89 followed by P reads \x89P, and a file of one byte gives one character.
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

// Knows only the two RLE forms and calls everything else RLE4, so callers ask only after they have
// established that the picture is RLE.
std::string CompressionName(std::uint32_t compression) { return compression == kCompressionRle8 ? "RLE8" : "RLE4"; }

// The signature is judged before the length, so a short file of another type is reported as not a
// BMP rather than as a truncated one.
void CheckSignatureAndSizes(std::span<const std::uint8_t> file, Layout& layout) {
  if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') {
    if (file.size() < 2) Fail(BmpError::NotBmp, "file is " + Num(file.size()) + " bytes, too short for a BMP");
    Fail(BmpError::NotBmp, "signature is \"" + SignatureText(file) + "\", not \"BM\"");
  }
  // The header size field takes bytes 14 to 17, so 18 bytes must be present before the two reads
  // below.
  if (file.size() < kFileHeaderSize + 4) {
    Fail(BmpError::TruncatedHeader,
         "file ends inside the file header: " + Num(file.size()) + " bytes, at least 18 needed");
  }
  layout.pixelOffset = le32(file, 10);
  layout.headerSize = le32(file, 14);
  // Later steps tell from the size alone which fields exist, so a size outside this list is
  // refused rather than treated like its nearest neighbour.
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
  // From here on, any field inside the declared header can be read without a further length check;
  // ReadInfoHeader and ReadPalette depend on that.
  if (file.size() < kFileHeaderSize + layout.headerSize) {
    Fail(BmpError::TruncatedHeader, "file ends inside the " + Num(layout.headerSize) + "-byte info header: " +
                                        Num(file.size() - kFileHeaderSize) + " bytes of it present");
  }
}

void ReadInfoHeader(std::span<const std::uint8_t> file, Layout& layout, int& planes) {
  layout.core = layout.headerSize == 12;
  layout.os2 = layout.headerSize == 16 || layout.headerSize == 64;
  // The core header's sizes are unsigned 16-bit values, so such a picture can't have a negative
  // height and is bottom-up.
  if (layout.core) {
    layout.width = le16(file, 18);
    layout.height = le16(file, 20);
    planes = le16(file, 22);
    layout.bitCount = le16(file, 24);
    return;
  }
  // Both sizes are signed in the file. A negative height marks a top-down picture, and a negative
  // width has to show as negative so that CheckDimensions refuses it.
  layout.width = static_cast<std::int32_t>(le32(file, 18));
  layout.height = static_cast<std::int32_t>(le32(file, 22));
  planes = le16(file, 26);
  layout.bitCount = le16(file, 28);
  // A 16-byte header ends at byte 30, just before this field, and so keeps the default of no
  // compression.
  if (layout.headerSize >= 20) layout.compression = le32(file, 30);
}

// Leaves width and height between 1 and kMaxDimension and moves the sign of the height into
// topDown. Code after it can treat the height as a plain row count.
void CheckDimensions(Layout& layout, int planes) {
  if (layout.width <= 0) Fail(BmpError::BadDimensions, "width " + Num(layout.width) + " is not positive");
  if (layout.height == 0) Fail(BmpError::BadDimensions, "height is 0");
  if (layout.height < 0) {
    layout.topDown = true;
    // The height is held in 64 bits, so even -2147483648 can be negated without overflow; the
    // limit check below then refuses the result.
    layout.height = -layout.height;
  }
  if (layout.width > kMaxDimension || layout.height > kMaxDimension) {
    Fail(BmpError::PictureTooLarge, Num(layout.width) + " x " + Num(layout.height) + " pixels is over the limit of " +
                                        Num(kMaxDimension) + " in either direction");
  }
  if (planes != 1) Fail(BmpError::BadPlanes, "planes field is " + Num(planes) + ", not 1");
  // Later code shifts by the bit count and divides rows by it, and handles just these seven
  // values.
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

// Once this passes, an RLE picture is known to be bottom-up with 8 or 4 bits, and a bit-field
// picture to have 16 or 32 bits. WalkRle and ReadMasks count on it.
void CheckCompression(const Layout& layout) {
  const std::uint32_t c = layout.compression;
  const int bits = layout.bitCount;
  // These tests come before the switch because there the OS/2 values 3 and 4 would be taken for
  // bit fields and JPEG. Values 0 to 2 are shared and go on to the switch.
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
      // WalkRle numbers its rows from the bottom without looking at topDown, so a top-down picture
      // would come out upside down.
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

// Makes the masks fit for ScaleChannel: at least one is set, each is a single run of bits inside
// the pixel, and no bit belongs to two channels.
void CheckMasks(const Layout& layout) {
  static const char* const names[3] = {"red", "green", "blue"};
  const std::uint64_t pixelRange = layout.bitCount == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  if ((layout.masks[0] | layout.masks[1] | layout.masks[2]) == 0) {
    Fail(BmpError::BadBitFields, "all three colour masks are 0");
  }
  for (int i = 0; i < 3; ++i) {
    const std::uint32_t mask = layout.masks[i];
    // One or two masks may be 0, and ScaleChannel then gives 0 for that channel. Skipping them
    // here also avoids a shift by 32, which a 32-bit value does not allow.
    if (mask == 0) continue;
    // With its trailing zeros removed, one run of bits is one less than a power of two. 0x07E0
    // becomes 0x3F, and 0x3F & 0x40 is 0; 0x0500 becomes 5, and 5 & 6 is 4, so it is refused.
    const std::uint64_t shifted = mask >> std::countr_zero(mask);
    if ((shifted & (shifted + 1)) != 0) {
      Fail(BmpError::BadBitFields, std::string(names[i]) + " mask " + Num(mask) + " is not one run of bits");
    }
    // Only a 16-bit picture can fail this, for example with a mask of 0x1F0000, since the masks
    // themselves have 32 bits.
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
    // Byte 54 holds the red mask in both cases: directly behind a 40-byte header, or inside a
    // longer one. Only in the first case do the masks move the start of the palette.
    std::uint64_t at = kFileHeaderSize + kInfoHeaderSize;
    if (layout.headerSize == kInfoHeaderSize) {
      // The alpha form has a fourth mask, which is stepped over but not read, so alpha has no
      // effect on the decoded picture.
      const std::uint64_t maskBytes = layout.compression == kCompressionAlphaBitFields ? 16 : 12;
      if (file.size() < position + maskBytes) {
        Fail(BmpError::TruncatedHeader, "file ends inside the colour masks after the info header");
      }
      position += maskBytes;
    }
    for (int i = 0; i < 3; ++i) layout.masks[i] = le32(file, at + 4 * i);
    CheckMasks(layout);
  } else if (layout.bitCount == 16) {
    // Without masks in the file, 16-bit pixels have five bits a channel, with the top bit unused.
    layout.masks = {0x7C00, 0x03E0, 0x001F};
  } else if (layout.bitCount == 32) {
    // DecodeRowFast compares against exactly these masks, so a file that spells them out as bit
    // fields gets the same quick path.
    layout.masks = {0xFF0000, 0x00FF00, 0x0000FF};
  }
  return position;
}

// Returns the position just after the palette.
std::uint64_t ReadPalette(std::span<const std::uint8_t> file, Layout& layout, std::uint64_t position) {
  // Deeper pictures may still carry a palette. It is not read, and the pixel offset leads past it.
  if (layout.bitCount > 8) return position;
  const std::uint64_t maxEntries = 1u << layout.bitCount;
  const std::uint64_t entrySize = layout.core ? 3 : 4;
  std::uint64_t count = maxEntries;
  // The colours-used field occupies bytes 46 to 49, so the header must be at least 36 bytes long.
  // Shorter headers, and a field of 0, mean a full palette.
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
  // Has to come before the loop, which reads the entries without further checks.
  if (end > file.size()) {
    Fail(BmpError::BadPalette, "palette of " + Num(count) + " entries ends at byte " + Num(end) +
                                   ", past the end of the file (" + Num(file.size()) + " bytes)");
  }
  layout.palette.resize(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = position + i * entrySize;
    // The file stores blue, green, red, and in the longer headers a fourth byte, which is ignored.
    layout.palette[i] = Rgb{file[at + 2], file[at + 1], file[at]};
  }
  return end;
}

// Guarantees that the file size minus the pixel offset does not wrap. An offset equal to the size
// has to pass, because the file readers hand over just the start of a file, which may end where
// its pixel data begins.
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

bool IsGrey(const Rgb& c) { return c.r == c.g && c.g == c.b; }

// The kind the headers allow: a palette with any colour entry may give a colour picture. Decoding
// narrows it to the entries the pixels use.
int HeaderKind(const Layout& layout) {
  // Pictures without a palette count as colour even if all their pixels are grey; no survey looks
  // at them.
  if (layout.bitCount > 8) return kColour;
  return std::all_of(layout.palette.begin(), layout.palette.end(), IsGrey) ? kGrey : kColour;
}

bool IsRle(const Layout& layout) {
  return layout.compression == kCompressionRle8 || layout.compression == kCompressionRle4;
}

std::uint64_t PixelCount(const Layout& layout) {
  return static_cast<std::uint64_t>(layout.width) * static_cast<std::uint64_t>(layout.height);
}

// Size of the decoded picture, whose rows follow each other without the padding that the file's
// rows have.
std::uint64_t PictureBytes(const Layout& layout, int kind) { return PixelCount(layout) * (kind == kGrey ? 1 : 3); }

// The order matters: each step uses fields that the earlier ones have read and checked. The
// compression check, for instance, has to settle the bit count before masks are read, and the
// masks decide where the palette starts.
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
  layout.kind = HeaderKind(layout);
  return layout;
}

// Stretches a channel to 0 to 255, rounded to nearest. With mask 0x7C00 and value 0x4000 the level
// is 16 of 31, and (16 * 255 + 15) / 31 gives 132. The 64-bit arithmetic leaves room for a mask of
// up to 32 bits.
std::uint8_t ScaleChannel(std::uint32_t value, std::uint32_t mask) {
  if (mask == 0) return 0;
  const std::uint64_t max = mask >> std::countr_zero(mask);
  const std::uint64_t level = (value & mask) >> std::countr_zero(mask);
  return static_cast<std::uint8_t>((level * 255 + max / 2) / max);
}

// File rows are padded to a multiple of four bytes. Five pixels of 24 bits are 120 bits, (120 +
// 31) / 32 is 4, so the row takes 16 bytes.
std::uint64_t RowStride(const Layout& layout) {
  return (static_cast<std::uint64_t>(layout.width) * layout.bitCount + 31) / 32 * 4;
}

// Demands all rows in full, including the padding of the last one. With rows of 16 bytes and 40
// bytes of data, the message names file row 2, counted from 0, with 8 bytes left.
void CheckUncompressedLength(std::uint64_t dataSize, const Layout& layout) {
  const std::uint64_t stride = RowStride(layout);
  const std::uint64_t height = static_cast<std::uint64_t>(layout.height);
  if (dataSize < stride * height) {
    const std::uint64_t row = dataSize / stride;
    Fail(BmpError::TruncatedPixelData, "truncated pixel data: file row " + Num(row) + " of " + Num(height) + " needs " +
                                           Num(stride) + " bytes, " + Num(dataSize - row * stride) + " left");
  }
}

// An RLE picture may leave pixels to entry 0 and skip rows, so tiny data can claim a huge picture.
// Past kRleFreePixels a picture needs a byte of data per kRlePixelsPerByte pixels: far more than
// runs give (255 pixels per 2 bytes), as much as ending every row of a blank picture 8192 wide.
constexpr std::uint64_t kRleFreePixels = 1ull << 22;
constexpr std::uint64_t kRlePixelsPerByte = 4096;

// For example, 4096 x 2048 is 8388608 pixels, above the free amount, and so needs at least 2048
// bytes of data. Without this a tiny file could make the decoder fill a huge picture.
void CheckRleLength(std::uint64_t dataSize, const Layout& layout) {
  const std::uint64_t pixels = PixelCount(layout);
  if (pixels <= kRleFreePixels || pixels <= kRlePixelsPerByte * dataSize) return;
  Fail(BmpError::BadRleData, CompressionName(layout.compression) + " data of " + Num(dataSize) +
                                 " bytes cannot describe " + Num(layout.width) + " x " + Num(layout.height) +
                                 " pixels: a picture over " + Num(kRleFreePixels) +
                                 " pixels needs a byte of data per " + Num(kRlePixelsPerByte) + " pixels");
}

// Every check that needs no pixel memory, in the order a decode meets them.
void CheckPicture(std::uint64_t dataSize, const Layout& layout, std::uint64_t maxPictureBytes) {
  // Sized by the kind the headers allow, so a palette with any colour entry counts three bytes a
  // pixel here, even if its pixels later turn out to use grey entries only.
  const std::uint64_t pictureBytes = PictureBytes(layout, layout.kind);
  if (pictureBytes > maxPictureBytes) {
    Fail(BmpError::PictureTooLarge, Num(layout.width) + " x " + Num(layout.height) + " pixels need " +
                                        Num(pictureBytes) + " bytes, more than the limit of " + Num(maxPictureBytes));
  }
  if (IsRle(layout)) {
    CheckRleLength(dataSize, layout);
  } else {
    CheckUncompressedLength(dataSize, layout);
  }
}

// Row is the picture row from the top, not the file row; callers convert before they call.
[[noreturn]] void FailIndex(const Layout& layout, std::int64_t x, std::int64_t row, unsigned index) {
  Fail(BmpError::PaletteIndexOutOfRange, "pixel at column " + Num(x) + ", row " + Num(row) +
                                             " (top row 0) has palette index " + Num(index) + ", but the palette has " +
                                             Num(static_cast<std::uint64_t>(layout.palette.size())) + " entries");
}

// What decoding writes for each palette entry: the grey level, or blue, green, red.
struct PaletteTable {
  std::array<std::uint8_t, 256> grey{};
  std::array<std::uint8_t, 3 * 256> bgr{};
  bool identity = true;  // grey level i for every entry i

  explicit PaletteTable(const Layout& layout) {
    for (std::size_t i = 0; i < layout.palette.size(); ++i) {
      const Rgb& c = layout.palette[i];
      // Green stands for the grey level. That is right for a grey picture, because the entries its
      // pixels use have three equal channels.
      grey[i] = c.g;
      bgr[3 * i] = c.b;
      bgr[3 * i + 1] = c.g;
      bgr[3 * i + 2] = c.r;
      // Also true for a short palette that starts 0, 1, 2 and so on. Indices past its end are
      // refused before any copying, so they can't slip through as grey levels.
      identity = identity && IsGrey(c) && c.g == i;
    }
  }
};

// Which palette entries the pixels use, and how many pixels the data sets.
struct PaletteUse {
  std::array<bool, 256> used{};
  std::uint64_t pixelsSet = 0;

  // One used entry with unequal channels makes the picture colour. A palette with a red entry that
  // no pixel names still gives a grey picture, at a third of the memory.
  int Kind(const Layout& layout) const {
    for (std::size_t i = 0; i < layout.palette.size(); ++i) {
      if (used[i] && !IsGrey(layout.palette[i])) return kColour;
    }
    return kGrey;
  }
};

// One file row of palette indices, one byte each.
void UnpackIndices(const std::uint8_t* bytes, int bits, std::uint64_t width, std::uint8_t* out) {
  if (bits == 8) {
    std::memcpy(out, bytes, width);
    return;
  }
  const unsigned mask = (1u << bits) - 1;
  for (std::uint64_t x = 0; x < width; ++x) {
    const std::uint64_t bit = x * bits;
    // The leftmost pixel sits in the highest bits. At 4 bits, pixel 1 starts at bit 4 and needs no
    // shift, so it is the low nibble of byte 0; at 1 bit, pixel 10 is byte 1 shifted right by 5.
    out[x] = static_cast<std::uint8_t>((bytes[bit / 8] >> (8 - bits - bit % 8)) & mask);
  }
}

// The file's first row is the bottom of the picture unless it is top-down: of 3 rows, file row 0
// lands in picture row 2.
std::int64_t PictureRow(const Layout& layout, std::uint64_t fileRow) {
  const auto height = static_cast<std::uint64_t>(layout.height);
  return static_cast<std::int64_t>(layout.topDown ? fileRow : height - 1 - fileRow);
}

// Refuses the first index past the palette, in file order, and notes the entries used.
PaletteUse SurveyUncompressed(std::span<const std::uint8_t> data, const Layout& layout) {
  PaletteUse use;
  const auto width = static_cast<std::uint64_t>(layout.width);
  const std::uint64_t stride = RowStride(layout);
  const std::size_t entries = layout.palette.size();
  std::vector<std::uint8_t> indices(width);
  for (std::uint64_t fileRow = 0; fileRow < static_cast<std::uint64_t>(layout.height); ++fileRow) {
    UnpackIndices(&data[fileRow * stride], layout.bitCount, width, indices.data());
    // Marking needs no range check, because the table has a slot for every value a byte can hold.
    for (std::uint64_t x = 0; x < width; ++x) use.used[indices[x]] = true;
    // One look at the table per row replaces a comparison per pixel. Earlier rows have passed, so
    // a mark beyond the palette must come from this row, and only then is the row searched for its
    // first bad pixel.
    if (entries < 256 && std::any_of(use.used.begin() + entries, use.used.end(), [](bool u) { return u; })) {
      const auto bad = std::find_if(indices.begin(), indices.end(), [&](std::uint8_t i) { return i >= entries; });
      FailIndex(layout, bad - indices.begin(), PictureRow(layout, fileRow), *bad);
    }
  }
  use.pixelsSet = PixelCount(layout);
  return use;
}

// Writes decoded pixels one at a time: the decoder for every layout without a row fast path.
class PixelSink {
 public:
  // Keeps the pointer and a reference to the layout, so the picture memory and the layout must
  // both outlive the sink.
  PixelSink(std::uint8_t* pixels, int kind, const Layout& layout) : pixels_(pixels), kind_(kind), layout_(layout) {}

  void PutIndex(std::int64_t x, std::int64_t row, unsigned index) {
    if (index >= layout_.palette.size()) FailIndex(layout_, x, row, index);
    const Rgb& c = layout_.palette[index];
    if (kind_ == kGrey) {
      pixels_[static_cast<std::size_t>(row * layout_.width + x)] = c.g;
    } else {
      PutRgb(x, row, c.r, c.g, c.b);
    }
  }

  // Writes three bytes whatever the kind, so it may be used only for a colour picture. Pictures
  // above 8 bits are colour, and PutIndex checks the kind first.
  void PutRgb(std::int64_t x, std::int64_t row, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = &pixels_[static_cast<std::size_t>((row * layout_.width + x) * 3)];
    p[0] = b;
    p[1] = g;
    p[2] = r;
  }

 private:
  std::uint8_t* pixels_;
  int kind_;
  const Layout& layout_;
};

// Covers all accepted bit counts, one pixel at a time. It must give the same bytes as
// DecodeRowFast, since perPixelOnly can send any uncompressed picture through here.
void DecodeRowPerPixel(std::span<const std::uint8_t> bytes, const Layout& layout, std::int64_t row, PixelSink& sink) {
  const int bits = layout.bitCount;
  for (std::uint64_t x = 0; x < static_cast<std::uint64_t>(layout.width); ++x) {
    const auto column = static_cast<std::int64_t>(x);
    if (bits <= 8) {
      const std::uint64_t bit = x * bits;
      const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
      sink.PutIndex(column, row, (bytes[bit / 8] >> shift) & ((1u << bits) - 1));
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

// One file row into one picture row through a whole-row path; false when the layout has none.
bool DecodeRowFast(const std::uint8_t* bytes, const Layout& layout, int kind, const PaletteTable& table,
                   std::uint8_t* indices, std::uint8_t* out) {
  const auto width = static_cast<std::uint64_t>(layout.width);
  const int bits = layout.bitCount;
  if (bits <= 8) {
    // Index and grey level are the same number here, so the file's bytes are already the
    // picture's.
    if (kind == kGrey && table.identity && bits == 8) {
      std::memcpy(out, bytes, width);
      return true;
    }
    const std::uint8_t* index = bytes;
    // The scratch row is needed only below 8 bits, and DecodeUncompressed leaves it empty
    // otherwise.
    if (bits != 8) {
      UnpackIndices(bytes, bits, width, indices);
      index = indices;
    }
    if (kind == kGrey) {
      for (std::uint64_t x = 0; x < width; ++x) out[x] = table.grey[index[x]];
    } else {
      for (std::uint64_t x = 0; x < width; ++x) std::memcpy(out + 3 * x, &table.bgr[3 * index[x]], 3);
    }
    return true;
  }
  // The file already stores blue, green, red, so only the padding at the end of the row has to be
  // left out.
  if (bits == 24) {
    std::memcpy(out, bytes, width * 3);
    return true;
  }
  // With these masks the low three bytes are blue, green and red, and scaling changes nothing:
  // (200 * 255 + 127) / 255 is 200. The fourth byte is dropped.
  if (bits == 32 && layout.masks == std::array<std::uint32_t, 3>{0xFF0000, 0x00FF00, 0x0000FF}) {
    for (std::uint64_t x = 0; x < width; ++x) {
      out[3 * x] = bytes[4 * x];
      out[3 * x + 1] = bytes[4 * x + 1];
      out[3 * x + 2] = bytes[4 * x + 2];
    }
    return true;
  }
  // Reached by 16-bit pictures and by 32-bit ones with other masks. Nothing has been written to
  // out, so the caller can decode the row pixel by pixel.
  return false;
}

// Expects data that CheckPicture has found long enough, and pixels with room for the whole picture
// in the given kind. That lets each row be cut out and placed without further length checks.
void DecodeUncompressed(std::span<const std::uint8_t> data, const Layout& layout, int kind, std::uint8_t* pixels,
                        bool perPixelOnly, std::uint64_t& steps) {
  const auto width = static_cast<std::uint64_t>(layout.width);
  const auto height = static_cast<std::uint64_t>(layout.height);
  const std::uint64_t stride = RowStride(layout);
  const std::uint64_t rowBytes = width * (kind == kGrey ? 1 : 3);
  const PaletteTable table(layout);
  std::vector<std::uint8_t> indices(layout.bitCount < 8 ? width : 0);
  PixelSink sink(pixels, kind, layout);
  for (std::uint64_t fileRow = 0; fileRow < height; ++fileRow) {
    const std::int64_t row = PictureRow(layout, fileRow);
    const std::span<const std::uint8_t> bytes = data.subspan(fileRow * stride, stride);
    std::uint8_t* out = pixels + static_cast<std::uint64_t>(row) * rowBytes;
    if (perPixelOnly || !DecodeRowFast(bytes.data(), layout, kind, table, indices.data(), out)) {
      DecodeRowPerPixel(bytes, layout, row, sink);
    }
    steps += rowBytes;
  }
}

// Walks the RLE commands and hands each run's part inside the picture to the visitor, so that a
// run or delta off the picture costs the same whatever its length. Pixels are only ever visited in
// reading order (y, then x, only grow), so none is visited twice.
//   visitor.Run(row, x, n, first, second): n pixels alternating first and second (equal for RLE8);
//   visitor.Absolute(row, x, n, bytes): n pixels from one index a byte (RLE8) or a nibble (RLE4).
template <class Visitor>
void WalkRle(std::span<const std::uint8_t> data, const Layout& layout, Visitor& visitor, std::uint64_t& steps) {
  const bool four = layout.compression == kCompressionRle4;
  const std::string name = CompressionName(layout.compression);
  const std::size_t entries = layout.palette.size();
  std::uint64_t p = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;  // file row, bottom row 0
  auto need = [&](std::uint64_t n, const char* what) {
    // The position moves only past bytes that need has confirmed, so it does not exceed the data
    // size and this subtraction can't wrap.
    if (data.size() - p < n) {
      if (p == data.size()) Fail(BmpError::BadRleData, name + " data ends before the end-of-bitmap marker");
      Fail(BmpError::BadRleData,
           name + " data ends inside " + what + " at byte " + Num(layout.pixelOffset + p) + " of the file");
    }
  };
  // How many of n pixels from x lie inside the picture.
  auto inside = [&](std::uint64_t n) -> std::uint64_t {
    // Runs and deltas can carry x and y past the edges. Such a position yields 0 pixels, and a run
    // that crosses the right edge is cut there.
    if (y >= layout.height || x >= layout.width) return 0;
    return std::min<std::uint64_t>(n, static_cast<std::uint64_t>(layout.width - x));
  };
  // Ends only at the end-of-bitmap marker or with a failure. Each round uses up at least two
  // bytes, so it ends for any input.
  for (;;) {
    ++steps;
    need(2, "a command");
    const unsigned count = data[p];
    const unsigned value = data[p + 1];
    p += 2;
    if (count > 0) {
      const std::uint64_t n = inside(count);
      // An RLE4 run alternates two indices: count 3 with value 0x5A draws 5, 10, 5. An RLE8 run
      // repeats one index, given here as both.
      const unsigned first = four ? value >> 4 : value;
      const unsigned second = four ? value & 15 : value;
      const std::int64_t row = layout.height - 1 - y;
      if (n > 0 && first >= entries) FailIndex(layout, x, row, first);
      // An index is refused only if a pixel inside the picture shows it. The second one of a
      // single-pixel run, or of a run cut down to one pixel, is not looked at.
      if (n > 1 && second >= entries) FailIndex(layout, x + 1, row, second);
      if (n > 0) visitor.Run(row, x, n, first, second);
      // Moves by the full count, not the clipped one. A run does not wrap onto the next row, so
      // what follows it is dropped until a command changes the row.
      x += count;
      continue;
    }
    if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      return;
    } else if (value == 2) {
      need(2, "a delta");
      // A delta moves right and up the picture. The pixels it jumps over stay unset, and the
      // survey counts them as missing.
      x += data[p];
      y += data[p + 1];
      p += 2;
    } else {
      // The data is padded to an even length, which keeps commands on 16-bit steps. Five RLE4
      // pixels take 3 bytes and are padded to 4; three RLE8 pixels also take 4.
      const std::uint64_t bytes = four ? (value + 1) / 2 : value;
      const std::uint64_t padded = bytes + (bytes & 1);
      // The padding byte must be present too, and the whole run is required even when part or all
      // of it lies outside the picture.
      need(padded, "an absolute run");
      const std::uint64_t n = inside(value);
      const std::int64_t row = layout.height - 1 - y;
      for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint8_t byte = data[p + (four ? i / 2 : i)];
        const unsigned index = four ? (i % 2 == 0 ? byte >> 4 : byte & 15) : byte;
        if (index >= entries) FailIndex(layout, x + static_cast<std::int64_t>(i), row, index);
      }
      if (n > 0) visitor.Absolute(row, x, n, &data[p]);
      steps += n;
      x += value;
      p += padded;
    }
  }
}

bool Rle4(const Layout& layout) { return layout.compression == kCompressionRle4; }

// In RLE4 the high nibble comes first: byte 0x5A holds index 5, then 10. WalkRle's range check
// splits bytes in the same way, and the two must stay in step.
unsigned AbsoluteIndex(const std::uint8_t* bytes, std::uint64_t i, bool four) {
  return four ? (i % 2 == 0 ? bytes[i / 2] >> 4 : bytes[i / 2] & 15) : bytes[i];
}

// The first pass: every refusal, the entries used and the pixels set, before any pixel memory.
struct RleSurvey {
  const Layout& layout;
  PaletteUse use;

  void Run(std::int64_t, std::int64_t, std::uint64_t n, unsigned first, unsigned second) {
    use.used[first] = true;
    // The second index of a one-pixel run is not shown. Counting it could turn a grey picture into
    // colour, and WalkRle has not checked it against the palette.
    if (n > 1) use.used[second] = true;
    use.pixelsSet += n;
  }
  void Absolute(std::int64_t, std::int64_t, std::uint64_t n, const std::uint8_t* bytes) {
    for (std::uint64_t i = 0; i < n; ++i) use.used[AbsoluteIndex(bytes, i, Rle4(layout))] = true;
    use.pixelsSet += n;
  }
};

// The second pass, over data the survey has accepted.
struct RleWriter {
  const Layout& layout;
  const PaletteTable& table;
  int kind;
  bool perPixelOnly;
  std::uint8_t* pixels;
  // The same counter that DecodeRle passes to WalkRle, so commands and written pixels add up in
  // one total.
  std::uint64_t& steps;

  std::uint8_t* At(std::int64_t row, std::int64_t x) const {
    return pixels + static_cast<std::uint64_t>(row * layout.width + x) * (kind == kGrey ? 1 : 3);
  }
  void Put(std::uint8_t* out, unsigned index) const {
    if (kind == kGrey) {
      *out = table.grey[index];
    } else {
      std::memcpy(out, &table.bgr[3 * index], 3);
    }
  }
  void Run(std::int64_t row, std::int64_t x, std::uint64_t n, unsigned first, unsigned second) {
    std::uint8_t* out = At(row, x);
    steps += n;
    // Compares levels, not indices, so two different entries of equal grey can be filled in one go
    // as well. For a single pixel the second index may lie past the palette, but the table has 256
    // slots, so the read stays inside it.
    if (!perPixelOnly && kind == kGrey && table.grey[first] == table.grey[second]) {
      std::memset(out, table.grey[first], n);
      return;
    }
    const std::uint64_t size = kind == kGrey ? 1 : 3;
    for (std::uint64_t i = 0; i < n; ++i) Put(out + i * size, i % 2 == 0 ? first : second);
  }
  void Absolute(std::int64_t row, std::int64_t x, std::uint64_t n, const std::uint8_t* bytes) {
    std::uint8_t* out = At(row, x);
    const std::uint64_t size = kind == kGrey ? 1 : 3;
    for (std::uint64_t i = 0; i < n; ++i) Put(out + i * size, AbsoluteIndex(bytes, i, Rle4(layout)));
  }
};

// Pixels no command reaches keep palette entry 0; pixels falling outside the picture are dropped.
void DecodeRle(std::span<const std::uint8_t> data, const Layout& layout, int kind, std::uint8_t* pixels,
               bool setsEveryPixel, bool perPixelOnly, std::uint64_t& steps) {
  const PaletteTable table(layout);
  const std::uint64_t count = PixelCount(layout);
  // No pixel is visited twice, so when the survey counts as many set pixels as the picture has,
  // all are covered and the fill can be left out. Otherwise it must come before the commands,
  // which overwrite it.
  if (!setsEveryPixel) {
    if (kind == kGrey) {
      std::memset(pixels, table.grey[0], count);
    } else {
      // One pixel, then the filled part copied onto the rest, doubling each time.
      std::memcpy(pixels, &table.bgr[0], 3);
      // For 5 pixels the filled part grows from 3 to 6, 12 and 15 bytes. A copy is no longer than
      // what is already filled, so source and target do not overlap.
      for (std::uint64_t filled = 3; filled < 3 * count;) {
        const std::uint64_t n = std::min(filled, 3 * count - filled);
        std::memcpy(pixels + filled, pixels, n);
        filled += n;
      }
    }
    steps += count;
  }
  RleWriter writer{layout, table, kind, perPixelOnly, pixels, steps};
  WalkRle(data, layout, writer, steps);
}

void Decode(std::span<const std::uint8_t> file, const BmpDestination& destination, const BmpDecodeOptions& options,
            std::uint64_t& steps) {
  const Layout layout = ReadLayout(file);
  // The caller's limit can lower the built-in one but not raise it. The subtraction relies on the
  // offset check made in ReadLayout.
  CheckPicture(file.size() - layout.pixelOffset, layout, std::min(options.maxPictureBytes, kMaxPictureBytes));
  const std::span<const std::uint8_t> data = file.subspan(static_cast<std::size_t>(layout.pixelOffset));

  // A palette picture is colour only if its pixels use a colour entry; a survey of the indices,
  // which also meets every refusal, settles that before the picture memory is asked for.
  PaletteUse use;
  use.pixelsSet = PixelCount(layout);
  if (IsRle(layout)) {
    RleSurvey survey{layout, {}};
    WalkRle(data, layout, survey, steps);
    use = survey.use;
    // Pixels that no command reaches show entry 0, so it counts as used when grey or colour is
    // decided.
    if (use.pixelsSet < PixelCount(layout)) use.used[0] = true;
  } else if (layout.bitCount <= 8 && (layout.kind == kColour || layout.palette.size() < (1u << layout.bitCount))) {
    use = SurveyUncompressed(data, layout);
    steps += data.size();
  }
  const int kind = layout.bitCount <= 8 ? use.Kind(layout) : kColour;

  const BmpFormat format{static_cast<int>(layout.width), static_cast<int>(layout.height), layout.bitCount, kind};
  // Asked once, after all checks on the file's content have passed, so a refused file does not
  // touch the caller's memory. The format tells how much room the pointer must have.
  std::uint8_t* pixels = destination(format);
  if (!pixels) Fail(BmpError::PictureTooLarge, "no memory for the decoded picture");
  if (IsRle(layout)) {
    DecodeRle(data, layout, kind, pixels, use.pixelsSet == PixelCount(layout), options.perPixelOnly, steps);
  } else {
    DecodeUncompressed(data, layout, kind, pixels, options.perPixelOnly, steps);
  }
}

void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Low byte first: the pixel offset 1078, which is 0x436, is written as 36 04 00 00.
void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

BmpFailure MakeFailure(BmpError error, std::string message) { return BmpFailure{error, std::move(message)}; }

// Memory for one file's bytes, not cleared first since the read overwrites it. A small buffer goes
// back to its thread for the next file, so that reading many files does not fault in fresh pages
// for each one.
class FileBuffer {
 public:
  explicit FileBuffer(std::size_t size) {
    // Takes over the thread's spare when it is large enough. It may hold an earlier file's bytes,
    // so users must look only at the part they have read.
    if (Spare().capacity >= size) {
      storage_ = std::move(Spare());
      // Moving takes the pointer but merely copies the capacity. Without this reset, a second
      // buffer on the same thread would believe the spare still has memory.
      Spare() = {};
    } else {
      // A plain array new leaves the bytes unset, where std::make_unique would clear them.
      storage_.bytes.reset(new std::uint8_t[size]);
      storage_.capacity = size;
    }
  }
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;
  ~FileBuffer() {
    // The larger of the two buffers is kept, as long as it is within the limit; a bigger one is
    // freed with this object, so one huge file does not tie up memory in the thread.
    if (storage_.capacity <= kKeptBytes && storage_.capacity > Spare().capacity) Spare() = std::move(storage_);
  }
  std::uint8_t* data() { return storage_.bytes.get(); }
  // The size is the caller's word for how many bytes are valid. The span must not be used after
  // the buffer is gone.
  std::span<const std::uint8_t> view(std::size_t size) const { return {storage_.bytes.get(), size}; }

 private:
  static constexpr std::size_t kKeptBytes = 4u << 20;
  struct Storage {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t capacity = 0;
  };
  // Each thread has its own spare, so no lock is needed.
  static Storage& Spare() {
    thread_local Storage spare;
    return spare;
  }
  Storage storage_;
};

// Opens a regular file within the size limit for reading; the path is looked at first, so that
// naming a device or a FIFO runs no driver's open and waits for nothing.
BmpFailure OpenForReading(const std::string& path, std::optional<FileDescriptor>& file, std::uint64_t& size) {
  posix::OpenedFile opened = posix::OpenRegularFile(path);
  if (!opened.Ok()) return MakeFailure(BmpError::CannotOpen, "cannot open \"" + path + "\": " + opened.reason);
  size = static_cast<std::uint64_t>(opened.info.st_size);
  file.emplace(std::move(opened.file));
  // Checked before callers allocate a buffer of this size.
  if (size > kMaxFileBytes) {
    return MakeFailure(BmpError::FileTooLarge,
                       "\"" + path + "\" is " + Num(size) + " bytes, more than the limit of " + Num(kMaxFileBytes));
  }
  return {};
}

// Reads bytes from got up to end of the file into the same offsets of buffer; got ends where the
// data did (earlier than end when the file shrank since it was opened).
BmpFailure ReadUpTo(int fd, const std::string& path, std::uint8_t* buffer, std::uint64_t end, std::uint64_t& got) {
  // The reads give their own offsets, so a later call with the same got carries on where the last
  // one stopped, whatever the descriptor's position.
  while (got < end) {
    const ssize_t n = ::pread(fd, buffer + got, end - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return MakeFailure(BmpError::ReadError, "reading \"" + path + "\" failed: " + SystemErrorText(errno));
    // Reaching the end early is not an error here; callers compare got with what they asked for.
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Headers, masks and the largest palette end before this byte.
constexpr std::uint64_t kMostHeaderBytes = kFileHeaderSize + 124 + 16 + 256 * 4;

// Where the headers and palette end and the pixel data starts, from the file's first bytes
// (min(size, kMostHeaderBytes) of them, at least the file header); at most the file's size.
std::uint64_t HeadersEnd(std::span<const std::uint8_t> head, std::uint64_t size) {
  // The result is not below what was already read: with 1178 bytes in hand, an offset of 54 gives
  // 1178 and an offset of 2000 gives 2000. It may therefore take in some pixel data as well.
  return std::min<std::uint64_t>(size, std::max<std::uint64_t>(head.size(), le32(head, 10)));
}

// For a picture whose rows are the file's bytes as they stand (24 bits; 8 bits on the identity
// grey palette), reads the rows from the file straight into the destination, bottom-up rows into
// their places, with no copy between; nothing for any other picture. headers is what was read
// so far, the file's start up to its pixel data; fileSize is the whole file's.
std::optional<BmpFailure> ReadRowsStraight(int fd, const std::string& path, std::span<const std::uint8_t> headers,
                                           std::uint64_t fileSize, const BmpDestination& destination) {
  // An empty result means the destination was not called, and the caller decodes in the usual way.
  // Any BmpFailure, including one that reports success, is final.
  try {
    const Layout layout = ReadLayout(headers);
    if (IsRle(layout)) return std::nullopt;
    // The 8-bit case needs all 256 entries in place. Each byte is then a valid index and its own
    // grey level, so no survey is required.
    const bool asStored = layout.bitCount == 24 ||
                          (layout.bitCount == 8 && layout.palette.size() == 256 && PaletteTable(layout).identity);
    if (!asStored) return std::nullopt;
    // Measured against the whole file, because headers holds only its start and would look
    // truncated.
    CheckPicture(fileSize - layout.pixelOffset, layout, kMaxPictureBytes);
    const int kind = layout.bitCount == 24 ? kColour : kGrey;
    std::uint8_t* pixels =
        destination(BmpFormat{static_cast<int>(layout.width), static_cast<int>(layout.height), layout.bitCount, kind});
    if (!pixels) Fail(BmpError::PictureTooLarge, "no memory for the decoded picture");

    const std::uint64_t stride = RowStride(layout);
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(layout.width) * (layout.bitCount / 8);
    // All rows drop their padding into these same bytes, which are not read. A row has at most 3
    // bytes of padding.
    std::array<std::uint8_t, 4> padding{};
    std::vector<iovec> pieces;
    for (std::uint64_t fileRow = 0; fileRow < static_cast<std::uint64_t>(layout.height); ++fileRow) {
      // The pieces are in file order while their targets are in picture order: in a bottom-up
      // picture the first piece points at the last row. No piece is empty, so a read of 0 bytes
      // can only mean the end of the file.
      pieces.push_back({pixels + static_cast<std::uint64_t>(PictureRow(layout, fileRow)) * rowBytes, rowBytes});
      if (stride > rowBytes) pieces.push_back({padding.data(), stride - rowBytes});
    }
    // Starts at the pixel data even if the read of the headers already covered some of it; those
    // bytes are simply read again.
    std::uint64_t offset = layout.pixelOffset;
    for (std::size_t next = 0; next < pieces.size();) {
      // The system accepts at most IOV_MAX pieces in one call, so tall pictures take several.
      const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - next, IOV_MAX));
      const ssize_t n = ::preadv(fd, &pieces[next], count, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return MakeFailure(BmpError::ReadError, "reading \"" + path + "\" failed: " + SystemErrorText(errno));
      if (n == 0) break;  // the file shrank since it was opened
      offset += static_cast<std::uint64_t>(n);
      // A read may stop inside a piece. With pieces of 10 and 2 bytes and 11 bytes read, the first
      // is finished, and the second moves on by one and is where the next call begins.
      for (auto left = static_cast<std::size_t>(n); left > 0;) {
        iovec& piece = pieces[next];
        const std::size_t taken = std::min(left, piece.iov_len);
        piece.iov_base = static_cast<std::uint8_t*>(piece.iov_base) + taken;
        piece.iov_len -= taken;
        left -= taken;
        if (piece.iov_len == 0) ++next;
      }
    }
    // The loop may have ended early, so the bytes really read are checked again; a file that
    // shrank is reported as truncated.
    CheckUncompressedLength(offset - layout.pixelOffset, layout);
    return BmpFailure{};
  } catch (const DecodeFailure& e) {
    return MakeFailure(e.error, e.message);
  } catch (const std::bad_alloc&) {
    return MakeFailure(BmpError::PictureTooLarge, "not enough memory for the decoded picture");
  }
}

}  // namespace

BmpFailure DecodeBmpInto(std::span<const std::uint8_t> file, const BmpDestination& destination,
                         const BmpDecodeOptions& options) {
  std::uint64_t steps = 0;
  BmpFailure failure;
  try {
    Decode(file, destination, options, steps);
  } catch (const DecodeFailure& e) {
    failure = MakeFailure(e.error, e.message);
  } catch (const std::bad_alloc&) {
    failure = MakeFailure(BmpError::PictureTooLarge, "not enough memory for the decoded picture");
  }
  // Set on failure too, because the count lives outside the try block and keeps what had been done
  // up to the throw.
  if (options.steps) *options.steps = steps;
  return failure;
}

BmpReadResult DecodeBmp(std::span<const std::uint8_t> file, const BmpDecodeOptions& options) {
  BmpReadResult result;
  BmpPicture picture;
  result.failure = DecodeBmpInto(
      file,
      [&](const BmpFormat& format) {
        picture.width = format.width;
        picture.height = format.height;
        picture.bitsPerPixel = format.bitsPerPixel;
        picture.kind = format.kind;
        // The vector belongs to picture, which stays in place until decoding is over, so the
        // pointer handed out remains valid.
        picture.pixels.resize(static_cast<std::size_t>(format.Bytes()));
        return picture.pixels.data();
      },
      options);
  // The picture is handed over only after success; a failed decode leaves the result without one.
  if (!result.failure.Failed()) result.picture = std::move(picture);
  return result;
}

BmpReadResult DecodeBmp(std::span<const std::uint8_t> file, std::uint64_t maxPictureBytes) {
  BmpDecodeOptions options;
  options.maxPictureBytes = maxPictureBytes;
  return DecodeBmp(file, options);
}

std::optional<BmpFormat> ClaimedFormat(std::span<const std::uint8_t> file, std::optional<std::uint64_t> fileSize) {
  try {
    const Layout layout = ReadLayout(file);
    const std::uint64_t size = fileSize.value_or(file.size());
    // The file given may be only the start of a longer one, so the length of the data comes from
    // fileSize. That size may also be smaller than the offset, and the comparison keeps the
    // subtraction from wrapping.
    CheckPicture(size > layout.pixelOffset ? size - layout.pixelOffset : 0, layout, kMaxPictureBytes);
    // The kind comes from the headers alone. Decoding may still find the picture grey or refuse
    // its pixel data, so the claimed size is an upper bound and no promise that the file decodes.
    return BmpFormat{static_cast<int>(layout.width), static_cast<int>(layout.height), layout.bitCount, layout.kind};
  } catch (const DecodeFailure&) {
    return std::nullopt;
  }
}

std::optional<std::uint64_t> ClaimedPictureBytes(std::span<const std::uint8_t> file,
                                                 std::optional<std::uint64_t> fileSize) {
  const std::optional<BmpFormat> format = ClaimedFormat(file, fileSize);
  if (!format) return std::nullopt;
  return format->Bytes();
}

BmpFileClaim ReadBmpFileClaim(const std::string& path) {
  BmpFileClaim claim;
  std::optional<FileDescriptor> file;
  std::uint64_t size = 0, got = 0;
  // Each early return hands back what is known so far: nothing if the file can't be opened,
  // otherwise at least its size.
  if (OpenForReading(path, file, size).Failed()) return claim;
  claim.fileBytes = size;
  // Read as ReadBmpFileInto reads the start, into memory of the headers' size only.
  std::vector<std::uint8_t> headers(static_cast<std::size_t>(std::min(size, kMostHeaderBytes)));
  if (ReadUpTo(file->get(), path, headers.data(), headers.size(), got).Failed() || got < headers.size()) return claim;
  // HeadersEnd reads the offset at byte 10, so it needs a whole file header. A shorter file goes
  // on to ClaimedFormat, which refuses it.
  if (headers.size() >= kFileHeaderSize) {
    const std::uint64_t prefix = HeadersEnd(headers, size);
    // The offset comes from the file and could ask for nearly all of it to be read, so past this
    // limit the claim only notes that the headers were left unread.
    if (prefix > kMaxClaimBytes) {
      claim.unread = true;
      return claim;
    }
    headers.resize(static_cast<std::size_t>(prefix));
    // Reads just the missing part, since got already stands at the end of the first read.
    if (ReadUpTo(file->get(), path, headers.data(), prefix, got).Failed() || got < prefix) return claim;
  }
  claim.format = ClaimedFormat(headers, size);
  return claim;
}

// Expects one byte a pixel, top row first and without padding. The palette it writes maps each
// index to itself, so reading the file back can take the path that copies rows as they are.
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
  // The row loop takes its bytes from pixels without checking, so the size must match exactly.
  if (pixels.size() != pixelCount) {
    result.failure = MakeFailure(BmpError::InvalidPicture,
                                 "cannot save the picture: it has " + Num(static_cast<std::uint64_t>(pixels.size())) +
                                     " pixel bytes, " + Num(width) + " x " + Num(height) + " needs " + Num(pixelCount));
    return result;
  }
  // Rounds up to a multiple of four: a width of 5 gives 8.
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
  // A positive height declares the rows bottom-up, which the loop at the end has to match.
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
    // A width of 5 gets 3 zero bytes, a width of 8 none.
    out.insert(out.end(), stride - static_cast<std::uint32_t>(width), 0);
  }
  return result;
}

BmpReadResult ReadBmpFile(const std::string& path) {
  BmpReadResult result;
  std::optional<FileDescriptor> file;
  std::uint64_t size = 0, got = 0;
  if ((result.failure = OpenForReading(path, file, size)).Failed()) return result;
  FileBuffer bytes(static_cast<std::size_t>(size));
  if ((result.failure = ReadUpTo(file->get(), path, bytes.data(), size, got)).Failed()) return result;
  // Passes on only the bytes really read. If the file shrank, the rest of the buffer is unset or
  // left from an earlier file, and the decoder reports the truncation.
  return DecodeBmp({bytes.data(), static_cast<std::size_t>(got)});
}

// With kSetAside the rows may be read straight into the destination, so a read error can leave it
// half filled. With other memory the whole file is read and its content checked before the
// destination is asked for anything.
BmpFailure ReadBmpFileInto(const std::string& path, const BmpDestination& destination, BmpMemory memory) {
  std::optional<FileDescriptor> file;
  std::uint64_t size = 0, got = 0;
  if (BmpFailure failure = OpenForReading(path, file, size); failure.Failed()) return failure;
  FileBuffer bytes(static_cast<std::size_t>(size));
  if (memory == BmpMemory::kSetAside) {
    // The headers and palette first, up to the pixel data; rows that need no decoding then go
    // straight into the picture, which is dropped on a failure.
    const std::uint64_t head = std::min(size, kMostHeaderBytes);
    if (BmpFailure failure = ReadUpTo(file->get(), path, bytes.data(), head, got); failure.Failed()) return failure;
    // A file that shrank, or one too short for a file header, skips the direct path and is left to
    // the ordinary decoder to report.
    if (got == head && head >= kFileHeaderSize) {
      const std::uint64_t prefix = HeadersEnd(bytes.view(head), size);
      if (BmpFailure failure = ReadUpTo(file->get(), path, bytes.data(), prefix, got); failure.Failed()) return failure;
      // Only what was read: the buffer's tail may hold an earlier file's bytes.
      if (got == prefix) {
        // A failure from the direct path is returned as well, not retried through the decoder,
        // since the destination may already have been called.
        if (auto straight = ReadRowsStraight(file->get(), path, bytes.view(got), size, destination)) return *straight;
      }
    }
  }
  // Continues from got, so the headers are not read a second time.
  if (BmpFailure failure = ReadUpTo(file->get(), path, bytes.data(), size, got); failure.Failed()) return failure;
  return DecodeBmpInto({bytes.data(), static_cast<std::size_t>(got)}, destination);
}

BmpFailure WriteGreyBmpFile(const std::string& path, int width, int height, std::span<const std::uint8_t> pixels) {
  const BmpEncodeResult encoded = EncodeGreyBmp(width, height, pixels);
  // The picture is encoded in full before the path is touched, so one that can't be saved leaves
  // an existing file as it was.
  if (!encoded.Ok()) return encoded.failure;
  const posix::ReplaceFailure failure = posix::ReplaceFile(path, encoded.bytes);
  return MakeFailure(static_cast<BmpError>(failure.Number()), failure.message);
}

}  // namespace bmp
