// Cross-checks the reader against ImageMagick in both directions: files ImageMagick writes, and
// the hand-built variants as ImageMagick reads them.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "components/image_file/bmp_codec.h"
#include "tests/bmp/bmp_test_files.h"
#include "tests/bmp/bmp_variants.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 13;  // odd, so rows need padding at every bit count
constexpr int kHeight = 7;

// One conversion for ImageMagick to make and what the result must look like. headerSize and
// compression are checked in the raw file, bitsPerPixel and kind in what our reader reports.
struct Written {
  const char* name;
  const char* source;   // one of the generated pictures below
  const char* options;  // ImageMagick options between input and output
  const char* format;   // output coder prefix
  int headerSize;
  int bitsPerPixel;
  std::uint32_t compression;
  int kind;
  int tolerance;  // see kScaledDifferently
};

// The source pictures are chosen to fit the format: the 4-bit rows use pictures of 16 levels or
// colours, and the 1-bit row uses pure black and white.
const Written kWritten[] = {
    {"1bit", "bilevel.pgm", "-type bilevel", "BMP3", 40, 1, 0, bmp::kGrey, 0},
    {"4bit_grey", "grey16.pgm", "-type palette -compress none", "BMP3", 40, 4, 0, bmp::kGrey, 0},
    {"4bit_colour", "colour16.ppm", "-type palette -compress none", "BMP3", 40, 4, 0, bmp::kColour, 0},
    {"8bit_grey", "grey.pgm", "-type palette -compress none", "BMP3", 40, 8, 0, bmp::kGrey, 0},
    {"8bit_grey_rle8", "grey.pgm", "-type palette -compress RLE", "BMP3", 40, 8, 1, bmp::kGrey, 0},
    {"8bit_colour_rle8", "colour.ppm", "-type palette -compress RLE", "BMP3", 40, 8, 1, bmp::kColour, 0},
    {"8bit_colour_v5", "colour.ppm", "-type palette -compress none", "BMP", 124, 8, 0, bmp::kColour, 0},
    {"8bit_grey_core", "grey.pgm", "-type palette", "BMP2", 12, 8, 0, bmp::kGrey, 0},
    {"16bit_565_v5", "colour.ppm", "-define bmp:subtype=RGB565", "BMP", 124, 16, 3, bmp::kColour, 1},
    {"24bit", "colour.ppm", "-type truecolor", "BMP3", 40, 24, 0, bmp::kColour, 0},
    {"24bit_v5", "colour.ppm", "-type truecolor", "BMP", 124, 24, 0, bmp::kColour, 0},
    {"24bit_core", "colour.ppm", "-type truecolor", "BMP2", 12, 24, 0, bmp::kColour, 0},
    {"32bit_bgrx", "colour.ppm", "-alpha on -define bmp3:alpha=true", "BMP3", 40, 32, 0, bmp::kColour, 0},
    {"32bit_bitfields_v5", "colour.ppm", "-alpha on", "BMP", 124, 32, 3, bmp::kColour, 0},
};

// Hand-built variants that ImageMagick 6 does not read as the format documents them.
const std::map<std::string, const char*> kNotComparable = {
    {"info40_2bit", "refuses 2 bits per pixel"},
    {"core12_4bit_four_entry_palette", "reads a full core palette whatever the pixel offset says"},
    {"os2_64_8bit", "reads 3-byte palette entries for the OS/2 2.x header, whose entries have 4"},
    {"os2_16_24bit", "reads a compression field that the 16-byte header does not have"},
    {"info40_32bit_alpha_bitfields", "does not know compression 6"},
};

// Channels of other than 8 bits: we scale to the nearest level (v * 255 / max, rounded),
// ImageMagick by bit replication, so single levels differ by one.
const std::set<std::string> kScaledDifferently = {"info52_16bit_565", "v5_124_32bit_10_10_10"};

