/*
 * Checks the BMP decoder on files built in memory, comparing pixels, picture kinds, error numbers,
 * messages and step counts. The helpers fill in a FileFields, change part of it and let BuildBmp
 * lay out the bytes; cuts and raw patches are made on the finished bytes. Several tests decode the
 * same file again with perPixelOnly set, so that the plain decoder is the reference for the faster
 * row paths. Others pin down limits: how much work RLE data can cause, how much data a large
 * picture must bring, and when the caller's memory is asked for. The tests share no state and can
 * run in any order.
 */
#include <algorithm>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "components/image_file/bmp_codec.h"
#include "tests/bmp/bmp_test_files.h"
#include "tests/bmp/bmp_variants.h"

using bmp::BmpError;
using namespace bmptest;

namespace {

TEST(BmpDecode, WellFormedVariants) {
  for (const Variant& v : WellFormedVariants()) {
    SCOPED_TRACE(v.name);
    const bmp::BmpReadResult result = bmp::DecodeBmp(v.file);
    // The picture may be read only after a successful decode, so this has to be an ASSERT: it ends
    // the test before the dereference below.
    ASSERT_TRUE(result.Ok()) << result.failure.message;
    const bmp::BmpPicture& picture = *result.picture;
    EXPECT_EQ(picture.width, v.expected.width);
    EXPECT_EQ(picture.height, v.expected.height);
    EXPECT_EQ(picture.bitsPerPixel, v.expected.bitsPerPixel);
    EXPECT_EQ(picture.kind, v.expected.kind);
    EXPECT_EQ(picture.pixels, v.expected.pixels);
    EXPECT_EQ(bmp::ClaimedPictureBytes(v.file), picture.pixels.size()) << "the header alone tells the size";
    bmp::BmpDecodeOptions perPixel;
    perPixel.perPixelOnly = true;
    const bmp::BmpReadResult slow = bmp::DecodeBmp(v.file, perPixel);
    ASSERT_TRUE(slow.Ok()) << slow.failure.message;
    EXPECT_EQ(slow.picture->pixels, picture.pixels) << "the row paths give what the per-pixel decoder gives";
  }
  // Without the BM signature there is no claim at all, which nullopt keeps apart from a claim of
  // zero bytes.
  EXPECT_EQ(bmp::ClaimedPictureBytes(std::vector<std::uint8_t>{'B', 'A', 0, 0}), std::nullopt);
}

// An 8-bit 2 x 2 grey file, the starting point of most malformed cases.
FileFields Small8() {
  // Rows go into the file bottom first, so {1, 2} is the lower row of the picture. Each row is
  // padded to 4 bytes: the file is 14 + 40 + 1024 + 8 = 1086 bytes long, and the cuts in the cases
  // below count on that layout.
  FileFields f;
  f.width = 2;
  f.height = 2;
  f.palette = GreyPalette(256);
  f.pixelData = PackRows(8, {{1, 2}, {3, 4}});
  return f;
}

// Applies one change to a fresh Small8, so a case differs from a good file just in the fields it
// names. Fields that depend on the changed one, such as the palette or the pixel data, keep their
// Small8 values unless the case sets them too.
std::vector<std::uint8_t> With(const std::function<void(FileFields&)>& change) {
  FileFields f = Small8();
  change(f);
  return BuildBmp(f);
}

// Takes the file by value, so the caller's good file stays whole for the next case. The size must
// not exceed the file's own, as resize would then append zeros instead of cutting.
std::vector<std::uint8_t> CutTo(std::vector<std::uint8_t> file, std::size_t size) {
  file.resize(size);
  return file;
}

// Overwrites four bytes of a finished file, low byte first: 0xFFFFFFF0 becomes F0 FF FF FF.
// Nothing is inserted, so the offsets behind it stay valid; at + 4 must lie within the file.
std::vector<std::uint8_t> WithLe32(std::vector<std::uint8_t> file, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return file;
}

// One row with the full 256-entry palette of Small8: any index byte is valid and no end-of-line
// command is needed, which leaves the command data as the thing under test. The data is moved out
// inside the lambda, which works because With calls it once.
std::vector<std::uint8_t> Rle8File(int width, std::vector<std::uint8_t> data) {
  return With([&](FileFields& f) {
    f.width = width;
    f.height = 1;
    f.compression = kRle8;
    f.pixelData = std::move(data);
  });
}

// A file and the one error it must give. When a file has several faults, the expected error also
// fixes which check comes first.
struct Malformed {
  const char* name;
  std::vector<std::uint8_t> file;
  BmpError error;
};

std::vector<Malformed> MalformedFiles() {
  // The cut and patched cases start from copies of this one file.
  const auto good = BuildBmp(Small8());
  return {
      {"empty", {}, BmpError::NotBmp},
      {"png_signature", With([](FileFields& f) { f.signature = "\x89P"; }), BmpError::NotBmp},
      {"os2_bitmap_array", With([](FileFields& f) { f.signature = "BA"; }), BmpError::NotBmp},
      {"cut_in_file_header", CutTo(good, 10), BmpError::TruncatedHeader},
      {"cut_in_info_header", CutTo(good, 30), BmpError::TruncatedHeader},
      {"header_size_20", With([](FileFields& f) { f.headerSize = 20; }), BmpError::UnsupportedHeader},
      {"header_size_huge", WithLe32(good, 14, 0xFFFFFFF0u), BmpError::UnsupportedHeader},
      {"width_zero", With([](FileFields& f) { f.width = 0; }), BmpError::BadDimensions},
      {"width_negative", With([](FileFields& f) { f.width = -2; }), BmpError::BadDimensions},
      {"height_zero", With([](FileFields& f) { f.height = 0; }), BmpError::BadDimensions},
      {"core_width_zero", With([](FileFields& f) {
         f.headerSize = 12;
         f.width = 0;
       }),
       BmpError::BadDimensions},
      {"width_over_limit", With([](FileFields& f) { f.width = 32768; }), BmpError::PictureTooLarge},
      {"height_most_negative", With([](FileFields& f) { f.height = INT32_MIN; }), BmpError::PictureTooLarge},
      {"rle_picture_over_byte_limit", With([](FileFields& f) {
         // Neither side reaches the 32768 refused above; it is the product, 900,000,000 bytes at
         // one byte a pixel, that is too much. The small pixel data is not what gets reported, so
         // the size check comes before the RLE data is judged.
         f.width = 30000;
         f.height = 30000;
         f.compression = kRle8;
       }),
       BmpError::PictureTooLarge},
      {"colour_picture_over_byte_limit", With([](FileFields& f) {
         // 400,000,000 pixels at three bytes each make 1,200,000,000 bytes.
         f.width = 20000;
         f.height = 20000;
         f.bitCount = 24;
         f.palette.clear();
       }),
       BmpError::PictureTooLarge},
      {"planes_2", With([](FileFields& f) { f.planes = 2; }), BmpError::BadPlanes},
      {"bits_3", With([](FileFields& f) { f.bitCount = 3; }), BmpError::UnsupportedBitCount},
      {"bits_64", With([](FileFields& f) { f.bitCount = 64; }), BmpError::UnsupportedBitCount},
      {"jpeg_inside", With([](FileFields& f) { f.compression = 4; }), BmpError::UnsupportedCompression},
      {"png_inside", With([](FileFields& f) { f.compression = 5; }), BmpError::UnsupportedCompression},
      {"compression_unknown", With([](FileFields& f) { f.compression = 77; }), BmpError::UnsupportedCompression},
      {"rle8_with_4_bits", With([](FileFields& f) {
         f.bitCount = 4;
         f.compression = kRle8;
       }),
       BmpError::UnsupportedCompression},
      {"rle4_with_8_bits", With([](FileFields& f) { f.compression = kRle4; }), BmpError::UnsupportedCompression},
      {"bitfields_with_8_bits", With([](FileFields& f) { f.compression = kBitFields; }),
       BmpError::UnsupportedCompression},
      {"rle8_top_down", With([](FileFields& f) {
         // A negative height means top-down rows, which the format does not allow together with
         // RLE.
         f.height = -2;
         f.compression = kRle8;
       }),
       BmpError::UnsupportedCompression},
      {"os2_huffman", With([](FileFields& f) {
         // The meaning of compression 3 depends on the header: with the 64-byte OS/2 header it is
         // Huffman coding, with the 40-byte one it is bit fields. A decoder that looked at the
         // number alone would go looking for masks here.
         f.headerSize = 64;
         f.bitCount = 1;
         f.compression = 3;
       }),
       BmpError::UnsupportedCompression},
      {"masks_cut_off",
       CutTo(With([](FileFields& f) {
               // The three masks take 12 bytes after the 40-byte header. The cut leaves 8 of them,
               // so the third mask is missing and the header itself counts as truncated.
               f.bitCount = 16;
               f.compression = kBitFields;
               f.palette.clear();
               f.pixelData.clear();
               f.masks = {0xF800, 0x07E0, 0x001F};
             }),
             14 + 40 + 8),
       BmpError::TruncatedHeader},
      {"masks_all_zero", With([](FileFields& f) {
         f.bitCount = 16;
         f.compression = kBitFields;
         f.masks = {0, 0, 0};
       }),
       BmpError::BadBitFields},
      {"masks_overlap", With([](FileFields& f) {
         f.bitCount = 16;
         f.compression = kBitFields;
         // 0xFC00 covers bits 10 to 15 and 0x07E0 bits 5 to 10, so both claim bit 10.
         f.masks = {0xFC00, 0x07E0, 0x1F};
       }),
       BmpError::BadBitFields},
      {"mask_with_a_gap", With([](FileFields& f) {
         f.bitCount = 32;
         f.compression = kBitFields;
         // 0xF0F000 has bits 12 to 15 and 20 to 23 set with a hole between them; a mask must be
         // one unbroken run of bits.
         f.masks = {0xF0F000, 0xFF, 0};
       }),
       BmpError::BadBitFields},
      {"mask_wider_than_16_bits", With([](FileFields& f) {
         f.bitCount = 16;
         f.compression = kBitFields;
         // 0xF0000 starts at bit 16, beyond the last bit of a 16-bit pixel.
         f.masks = {0xF0000, 0xFF00, 0xFF};
       }),
       BmpError::BadBitFields},
      {"colours_used_over_256", With([](FileFields& f) { f.colorsUsed = 300; }), BmpError::BadPalette},
      {"palette_past_end", CutTo(good, 14 + 40 + 100), BmpError::BadPalette},
      {"pixel_offset_inside_header", With([](FileFields& f) { f.pixelOffset = 20; }), BmpError::BadPixelOffset},
      {"pixel_offset_inside_palette", With([](FileFields& f) { f.pixelOffset = 14 + 40 + 64; }),
       BmpError::BadPixelOffset},
      {"pixel_offset_past_end", With([](FileFields& f) { f.pixelOffset = 100000; }), BmpError::BadPixelOffset},
      {"last_row_missing", CutTo(good, good.size() - 4), BmpError::TruncatedPixelData},
      {"last_row_short", CutTo(good, good.size() - 1), BmpError::TruncatedPixelData},
      {"no_pixel_data", With([](FileFields& f) { f.pixelData.clear(); }), BmpError::TruncatedPixelData},
      {"large_picture_header_only", With([](FileFields& f) {
         // The headers ask for 8000 x 8000 x 4 = 256,000,000 bytes of rows while the file still
         // carries the 8 bytes of Small8. The expected error shows that the picture passes the
         // size limit and is refused for its missing data.
         f.width = 8000;
         f.height = 8000;
         f.bitCount = 32;
         f.palette.clear();
       }),
       BmpError::TruncatedPixelData},
      {"rle8_no_end_of_bitmap", Rle8File(2, {0x02, 0x05}), BmpError::BadRleData},
      {"rle8_cut_in_command", Rle8File(2, {0x02, 0x05, 0x00}), BmpError::BadRleData},
      {"rle8_cut_in_delta", Rle8File(2, {0x00, 0x02, 0x01}), BmpError::BadRleData},
      {"rle8_cut_in_absolute_run", Rle8File(4, {0x00, 0x04, 1, 2, 3}), BmpError::BadRleData},
      {"rle8_absolute_run_missing_padding", Rle8File(4, {0x00, 0x03, 1, 2, 3}), BmpError::BadRleData},
      {"index_past_short_palette", With([](FileFields& f) {
         f.colorsUsed = 4;
         f.palette.resize(4);
         // Four entries allow the indexes 0 to 3, so the last pixel, 4, is the first value out of
         // range.
         f.pixelData = PackRows(8, {{1, 2}, {3, 4}});
       }),
       BmpError::PaletteIndexOutOfRange},
      {"rle4_index_past_short_palette", With([](FileFields& f) {
         f.bitCount = 4;
         f.compression = kRle4;
         f.colorsUsed = 2;
         f.palette.resize(2);
         // A run of two pixels takes its indexes from the two halves of 0x1F: 1, which the
         // two-entry palette has, then 15, which it does not. The end-of-bitmap marker is there,
         // so the index is the only fault.
         f.pixelData = {0x02, 0x1F, 0x00, 0x01};
       }),
       BmpError::PaletteIndexOutOfRange},
  };
}

TEST(BmpDecode, MalformedFilesAreRefusedWithTheirNumber) {
  for (const Malformed& m : MalformedFiles()) {
    SCOPED_TRACE(m.name);
    const bmp::BmpReadResult result = bmp::DecodeBmp(m.file);
    EXPECT_FALSE(result.Ok());
    // EXPECT rather than ASSERT lets the loop go on, so one run reports each case that gives the
    // wrong number.
    EXPECT_EQ(result.failure.error, m.error) << result.failure.message;
    EXPECT_FALSE(result.failure.message.empty());
  }
}

TEST(BmpDecode, MessagesNameTheFault) {
  const auto good = BuildBmp(Small8());
  // Cutting 3 of the 1086 bytes leaves the second file row with 1 byte of its 4. Rows are counted
  // from 0 in file order here, while the palette message below counts from the top of the picture.
  EXPECT_EQ(bmp::DecodeBmp(CutTo(good, good.size() - 3)).failure.message,
            "truncated pixel data: file row 1 of 2 needs 4 bytes, 1 left");
  EXPECT_EQ(bmp::DecodeBmp(With([](FileFields& f) { f.signature = "BA"; })).failure.message,
            "signature is \"BA\", not \"BM\"");
  // The first file row is {1, 2}: index 1 is the last valid one, and 2 in column 1 fails. That row
  // is the lower one, hence row 1 with the top row as 0.
  EXPECT_EQ(bmp::DecodeBmp(With([](FileFields& f) {
              f.colorsUsed = 2;
              f.palette.resize(2);
            })).failure.message,
            "pixel at column 1, row 1 (top row 0) has palette index 2, but the palette has 2 entries");
}

// Pictures large enough for the row paths' inner loops, in every layout that has one, and in
// layouts next to them that must not take one (short palette, odd masks, few bits).
TEST(BmpDecode, RowPathsGiveThePerPixelDecodersPixels) {
  // A fixed seed gives the same pixels on each run. The state carries on from case to case, so
  // adding or moving a case changes the pixels of those after it.
  std::uint32_t seed = 12345;
  // Unsigned arithmetic wraps by definition. The shift drops the low bits, which repeat after
  // short periods in a generator of this kind, and leaves values of 24 bits.
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  auto rows = [&](int width, int height, std::uint32_t range) {
    std::vector<std::vector<std::uint32_t>> out(height, std::vector<std::uint32_t>(width));
    for (auto& row : out)
      for (auto& v : row) v = next() % range;
    return out;
  };
  // Entry i now holds grey 255 - i: still a grey palette, but the index bytes can no longer be
  // copied as pixels.
  std::vector<Rgb> inverted = GreyPalette(256);
  std::reverse(inverted.begin(), inverted.end());
  const std::vector<Rgb> grey = GreyPalette(256);
  // Goes with a range of 100 in its case, so no drawn index lies past the end.
  const std::vector<Rgb> shortGrey(grey.begin(), grey.begin() + 100);
  std::vector<Rgb> colours;
  // Red i and green 255 - i are never equal, since one is even when the other is odd; no entry is
  // grey and the picture is colour whatever is drawn. Blue wraps: i = 37 gives 259, stored as 3.
  for (int i = 0; i < 256; ++i) colours.push_back({std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)});
  struct Case {
    const char* name;
    int bits;
    std::uint32_t range;  // pixel values drawn below this
    std::vector<Rgb> palette;
    std::vector<std::uint32_t> masks;
    int height;  // negative: top-down
  };
  const Case cases[] = {
      {"8bit_identity_grey", 8, 256, grey, {}, 37},
      {"8bit_identity_grey_top_down", 8, 256, grey, {}, -37},
      {"8bit_short_identity_grey", 8, 100, shortGrey, {}, 37},
      {"8bit_inverted_grey", 8, 256, inverted, {}, 37},
      {"8bit_colour", 8, 256, colours, {}, 37},
      {"4bit_grey", 4, 16, GreyPalette(16), {}, 37},
      {"1bit_colour", 1, 2, {{255, 0, 0}, {0, 0, 255}}, {}, 37},
      {"24bit", 24, 1u << 24, {}, {}, 37},
      {"24bit_top_down", 24, 1u << 24, {}, {}, -37},
      {"32bit_bgrx", 32, 0xFFFFFFFFu, {}, {}, 37},
      {"32bit_bitfields_rgb", 32, 0xFFFFFFFFu, {}, {0xFF0000, 0xFF00, 0xFF}, 37},
      {"32bit_bitfields_bgr", 32, 0xFFFFFFFFu, {}, {0xFF, 0xFF00, 0xFF0000}, 37},
      {"16bit", 16, 1u << 16, {}, {}, 37},
  };
  for (const Case& c : cases) {
    // Odd widths end the 4-bit and 1-bit rows inside a byte and leave padding after the 8-bit and
    // 24-bit ones: 31 pixels take 31 + 1 bytes at 8 bits and 93 + 3 at 24 bits.
    for (int width : {1, 31, 67}) {
      SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(width));
      FileFields f;
      f.width = width;
      f.height = c.height;
      f.bitCount = static_cast<std::uint16_t>(c.bits);
      f.palette = c.palette;
      // The field has to name the size of a short palette, or the file would declare more entries
      // than it holds; above 8 bits there is no palette and it stays 0.
      f.colorsUsed = c.bits <= 8 ? static_cast<std::uint32_t>(c.palette.size()) : 0;
      if (!c.masks.empty()) {
        f.compression = kBitFields;
        f.masks = c.masks;
      }
      // The sign of the height tells just the row order, so the number of rows packed is its
      // absolute value.
      f.pixelData = PackRows(c.bits, rows(width, std::abs(c.height), c.range));
      const auto file = BuildBmp(f);
      bmp::BmpDecodeOptions perPixel;
      perPixel.perPixelOnly = true;
      const bmp::BmpReadResult fast = bmp::DecodeBmp(file);
      const bmp::BmpReadResult slow = bmp::DecodeBmp(file, perPixel);
      ASSERT_TRUE(fast.Ok()) << fast.failure.message;
      ASSERT_TRUE(slow.Ok()) << slow.failure.message;
      EXPECT_EQ(fast.picture->kind, slow.picture->kind);
      EXPECT_EQ(fast.picture->pixels, slow.picture->pixels);
    }
  }
}

