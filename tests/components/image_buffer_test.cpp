/*
 * Drives one ImageBuffer through its two interfaces and checks the format and bytes it holds after
 * each change. The fixture builds a new component for each test; Fill allocates a picture and
 * writes raw bytes into it, while FormatOf and Pixels read the outcome back. Calls go through
 * Call, which reports a refused request as a ComponentError carrying status and description.
 * Resizing and conversion act on the picture already stored, so the order of the Put calls
 * matters, whereas a prepared fill stays invisible until it is committed.
 */
#include "components/image_buffer/image_buffer.h"

#include "components/image_buffer/luma.h"

#include <gtest/gtest.h>

#include <vector>

#include "components/runtime/call.h"

namespace {

// Equality is memberwise, so one comparison covers all four values. Braced values follow the
// declaration order: width, height, depth, kind.
struct Format {
  int width, height, depth, kind;
  friend bool operator==(const Format&, const Format&) = default;
};

class ImageBufferTest : public testing::Test {
 protected:
  ComponentRef<IImageBuffer> image = MakeComponent<IImageBuffer>(new ImageBuffer());

  Format FormatOf() {
    Format f{};
    Call(image, &IImageBuffer::GetWidth, &f.width);
    Call(image, &IImageBuffer::GetHeight, &f.height);
    Call(image, &IImageBuffer::GetDepth, &f.depth);
    Call(image, &IImageBuffer::GetKind, &f.kind);
    return f;
  }
  // Returns a copy, so a result stays usable after a later call changes the picture. Its length is
  // bytes per row times height, which means that any row padding would show up in the comparisons;
  // a 3 by 2 grey image must give exactly 6 bytes.
  std::vector<unsigned char> Pixels() {
    unsigned char* address = nullptr;
    // The last argument selects the plane. Plane 0 is the one used throughout; plane 1 is refused
    // with E_INVALIDARG.
    Call(image, &IImageBuffer::GetPixels, &address, 0);
    int rowBytes = 0, height = 0;
    Call(image, &IImageBuffer::GetBytesPerRow, &rowBytes);
    Call(image, &IImageBuffer::GetHeight, &height);
    return {address, address + std::size_t(rowBytes) * height};
  }
  // The copy is unchecked: bytes must not hold more than the allocated picture. If it holds fewer,
  // the rest keeps what Allocate left there.
  void Fill(int width, int height, int depth, int kind, const std::vector<unsigned char>& bytes) {
    Call(image, &IImageBuffer::Allocate, width, height, depth, kind);
    unsigned char* address = nullptr;
    Call(image, &IImageBuffer::GetPixels, &address, 0);
    std::copy(bytes.begin(), bytes.end(), address);
  }
};

TEST_F(ImageBufferTest, AFreshImageIs512By480GreyAndBlack) {
  // The parentheses around Format{...} keep the macro from splitting its argument at the commas.
  EXPECT_EQ(FormatOf(), (Format{512, 480, 8, kKindGrey}));
  const auto pixels = Pixels();
  EXPECT_EQ(pixels.size(), 512u * 480u);
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), 512 * 480);
}

TEST_F(ImageBufferTest, WidthAndHeightCropOrPadAtTheRightAndBottom) {
  Fill(3, 2, 8, kKindGrey, {1, 2, 3, 4, 5, 6});
  // Widening moves every row after the first: 4, 5, 6 go from offset 3 to offset 4, and each row
  // ends in a new 0. Adding a row afterwards only appends four zeros.
  Call(image, &IImageBuffer::PutWidth, 4);
  EXPECT_EQ(Pixels(), (std::vector<unsigned char>{1, 2, 3, 0, 4, 5, 6, 0}));
  Call(image, &IImageBuffer::PutHeight, 3);
  EXPECT_EQ(Pixels(), (std::vector<unsigned char>{1, 2, 3, 0, 4, 5, 6, 0, 0, 0, 0, 0}));
  // Cropping keeps the top left corner, so 2 by 1 leaves just 1 and 2.
  Call(image, &IImageBuffer::PutWidth, 2);
  Call(image, &IImageBuffer::PutHeight, 1);
  EXPECT_EQ(Pixels(), (std::vector<unsigned char>{1, 2}));
  EXPECT_EQ(FormatOf(), (Format{2, 1, 8, kKindGrey}));
}

