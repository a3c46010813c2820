#pragma once

// Reading and writing Windows BMP files, with no dependency on the component runtime.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bmp {

// The one table of error numbers; ERRORS.md in this folder mirrors it.
enum class BmpError : int {
  None = 0,                     // success
  CannotOpen = 1,               // the file cannot be opened (missing, no permission, not a regular file)
  ReadError = 2,                // reading the opened file failed
  FileTooLarge = 3,             // the file is larger than kMaxFileBytes
  NotBmp = 4,                   // the file does not start with the signature "BM"
  TruncatedHeader = 5,          // the file ends inside the file header, info header or colour masks
  UnsupportedHeader = 6,        // the info header size is not one of 12, 16, 40, 52, 56, 64, 108, 124
  BadDimensions = 7,            // width zero or negative, or height zero
  PictureTooLarge = 8,          // width or height over kMaxDimension, or the picture over the byte limit
  BadPlanes = 9,                // the planes field is not 1
  UnsupportedBitCount = 10,     // bits per pixel not 1, 2, 4, 8, 16, 24 or 32
  UnsupportedCompression = 11,  // JPEG, PNG, OS/2 Huffman or RLE24, unknown, or not valid with the bit count
  BadBitFields = 12,            // colour masks empty, not contiguous, overlapping or wider than the pixel
  BadPalette = 13,              // palette missing, larger than the bit count allows, or past the end of the file
  BadPixelOffset = 14,          // the pixel data offset lies inside the headers or palette, or past the end
  TruncatedPixelData = 15,      // the file ends before the last row of uncompressed pixels
  BadRleData = 16,              // RLE data ends inside a command or before the end-of-bitmap marker
  PaletteIndexOutOfRange = 17,  // a pixel names a palette entry the palette does not have
  InvalidPicture = 18,          // the picture handed over for saving is not a valid 8-bit grey picture
  CannotCreate = 19,            // no temporary file in the target folder, or the path cannot be looked up
  WriteError = 20,              // writing or flushing the temporary file failed (e.g. disk full)
  CannotReplace = 21,           // the complete temporary file cannot be renamed over the target
  NotRegularFile = 22,          // the save target is a folder, FIFO, device or socket, or its links loop
  ReadOnlyTarget = 23,          // the save target may not be written by the saver, or has no write bit at all
  HardLinkedTarget = 24,        // the save target has several names (hard links)
  CannotKeepOwnership = 25,     // the new file cannot be given the target's owner, group and mode
  BadFileName = 26,             // the file name holds a zero or a lone surrogate that stands for no byte
};

inline constexpr int kMaxDimension = 32767;
// Bytes of the decoded picture: width * height * (1 for grey, 3 for colour).
inline constexpr std::uint64_t kMaxPictureBytes = 256ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxFileBytes = 256ull * 1024 * 1024;

enum PictureKind : int { kGrey = 0, kColour = 1 };

// kind kGrey: one byte per pixel; kind kColour: three bytes per pixel, B, G, R.
// Rows run top row first with no gaps. bitsPerPixel is the file's bit count.
struct BmpPicture {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  int kind = kGrey;
  std::vector<std::uint8_t> pixels;
};

struct BmpFailure {
  BmpError error = BmpError::None;
  std::string message;  // English, names the fault; empty on success

  int Number() const { return static_cast<int>(error); }
  bool Failed() const { return error != BmpError::None; }
};

struct BmpReadResult {
  std::optional<BmpPicture> picture;  // set exactly when failure.error is None
  BmpFailure failure;

  bool Ok() const { return picture.has_value(); }
};

struct BmpEncodeResult {
  std::vector<std::uint8_t> bytes;  // the complete file on success
  BmpFailure failure;

  bool Ok() const { return !failure.Failed(); }
};

// maxPictureBytes lowers the decoded-size limit below kMaxPictureBytes (the fuzzer uses it).
BmpReadResult DecodeBmp(std::span<const std::uint8_t> file, std::uint64_t maxPictureBytes = kMaxPictureBytes);

// What decoding the file would allocate for its picture, from its headers alone (cheap); nothing
// when the headers are refused. Lets a caller budget memory before decoding.
std::optional<std::uint64_t> ClaimedPictureBytes(std::span<const std::uint8_t> file);

// 8-bit grey picture, rows top row first, width * height bytes.
// Produces an 8-bit, 40-byte-header BMP with a 256-entry grey palette, bottom-up.
BmpEncodeResult EncodeGreyBmp(int width, int height, std::span<const std::uint8_t> pixels);

// path is the file's name as bytes.
BmpReadResult ReadBmpFile(const std::string& path);

// Saves as ReplaceFile in safe_replace.h does: an existing target is replaced only by a complete
// file with its owner, group and mode, and a failure leaves it as it was.
BmpFailure WriteGreyBmpFile(const std::string& path, int width, int height, std::span<const std::uint8_t> pixels);

}  // namespace bmp
