#include "inspection/inspection_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "components/image_buffer/image_buffer.h"
#include "components/runtime/call.h"
#include "components/runtime/saturating_int.h"

namespace {

// An image that reports a chosen format and notes which getters were asked.
class ReportingImage final : public ComponentObject<IImageBuffer> {
 public:
  // The defaults are the accepted format; a test overwrites the fields before it asks.
  int width = 512, height = 480, depth = 8, kind = kKindGrey;
  std::string asked;

  HRESULT GetWidth(int* v) override { return Note('W', v, width); }
  HRESULT GetHeight(int* v) override { return Note('H', v, height); }
  HRESULT GetDepth(int* v) override { return Note('D', v, depth); }
  HRESULT GetBytesPerRow(int*) override { return E_NOTIMPL; }
  HRESULT GetKind(int* v) override { return Note('K', v, kind); }
  HRESULT Allocate(int, int, int, int) override { return E_NOTIMPL; }
  HRESULT PutWidth(int) override { return E_NOTIMPL; }
  HRESULT PutHeight(int) override { return E_NOTIMPL; }
  HRESULT PutDepth(int) override { return E_NOTIMPL; }
  HRESULT PutKind(int) override { return E_NOTIMPL; }
  HRESULT GetPixels(unsigned char**, int) override { return E_NOTIMPL; }

 private:
  HRESULT Note(char getter, int* out, int value) {
    asked += getter;
    *out = value;
    return S_OK;
  }
};

TEST(InspectionFormat, AsksKindDepthWidthHeightAndStopsAtTheFirstMismatch) {
  struct Case {
    int kind, depth, width, height;
    bool accepted;
    const char* asked;
  } cases[] = {
      {0, 8, 512, 480, true, "KDWH"}, {1, 8, 512, 480, false, "K"},    {0, 24, 512, 480, false, "KD"},
      {0, 8, 640, 480, false, "KDW"}, {0, 8, 512, 479, false, "KDWH"},
  };
  for (const Case& c : cases) {
    // The raw pointer is kept to read the log, and is valid only as long as the reference made
    // from it below lives.
    auto* reporting = new ReportingImage();
    reporting->kind = c.kind, reporting->depth = c.depth, reporting->width = c.width, reporting->height = c.height;
    const auto image = MakeComponent<IImageBuffer>(reporting);
    EXPECT_EQ(HasInspectionFormat(image), c.accepted) << c.asked;
    EXPECT_EQ(reporting->asked, c.asked);
  }
}

TEST(InspectionFormat, TheResetGivesTheAcceptedFormat) {
  const auto image = MakeComponent<IImageBuffer>(new ImageBuffer());
  // Wrong in all four properties, so a reset that left out one of them would still be rejected.
  Call(image, &IImageBuffer::Allocate, 100, 700, 4, kKindColour);
  EXPECT_FALSE(HasInspectionFormat(image));
  ResetToInspectionFormat(image);
  EXPECT_TRUE(HasInspectionFormat(image));
}

// Values beyond the int range, infinities included, end at INT_MAX or INT_MIN, and NaN gives 0; a
// plain cast of these would be undefined behaviour.
TEST(TruncateToInt, TruncatesTowardZeroAndSaturates) {
  struct Case {
    double value;
    int expected;
  } cases[] = {
      {99.9, 99},
      {-0.5, 0},
      {-1.5, -1},
      {100.0, 100},
      {2147483646.9, 2147483646},
      {2147483647.0, INT_MAX},
      {1e300, INT_MAX},
      {INFINITY, INT_MAX},
      {-2147483648.0, INT_MIN},
      {-2147483648.9, INT_MIN},
      {-1e300, INT_MIN},
      {-INFINITY, INT_MIN},
      {NAN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TruncateToInt(c.value), c.expected) << c.value;
}

}  // namespace