TEST_F(ImageBufferTest, DepthEightMakesAColourPictureItsRoundedLuma) {
  // Blue, green, red per pixel: red, green, blue, white, and a mix whose luma is 104.69.
  Fill(5, 1, 24, kKindColour, {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 10, 100, 150});
  Call(image, &IImageBuffer::PutDepth, 8);
  EXPECT_EQ(FormatOf(), (Format{5, 1, 8, kKindGrey}));
  // Green gives 149.685 and the mix 104.69, so truncating instead of rounding would yield 149 and
  // 104.
  EXPECT_EQ(Pixels(), (std::vector<unsigned char>{76, 150, 29, 255, 105}));
}

// Every colour once, converted in place through the whole-vector path and its scalar tail.
TEST_F(ImageBufferTest, DepthEightGivesEveryColourItsExactLuma) {
  // 4096 times 4096 is 2^24, one pixel for each 24-bit colour. The pixel index supplies the
  // colour: its low byte is blue, the next green, the third red.
  const int width = 4096, height = 4096;
  std::vector<unsigned char> colour(std::size_t(width) * height * 3);
  for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
    colour[3 * i] = static_cast<unsigned char>(i);
    colour[3 * i + 1] = static_cast<unsigned char>(i >> 8);
    colour[3 * i + 2] = static_cast<unsigned char>(i >> 16);
  }
  Fill(width, height, 24, kKindColour, colour);
  Call(image, &IImageBuffer::PutDepth, 8);
  const auto grey = Pixels();
  // The size must be right before the loop, which uses it to index both vectors.
  ASSERT_EQ(grey.size(), std::size_t(width) * height);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    ASSERT_EQ(grey[i], Luma(colour[3 * i], colour[3 * i + 1], colour[3 * i + 2])) << "pixel " << i;
  }
  // A short row of the last 37 colours, converted through PutKind this time. An odd count leaves
  // pixels over after any even-sized vector step.
  Fill(37, 1, 24, kKindColour, std::vector<unsigned char>(colour.end() - 37 * 3, colour.end()));
  Call(image, &IImageBuffer::PutKind, kKindGrey);
  for (std::size_t i = 0; i < 37; ++i) {
    const std::size_t at = colour.size() - 37 * 3 + 3 * i;
    EXPECT_EQ(Pixels()[i], Luma(colour[at], colour[at + 1], colour[at + 2]));
  }
}

// A picture prepared aside changes nothing until the fill ends with commit; without it the image
// stays as it was.
TEST_F(ImageBufferTest, APreparedFillReplacesThePictureOnlyWhenCommitted) {
  Fill(2, 1, 8, kKindGrey, {7, 9});
  ComponentRef<IImageBufferFill> fill;
  // The fill interface belongs to the same object, so what is committed through fill is read back
  // through image.
  ASSERT_TRUE(Succeeded(QueryInterfaceInto(image.get(), fill)));
  unsigned char* address = nullptr;
  Call(fill, &IImageBufferFill::PrepareFill, 1, 1, 24, kKindColour, &address);
  std::fill_n(address, 3, 200);
  // Ending with 0 drops the prepared pixel; the old size, depth and bytes must all survive.
  Call(fill, &IImageBufferFill::EndFill, 0);
  EXPECT_EQ(FormatOf(), (Format{2, 1, 8, kKindGrey}));
  EXPECT_EQ(Pixels(), (std::vector<unsigned char>{7, 9}));
  // The second round prepares a picture of the same format as the current one. Writing 101 must
  // not show through the 100s until EndFill, so the two cannot share memory.
  for (int round = 0; round < 2; ++round) {
    Call(fill, &IImageBufferFill::PrepareFill, 1, 1, 24, kKindColour, &address);
    std::fill_n(address, 3, 100 + round);
    EXPECT_EQ(Pixels(), round == 0 ? (std::vector<unsigned char>{7, 9}) : (std::vector<unsigned char>{100, 100, 100}));
    Call(fill, &IImageBufferFill::EndFill, 1);
    EXPECT_EQ(FormatOf(), (Format{1, 1, 24, kKindColour}));
    EXPECT_EQ(Pixels(), (std::vector<unsigned char>(3, 100 + round)));
  }
  // The last commit already ended the fill, so a further EndFill has nothing to act on and must
  // fail.
  EXPECT_THROW(Call(fill, &IImageBufferFill::EndFill, 1), ComponentError) << "no fill is being prepared";
}

