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
    ASSERT_TRUE(result.Ok()) << result.failure.message;
    const bmp::BmpPicture& picture = *result.picture;
    EXPECT_EQ(picture.width, v.expected.width);
    EXPECT_EQ(picture.height, v.expected.height);
    EXPECT_EQ(picture.bitsPerPixel, v.expected.bitsPerPixel);
    EXPECT_EQ(picture.kind, v.expected.kind);
    EXPECT_EQ(picture.pixels, v.expected.pixels);
    EXPECT_EQ(bmp::ClaimedPictureBytes(v.file), picture.pixels.size()) << "the header alone tells the size";
  }
  EXPECT_EQ(bmp::ClaimedPictureBytes(std::vector<std::uint8_t>{'B', 'A', 0, 0}), std::nullopt);
}

// An 8-bit 2 x 2 grey file, the starting point of most malformed cases.
FileFields Small8() {
  FileFields f;
  f.width = 2;
  f.height = 2;
  f.palette = GreyPalette(256);
  f.pixelData = PackRows(8, {{1, 2}, {3, 4}});
  return f;
}

std::vector<std::uint8_t> With(const std::function<void(FileFields&)>& change) {
  FileFields f = Small8();
  change(f);
  return BuildBmp(f);
}

std::vector<std::uint8_t> CutTo(std::vector<std::uint8_t> file, std::size_t size) {
  file.resize(size);
  return file;
}

std::vector<std::uint8_t> WithLe32(std::vector<std::uint8_t> file, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return file;
}

std::vector<std::uint8_t> Rle8File(int width, std::vector<std::uint8_t> data) {
  return With([&](FileFields& f) {
    f.width = width;
    f.height = 1;
    f.compression = kRle8;
    f.pixelData = std::move(data);
  });
}

struct Malformed {
  const char* name;
  std::vector<std::uint8_t> file;
  BmpError error;
};

std::vector<Malformed> MalformedFiles() {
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
         f.width = 30000;
         f.height = 30000;
         f.compression = kRle8;
       }),
       BmpError::PictureTooLarge},
      {"colour_picture_over_byte_limit", With([](FileFields& f) {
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
         f.height = -2;
         f.compression = kRle8;
       }),
       BmpError::UnsupportedCompression},
      {"os2_huffman", With([](FileFields& f) {
         f.headerSize = 64;
         f.bitCount = 1;
         f.compression = 3;
       }),
       BmpError::UnsupportedCompression},
      {"masks_cut_off",
       CutTo(With([](FileFields& f) {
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
         f.masks = {0xFC00, 0x07E0, 0x1F};
       }),
       BmpError::BadBitFields},
      {"mask_with_a_gap", With([](FileFields& f) {
         f.bitCount = 32;
         f.compression = kBitFields;
         f.masks = {0xF0F000, 0xFF, 0};
       }),
       BmpError::BadBitFields},
      {"mask_wider_than_16_bits", With([](FileFields& f) {
         f.bitCount = 16;
         f.compression = kBitFields;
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
         f.pixelData = PackRows(8, {{1, 2}, {3, 4}});
       }),
       BmpError::PaletteIndexOutOfRange},
      {"rle4_index_past_short_palette", With([](FileFields& f) {
         f.bitCount = 4;
         f.compression = kRle4;
         f.colorsUsed = 2;
         f.palette.resize(2);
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
    EXPECT_EQ(result.failure.error, m.error) << result.failure.message;
    EXPECT_FALSE(result.failure.message.empty());
  }
}

TEST(BmpDecode, MessagesNameTheFault) {
  const auto good = BuildBmp(Small8());
  EXPECT_EQ(bmp::DecodeBmp(CutTo(good, good.size() - 3)).failure.message,
            "truncated pixel data: file row 1 of 2 needs 4 bytes, 1 left");
  EXPECT_EQ(bmp::DecodeBmp(With([](FileFields& f) { f.signature = "BA"; })).failure.message,
            "signature is \"BA\", not \"BM\"");
  EXPECT_EQ(bmp::DecodeBmp(With([](FileFields& f) {
              f.colorsUsed = 2;
              f.palette.resize(2);
            })).failure.message,
            "pixel at column 1, row 1 (top row 0) has palette index 2, but the palette has 2 entries");
}

TEST(BmpDecode, LowerPictureLimitIsHonoured) {
  const auto file = BuildBmp(Small8());
  EXPECT_EQ(bmp::DecodeBmp(file, 3).failure.error, BmpError::PictureTooLarge);
  EXPECT_TRUE(bmp::DecodeBmp(file, 4).Ok());
}

}  // namespace
