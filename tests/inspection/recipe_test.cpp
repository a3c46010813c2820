/*
 * Feeds literal recipe texts and hand-built recipes through the parser, the value check and the
 * writer, and compares the values, lines, faults and reasons that come back. Many texts grow from
 * one eight-line example: a helper swaps or drops a single line, or a test appends one, so the
 * line a refusal must name is known beforehand. ParseRecipe yields either a recipe or, through its
 * out parameter, the problem. RecipeValueProblem judges values that never were text, and what
 * WriteRecipe produces is parsed again to close the circle. The tests share constant text and
 * nothing that changes.
 */
#include "inspection/recipe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

const char kExample[] =
    "[recipe]\n"
    "name = part-A17            ; shown in the window and written into every row\n"
    "center_x = 256\n"
    "center_y = 240\n"
    "radius = 80\n"
    "reference = 140\n"
    "tolerance = 12.5\n"
    "camera_settings = camera-A17.ini   ; optional, relative to the recipe's folder\n";

// The example's lines with one line replaced (1 is [recipe]), or removed when line is empty.
std::string ExampleWith(int number, const std::string& line) {
  std::string text;
  // Counted up before the comparison, so the first line is 1, as in the problems the parser
  // reports.
  int at = 0;
  std::string_view rest = kExample;
  while (!rest.empty()) {
    // Relies on the example ending in a newline. Without one, end would be npos, end + 1 would
    // wrap to 0, nothing would be removed from rest and the loop would not finish.
    const std::size_t end = rest.find('\n');
    ++at;
    if (at != number)
      text.append(rest.substr(0, end + 1));
    else if (!line.empty())
      text.append(line + "\n");
    rest.remove_prefix(end + 1);
  }
  return text;
}

TEST(Recipe, ReadsTheExample) {
  RecipeProblem problem;
  // Starts at a value that is no line, so the 8 expected below can only come from the parser.
  int cameraLine = -1;
  const std::optional<Recipe> recipe = ParseRecipe(kExample, problem, &cameraLine);
  // Asserted, not expected: the lines below dereference the recipe, which must not happen when it
  // is empty.
  ASSERT_TRUE(recipe) << DescribeRecipeProblem(problem);
  EXPECT_EQ(recipe->name, "part-A17");
  // Exact comparison of doubles is fine here, since whole numbers of this size and 12.5 have exact
  // binary forms.
  EXPECT_EQ(recipe->circle.centerX, 256.0);
  EXPECT_EQ(recipe->circle.centerY, 240.0);
  EXPECT_EQ(recipe->circle.radius, 80.0);
  EXPECT_EQ(recipe->criteria.reference, 140.0);
  EXPECT_EQ(recipe->criteria.tolerance, 12.5);
  EXPECT_EQ(recipe->cameraSettings, "camera-A17.ini");
  EXPECT_EQ(cameraLine, 8);
}

// What editors and people write besides the example: all of it reads as the same recipe.
TEST(Recipe, TakesWhatTextEditorsWrite) {
  // Each text spells the same six values its own way: the reference as 1e2, 100. or a quoted " 100
  // ", the tolerance as -0.5, -.5 or -5e-1. The centre at column 0 and row 479 and the radius of 3
  // are also the outermost values accepted, so the limits are tested from the inside.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"CR LF and a byte order mark",
       "\xEF\xBB\xBF[recipe]\r\nname = a\r\ncenter_x = 0\r\ncenter_y = 479\r\n"
       "radius = 3\r\nreference = 1e2\r\ntolerance = -0.5\r\n"},
      {"case, blanks, comments, another order",
       "; a recipe\n# for part a\n\n  [ Recipe ]  ; the section\nTOLERANCE=-.5\n\tName\t=\ta\t\n"
       "Radius = +3\nreference = 100.\ncenter_y = 479 ; the last row\ncenter_x = 0\n"},
      {"quoted values",
       "[recipe]\nname = \"a\"\ncenter_x = \"0\"\ncenter_y = 479\nradius = 3\n"
       "reference = \" 100 \"\ntolerance = -5e-1\n"},
  };
  for (const auto& c : cases) {
    RecipeProblem problem;
    const std::optional<Recipe> recipe = ParseRecipe(c.text, problem);
    ASSERT_TRUE(recipe) << c.what << ": " << DescribeRecipeProblem(problem);
    EXPECT_EQ(recipe->name, "a") << c.what;
    EXPECT_EQ(recipe->circle.centerX, 0.0) << c.what;
    EXPECT_EQ(recipe->circle.centerY, 479.0) << c.what;
    EXPECT_EQ(recipe->circle.radius, 3.0) << c.what;
    EXPECT_EQ(recipe->criteria.reference, 100.0) << c.what;
    EXPECT_EQ(recipe->criteria.tolerance, -0.5) << c.what;
    // An absent camera_settings is no value at all, not an empty string; an empty one is refused.
    EXPECT_FALSE(recipe->cameraSettings) << c.what;
  }
}

