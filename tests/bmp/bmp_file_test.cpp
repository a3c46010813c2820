/*
 * Checks the grey BMP encoder, the file writer and the readers against expectations built in
 * memory. The two encoder tests touch no files; the rest run in a fresh temporary directory, so a
 * leftover file shows up as an extra directory entry. A failed save has to leave the old target
 * byte for byte as it was. The last test feeds the same bytes to DecodeBmp and, through a file, to
 * ReadBmpFileInto, and takes the decoder's result as the reference.
 */
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "components/image_file/bmp_codec.h"
#include "tests/bmp/bmp_test_files.h"

namespace fs = std::filesystem;
using bmp::BmpError;

namespace {

std::vector<std::uint8_t> gradient(int width, int height) {
  // Casting the width first makes the product a std::size_t instead of an int.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // Values wrap at 256: x = 4, y = 2 gives 54, while x = 40, y = 0 gives 280, stored as 24. The
    // different steps for x and y make swapped rows or columns visible.
    for (int x = 0; x < width; ++x) pixels[y * width + x] = static_cast<std::uint8_t>(x * 7 + y * 13);
  }
  return pixels;
}

class BmpFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "bmp-file-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer; the final
    // name is read back from pattern afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // A test may have taken away write permission on the directory, and without it remove_all
    // could not delete the entries.
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // directory_iterator gives no particular order, so the names are sorted to compare equal to a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST(BmpEncode, WritesAnEightBitGreyFileOfTheStandardLayout) {
  const auto pixels = gradient(5, 3);
  const bmp::BmpEncodeResult encoded = bmp::EncodeGreyBmp(5, 3, pixels);
  ASSERT_TRUE(encoded.Ok()) << encoded.failure.message;
  const auto& b = encoded.bytes;
  // File header, info header, 256 palette entries of 4 bytes, then 3 rows of 5 pixels padded to 8
  // bytes: 1102 bytes. The pixels therefore start at 14 + 40 + 1024 = 1078, the offset checked
  // below.
  ASSERT_EQ(b.size(), 14u + 40 + 1024 + 8 * 3);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(bmptest::Le32At(b, 2), b.size());
  EXPECT_EQ(bmptest::Le32At(b, 10), 1078u);
  EXPECT_EQ(bmptest::Le32At(b, 14), 40u);
  EXPECT_EQ(static_cast<std::int32_t>(bmptest::Le32At(b, 22)), 3);  // positive: bottom-up
  EXPECT_EQ(b[28], 8);
  EXPECT_EQ(bmptest::Le32At(b, 30), 0u);
  // Palette entry 200 holds 200 (0xC8) in blue, green and red and a zero fourth byte, so an index
  // is its own grey level.
  EXPECT_EQ(bmptest::Le32At(b, 54 + 4 * 200), 0x00C8C8C8u);
  // The first stored row is the bottom one, padded from 5 to 8 bytes.
  const std::vector<std::uint8_t> firstStored(b.begin() + 1078, b.begin() + 1086);
  // Pixels in memory run top-down, so the bottom row, y = 2, starts at 2 * 5 = 10.
  const std::vector<std::uint8_t> bottom(pixels.begin() + 10, pixels.end());
  EXPECT_EQ(firstStored, (std::vector<std::uint8_t>{bottom[0], bottom[1], bottom[2], bottom[3], bottom[4], 0, 0, 0}));

  const bmp::BmpReadResult decoded = bmp::DecodeBmp(b);
  ASSERT_TRUE(decoded.Ok()) << decoded.failure.message;
  EXPECT_EQ(decoded.picture->kind, bmp::kGrey);
  EXPECT_EQ(decoded.picture->bitsPerPixel, 8);
  EXPECT_EQ(decoded.picture->pixels, pixels);
}

TEST(BmpEncode, RefusesPicturesItCannotWrite) {
  EXPECT_EQ(bmp::EncodeGreyBmp(0, 3, {}).failure.error, BmpError::InvalidPicture);
  // The buffer has the 40000 bytes that the dimensions ask for, so only the width can be the
  // reason for the refusal. The next case is the reverse: good dimensions, but 12 bytes for 16
  // pixels.
  EXPECT_EQ(bmp::EncodeGreyBmp(40000, 1, gradient(40000, 1)).failure.error, BmpError::InvalidPicture);
  EXPECT_EQ(bmp::EncodeGreyBmp(4, 4, gradient(4, 3)).failure.error, BmpError::InvalidPicture);
}

