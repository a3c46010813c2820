/*
 * Checks the conversion between UTF-8 byte strings and counted UTF-16 strings in both directions.
 * Valid text is compared with iconv, so the reference is independent of the code under test. Bytes
 * that are not UTF-8 are compared with hand-written tables, where a byte such as 0xE9 becomes the
 * lone surrogate U+DCE9 and turns back into that byte. Utf16ToUtf8Exactly is held to return the
 * original bytes or nothing, while Utf16ToUtf8 may substitute U+FFFD. The last test makes one
 * string allocation fail and then shows that the next succeeds.
 */
#include "components/runtime/component_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <iconv.h>

#include "components/runtime/component_error.h"

namespace {

// The C library's own conversion, as the reference.
std::string Iconv(const char* to, const char* from, const void* data, std::size_t size) {
  iconv_t converter = ::iconv_open(to, from);
  EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1));
  // Twice the input covers the worst case used here, ASCII to UTF-16LE, where one byte becomes
  // two; UTF-32 to UTF-8 never grows.
  std::string out(size * 2 + 16, '\0');
  char* in = const_cast<char*>(static_cast<const char*>(data));
  std::size_t inLeft = size;
  char* outPointer = out.data();
  std::size_t outLeft = out.size();
  // iconv reports input it cannot convert, or an output buffer that is too small, as size_t(-1),
  // so a partial result fails here.
  EXPECT_NE(::iconv(converter, &in, &inLeft, &outPointer, &outLeft), static_cast<std::size_t>(-1));
  ::iconv_close(converter);
  // outLeft counts the bytes left unused, so the difference is what was written.
  out.resize(out.size() - outLeft);
  return out;
}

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
    // An empty text still yields a real string, not null.
    ASSERT_NE(text.get(), nullptr);
    EXPECT_EQ(ComponentStringView(text.get()), c.utf16);
    EXPECT_EQ(ComponentStringLength(text.get()), c.utf16.size());
    // The terminator sits after the counted length, so the "a\0b" case has its NUL at index 1 and
    // its terminator at index 3.
    EXPECT_EQ(text.get()[c.utf16.size()], u'\0');
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
  }
}

TEST(ComponentString, CarriesBytesThatAreNotUtf8AsLoneSurrogatesAndBack) {
  struct Case {
    std::string bytes;
    std::u16string utf16;
  } cases[] = {
      {"caf\xE9.bmp", u"caf\xDCE9.bmp"},                  // Latin-1
      {"\x80", u"\xDC80"},                                // continuation without a lead
      {"\xC3", u"\xDCC3"},                                // truncated
      {"\xC0\xAF", u"\xDCC0\xDCAF"},                      // overlong '/'
      {"\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},            // overlong
      {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},            // an encoded surrogate
      {"\xED\xB3\xA9", u"\xDCED\xDCB3\xDCA9"},            // the encoded escape U+DCE9 itself
      {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},  // past U+10FFFF
      {"\xFF", u"\xDCFF"},                                // never in UTF-8
      {"ok\xE3\x81", u"ok\xDCE3\xDC81"},                  // truncated at the end
      {"\xE2\xC3\xA9", u"\xDCE2\u00E9"},                  // a valid sequence after a broken one
      {"\xF0\x9F\x93\xB7\xB7", u"\U0001F4F7\xDCB7"},      // a stray byte after a pair
      {"\x83\x65\x83\x58\x83\x67.bmp",
       u"\xDC83"
       u"e\xDC83X\xDC83"
       u"g.bmp"},  // Shift_JIS "テスト"
  };
  // Each refused byte stands alone as 0xDC00 plus its value. The encoded form of U+DCE9 must be
  // escaped too: were it decoded, it would give the same UTF-16 as the single byte 0xE9, and the
  // way back could not tell them apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    ComponentString text(c.bytes);
    EXPECT_EQ(ComponentStringView(text.get()), c.utf16);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.bytes);
    EXPECT_EQ(Utf16ToUtf8Exactly(c.utf16), c.bytes);
  }
}

