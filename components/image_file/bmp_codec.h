#pragma once

// Reading and writing Windows BMP files, with no dependency on the component runtime.

#include <cstdint>
#include <functional>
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
  BadRleData = 16,              // RLE data ends early, or is too short for the picture it claims
  PaletteIndexOutOfRange = 17,  // a pixel names a palette entry the palette does not have
  InvalidPicture = 18,          // the picture handed over for saving is not a valid 8-bit grey picture
  CannotCreate = 19,            // a new target cannot be created, or the path cannot be looked up
  WriteError = 20,              // writing or flushing the temporary file failed (e.g. disk full)
  CannotReplace = 21,           // the new file cannot take the name, or the target moved or appeared
  NotRegularFile = 22,          // the save target is a folder, FIFO, device or socket, or its links loop
  ReadOnlyTarget = 23,          // the save target may not be written by the saver, or has no write bit at all
  HardLinkedTarget = 24,        // no longer given: a hard-linked target is written in place
  CannotKeepOwnership = 25,     // no longer given: another user's target is written in place
  BadFileName = 26,             // the file name holds a zero or a lone surrogate that stands for no byte
  FileBusy = 27,                // the save target is busy: another program holds a lease on it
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

// The picture's format as decoding settles it. A palette picture is colour when its pixels use a
// colour palette entry, grey otherwise.
struct BmpFormat {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  int kind = kGrey;

  std::uint64_t Bytes() const {
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * (kind == kGrey ? 1 : 3);
  }
};

// Gives the memory a picture is decoded into, format.Bytes() bytes (any content), or null when it
// has none. Called at most once, and only when no refusal can follow, so a refused file leaves the
// caller's memory untouched.
using BmpDestination = std::function<std::uint8_t*(const BmpFormat& format)>;

struct BmpDecodeOptions {
  // Lowers the decoded-size limit below kMaxPictureBytes (the fuzzer uses it).
  std::uint64_t maxPictureBytes = kMaxPictureBytes;
  // Decodes every row pixel by pixel, without the whole-row paths; the pixels are the same.
  bool perPixelOnly = false;
  // Receives the decoder's work: commands read plus pixel bytes written.
  std::uint64_t* steps = nullptr;
};

// Memory and time are bounded by the file: uncompressed pixel data must be complete before any
// pixel memory is asked for, and an RLE picture over 4 Mi pixels needs a byte of data per 4096
// pixels; each RLE command costs the same however far it reaches outside the picture.
BmpFailure DecodeBmpInto(std::span<const std::uint8_t> file, const BmpDestination& destination,
                         const BmpDecodeOptions& options = {});

BmpReadResult DecodeBmp(std::span<const std::uint8_t> file, std::uint64_t maxPictureBytes = kMaxPictureBytes);
BmpReadResult DecodeBmp(std::span<const std::uint8_t> file, const BmpDecodeOptions& options);

// What decoding the file would allocate for its picture, from its headers alone (cheap); nothing
// when the headers, the file's size or the picture limit refuse it. Lets a caller budget memory
// before decoding. file may be the file's start, up to its pixel data at least, when fileSize gives
// the whole file's size.
// A palette with a colour entry counts three bytes a pixel, though the picture is grey when its
// pixels use only grey entries.
std::optional<std::uint64_t> ClaimedPictureBytes(std::span<const std::uint8_t> file,
                                                 std::optional<std::uint64_t> fileSize = std::nullopt);
// The same claim as the format decoding would give the destination (its kind as above).
std::optional<BmpFormat> ClaimedFormat(std::span<const std::uint8_t> file,
                                       std::optional<std::uint64_t> fileSize = std::nullopt);

// Headers are read for a claim up to this many bytes; further is not worth reading to plan.
inline constexpr std::uint64_t kMaxClaimBytes = 1024 * 1024;

// What a file on disk claims, read as a load reads its start.
struct BmpFileClaim {
  std::uint64_t fileBytes = 0;      // 0 when it cannot be opened as a file to load
  std::optional<BmpFormat> format;  // the picture the headers claim; nothing when they refuse it
  bool unread = false;              // the pixel data starts past kMaxClaimBytes: the claim is unknown
};
BmpFileClaim ReadBmpFileClaim(const std::string& path);

// 8-bit grey picture, rows top row first, width * height bytes.
// Produces an 8-bit, 40-byte-header BMP with a 256-entry grey palette, bottom-up.
BmpEncodeResult EncodeGreyBmp(int width, int height, std::span<const std::uint8_t> pixels);

// path is the file's name as bytes.
BmpReadResult ReadBmpFile(const std::string& path);
// What the destination's memory is: the caller's picture itself, asked for only once nothing can
// refuse the file; or memory set aside that the caller drops on a failure, into which the reader
// may read pixel rows straight from the file, before the whole file is read.
enum class BmpMemory { kTheTarget, kSetAside };

// Reads the file and decodes it into the destination's memory.
BmpFailure ReadBmpFileInto(const std::string& path, const BmpDestination& destination,
                           BmpMemory memory = BmpMemory::kTheTarget);

// Saves as posix::ReplaceFile (posix/file_replace.h) does: an existing target is replaced only by a
// complete file with its owner, group and mode, and a failure leaves it as it was.
BmpFailure WriteGreyBmpFile(const std::string& path, int width, int height, std::span<const std::uint8_t> pixels);

}  // namespace bmp