// Every bad recipe is refused at its line with a reason that names the fault.
TEST(Recipe, RefusesBadRecipesWithTheirLine) {
  const struct {
    const char* what;
    std::string text;
    int line;
    std::string reason;  // a part of the reason
  } cases[] = {
      {"centre left of the picture", ExampleWith(3, "center_x = -1"), 3, "off the 512 x 480 picture (0 to 511)"},
      {"centre right of the picture", ExampleWith(3, "center_x = 512"), 3, "center_x 512 is off"},
      {"centre below the picture", ExampleWith(4, "center_y = 480"), 4, "(0 to 479)"},
      {"centre far off", ExampleWith(4, "center_y = 99999999999999999999"), 4, "is off the picture"},
      {"centre in fractions", ExampleWith(3, "center_x = 256.5"), 3, "not a whole number of pixels"},
      {"radius below 3", ExampleWith(5, "radius = 2"), 5, "below the smallest radius, 3"},
      {"radius negative", ExampleWith(5, "radius = -80"), 5, "below the smallest"},
      {"radius past 32 bits", ExampleWith(5, "radius = 2147483648"), 5, "larger than 2147483647"},
      {"radius past 64 bits", ExampleWith(5, "radius = 99999999999999999999"), 5, "larger than 2147483647"},
      {"reference not a number", ExampleWith(6, "reference = 12a"), 6, "reference is not a decimal number"},
      {"reference overflowing", ExampleWith(6, "reference = 1e999"), 6, "not a decimal number"},
      {"reference not finite", ExampleWith(6, "reference = inf"), 6, "not a decimal number"},
      {"tolerance longer than a box takes", ExampleWith(7, "tolerance = 1.00000000000000000000000000000000"), 7,
       "not a decimal number"},
      {"tolerance empty", ExampleWith(7, "tolerance = ; none"), 7, "tolerance is not a decimal number"},
      {"name empty", ExampleWith(2, "name ="), 2, "name is empty"},
      {"name too long", ExampleWith(2, "name = " + std::string(256, 'x')), 2, "longer than 255 bytes"},
      {"name with a tab", ExampleWith(2, "name = \"a\tb\""), 2, "control character 0x09"},
      {"camera settings empty", ExampleWith(8, "camera_settings = \"\""), 8, "camera_settings is empty"},
      {"missing key", ExampleWith(5, ""), 1, "[recipe] lacks radius"},
      {"missing keys", ExampleWith(2, "") + "", 1, "lacks name"},
      {"no section", "name = a\n", 1, "a key stands before [recipe]"},
      {"empty file", "", 0, "there is no [recipe] section"},
      {"unknown key", ExampleWith(7, "tolerence = 12.5"), 7, "an unknown key; the keys of [recipe] are name, center_x"},
      {"unknown section", ExampleWith(1, "[camera]"), 1, "a section other than [recipe]"},
      {"second section", std::string(kExample) + "[recipe]\n", 9, "[recipe] is given a second time (first on line 1)"},
      {"duplicate key", std::string(kExample) + "Radius = 81\n", 9, "radius is given a second time (first on line 5)"},
      {"not a pair", ExampleWith(4, "center_y 240"), 4, "is not a key = value pair"},
      {"no key", ExampleWith(4, "= 240"), 4, "the key before = is missing"},
      {"section unclosed", ExampleWith(1, "[recipe"), 1, "must end with ]"},
      {"not UTF-8", ExampleWith(2, "name = part-\xE9"), 2, "the byte 0xE9 at column 13 is not UTF-8"},
      {"overlong UTF-8", ExampleWith(2, "name = \xC0\xAF"), 2, "not UTF-8"},
      {"NUL byte", ExampleWith(2, std::string("name = a\0b", 10)), 2, "control character 0x00 at column 9"},
      {"lone CR", ExampleWith(2, "name = a\rb"), 2, "control character 0x0D"},
      {"quote unclosed", ExampleWith(2, "name = \"a"), 2, "closing double quote is missing"},
      {"text after quotes", ExampleWith(2, "name = \"a\" b"), 2, "only a ; comment may follow"},
      {"bad escape", ExampleWith(2, "name = \"a\\n\""), 2, "only \\\" and \\\\ may follow a backslash"},
      {"stray quote", ExampleWith(2, "name = a\"b"), 2, "must be put in double quotes"},
      {"too large", std::string(kExample) + std::string(kMaxRecipeBytes, ';'), 0, "larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so a line or reason left by the row before cannot pass for this
    // one's.
    RecipeProblem problem;
    EXPECT_FALSE(ParseRecipe(c.text, problem)) << c.what;
    EXPECT_EQ(problem.line, c.line) << c.what << ": " << problem.reason;
    // Only a part of the reason is matched; the rest of its wording may change without touching
    // the table.
    EXPECT_NE(problem.reason.find(c.reason), std::string::npos) << c.what << ": " << problem.reason;
  }
}

// A recipe path may lead to any file (a link to a root-only one): a refusal gives the line and
// the reason and quotes nothing of the text, whatever shape the secret line has.
TEST(Recipe, ARefusalQuotesNothingOfTheFile) {
  // Two separate pieces of this value are searched for below, so a refusal that quotes only its
  // beginning or its end is caught too.
  const std::string secret = "$6$Xq7Kd0$hunter2hunter2";
  const struct {
    const char* what;
    std::string text;
    int line;
  } cases[] = {
      {"a password file's line", "root:" + secret + ":19000:0:99999:7:::\n", 1},
      {"a key", secret + " = 1\n", 1},
      {"a key inside [recipe]", "[recipe]\n" + secret + " = 1\n", 2},
      {"a section", "[" + secret + "]\n", 1},
      {"a decimal", ExampleWith(6, "reference = " + secret), 6},
      {"a whole number", ExampleWith(3, "center_x = " + secret), 3},
      {"a whole number too large", ExampleWith(3, "center_x = 1" + std::string(30, '7')), 3},
      {"an unclosed quote", ExampleWith(2, "name = \"" + secret), 2},
      {"after a quote", ExampleWith(2, "name = \"a\" " + secret), 2},
      {"a stray quote", ExampleWith(2, "name = " + secret + "\""), 2},
      {"a line that is no pair", ExampleWith(4, secret), 4},
  };
  for (const auto& c : cases) {
    RecipeProblem problem;
    EXPECT_FALSE(ParseRecipe(c.text, problem)) << c.what;
    EXPECT_EQ(problem.line, c.line) << c.what << ": " << problem.reason;
    // The whole description is searched, not just the reason, since that is the text made for
    // people to read.
    const std::string described = DescribeRecipeProblem(problem);
    EXPECT_EQ(described.find("hunter2"), std::string::npos) << c.what << ": " << described;
    EXPECT_EQ(described.find("Xq7Kd0"), std::string::npos) << c.what << ": " << described;
    // For the row with 1 and thirty sevens: six sevens in a row occur in none of the limits a
    // reason may mention, so finding them would mean the value was quoted.
    EXPECT_EQ(described.find("777777"), std::string::npos) << c.what << ": " << described;
  }
}

// Characters that show nothing or reorder the text around them never reach a name, a camera
// settings file name, or any line: C1 controls, bidirectional overrides and isolates and the
// other format characters.
TEST(Recipe, RefusesInvisibleAndReorderingCharacters) {
  // The middle column holds the UTF-8 bytes, the last the name the reason must give. A single byte
  // such as delete is named by its byte value, the longer ones by code point: E2 80 AE carries the
  // bits 2, 00 and 2E, which make U+202E.
  const struct {
    const char* what;
    const char* character;
    const char* named;
  } cases[] = {
      {"next line (C1)", "\xC2\x85", "control character U+0085"},
      {"control sequence introducer (C1)", "\xC2\x9B", "control character U+009B"},
      {"device control string (C1)", "\xC2\x90", "control character U+0090"},
      {"delete", "\x7F", "control character 0x7F"},
      {"right-to-left override", "\xE2\x80\xAE", "format character U+202E"},
      {"left-to-right embedding", "\xE2\x80\xAA", "format character U+202A"},
      {"right-to-left isolate", "\xE2\x81\xA7", "format character U+2067"},
      {"first strong isolate", "\xE2\x81\xA8", "format character U+2068"},
      {"pop directional isolate", "\xE2\x81\xA9", "format character U+2069"},
      {"right-to-left mark", "\xE2\x80\x8F", "format character U+200F"},
      {"arabic letter mark", "\xD8\x9C", "format character U+061C"},
      {"zero width space", "\xE2\x80\x8B", "format character U+200B"},
      {"soft hyphen", "\xC2\xAD", "format character U+00AD"},
      {"byte order mark inside", "\xEF\xBB\xBF", "format character U+FEFF"},
      {"line separator", "\xE2\x80\xA8", "format character U+2028"},
      {"tag character", "\xF3\xA0\x80\x81", "format character U+E0001"},
  };
  for (const auto& c : cases) {
    for (const int line : {2, 8}) {
      const std::string key = line == 2 ? "name = part" : "camera_settings = camera";
      RecipeProblem problem;
      // The character goes between "part" or "camera" and "A17.ini", inside the value, where
      // trimming blanks at the ends could not hide it.
      EXPECT_FALSE(ParseRecipe(ExampleWith(line, key + c.character + "A17.ini"), problem)) << c.what;
      EXPECT_EQ(problem.line, line) << c.what;
      EXPECT_NE(problem.reason.find(c.named), std::string::npos) << c.what << ": " << problem.reason;
    }
    // In a comment too: a recipe is read by people as well.
    RecipeProblem problem;
    EXPECT_FALSE(ParseRecipe(std::string(kExample) + "; note " + c.character + "\n", problem)) << c.what;
    EXPECT_EQ(problem.line, 9) << c.what;
    // And a save never writes one.
    const Recipe named{std::string("part") + c.character, {100, 100, 50}, {128, 20}, std::nullopt};
    // The recipe is built directly, so the value check has to find the character without the
    // parser's help. Its reason must use the same name for the character and say which field holds
    // it.
    const std::optional<RecipeProblem> refused = RecipeValueProblem(named);
    ASSERT_TRUE(refused) << c.what;
    EXPECT_NE(refused->fault, RecipeFault::kForm) << c.what;
    EXPECT_NE(refused->reason.find(std::string("name holds the ") + c.named), std::string::npos) << refused->reason;
  }
  // What is text stays: letters of every script, marks, emoji, a tab in a comment.
  RecipeProblem problem;
  // The tab before the semicolon is trimmed as a blank and the one in the comment is allowed,
  // though a tab inside a quoted name is refused.
  const std::optional<Recipe> recipe =
      ParseRecipe(ExampleWith(2, "name = 検査 A17 שלום مرحبا e\xCC\x81 \xF0\x9F\x94\xA9\t; tab\there"), problem);
  ASSERT_TRUE(recipe) << DescribeRecipeProblem(problem);
  EXPECT_EQ(recipe->name, "検査 A17 שלום مرحبا e\xCC\x81 \xF0\x9F\x94\xA9");
}

// The optional number the line selects a recipe by: a whole number from 1 to 65535, once;
// everything else refuses the recipe at its line, and a save writes the number back.
TEST(Recipe, TakesANumberTheLineSelectsBy) {
  // The rows stand on both sides of each limit: 1 and 65535 pass, 0 and 65536 do not. In 16 bits
  // 65536 would wrap to 0, and the twenty-digit value does not fit 64 bits either, so the range
  // has to be checked before narrowing. A fraction or an exponent is refused even where, as in
  // 1e3, the value is whole.
  const struct {
    const char* value;
    std::optional<std::uint16_t> number;  // nothing: refused
  } cases[] = {
      {"1", 1},
      {"65535", 65535},
      {"+17", 17},
      {"\"42\"", 42},
      {"0", std::nullopt},
      {"65536", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"seven", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"\"\"", std::nullopt},
  };
  for (const auto& c : cases) {
    RecipeProblem problem;
    const std::optional<Recipe> recipe = ParseRecipe(std::string(kExample) + "number = " + c.value + "\n", problem);
    if (!c.number) {
      EXPECT_FALSE(recipe) << c.value;
      EXPECT_EQ(problem.line, 9) << c.value;
      EXPECT_EQ(problem.fault, RecipeFault::kNotRecipeNumber) << c.value;
      EXPECT_EQ(problem.key, "number") << c.value;
      EXPECT_EQ(problem.reason, "number is not a whole number from 1 to 65535") << c.value;
      // A refused row has no recipe to write, so the round trip below is skipped.
      continue;
    }
    ASSERT_TRUE(recipe) << c.value << ": " << DescribeRecipeProblem(problem);
    EXPECT_EQ(recipe->number, c.number) << c.value;
    const std::string written = WriteRecipe(*recipe);
    // The newlines on both sides pin a whole line; without the last one, a search for number 1
    // would also match number = 17.
    EXPECT_NE(written.find("\nnumber = " + std::to_string(*c.number) + "\n"), std::string::npos) << written;
    RecipeProblem again;
    EXPECT_EQ(ParseRecipe(written, again)->number, c.number) << written;
  }
  RecipeProblem problem;
  // Keys are compared without regard to case, so Number repeats number, even with another value.
  EXPECT_FALSE(ParseRecipe(std::string(kExample) + "number = 1\nNumber = 2\n", problem));
  EXPECT_EQ(problem.fault, RecipeFault::kKeyTwice);
  // Without the key: no number, and none written.
  const std::optional<Recipe> plain = ParseRecipe(kExample, problem);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->number);
  // Works as a check because no value in the example contains the word.
  EXPECT_EQ(WriteRecipe(*plain).find("number"), std::string::npos);
  Recipe zero = *plain;
  // The field's type can hold 0 though the parser never yields it, so the value check must refuse
  // it before a save.
  zero.number = 0;
  ASSERT_TRUE(RecipeValueProblem(zero));
  EXPECT_EQ(RecipeValueProblem(zero)->fault, RecipeFault::kNotRecipeNumber);
}

