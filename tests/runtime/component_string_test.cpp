#include "components/runtime/component_string.h"

#include <gtest/gtest.h>

#include "components/runtime/component_error.h"

namespace {

TEST(ComponentString, ConvertsUtf8ToCountedUtf16) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"C:\\OSTREL_QUARN\\Video_IniFiles", u"C:\\OSTREL_QUARN\\Video_IniFiles"},
      {"平均濃度値", u"平均濃度値"},
      {"ﾊﾞｰｼﾞｮﾝ", u"ﾊﾞｰｼﾞｮﾝ"},
      {"\xF0\x9F\x93\xB7 camera", u"\U0001F4F7 camera"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    ComponentString text(c.utf8);
    ASSERT_NE(text.get(), nullptr);
    EXPECT_EQ(ComponentStringView(text.get()), c.utf16);
    EXPECT_EQ(ComponentStringLength(text.get()), c.utf16.size());
    EXPECT_EQ(text.get()[c.utf16.size()], u'\0');
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
  }
}

TEST(ComponentString, RefusesTextThatIsNotUtf8) {
  const char* invalid[] = {
      "\x80",              // continuation without a lead
      "\xC3",              // truncated
      "\xC0\xAF",          // overlong '/'
      "\xE0\x80\xAF",      // overlong
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xFF",              // never in UTF-8
      "ok\xE3\x81",        // truncated at the end
  };
  const std::size_t before = LiveComponentStringCount();
  for (const char* text : invalid) {
    try {
      ComponentString string(text);
      ADD_FAILURE() << "accepted " << testing::PrintToString(text);
    } catch (const ComponentError& error) {
      EXPECT_EQ(error.status(), MakeStatus(0x80070459u)) << testing::PrintToString(text);
    }
  }
  EXPECT_EQ(LiveComponentStringCount(), before);
}

TEST(ComponentString, AllocationFailureRaisesOutOfMemory) {
  FailNextComponentStringAllocationForTesting();
  try {
    ComponentString text("anything");
    FAIL();
  } catch (const ComponentError& error) {
    EXPECT_EQ(error.status(), E_OUTOFMEMORY);
  }
  ComponentString next("works again");
  EXPECT_EQ(ComponentStringLength(next.get()), 11u);
}

}  // namespace