TEST_F(BmpFile, SaveThenLoadRoundTripsAndLeavesOnlyTheTarget) {
  // The second picture has other dimensions and far fewer pixels, so loading stale content from
  // the first save would fail the checks below.
  const auto pixels = gradient(512, 480);
  const std::string target = (dir_ / "picture.bmp").string();
  ASSERT_FALSE(bmp::WriteGreyBmpFile(target, 512, 480, pixels).Failed());
  // Saving over an existing file replaces it.
  const auto second = gradient(31, 17);
  const bmp::BmpFailure saved = bmp::WriteGreyBmpFile(target, 31, 17, second);
  ASSERT_FALSE(saved.Failed()) << saved.message;

  const bmp::BmpReadResult loaded = bmp::ReadBmpFile(target);
  ASSERT_TRUE(loaded.Ok()) << loaded.failure.message;
  EXPECT_EQ(loaded.picture->width, 31);
  EXPECT_EQ(loaded.picture->height, 17);
  EXPECT_EQ(loaded.picture->pixels, second);
  EXPECT_EQ(entries(), std::vector<std::string>{"picture.bmp"});
}

TEST_F(BmpFile, FailedSaveKeepsTheExistingTargetAndLeavesNoTemporaryFile) {
  const fs::path target = dir_ / "kept.bmp";
  // These three bytes are no BMP at all, so the comparison at the end notices if one of the failed
  // saves touched the target.
  const std::vector<std::uint8_t> original{'o', 'l', 'd'};
  bmptest::WriteBytes(target, original);
  const auto pixels = gradient(512, 480);

  {
    SCOPED_TRACE("invalid picture");
    // One row too many: 512 * 481 asks for 246272 bytes and the buffer has 245760.
    EXPECT_EQ(bmp::WriteGreyBmpFile(target.string(), 512, 481, pixels).error, BmpError::InvalidPicture);
  }
  {
    SCOPED_TRACE("write fails part way (file size limit)");
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write call returns an error that the writer can report.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, since an unprivileged process can raise that again up to the
    // hard limit. The full file needs 1078 + 245760 bytes, so 4096 stops it early in the pixels.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bmp::BmpFailure failure = bmp::WriteGreyBmpFile(target.string(), 512, 480, pixels);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    // Checked after the limit and the signal handler are restored, so that the test's own output
    // is not subject to them.
    EXPECT_EQ(failure.error, BmpError::WriteError) << failure.message;
  }
  {
    SCOPED_TRACE("target is a folder");
    fs::create_directory(dir_ / "folder.bmp");
    const bmp::BmpFailure failure = bmp::WriteGreyBmpFile((dir_ / "folder.bmp").string(), 512, 480, pixels);
    EXPECT_EQ(failure.error, BmpError::NotRegularFile) << failure.message;
    // Removed again so that the directory listing below has just the kept file in it.
    fs::remove(dir_ / "folder.bmp");
  }
  // Root is not held back by permission bits, so the save would not fail for it.
  if (::geteuid() != 0) {
    SCOPED_TRACE("folder not writable");
    // Files can still be looked up, but no new entry can be made. The existing target stays
    // writable itself, so CannotCreate shows that the save needs to create a file beside it.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    const bmp::BmpFailure failure = bmp::WriteGreyBmpFile(target.string(), 512, 480, pixels);
    fs::permissions(dir_, fs::perms::owner_all);
    EXPECT_EQ(failure.error, BmpError::CannotCreate) << failure.message;
  }
  EXPECT_EQ(bmptest::FileBytes(target), original);
  EXPECT_EQ(entries(), std::vector<std::string>{"kept.bmp"});

  const bmp::BmpFailure missing = bmp::WriteGreyBmpFile((dir_ / "no-such-folder" / "x.bmp").string(), 512, 480, pixels);
  EXPECT_EQ(missing.error, BmpError::CannotCreate) << missing.message;
  EXPECT_EQ(entries(), std::vector<std::string>{"kept.bmp"});
}

