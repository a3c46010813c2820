// CSV records as RFC 4180 quotes them: what needs quotes gets them, inner quotes are doubled,
// bytes pass unchanged, and each record ends with CR LF.
#include "inspection/csv_row.h"

#include <gtest/gtest.h>

namespace {

TEST(CsvRow, QuotesExactlyTheFieldsThatNeedItAndDoublesInnerQuotes) {
  const struct {
    std::string field;
    std::string written;
  } cases[] = {
      {"", ""},
      {"plain.bmp", "plain.bmp"},
      {"147.99", "147.99"},
      {"a,b.bmp", "\"a,b.bmp\""},
      {"say \"cheese\".bmp", "\"say \"\"cheese\"\".bmp\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {" spaced ", " spaced "},
      {"画像 1.bmp", "画像 1.bmp"},
      {std::string("raw\xff\xfe", 5), std::string("raw\xff\xfe", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(CsvField(c.field), c.written);
  }
}

TEST(CsvRow, JoinsFieldsWithCommasAndEndsWithCrLf) {
  EXPECT_EQ(CsvRow({"a", "", "b,c", "d"}), "a,,\"b,c\",d\r\n");
  EXPECT_EQ(CsvRow({"x", "y\"z"}), "x,\"y\"\"z\"\r\n");
}

}  // namespace