void ExpectClose(const std::vector<std::uint8_t>& ours, const std::vector<std::uint8_t>& theirs, int tolerance) {
  // A fatal failure leaves only this function, so the calling loop goes on with its next file. It
  // also keeps the loop below from indexing past the shorter vector.
  ASSERT_EQ(ours.size(), theirs.size());
  if (tolerance == 0) {
    EXPECT_EQ(ours, theirs);
    return;
  }
  for (std::size_t i = 0; i < ours.size(); ++i) {
    // Both bytes are promoted to int before the subtraction, so 0 - 1 is -1 and not 255.
    EXPECT_LE(std::abs(ours[i] - theirs[i]), tolerance) << "at byte " << i;
  }
}

// Our picture as R, G, B bytes, the layout of ImageMagick's rgb: dump.
std::vector<std::uint8_t> AsRgb(const bmp::BmpPicture& picture) {
  std::vector<std::uint8_t> rgb;
  if (picture.kind == bmp::kGrey) {
    // ImageMagick is asked for three channels even for grey files, so each grey value is repeated:
    // 90 becomes 90, 90, 90.
    for (std::uint8_t v : picture.pixels) rgb.insert(rgb.end(), {v, v, v});
  } else {
    // Colour pixels are stored as B, G, R, so 10, 20, 30 comes out as 30, 20, 10. Writing the
    // bound as i + 2 avoids unsigned underflow on an empty picture.
    for (std::size_t i = 0; i + 2 < picture.pixels.size(); i += 3) {
      rgb.insert(rgb.end(), {picture.pixels[i + 2], picture.pixels[i + 1], picture.pixels[i]});
    }
  }
  return rgb;
}

class ImageMagickCrossCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body does not run, but TearDown still does.
    if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick convert not found";
    std::string pattern = (fs::temp_directory_path() / "bmp-magick-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    WriteSources();
  }
  void TearDown() override {
    // The path is empty when SetUp skipped or failed before the directory was made.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Writes the input pictures as binary PGM and PPM files, which need only a short text header
  // before the raw samples. They have to exist before a conversion names them.
  void WriteSources() const {
    auto picture = [&](const char* name, const char* magic, int channels, auto value) {
      std::vector<std::uint8_t> bytes;
      // For the grey pictures this gives "P5 13 7 255" and a newline. The samples start right
      // after that single newline.
      const std::string header =
          std::string(magic) + " " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " 255\n";
      bytes.assign(header.begin(), header.end());
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          for (int c = 0; c < channels; ++c) bytes.push_back(static_cast<std::uint8_t>(value(x, y, c)));
        }
      }
      bmptest::WriteBytes(dir_ / name, bytes);
    };
    // With 13 * 7 = 91 pixels, neither this picture nor colour.ppm can have more than 91 different
    // colours, so both fit an 8-bit palette without loss.
    picture("grey.pgm", "P5", 1, [](int x, int y, int) { return (x * 19 + y * 37) % 256; });
    // Multiples of 17 from 0 to 255 are the 16 levels that 4 bits can express exactly, so no
    // rounding enters the comparison.
    picture("grey16.pgm", "P5", 1, [](int x, int y, int) { return (x + y * 3) % 16 * 17; });
    picture("bilevel.pgm", "P5", 1, [](int x, int y, int) { return (x * y + x) % 3 == 0 ? 255 : 0; });
    picture("colour.ppm", "P6", 3, [](int x, int y, int c) {
      return c == 0 ? x * 19 % 256 : c == 1 ? y * 37 % 256 : x * y * 11 % 256;
    });
    // Blue depends only on whether x + y is odd, which x % 4 and y % 4 already settle. That leaves
    // 4 * 4 = 16 colours, exactly a full 4-bit palette.
    picture("colour16.ppm", "P6", 3, [](int x, int y, int c) {
      return c == 0 ? x % 4 * 80 : c == 1 ? y % 4 * 80 : (x + y) % 2 * 200;
    });
  }

  // Runs a shell command and returns its standard output; fails the test on a non-zero exit.
  std::vector<std::uint8_t> run(const std::string& command) const {
    std::vector<std::uint8_t> out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
      ADD_FAILURE() << "cannot run " << command;
      return out;
    }
    char buffer[4096];
    // The output is binary and may contain zero bytes, so it is appended by the count that fread
    // returns and not as a string.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.insert(out.end(), buffer, buffer + n);
    // pclose waits for the command and returns its wait status, so both a normal exit and an exit
    // code of 0 have to be checked. The output read so far is returned even on failure.
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return out;
  }

  // Quoting keeps a temporary path with spaces in it together as one shell argument.
  std::string quoted(const fs::path& path) const { return "'" + path.string() + "'"; }

  std::vector<std::uint8_t> MagickRgb(const fs::path& bmpFile) const {
    // Gives headerless R, G, B bytes from the top row down, the same order as AsRgb. Warnings are
    // dropped; a real failure still shows in the exit status that run checks.
    return run("convert " + quoted(bmpFile) + " -depth 8 rgb:- 2>/dev/null");
  }

  fs::path dir_;
};