TEST_F(ImageBufferTest, KindConvertsBetweenGreyAndColour) {
  Fill(2, 1, 8, kKindGrey, {7, 200});
  Call(image, &IImageBuffer::PutKind, kKindColour);
  // Grey becomes three equal bytes. Luma of three equal bytes is that value again, so the way back
  // loses nothing.
  EXPECT_EQ(Pixels(), (std::vector<unsigned char>{7, 7, 7, 200, 200, 200}));
  Call(image, &IImageBuffer::PutKind, kKindGrey);
  EXPECT_EQ(Pixels(), (std::vector<unsigned char>{7, 200}));
}

TEST_F(ImageBufferTest, TheFormatResetGivesA512By480GreyImageOfThePicture) {
  // At three bytes per pixel these 768,000 bytes cover all 400 rows; the check on row 399 below
  // relies on them reaching that far.
  std::vector<unsigned char> colour(640 * 400 * 3, 255);
  Fill(640, 400, 32, kKindColour, colour);
  Call(image, &IImageBuffer::PutDepth, 8);
  Call(image, &IImageBuffer::PutKind, kKindGrey);
  // The width is cropped from 640 to 512 and the height padded from 400 to 480, so row 399 is the
  // last with picture content and row 400 the first new one.
  Call(image, &IImageBuffer::PutWidth, 512);
  Call(image, &IImageBuffer::PutHeight, 480);
  EXPECT_EQ(FormatOf(), (Format{512, 480, 8, kKindGrey}));
  const auto pixels = Pixels();
  ASSERT_EQ(pixels.size(), 512u * 480u);
  EXPECT_EQ(pixels[399 * 512 + 511], 255) << "the picture is kept";
  EXPECT_EQ(pixels[400 * 512], 0) << "new rows are black";
}

// Each case makes one bad call and must end in a ComponentError with the expected status. The size
// case has acceptable sides, but 32767 x 32767 x 3 is about 3.2 billion bytes, so it is refused
// for memory and not as a bad argument.
TEST_F(ImageBufferTest, RefusesBadValuesWithErrorInformationAndKeepsThePicture) {
  Fill(2, 2, 8, kKindGrey, {9, 8, 7, 6});
  struct Case {
    const char* what;
    std::function<void()> call;
    HRESULT status;
  } cases[] = {
      {"width 0", [&] { Call(image, &IImageBuffer::PutWidth, 0); }, E_INVALIDARG},
      {"height -1", [&] { Call(image, &IImageBuffer::PutHeight, -1); }, E_INVALIDARG},
      {"width 40000", [&] { Call(image, &IImageBuffer::PutWidth, 40000); }, E_INVALIDARG},
      {"depth 7", [&] { Call(image, &IImageBuffer::PutDepth, 7); }, E_INVALIDARG},
      {"kind 2", [&] { Call(image, &IImageBuffer::PutKind, 2); }, E_INVALIDARG},
      {"too big", [&] { Call(image, &IImageBuffer::Allocate, 32767, 32767, 24, kKindColour); }, E_OUTOFMEMORY},
      {"plane 1",
       [&] {
         unsigned char* p;
         Call(image, &IImageBuffer::GetPixels, &p, 1);
       },
       E_INVALIDARG},
      {"null out", [&] { Call(image, &IImageBuffer::GetWidth, static_cast<int*>(nullptr)); }, E_POINTER},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << " accepted";
    } catch (const ComponentError& error) {
      EXPECT_EQ(error.status(), c.status) << c.what;
      EXPECT_FALSE(error.description().empty()) << c.what;
    }
  }
  // Checked once after all the refusals: no case restores the picture, so a crop or conversion
  // made by one of them would show here.
  EXPECT_EQ(FormatOf(), (Format{2, 2, 8, kKindGrey}));
  EXPECT_EQ(Pixels(), (std::vector<unsigned char>{9, 8, 7, 6}));
}

}  // namespace