// Pixels that use only grey entries make a grey picture whatever the unused entries hold; one
// pixel on a colour entry makes it colour. RLE pixels that no command reaches use entry 0.
TEST(BmpDecode, KindFollowsThePaletteEntriesThePixelsUse) {
  // Entry 2 is the one colour among greys; whether a pixel uses it decides the kind in the cases
  // below.
  const std::vector<Rgb> palette = {{0, 0, 0}, {90, 90, 90}, {255, 0, 0}, {200, 200, 200}};
  auto file = [&](std::uint16_t bits, std::uint32_t compression, std::vector<std::uint8_t> data) {
    FileFields f;
    f.width = 3;
    f.height = 2;
    f.bitCount = bits;
    f.compression = compression;
    f.palette = palette;
    f.colorsUsed = 4;
    f.pixelData = std::move(data);
    return BuildBmp(f);
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    int kind;
    std::vector<std::uint8_t> pixels;  // top row first
  };
  // The RLE data reads as count and index pairs, with 0, 0 ending a row and 0, 1 the bitmap. {3,
  // 1, 0, 0, 2, 3, 0, 1} fills the lower row with 90, puts 200 twice in the upper one and leaves
  // its last pixel to entry 0. In the last case the run of 5 starts beyond the full row: it is
  // dropped, does not wrap into the next row, and its colour does not count.
  const std::vector<Case> cases = {
      {"8bit_grey_entries", file(8, kRgb, PackRows(8, {{0, 1, 3}, {3, 1, 0}})), bmp::kGrey, {200, 90, 0, 0, 90, 200}},
      {"8bit_one_colour_pixel", file(8, kRgb, PackRows(8, {{0, 1, 3}, {3, 2, 0}})), bmp::kColour,
       BgrBytes({{200, 200, 200}, {255, 0, 0}, {0, 0, 0}, {0, 0, 0}, {90, 90, 90}, {200, 200, 200}})},
      {"4bit_grey_entries", file(4, kRgb, PackRows(4, {{1, 1, 3}, {0, 3, 1}})), bmp::kGrey, {0, 200, 90, 90, 90, 200}},
      {"rle8_grey_entries", file(8, kRle8, {3, 1, 0, 0, 2, 3, 0, 1}), bmp::kGrey, {200, 200, 0, 90, 90, 90}},
      {"rle8_colour_run", file(8, kRle8, {3, 1, 0, 0, 1, 2, 0, 1}), bmp::kColour,
       BgrBytes({{255, 0, 0}, {0, 0, 0}, {0, 0, 0}, {90, 90, 90}, {90, 90, 90}, {90, 90, 90}})},
      {"rle8_colour_run_off_the_picture", file(8, kRle8, {3, 1, 5, 2, 0, 1}), bmp::kGrey, {0, 0, 0, 90, 90, 90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bmp::BmpReadResult result = bmp::DecodeBmp(c.file);
    ASSERT_TRUE(result.Ok()) << result.failure.message;
    EXPECT_EQ(result.picture->kind, c.kind);
    EXPECT_EQ(result.picture->pixels, c.pixels);
    // The headers alone cannot tell, so the claim stays what a colour picture needs.
    EXPECT_EQ(bmp::ClaimedPictureBytes(c.file), 3u * 6u);
  }
  // Entry 0 is colour here: a pixel no command reaches makes the picture colour.
  FileFields f;
  f.width = 2;
  f.compression = kRle8;
  f.palette = {{0, 0, 255}, {50, 50, 50}};
  f.colorsUsed = 2;
  // One pixel of entry 1, then the end of the bitmap: the second pixel of the row is not reached
  // and shows entry 0, blue.
  f.pixelData = {1, 1, 0, 1};
  const bmp::BmpReadResult unreached = bmp::DecodeBmp(BuildBmp(f));
  ASSERT_TRUE(unreached.Ok()) << unreached.failure.message;
  EXPECT_EQ(unreached.picture->pixels, BgrBytes({{50, 50, 50}, {0, 0, 255}}));
}

// Unlike Rle8File it takes a height as well, and its grey palette makes the decoded pixel equal to
// the index byte.
std::vector<std::uint8_t> RleFile(int width, int height, std::vector<std::uint8_t> data) {
  FileFields f;
  f.width = width;
  f.height = height;
  f.compression = kRle8;
  f.palette = GreyPalette(256);
  f.pixelData = std::move(data);
  return BuildBmp(f);
}

// The end-of-bitmap marker is added once after the last repeat, which is what the 2 extra bytes in
// the reservation are for. Without it the decoder refuses the data.
std::vector<std::uint8_t> Repeated(std::vector<std::uint8_t> command, std::size_t times, bool endOfBitmap = true) {
  std::vector<std::uint8_t> out;
  out.reserve(command.size() * times + 2);
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), command.begin(), command.end());
  if (endOfBitmap) out.insert(out.end(), {0, 1});
  return out;
}

