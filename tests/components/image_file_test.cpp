/*
 * Saves and loads pictures between ImageBuffer components and BMP files in a temporary directory,
 * and checks what remains after a failure. The file name is put on the ImageFile first, and Load
 * or Save then works with that name and the image passed in. A failure arrives as a
 * ComponentError, with a number that GetErrorNumber gives afterwards. The directory is created
 * before each test and removed with its contents after it.
 */
#include "components/image_file/image_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "components/image_buffer/image_buffer.h"
#include "components/image_file/bmp_codec.h"
#include "components/runtime/call.h"

namespace {

namespace fs = std::filesystem;

class ImageFileTest : public testing::Test {
 protected:
  // The process id keeps test programs running at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("tarnwell-image-file-" + std::to_string(::getpid()));
  ComponentRef<IImageFile> file = MakeComponent<IImageFile>(new ImageFile());
  ComponentRef<IImageBuffer> image = MakeComponent<IImageBuffer>(new ImageBuffer());

  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  // The caller vouches for count: nothing here compares it with the size of the image.
  std::vector<unsigned char> Pixels(std::size_t count) {
    unsigned char* address = nullptr;
    Call(image, &IImageBuffer::GetPixels, &address, 0);
    return {address, address + count};
  }
  int ErrorNumber() {
    int number = 0;
    Call(file, &IImageFile::GetErrorNumber, &number);
    return number;
  }
  // Loads and expects a failure; returns the description.
  std::string FailingLoad(const std::string& path) {
    // The name stays set on the shared file component, and the target is the fixture's image, so a
    // test can check afterwards that its picture survived.
    Call(file, &IImageFile::PutFileName, path);
    try {
      Call(file, &IImageFile::Load, image);
    } catch (const ComponentError& error) {
      return error.description();
    }
    // Reached only when Load did not throw. The failure is recorded without ending the test, and
    // the caller gets an empty description.
    ADD_FAILURE() << path << " loaded";
    return {};
  }
};

TEST_F(ImageFileTest, SavesAndLoadsAGreyPicture) {
  // BMP pads rows to a multiple of four bytes, so a width of 3 needs one padding byte that must
  // not turn up among the pixels. Two different rows also reveal a picture read back upside down.
  Call(image, &IImageBuffer::Allocate, 3, 2, 8, kKindGrey);
  unsigned char* pixels = nullptr;
  Call(image, &IImageBuffer::GetPixels, &pixels, 0);
  const unsigned char picture[] = {0, 128, 255, 7, 8, 9};
  std::copy(std::begin(picture), std::end(picture), pixels);
  // A name outside ASCII has to work for both writing and reading.
  const std::string path = (dir / "検査画像.bmp").string();
  Call(file, &IImageFile::PutFileName, path);
  Call(file, &IImageFile::Save, image);

  // Loading into a second, new buffer makes sure that the values come from the file and not from
  // the image that was saved.
  ComponentRef<IImageBuffer> loaded = MakeComponent<IImageBuffer>(new ImageBuffer());
  Call(file, &IImageFile::Load, loaded);
  int width = 0, height = 0, depth = 0, kind = -1;
  Call(loaded, &IImageBuffer::GetWidth, &width);
  Call(loaded, &IImageBuffer::GetHeight, &height);
  Call(loaded, &IImageBuffer::GetDepth, &depth);
  Call(loaded, &IImageBuffer::GetKind, &kind);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  EXPECT_EQ(depth, 8);
  EXPECT_EQ(kind, kKindGrey);
  unsigned char* read = nullptr;
  Call(loaded, &IImageBuffer::GetPixels, &read, 0);
  EXPECT_EQ(std::vector<unsigned char>(read, read + 6),
            std::vector<unsigned char>(std::begin(picture), std::end(picture)));
}

TEST_F(ImageFileTest, AFailedLoadKeepsTheImageAndTellsItsNumber) {
  Call(image, &IImageBuffer::Allocate, 2, 2, 8, kKindGrey);
  unsigned char* pixels = nullptr;
  Call(image, &IImageBuffer::GetPixels, &pixels, 0);
  // Marks the last of the four pixels; it must still be there after three failed loads.
  pixels[3] = 77;
  const std::string junk = (dir / "junk.bmp").string();
  // The unnamed stream closes at the end of this statement, so the file is complete before it is
  // loaded. Its signature is right but four bytes are too few for a header, hence TruncatedHeader.
  std::ofstream(junk) << "BMxx";

  EXPECT_FALSE(FailingLoad((dir / "missing.bmp").string()).empty());
  EXPECT_EQ(ErrorNumber(), static_cast<int>(bmp::BmpError::CannotOpen));
  EXPECT_FALSE(FailingLoad(junk).empty());
  EXPECT_EQ(ErrorNumber(), static_cast<int>(bmp::BmpError::TruncatedHeader));
  EXPECT_EQ(FailingLoad(""), "Load: no file name given");

  int width = 0;
  Call(image, &IImageBuffer::GetWidth, &width);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(Pixels(4)[3], 77);
}

TEST_F(ImageFileTest, RefusesToSaveWhatIsNotAGreyImage) {
  Call(image, &IImageBuffer::Allocate, 4, 4, 24, kKindColour);
  Call(file, &IImageFile::PutFileName, (dir / "colour.bmp").string());
  EXPECT_THROW(Call(file, &IImageFile::Save, image), ComponentError);
  EXPECT_EQ(ErrorNumber(), static_cast<int>(bmp::BmpError::InvalidPicture));
  // A refused save must not leave a file behind, not even an empty one.
  EXPECT_FALSE(fs::exists(dir / "colour.bmp"));

  ComponentRef<IImageBuffer> none;
  try {
    Call(file, &IImageFile::Save, none);
    FAIL();
  } catch (const ComponentError& error) {
    EXPECT_EQ(error.status(), E_POINTER) << "an empty image reaches the component, which refuses it";
  }
}

}  // namespace