TEST(Recipe, SaysTheLineFirst) {
  EXPECT_EQ(DescribeRecipeProblem({3, "radius 2 is below", RecipeFault::kRadiusTooSmall, "radius"}),
            "line 3: radius 2 is below");
  EXPECT_EQ(DescribeRecipeProblem({0, "there is no [recipe] section", RecipeFault::kNoSection, ""}),
            "there is no [recipe] section");
}

// What a save writes reads back as the same recipe, bit for bit, whatever the name and numbers.
TEST(Recipe, WrittenTextReadsBack) {
  // Values that a careless writer would lose: comment signs, quotes and backslashes in a name, and
  // outer blanks that the parser trims unless quoted. 0.1 + 0.2 is 0.30000000000000004 and needs
  // all 17 digits; written as 0.3 it would read back as another double. The largest double and
  // 5e-324, the smallest above zero, test both ends of the range, and 2147483647 is the largest
  // radius.
  const Recipe recipes[] = {
      {"part-A17", {256, 240, 80}, {140, 12.5}, "camera-A17.ini"},
      {"検査 #2 ; \"特別\" \\ 品", {0, 479, 3}, {0.1 + 0.2, -1e-300}, std::nullopt},
      {" padded ", {511, 0, 2147483647}, {std::numeric_limits<double>::max(), 5e-324}, "../カメラ/a b;c.ini"},
      {"#hash first", {100, 100, 50}, {128, 20}, "\"quoted\".ini"},
  };
  for (const Recipe& recipe : recipes) {
    // Reading back is promised only for recipes the value check accepts, so each one passes it
    // first.
    ASSERT_FALSE(RecipeValueProblem(recipe)) << recipe.name;
    const std::string text = WriteRecipe(recipe);
    RecipeProblem problem;
    const std::optional<Recipe> back = ParseRecipe(text, problem);
    ASSERT_TRUE(back) << text << DescribeRecipeProblem(problem);
    EXPECT_EQ(back->name, recipe.name);
    EXPECT_EQ(back->circle.centerX, recipe.circle.centerX);
    EXPECT_EQ(back->circle.centerY, recipe.circle.centerY);
    EXPECT_EQ(back->circle.radius, recipe.circle.radius);
    // Compared exactly, not within a tolerance: one digit too few in the text must fail here.
    EXPECT_EQ(back->criteria.reference, recipe.criteria.reference) << text;
    EXPECT_EQ(back->criteria.tolerance, recipe.criteria.tolerance) << text;
    EXPECT_EQ(back->cameraSettings, recipe.cameraSettings);
  }
  // Fixes the exact form too: the order of the keys, no quotes where none are needed, and no
  // number line for a recipe without one.
  EXPECT_EQ(WriteRecipe({"part-A17", {256, 240, 80}, {140, 12.5}, "camera-A17.ini"}),
            "[recipe]\nname = part-A17\ncenter_x = 256\ncenter_y = 240\nradius = 80\nreference = 140\n"
            "tolerance = 12.5\ncamera_settings = camera-A17.ini\n");
}