// Every byte string of up to two bytes, and every four-byte string over the bytes where UTF-8's
// rules change, comes back as it went.
TEST(ComponentString, EveryByteStringSurvivesTheRoundTrip) {
  std::vector<std::string> strings;
  for (int a = 0; a < 256; ++a) {
    strings.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) strings.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  // These values sit on both sides of the limits for lead and continuation bytes, such as 0x9F and
  // 0xA0 after 0xED. Nineteen values in four places give 130,321 strings.
  const unsigned char edges[] = {0x00, 0x2F, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  for (unsigned char a : edges)
    for (unsigned char b : edges)
      for (unsigned char c : edges)
        for (unsigned char d : edges)
          strings.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
  int failures = 0;
  for (const std::string& bytes : strings) {
    const std::optional<std::string> back = Utf16ToUtf8Exactly(Utf8ToUtf16(bytes));
    // The count rises only on a mismatch, and an empty optional counts as one. Only the first ten
    // are printed, so a broad failure stays readable.
    if (back != bytes && ++failures <= 10) ADD_FAILURE() << testing::PrintToString(bytes);
  }
  EXPECT_EQ(failures, 0);
}

// Valid UTF-8 converts exactly as the C library's converter does, in both directions.
TEST(ComponentString, ValidUtf8ConvertsAsAlways) {
  std::u32string every;
  for (char32_t code = 1; code <= 0x10FFFF; ++code) {
    // Surrogates are left out because no valid UTF-8 encodes them.
    if (code < 0xD800 || code > 0xDFFF) every.push_back(code);
  }
  // Naming the byte order in both encodings keeps a byte order mark out of the reference, which
  // would upset the size comparison.
  const std::string utf8 = Iconv("UTF-8", "UTF-32LE", every.data(), every.size() * 4);
  const std::string reference = Iconv("UTF-16LE", "UTF-8", utf8.data(), utf8.size());
  const std::u16string wide = Utf8ToUtf16(utf8);
  // The sizes must agree before memcmp reads that many bytes from both buffers.
  ASSERT_EQ(wide.size() * 2, reference.size());
  EXPECT_EQ(std::memcmp(wide.data(), reference.data(), reference.size()), 0);
  EXPECT_EQ(Utf16ToUtf8(wide), utf8);
  EXPECT_EQ(Utf16ToUtf8Exactly(wide), utf8);
  EXPECT_EQ(ValidUtf8Length(utf8), utf8.size());
}

// The valid prefix ends where the converter would start escaping bytes.
TEST(ComponentString, ValidUtf8LengthStopsAtTheFirstByteThatIsNot) {
  const struct {
    std::string text;
    std::size_t valid;
  } cases[] = {{"", 0},
               {"検査", 6},
               {"ab\xFF", 2},
               {"a\xC0\xAF", 1},
               {"\xED\xA0\x80", 0},
               {"\xF4\x90\x80\x80", 0},
               {"x\xE6\xA4", 1},
               {"\xF0\x9F\x98\x80!", 5}};
  // Lengths are in bytes: two three-byte characters give 6, and a sequence cut short after "x"
  // gives 1.
  for (const auto& c : cases) EXPECT_EQ(ValidUtf8Length(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(ComponentString, LoneSurrogatesThatStandForNoByteAreNotANameButReadAsReplacement) {
  const std::u16string unmapped[] = {u"\xD800",
                                     u"a\xDBFF"
                                     u"b",
                                     u"\xDC00", u"x\xDC7F", u"\xDC80\xD83D"};
  for (const std::u16string& text : unmapped) {
    SCOPED_TRACE(testing::PrintToString(Utf16ToUtf8(text)));
    // Only U+DC80 to U+DCFF stand for a byte. The last text starts with one that does, yet the
    // unpaired U+D83D after it makes the whole text fail.
    EXPECT_EQ(Utf16ToUtf8Exactly(text), std::nullopt);
    EXPECT_NE(Utf16ToUtf8(text).find("\xEF\xBF\xBD"), std::string::npos) << "U+FFFD";
  }
}

TEST(ComponentString, AllocationFailureRaisesOutOfMemory) {
  FailNextComponentStringAllocationForTesting();
  try {
    ComponentString text("anything");
    // Reached only if the constructor did not throw.
    FAIL();
  } catch (const ComponentError& error) {
    EXPECT_EQ(error.status(), E_OUTOFMEMORY);
  }
  // The forced failure must be used up by the first string, so this one allocates normally.
  ComponentString next("works again");
  EXPECT_EQ(ComponentStringLength(next.get()), 11u);
}

}  // namespace