TEST_F(BmpFile, LoadFailuresOfTheFileItself) {
  EXPECT_EQ(bmp::ReadBmpFile((dir_ / "missing.bmp").string()).failure.error, BmpError::CannotOpen);
  // A directory is refused with CannotOpen when loading, but with NotRegularFile when saving.
  EXPECT_EQ(bmp::ReadBmpFile(dir_.string()).failure.error, BmpError::CannotOpen);

  const fs::path fifo = dir_ / "fifo.bmp";
  // Nobody writes to this pipe. An ordinary blocking open for reading would wait for a writer and
  // hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(bmp::ReadBmpFile(fifo.string()).failure.error, BmpError::CannotOpen);

  // Sparse, so the test writes almost nothing.
  const fs::path huge = dir_ / "huge.bmp";
  bmptest::WriteBytes(huge, bmptest::BuildBmp({}));
  // One byte over the limit, so this also pins down where the limit lies.
  fs::resize_file(huge, bmp::kMaxFileBytes + 1);
  EXPECT_EQ(bmp::ReadBmpFile(huge.string()).failure.error, BmpError::FileTooLarge);

  const fs::path notBmp = dir_ / "text.bmp";
  bmptest::WriteBytes(notBmp, {'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(bmp::ReadBmpFile(notBmp.string()).failure.error, BmpError::NotBmp);
}

// Reading rows straight from the file into memory set aside gives what decoding the whole file
// gives: the same picture, or the same refusal, for the layouts that take that path and for their
// neighbours that do not.
TEST_F(BmpFile, RowsReadStraightIntoSetAsideMemoryAreTheDecodersPicture) {
  using namespace bmptest;
  // Builds an uncompressed file with repeatable pseudo-random pixels. A negative height means rows
  // stored top-down, hence std::abs for the row count.
  auto file = [](int width, int height, std::uint16_t bits, std::vector<Rgb> palette, std::uint32_t offsetGap = 0) {
    FileFields f;
    f.width = width;
    f.height = height;
    f.bitCount = bits;
    f.palette = std::move(palette);
    std::vector<std::vector<std::uint32_t>> rows(std::abs(height), std::vector<std::uint32_t>(width));
    std::uint32_t v = 7;
    for (auto& row : rows)
      for (auto& p : row) p = (v = v * 1103515245u + 12345u) >> 8 & (bits == 24 ? 0xFFFFFFu : 0xFFu);
    f.pixelData = PackRows(bits, rows);
    if (offsetGap) {
      // The filler goes in front of the rows and the offset skips it: 14 + 40 + 1024 + 3000 = 4078
      // for the 8-bit case. A reader that ignored the offset would return 0xEE bytes as pixels.
      f.pixelOffset = static_cast<std::uint32_t>(14 + 40 + f.palette.size() * 4 + offsetGap);
      f.pixelData.insert(f.pixelData.begin(), offsetGap, 0xEE);
    }
    return BuildBmp(f);
  };
  // Index i now means grey 255 - i, so stored bytes cannot be copied as they are and have to go
  // through the palette.
  std::vector<Rgb> inverted = GreyPalette(256);
  std::reverse(inverted.begin(), inverted.end());
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases;
  // These widths cover the possible row paddings: at 24 bits they need 1, 2, 3, 1 and 0 bytes, at
  // 8 bits 3, 2, 1, 3 and 0.
  for (int width : {1, 2, 3, 5, 64}) {
    cases.push_back({"24bit_" + std::to_string(width), file(width, 3, 24, {})});
    cases.push_back({"8bit_identity_" + std::to_string(width), file(width, 3, 8, GreyPalette(256))});
  }
  cases.push_back({"24bit_top_down", file(5, -4, 24, {})});
  cases.push_back({"8bit_identity_pixels_after_a_gap", file(5, 3, 8, GreyPalette(256), 3000)});
  cases.push_back({"8bit_inverted_grey", file(5, 3, 8, inverted)});
  cases.push_back({"rle8", BuildBmp([] {
                     FileFields f;
                     f.width = 3;
                     f.compression = kRle8;
                     f.palette = GreyPalette(256);
                     // A run of three pixels with index 9, followed by the end-of-bitmap code 0,
                     // 1.
                     f.pixelData = {3, 9, 0, 1};
                     return f;
                   }())});
  // A row takes 15 bytes plus 1 of padding. Cutting 5 bytes off the end removes the padding and 4
  // bytes of pixels from the last stored row.
  auto cut = file(5, 3, 24, {});
  cut.erase(cut.end() - 5, cut.end());
  cases.push_back({"24bit_truncated", cut});
  cases.push_back({"ten_bytes", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}});
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const fs::path path = dir_ / (name + ".bmp");
    WriteBytes(path, bytes);
    const bmp::BmpReadResult expected = bmp::DecodeBmp(bytes);
    bmp::BmpFormat format;
    std::vector<std::uint8_t> pixels;
    const bmp::BmpFailure failure = bmp::ReadBmpFileInto(
        path.string(),
        [&](const bmp::BmpFormat& f) {
          format = f;
          // Filled with a marker value, so bytes that the reader leaves unwritten do not pass for
          // black pixels.
          pixels.assign(f.Bytes(), 0xAB);
          return pixels.data();
        },
        bmp::BmpMemory::kSetAside);
    // Compared for successes too, where both sides have to report the same absence of an error.
    EXPECT_EQ(failure.error, expected.failure.error);
    EXPECT_EQ(failure.message, expected.failure.message);
    if (!expected.Ok()) continue;
    EXPECT_EQ(format.width, expected.picture->width);
    EXPECT_EQ(format.height, expected.picture->height);
    EXPECT_EQ(format.kind, expected.picture->kind);
    EXPECT_EQ(pixels, expected.picture->pixels);
  }
}

}  // namespace