TEST_F(ImageMagickCrossCheck, ReaderMatchesFilesImageMagickWrites) {
  for (const Written& w : kWritten) {
    SCOPED_TRACE(w.name);
    const fs::path out = dir_ / (std::string(w.name) + ".bmp");
    // The prefix before the output name picks the BMP flavour, so the .bmp extension does not
    // decide it.
    run("convert " + quoted(dir_ / w.source) + " " + w.options + " " + w.format + ":" + quoted(out));

    // Make sure ImageMagick wrote the variant this row is meant to cover.
    const std::vector<std::uint8_t> file = bmptest::FileBytes(out);
    // The header fields are read by plain indexing, up to byte 33, so a missing or very short file
    // has to stop here.
    ASSERT_GE(file.size(), 54u);
    ASSERT_EQ(static_cast<int>(bmptest::Le32At(file, 14)), w.headerSize);
    // A 12-byte header ends at byte 26 and has no compression field; byte 30 would already be
    // palette or pixel data.
    if (w.headerSize > 12) {
      ASSERT_EQ(bmptest::Le32At(file, 30), w.compression);
    }

    const bmp::BmpReadResult ours = bmp::ReadBmpFile(out.string());
    // The picture is dereferenced below, so a failed read ends the test here and the remaining
    // rows are not tried.
    ASSERT_TRUE(ours.Ok()) << ours.failure.message;
    EXPECT_EQ(ours.picture->width, kWidth);
    EXPECT_EQ(ours.picture->height, kHeight);
    EXPECT_EQ(ours.picture->bitsPerPixel, w.bitsPerPixel);
    EXPECT_EQ(ours.picture->kind, w.kind);
    // This compares two independent readings of one file, ours and ImageMagick's.
    ExpectClose(AsRgb(*ours.picture), MagickRgb(out), w.tolerance);
  }
}

TEST_F(ImageMagickCrossCheck, ImageMagickReadsTheHandBuiltVariantsAsWeDo) {
  for (const bmptest::Variant& v : bmptest::WellFormedVariants()) {
    if (kNotComparable.count(v.name)) continue;
    SCOPED_TRACE(v.name);
    const fs::path file = dir_ / (v.name + ".bmp");
    bmptest::WriteBytes(file, v.file);
    // Our reader is not called here. The hand-written expected pictures are themselves checked
    // against ImageMagick, so that tests relying on them do not rest on a wrong expectation.
    ExpectClose(AsRgb(v.expected), MagickRgb(file), kScaledDifferently.count(v.name) ? 1 : 0);
  }
}

TEST_F(ImageMagickCrossCheck, ImageMagickReadsWhatWeWrite) {
  std::vector<std::uint8_t> pixels(kWidth * kHeight);
  // 41 is odd, so the 91 values are all different modulo 256 (i = 7 gives 287, stored as 31), and
  // a pixel in the wrong place changes the result.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 41);
  const fs::path file = dir_ / "ours.bmp";
  ASSERT_FALSE(bmp::WriteGreyBmpFile(file.string(), kWidth, kHeight, pixels).Failed());
  // The gray: output is one byte per pixel without row padding, so it can be compared directly
  // with the input buffer.
  EXPECT_EQ(run("convert " + quoted(file) + " -depth 8 gray:-"), pixels);
  // The format string has no newline, so the output is exactly the width, the height and the
  // depth: "13 7 8".
  EXPECT_EQ(run("identify -format '%w %h %z' " + quoted(file)),
            (std::vector<std::uint8_t>{'1', '3', ' ', '7', ' ', '8'}));
}

}  // namespace