// An absolute run is 0, the count and that many index bytes, padded to an even length: 3 indexes
// take 2 + 4 bytes, 254 take 256. The count must be at least 3, because 0, 1 and 2 after a zero
// byte are end of row, end of bitmap and delta.
std::vector<std::uint8_t> AbsoluteRun(std::uint8_t count, std::uint8_t index) {
  std::vector<std::uint8_t> command = {0, count};
  command.resize(2 + count + count % 2, index);
  return command;
}

// Work is counted in commands read plus pixel bytes written: a run or delta reaching far outside
// the picture costs one step, so a tiny picture with megabytes of commands decodes at once.
TEST(BmpDecode, RleWorkIsBoundedByTheFileNotByWhereTheRunsReach) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::uint8_t pixel;
  };
  // Each file carries about 4 million bytes of commands for a single pixel. The runs of 255 would
  // cover 510 million pixels if each were walked to its end; the deltas write nothing, so that
  // pixel keeps entry 0.
  const std::vector<Case> cases = {
      {"runs_of_255", RleFile(1, 1, Repeated({255, 77}, 2'000'000)), 77},
      {"deltas", RleFile(1, 1, Repeated({0, 2, 255, 255}, 1'000'000)), 0},
      {"absolute_runs", RleFile(1, 1, Repeated(AbsoluteRun(254, 9), 16'000)), 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bound must hold for both decoders, and the counter starts from zero for each of them.
    for (bool perPixelOnly : {false, true}) {
      std::uint64_t steps = 0;
      bmp::BmpDecodeOptions options;
      options.perPixelOnly = perPixelOnly;
      options.steps = &steps;
      const bmp::BmpReadResult result = bmp::DecodeBmp(c.file, options);
      ASSERT_TRUE(result.Ok()) << result.failure.message;
      EXPECT_EQ(result.picture->pixels, std::vector<std::uint8_t>{c.pixel});
      EXPECT_LE(steps, c.file.size()) << "at most a step per byte of the file";
    }
  }
}

// An RLE picture over 4 Mi pixels needs a byte of data per 4096 pixels, known from the headers and
// the file's size before any pixel memory; below that size any data is enough.
TEST(BmpDecode, RleDataTooShortForItsPictureIsRefusedBeforeAnyMemory) {
  // 16384 x 16384 is 268,435,456 pixels, which at 4096 a byte need 65,536 bytes of data; the file
  // has 2.
  const bmp::BmpReadResult huge = bmp::DecodeBmp(RleFile(16384, 16384, {0, 1}));
  EXPECT_EQ(huge.failure.error, BmpError::BadRleData);
  EXPECT_EQ(huge.failure.message,
            "RLE8 data of 2 bytes cannot describe 16384 x 16384 pixels: a picture over 4194304 pixels needs a "
            "byte of data per 4096 pixels");
  EXPECT_EQ(bmp::ClaimedPictureBytes(RleFile(16384, 16384, {0, 1})), std::nullopt);

  const auto enough = [](std::size_t bytes) {
    std::vector<std::uint8_t> data = {0, 1};
    data.resize(bytes, 0);  // what follows the end-of-bitmap marker is not read
    return data;
  };
  // 4097 x 1024 pixels: 1024 bytes cover 4096 x 1024 of them, 1025 bytes all.
  EXPECT_EQ(bmp::DecodeBmp(RleFile(4097, 1024, enough(1024))).failure.error, BmpError::BadRleData);
  // The bytes after the marker count towards the required amount although they are not read: it is
  // the size of the data that is checked, not what its commands draw.
  const bmp::BmpReadResult accepted = bmp::DecodeBmp(RleFile(4097, 1024, enough(1025)));
  ASSERT_TRUE(accepted.Ok()) << accepted.failure.message;
  EXPECT_EQ(bmp::ClaimedPictureBytes(RleFile(4097, 1024, enough(1025))), 4097u * 1024u);
  // 2048 x 2048 is exactly 4,194,304 pixels, not over the limit, so the bare end marker will do
  // and the whole picture is entry 0.
  const bmp::BmpReadResult free = bmp::DecodeBmp(RleFile(2048, 2048, {0, 1}));
  ASSERT_TRUE(free.Ok()) << free.failure.message;
  EXPECT_EQ(std::count(free.picture->pixels.begin(), free.picture->pixels.end(), 0), 2048 * 2048);
}

// The destination is asked for only once nothing can refuse the file, so a refusal late in the
// data leaves the caller's memory untouched.
TEST(BmpDecode, DestinationIsNotAskedForWhenTheFileIsRefused) {
  int asked = 0;
  // Returning null stands for a caller that cannot provide the memory; the counter tells whether
  // the decoder got as far as asking.
  const bmp::BmpDestination destination = [&](const bmp::BmpFormat&) -> std::uint8_t* {
    ++asked;
    return nullptr;
  };
  // The two runs fill all four pixels and just the end marker is missing, so the fault shows only
  // after the last pixel is known.
  EXPECT_EQ(bmp::DecodeBmpInto(RleFile(2, 2, {2, 5, 0, 0, 2, 5}), destination).error, BmpError::BadRleData);
  EXPECT_EQ(bmp::DecodeBmpInto(With([](FileFields& f) {
                                 f.colorsUsed = 2;
                                 f.palette.resize(2);
                               }),
                               destination)
                .error,
            BmpError::PaletteIndexOutOfRange);
  EXPECT_EQ(asked, 0);
  // A good file does reach the callback, once, and its null answer is reported as PictureTooLarge.
  EXPECT_EQ(bmp::DecodeBmpInto(BuildBmp(Small8()), destination).error, BmpError::PictureTooLarge);
  EXPECT_EQ(asked, 1);
}

TEST(BmpDecode, LowerPictureLimitIsHonoured) {
  const auto file = BuildBmp(Small8());
  // The picture takes 2 x 2 = 4 bytes as grey. The limit is inclusive: 3 refuses it and 4 lets it
  // through.
  EXPECT_EQ(bmp::DecodeBmp(file, 3).failure.error, BmpError::PictureTooLarge);
  EXPECT_TRUE(bmp::DecodeBmp(file, 4).Ok());
}

}  // namespace
