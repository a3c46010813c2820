/*
 * Builds a set of well-formed BMP files in memory and pairs each with the picture a reader has to
 * get from it. A builder fills a FileFields with the header values its case is about, adds the
 * pixel bytes packed or spelled out, and lets BuildBmp turn the whole into a file. The expected
 * pixels are written as literals, so they don't depend on the codec. Rows enter pixelData in file
 * order, bottom row first for a positive height, while expected pictures list the top row first.
 * WellFormedVariants runs the builders in turn; they share no state.
 */
#include "tests/bmp/bmp_variants.h"

#include "tests/bmp/bmp_test_files.h"

namespace bmptest {
namespace {

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};

// Takes one grey value per pixel, top row first, after the palette lookup. The bits argument is
// the depth of the file, so a 1-bit file is still expected as values 0 and 255.
bmp::BmpPicture grey(int width, int height, int bits, std::vector<std::uint8_t> pixels) {
  return {width, height, bits, bmp::kGrey, std::move(pixels)};
}

// Like grey, but with resolved colours in place of palette indices; bits again is the depth of the
// file.
bmp::BmpPicture colour(int width, int height, int bits, const std::vector<Rgb>& pixels) {
  return {width, height, bits, bmp::kColour, BgrBytes(pixels)};
}

// Entries 0 to 3 black, red, green, blue; the rest distinct and not grey.
std::vector<Rgb> ColourPalette(int entries) {
  // Entry 14, for example, is {14, 15, 16}: its unequal channels keep the palette from passing as
  // a grey one and reveal swapped channels.
  std::vector<Rgb> palette{kBlack, kRed, kGreen, kBlue};
  for (int i = 4; i < entries; ++i) {
    palette.push_back(
        {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 2)});
  }
  palette.resize(entries);
  return palette;
}

// The palette maps index i to 255 - i, so a reader that returned the indices themselves would
// fail: the file's second row 253, 254, 255 is the top row and must come out as 2, 1, 0.
Variant Palette8Grey() {
  FileFields f;
  f.width = 3;
  f.height = 2;
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(255 - i);
    f.palette.push_back({v, v, v});
  }
  f.pixelData = PackRows(8, {{0, 1, 2}, {253, 254, 255}});
  return {"info40_8bit_inverted_grey_palette", BuildBmp(f), grey(3, 2, 8, {2, 1, 0, 255, 254, 253})};
}

// Four entries instead of 256, announced by colorsUsed; the indices stay within 0 to 3.
Variant Palette8ShortColour() {
  FileFields f;
  f.width = 3;
  f.height = 2;
  f.colorsUsed = 4;
  f.palette = ColourPalette(4);
  f.pixelData = PackRows(8, {{3, 2, 1}, {0, 1, 2}});
  return {"info40_8bit_four_colours_used", BuildBmp(f), colour(3, 2, 8, {kBlack, kRed, kGreen, kBlue, kGreen, kRed})};
}

// Nine pixels take one bit more than a byte, so the last pixel of a row sits alone in the top bit
// of the second byte.
Variant palette1() {
  FileFields f;
  f.width = 9;
  f.height = 2;
  f.bitCount = 1;
  f.palette = GreyPalette(2);
  f.pixelData = PackRows(1, {{1, 0, 1, 0, 1, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 1}});
  return {"info40_1bit", BuildBmp(f),
          grey(9, 2, 1, {0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 255, 0, 255, 0, 255, 0, 255})};
}

// Five pixels of two bits spill into a second byte; the four grey levels are 85 apart.
Variant palette2() {
  FileFields f;
  f.width = 5;
  f.bitCount = 2;
  f.palette = GreyPalette(4);
  f.pixelData = PackRows(2, {{0, 1, 2, 3, 2}});
  return {"info40_2bit", BuildBmp(f), grey(5, 1, 2, {0, 85, 170, 255, 170})};
}

// With an odd width the fifth pixel fills only the high half of the third byte, and the low half
// must not become a pixel.
Variant palette4() {
  FileFields f;
  f.width = 5;
  f.height = 2;
  f.bitCount = 4;
  f.palette = ColourPalette(16);
  f.pixelData = PackRows(4, {{1, 2, 3, 0, 15}, {15, 14, 0, 1, 2}});
  const Rgb c14{14, 15, 16};
  const Rgb c15{15, 16, 17};
  return {"info40_4bit_odd_width", BuildBmp(f),
          colour(5, 2, 4, {c15, c14, kBlack, kRed, kGreen, kRed, kGreen, kBlue, kBlack, c15})};
}

// The 12-byte header has no field for the number of colours, so the palette has the full 256
// entries that 8 bits can address.
Variant core8() {
  FileFields f;
  f.headerSize = 12;
  f.width = 3;
  f.height = 2;
  f.palette = GreyPalette(256);
  f.pixelData = PackRows(8, {{10, 20, 30}, {40, 50, 60}});
  return {"core12_8bit", BuildBmp(f), grey(3, 2, 8, {40, 50, 60, 10, 20, 30})};
}

