/*
 * Exercises Call, which runs a component's method through a ComponentRef and turns a failed status
 * into a thrown ComponentError. Where a component is needed, Make gives a counted reference and a
 * bare pointer to the same object; the test sets the answer through the pointer and reads there
 * what arrived. The reference owns the object, so the pointer is valid only while the reference
 * lives. Some tests also compare the count of live component strings, or make the next string
 * allocation fail, which is state outside the spies.
 */
#include "components/runtime/call.h"

#include <gtest/gtest.h>

#include "tests/runtime/spy_components.h"

namespace {

TEST(Call, EmptyReferenceRaisesPointerErrorWithoutReachingAComponent) {
  ComponentRef<ICircleShape> empty;
  try {
    Call(empty, &ICircleShape::PutRadius, 5.0);
    // FAIL records the failure and returns from the test; it does not end up in the handler below.
    FAIL() << "no error raised";
  } catch (const ComponentError& error) {
    EXPECT_EQ(error.status(), E_POINTER);
    EXPECT_FALSE(error.ErrorInfo());
    EXPECT_EQ(error.StatusText(), "0x80004003");
  }
}

TEST(Call, NonNegativeStatusesAreSuccess) {
  SpyCircle* spy;
  auto circle = Make<ICircleShape>(spy);
  // The sign decides, not equality with S_OK: S_FALSE is 1, and 0x7FFFFFFF is the largest value
  // with the sign bit clear.
  for (HRESULT status : {S_OK, S_FALSE, HRESULT{0x7FFFFFFF}}) {
    spy->status = status;
    EXPECT_NO_THROW(Call(circle, &ICircleShape::PutRadius, 7.5));
  }
  // The loop left 7.5 in the spy and the local starts at 0.0, so reading 42.25 shows that the
  // value came back through the pointer argument.
  spy->status = S_OK;
  spy->radius = 42.25;
  double radius = 0.0;
  Call(circle, &ICircleShape::GetRadius, &radius);
  EXPECT_EQ(radius, 42.25);
}

struct FailureCase {
  // Becomes part of the test's name, so it must be unique and hold only letters and digits.
  const char* name;
  std::string description;
  bool offersErrorSupport;
  bool supportsErrorInfo;
  // True in the table only where the description is not empty and both support flags are true.
  bool expectInfo;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CallFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(CallFailure, RaisesTheStatusAndTakesErrorInformationOnlyWhenOffered) {
  const FailureCase& c = GetParam();
  SpyCircle* spy;
  auto circle = Make<ICircleShape>(spy);
  spy->status = E_INVALIDARG;
  spy->description = c.description;
  spy->offersErrorSupport = c.offersErrorSupport;
  spy->supportsErrorInfo = c.supportsErrorInfo;
  try {
    Call(circle, &ICircleShape::PutRadius, 1.0);
    FAIL() << "no error raised";
  } catch (const ComponentError& error) {
    EXPECT_EQ(error.status(), E_INVALIDARG);
    EXPECT_EQ(bool(error.ErrorInfo()), c.expectInfo);
    // In the two "ignored" cases the spy still leaves its description behind, yet the error must
    // report an empty one.
    EXPECT_EQ(error.description(), c.expectInfo ? c.description : "");
  }
  // Error information left behind but not taken must not leak into the next failure's report.
  SetErrorInfo(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, CallFailure,
                         testing::Values(FailureCase{"WithInformation", "radius 1 is too small", true, true, true},
                                         FailureCase{"NoInformationLeft", "", true, true, false},
                                         FailureCase{"NoErrorSupport", "ignored", false, true, false},
                                         FailureCase{"InterfaceNotSupported", "ignored", true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Call, AsksAboutTheInterfaceThatDeclaresTheOperation) {
  // The file component is obtained as IImageFile; its operations are declared by
  // IImageFileOperations, which is what the error information is asked for.
  SpyFile* spy;
  auto file = Make<IImageFile>(spy);
  spy->status = E_FAIL;
  try {
    // A pointer to an inherited member has the type of the class that declares it, so this
    // argument carries IImageFileOperations although it is written with IImageFile.
    Call(file, &IImageFile::PutFileName, std::string("x.bmp"));
    FAIL() << "no error raised";
  } catch (const ComponentError& error) {
    // Fatal on failure, because the lines below dereference the information.
    ASSERT_TRUE(error.ErrorInfo());
    InterfaceId declaring;
    error.ErrorInfo()->GetGUID(&declaring);
    EXPECT_EQ(declaring, IImageFileOperations::kId);
    EXPECT_EQ(error.description(), "cannot use that name");
  }
}

TEST(Call, TextArgumentsLiveForTheCallOnly) {
  SpyFile* spy;
  auto file = Make<IImageFile>(spy);
  // A baseline rather than an assumed 0, so strings alive elsewhere do not disturb the
  // comparisons.
  const std::size_t before = LiveComponentStringCount();

  Call(file, &IImageFile::PutFileName, std::string("画像/検査.bmp"));
  EXPECT_EQ(spy->received, u"画像/検査.bmp");
  // The spy took this count inside PutFileName, so the one extra string is the argument itself.
  EXPECT_EQ(spy->liveStringsDuringCall, before + 1);
  EXPECT_EQ(LiveComponentStringCount(), before);

  Call(file, &IImageFile::PutFileName, "");
  EXPECT_FALSE(spy->receivedNull) << "an empty text is a string of length 0, not an absent one";
  EXPECT_EQ(spy->received, u"");

  spy->status = E_FAIL;
  EXPECT_THROW(Call(file, &IImageFile::PutFileName, std::string("a.bmp")), ComponentError);
  EXPECT_EQ(LiveComponentStringCount(), before) << "freed also when the call fails";
}

TEST(Call, TheStringIsBuiltBeforeTheReferenceIsTested) {
  ComponentRef<IImageFile> empty;
  const std::size_t before = LiveComponentStringCount();
  // The first call uses up this single failure. The second call gets its string, fails on the
  // empty reference instead, and must free the string while the exception unwinds.
  FailNextComponentStringAllocationForTesting();
  try {
    Call(empty, &IImageFile::PutFileName, std::string("ok.bmp"));
    FAIL() << "no error raised";
  } catch (const ComponentError& error) {
    EXPECT_EQ(error.status(), E_OUTOFMEMORY) << "the string fails before the empty reference is seen";
  }
  EXPECT_THROW(Call(empty, &IImageFile::PutFileName, std::string("ok.bmp")), ComponentError);
  EXPECT_EQ(LiveComponentStringCount(), before);
}

TEST(Call, BytesThatAreNotUtf8ReachTheComponentAndNoMemoryNeverDoes) {
  SpyFile* spy;
  auto file = Make<IImageFile>(spy);
  Call(file, &IImageFile::PutFileName, std::string("caf\xE9 \xC3("));
  // Each byte that does not fit becomes 0xDC00 plus its value: E9 is followed by a blank instead
  // of a continuation byte and gives DCE9, and C3 before the bracket gives DCC3.
  EXPECT_EQ(spy->received, u"caf\xDCE9 \xDCC3(");
  EXPECT_EQ(spy->calls, 1);
  // Cleared so that the final 0 proves the failed allocation stopped the call before PutFileName
  // ran.
  spy->calls = 0;
  FailNextComponentStringAllocationForTesting();
  try {
    Call(file, &IImageFile::PutFileName, std::string("fine.bmp"));
    FAIL();
  } catch (const ComponentError& error) {
    EXPECT_EQ(error.status(), E_OUTOFMEMORY);
    EXPECT_FALSE(error.ErrorInfo());
  }
  EXPECT_EQ(spy->calls, 0);
}

TEST(Call, LendsComponentArgumentsWithoutAnExtraCount) {
  class Display final : public ComponentObject<IImageDisplay> {
   public:
    std::uint32_t countSeen = 0;
    HRESULT SetOverlayColor(int) override { return S_OK; }
    HRESULT SetViewMode(int, int) override { return S_OK; }
    HRESULT SetImage(IImageBuffer*) override { return S_OK; }
    HRESULT DrawShape(int, ICircleShape* figure, int* handle) override {
      // Release returns the count that remains, so the pair reads the count without changing it.
      // The caller's reference holds 1; a count added for the argument would make this 2.
      figure->AddRef();
      countSeen = figure->Release();
      *handle = 1;
      return S_OK;
    }
    HRESULT ClearOverlay(int) override { return S_OK; }
  };
  Display* display;
  auto displayRef = Make<IImageDisplay>(display);
  SpyCircle* spy;
  auto circle = Make<ICircleShape>(spy);
  int handle = 0;
  Call(displayRef, &IImageDisplay::DrawShape, 0, circle, &handle);
  EXPECT_EQ(display->countSeen, 1u);
  EXPECT_EQ(handle, 1);
}

}  // namespace