// A value the parser would refuse is never written.
TEST(Recipe, SaysWhyAValueCannotBeWritten) {
  // Each row breaks one value of an otherwise good recipe, so the reason can come from that value
  // alone. A line feed in a name would split its line in two when written, and NaN has no decimal
  // form the parser takes. The empty camera_settings in the last row is refused, while nullopt in
  // the others is simply no setting.
  const struct {
    Recipe recipe;
    const char* problem;
  } cases[] = {
      {{"", {100, 100, 50}, {128, 20}, std::nullopt}, "name is empty"},
      {{"a\nb", {100, 100, 50}, {128, 20}, std::nullopt}, "name holds the control character 0x0A"},
      {{"\xFF", {100, 100, 50}, {128, 20}, std::nullopt}, "is not UTF-8"},
      {{"a", {100.5, 100, 50}, {128, 20}, std::nullopt}, "center_x is not a whole number"},
      {{"a", {100, 480, 50}, {128, 20}, std::nullopt}, "center_y 480 is off"},
      {{"a", {100, 100, 2}, {128, 20}, std::nullopt}, "below the smallest radius"},
      {{"a", {100, 100, 50}, {std::nan(""), 20}, std::nullopt}, "reference is not a finite number"},
      {{"a", {100, 100, 50}, {128, 20}, ""}, "camera_settings is empty"},
  };
  for (const auto& c : cases) {
    const std::optional<RecipeProblem> problem = RecipeValueProblem(c.recipe);
    ASSERT_TRUE(problem) << c.problem;
    EXPECT_NE(problem->reason.find(c.problem), std::string::npos) << problem->reason;
  }
}

}  // namespace