// Four bits could address 16 entries, but only four are present; indices 3, 0 and 2 stay inside
// them.
Variant Core4ShortPalette() {
  FileFields f;
  f.headerSize = 12;
  f.width = 3;
  f.bitCount = 4;
  f.palette = ColourPalette(4);  // the pixel offset right after it marks the palette as short
  f.pixelData = PackRows(4, {{3, 0, 2}});
  return {"core12_4bit_four_entry_palette", BuildBmp(f), colour(3, 1, 4, {kBlue, kBlack, kGreen})};
}

Variant Os2Info64() {
  FileFields f;
  f.headerSize = 64;
  f.width = 2;
  f.height = 2;
  f.palette = ColourPalette(4);
  f.colorsUsed = 4;
  f.pixelData = PackRows(8, {{1, 2}, {3, 0}});
  return {"os2_64_8bit", BuildBmp(f), colour(2, 2, 8, {kBlue, kBlack, kRed, kGreen})};
}

// A 16-byte header ends after the bit count, so there is no compression field and the pixels count
// as uncompressed.
Variant Os2Info16() {
  FileFields f;
  f.headerSize = 16;
  f.width = 2;
  f.bitCount = 24;
  f.pixelData = PackRows(24, {{0x010203, 0x040506}});
  return {"os2_16_24bit", BuildBmp(f), colour(2, 1, 24, {{1, 2, 3}, {4, 5, 6}})};
}

// Each channel is scaled from its mask's range to 0 to 255 and rounded: 16 * 255 / 31 is 131.6 and
// gives 132, 32 * 255 / 63 gives 130, 1 * 255 / 31 gives 8.
Variant Info52BitFields565() {
  FileFields f;
  f.headerSize = 52;
  f.width = 2;
  f.bitCount = 16;
  f.compression = kBitFields;
  f.masks = {0xF800, 0x07E0, 0x001F};
  // 16 of 31 red, 32 of 63 green, 1 of 31 blue.
  f.pixelData = PackRows(16, {{(16u << 11) | (32u << 5) | 1u, 0xFFFF}});
  return {"info52_16bit_565", BuildBmp(f), colour(2, 1, 16, {{132, 130, 8}, {255, 255, 255}})};
}

Variant Info56BitFields32() {
  FileFields f;
  f.headerSize = 56;
  f.bitCount = 32;
  f.compression = kBitFields;
  // Read as a little-endian number, the four bytes put 0x99 under the alpha mask, 10 under red, 20
  // under green and 30 under blue. The alpha value has no place in the expected picture.
  f.masks = {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF};
  f.pixelData = {0x99, 10, 20, 30};
  return {"info56_32bit_reordered_masks", BuildBmp(f), colour(1, 1, 32, {{10, 20, 30}})};
}

Variant V4Rgb24() {
  FileFields f;
  f.headerSize = 108;
  f.width = 3;
  f.height = 2;
  f.bitCount = 24;
  // Three pixels take nine bytes, so the rows need padding to reach a multiple of four.
  f.pixelData = PackRows(24, {{0x010203, 0x040506, 0x070809}, {0x111213, 0x141516, 0x171819}});
  return {
      "v4_108_24bit", BuildBmp(f),
      colour(3, 2, 24, {{0x11, 0x12, 0x13}, {0x14, 0x15, 0x16}, {0x17, 0x18, 0x19}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}})};
}

Variant V5BitFields101010() {
  FileFields f;
  f.headerSize = 124;
  f.width = 2;
  f.bitCount = 32;
  f.compression = kBitFields;
  f.masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0};
  // The first pixel has red 1023 of 1023 and blue 512 of 1023, which scale to 255 and 128; the
  // second has all ten green bits set.
  f.pixelData = PackRows(32, {{(1023u << 20) | 512u, 0x000FFC00}});
  return {"v5_124_32bit_10_10_10", BuildBmp(f), colour(2, 1, 32, {{255, 0, 128}, {0, 255, 0}})};
}

Variant V5Rgb32IgnoresHeaderMasks() {
  FileFields f;
  f.headerSize = 124;
  f.bitCount = 32;
  f.masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0};  // not used without bit-field compression
  // Blue comes first in plain 32-bit data, giving {3, 2, 1}. Applying the header's masks would
  // give {1, 2, 3} instead.
  f.pixelData = {1, 2, 3, 0};
  return {"v5_124_32bit_rgb", BuildBmp(f), colour(1, 1, 32, {{3, 2, 1}})};
}

Variant Rgb16Default555() {
  FileFields f;
  f.width = 2;
  f.bitCount = 16;
  // The top bit is unused in 5-5-5.
  f.pixelData = PackRows(16, {{0x7C00, 0x8000 | (15u << 5)}});
  // 0x7C00 is the full five bits of red; 15 of 31 green gives 123, and the set top bit adds
  // nothing.
  return {"info40_16bit_default_555", BuildBmp(f), colour(2, 1, 16, {kRed, {0, 123, 0}})};
}

// A 40-byte header has no room for masks, so they stand between it and the pixels.
Variant Rgb16BitFieldsAfterHeader() {
  FileFields f;
  f.bitCount = 16;
  f.compression = kBitFields;
  f.masks = {0xF800, 0x07E0, 0x001F};
  f.pixelData = PackRows(16, {{0x001F}});
  return {"info40_16bit_565_masks_after_header", BuildBmp(f), colour(1, 1, 16, {kBlue})};
}

Variant Rgb32Bgrx() {
  FileFields f;
  f.width = 2;
  f.bitCount = 32;
  // The fourth bytes, 200 and 255, belong to no channel and leave no trace in the expected
  // colours.
  f.pixelData = {1, 2, 3, 200, 4, 5, 6, 255};
  return {"info40_32bit_bgrx", BuildBmp(f), colour(2, 1, 32, {{3, 2, 1}, {6, 5, 4}})};
}

Variant AlphaBitFieldsAfterHeader() {
  FileFields f;
  f.bitCount = 32;
  f.compression = kAlphaBitFields;
  // Four masks follow the header here; red is the lowest byte, and the 40 under the alpha mask is
  // dropped.
  f.masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};
  f.pixelData = {10, 20, 30, 40};
  return {"info40_32bit_alpha_bitfields", BuildBmp(f), colour(1, 1, 32, {{10, 20, 30}})};
}

Variant TopDown24() {
  FileFields f;
  f.width = 2;
  // A negative height stores the top row first, so the expected pixels keep the file's order; the
  // picture's own height is positive.
  f.height = -2;
  f.bitCount = 24;
  f.pixelData = PackRows(24, {{0x010203, 0x040506}, {0x070809, 0x0A0B0C}});
  return {"info40_24bit_top_down", BuildBmp(f), colour(2, 2, 24, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}})};
}

Variant TopDown8() {
  FileFields f;
  f.height = -2;
  f.palette = GreyPalette(256);
  f.pixelData = PackRows(8, {{100}, {200}});
  return {"info40_8bit_top_down", BuildBmp(f), grey(1, 2, 8, {100, 200})};
}

Variant rle8() {
  FileFields f;
  f.width = 5;
  f.height = 3;
  f.compression = kRle8;
  f.palette = GreyPalette(256);
  f.palette[0] = {50, 50, 50};  // what the pixels no command reaches show
  f.pixelData = {
      0x03, 0x07,                        // run: three of 7
      0x00, 0x02, 0x01, 0x01,            // delta right 1, up 1: to column 4 of file row 1
      0x01, 0x08,                        // run: one 8
      0x00, 0x00,                        // end of line
      0x00, 0x03, 10,   11,   12, 0x00,  // absolute: three pixels, padded to a word
      0x02, 0x09,                        // run: two of 9
      0x00, 0x01,                        // end of bitmap
  };
  return {"rle8_runs_delta_absolute_end_of_line", BuildBmp(f),
          grey(5, 3, 8, {10, 11, 12, 9, 9, 50, 50, 50, 50, 8, 7, 7, 7, 50, 50})};
}

// Commands may leave the picture without making the file invalid: two pixels of the first run and
// the whole second run are dropped, and decoding goes on to the end marker.
Variant Rle8Clipped() {
  FileFields f;
  f.width = 3;
  f.compression = kRle8;
  f.palette = GreyPalette(256);
  f.pixelData = {
      0x05, 0x04,              // run of five in a row of three
      0x00, 0x02, 0x00, 0x05,  // delta above the top row
      0x02, 0x01,              // run outside the picture
      0x00, 0x01,
  };
  return {"rle8_runs_outside_the_picture_dropped", BuildBmp(f), grey(3, 1, 8, {4, 4, 4})};
}

Variant rle4() {
  FileFields f;
  f.width = 6;
  f.height = 2;
  f.bitCount = 4;
  f.compression = kRle4;
  f.palette = ColourPalette(16);
  f.pixelData = {
      0x05, 0x12,                          // run: 1, 2, 1, 2, 1
      0x00, 0x00,                          // end of line
      0x00, 0x05, 0x30, 0x12, 0x30, 0x00,  // absolute: 3, 0, 1, 2, 3 in three bytes, padded
      0x01, 0x20,                          // run: one 2
      0x00, 0x01,                          // end of bitmap
  };
  return {"rle4_runs_absolute_end_of_line", BuildBmp(f),
          colour(6, 2, 4, {kBlue, kBlack, kRed, kGreen, kBlue, kGreen, kRed, kGreen, kRed, kGreen, kRed, kBlack})};
}

}  // namespace

// A new builder has to be added to this list to be returned. The files are built anew on each
// call.
std::vector<Variant> WellFormedVariants() {
  return {Palette8Grey(),
          Palette8ShortColour(),
          palette1(),
          palette2(),
          palette4(),
          core8(),
          Core4ShortPalette(),
          Os2Info64(),
          Os2Info16(),
          Info52BitFields565(),
          Info56BitFields32(),
          V4Rgb24(),
          V5BitFields101010(),
          V5Rgb32IgnoresHeaderMasks(),
          Rgb16Default555(),
          Rgb16BitFieldsAfterHeader(),
          Rgb32Bgrx(),
          AlphaBitFieldsAfterHeader(),
          TopDown24(),
          TopDown8(),
          rle8(),
          Rle8Clipped(),
          rle4()};
}

}  // namespace bmptest
