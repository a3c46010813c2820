/*
 * Turns recipe text into a checked Recipe and writes a Recipe back as text. ParseRecipe walks the
 * text once, line by line: the raw bytes are checked first, then the line is sorted into comment,
 * section or key, and a key's value goes through ReadValue for its quoting and TakeValue for its
 * check and storage. The first problem ends the parse, which adds the line number because the
 * checks know none. RecipeValueProblem applies the same text and range checks to a Recipe built in
 * memory and has to pass before WriteRecipe, which checks nothing itself. No state is kept between
 * calls.
 */
#include "inspection/recipe.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <utility>

#include "components/runtime/component_string.h"
#include "components/runtime/decimal_number.h"
#include "inspection/inspection_format.h"

namespace {

// What the window's circle editing allows: the centre on the picture, the radius never below 3.
constexpr double kMinimumRadius = 3.0;
// The measurement truncates the circle to 32-bit integers.
constexpr double kLargestRadius = INT_MAX;

// The order matters: ParseRecipe's keyLine array is indexed in parallel, and messages list keys in
// this order. A new key also needs a branch in TakeValue, whose last branch takes whatever is left
// as the radius.
constexpr std::array<std::string_view, 8> kKeys = {"name",      "center_x",  "center_y", "radius",
                                                   "reference", "tolerance", "number",   "camera_settings"};
// Keys a recipe may leave out.
bool Optional(std::string_view key) { return key == "number" || key == "camera_settings"; }
static_assert(kKeys.back() == "camera_settings", "the reader is told camera_settings's line from the last entry");

// Trim, ReadValue and WriteValue share this notion of a blank, which keeps what is written plain
// readable again. A carriage return is not one.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's bytes, so it lives only as long as they do. Text of
// blanks alone becomes empty.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Only ASCII letters change, whatever the locale; the bytes of multi-byte characters are outside A
// to Z and stay as they are.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::string Hex(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// At least four digits, more when needed: U+200B, U+E0001.
std::string CodePointName(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

// The code point that starts text, which is valid UTF-8, and its length in bytes.
char32_t Decode(std::string_view text, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  // Valid input makes the lead byte alone enough to tell the length; a stray continuation byte
  // would be taken for a two-byte lead, so callers run ValidUtf8Length first.
  length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (length == 1) return lead;
  // The shift leaves just the payload bits of the lead: 0x1F, 0x0F or 0x07 for two, three or four
  // bytes. For E2 80 8B, 0xE2 & 0x0F is 2, then 2 << 6 | 0 is 0x80, and 0x80 << 6 | 0x0B is
  // 0x200B.
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(i) & 0x3F);
  return c;
}

// Characters that show nothing or change how the text around them shows: the C1 controls, and
// the format characters (Unicode's Cf: bidirectional overrides and isolates, zero-width and
// invisible characters, the byte order mark inside text) with the line and paragraph separators.
// In a name they would reach the title, the results and the line's peers unseen or reordered.
enum class Hidden { kNone, kControl, kFormat };
Hidden HiddenKind(char32_t c) {
  // Tab falls in this range too; FindHidden skips it before asking.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return Hidden::kControl;
  // Both ends of each range are included, so a single character is written as a pair of equals.
  static constexpr std::pair<char32_t, char32_t> kFormat[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
      {0x2060, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
  };
  for (const auto& [first, last] : kFormat)
    if (c >= first && c <= last) return Hidden::kFormat;
  return Hidden::kNone;
}

// Where valid UTF-8 text holds a control or format character but tab, and which; npos for none.
std::size_t FindHidden(std::string_view text, char32_t& found, Hidden& kind) {
  // Decode sets length on every pass, and the step uses it, so at always stands on the first byte
  // of a character. The result is a byte offset, not a character count.
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    const char32_t c = Decode(text.substr(at), length);
    // Skipped only after Decode, since the loop's step needs the length it set.
    if (c == '\t') continue;
    kind = HiddenKind(c);
    if (kind != Hidden::kNone) {
      found = c;
      return at;
    }
  }
  return std::string_view::npos;
}

std::string HiddenName(char32_t c, Hidden kind) {
  // ASCII controls are named as a byte, such as 0x07; the C1 controls take two bytes in UTF-8 and
  // are named by code point, such as U+0085.
  if (c < 0x80) return "the control character " + Hex(static_cast<unsigned char>(c));
  return (kind == Hidden::kControl ? "the control character " : "the format character ") + CodePointName(c);
}

// A whole number of pixels: an optional sign and digits.
std::optional<long long> ReadWhole(std::string_view text) {
  // from_chars accepts a minus sign but no plus sign, so the plus is dropped here. A lone + leaves
  // empty text and is refused below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  long long value = 0;
  // from_chars stops at the first character that does not fit: for "12.5" it ends at the point,
  // short of the end, and the next test refuses the text. For digits beyond 64 bits it still moves
  // past them all, so that test lets them through to the range case.
  const std::from_chars_result read = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || read.ptr != text.data() + text.size()) return std::nullopt;
  // Digits beyond 64 bits are still a whole number, only far off.
  if (read.ec == std::errc::result_out_of_range) return text.front() == '-' ? LLONG_MIN : LLONG_MAX;
  if (read.ec != std::errc()) return std::nullopt;
  return value;
}

// Each check gives why a value is refused, or nothing; the parser and the writer share them.
using Problem = std::optional<RecipeProblem>;

Problem Refused(RecipeFault fault, std::string_view key, std::string reason) {
  return RecipeProblem{0, std::move(reason), fault, std::string(key)};
}

// Meant for a kind FindHidden has just reported; kNone would come out as a format character.
RecipeFault FaultOf(Hidden kind) {
  return kind == Hidden::kControl ? RecipeFault::kControlCharacter : RecipeFault::kFormatCharacter;
}

Problem CheckText(std::string_view key, std::string_view value) {
  if (value.empty()) return Refused(RecipeFault::kEmpty, key, std::string(key) + " is empty");
  // Must come before FindHidden, whose decoding relies on valid UTF-8.
  if (ValidUtf8Length(value) != value.size())
    return Refused(RecipeFault::kNotUtf8, key, std::string(key) + " is not UTF-8");
  char32_t c = 0;
  Hidden kind = Hidden::kNone;
  // A tab is text in a line, but a name or a file name holds none.
  if (value.find('\t') != std::string_view::npos)
    return Refused(RecipeFault::kControlCharacter, key, std::string(key) + " holds the control character 0x09");
  // FindHidden passes over tabs, which is why they have a test of their own above.
  if (FindHidden(value, c, kind) != std::string_view::npos)
    return Refused(FaultOf(kind), key, std::string(key) + " holds " + HiddenName(c, kind));
  return std::nullopt;
}

Problem CheckName(std::string_view name) {
  if (Problem problem = CheckText("name", name)) return problem;
  // The limit counts bytes, so a name in multi-byte characters reaches it with fewer than 255
  // characters.
  if (name.size() > kMaxRecipeNameBytes)
    return Refused(RecipeFault::kTooLong, "name",
                   "name is longer than " + std::to_string(kMaxRecipeNameBytes) + " bytes");
  return std::nullopt;
}

Problem CheckCentre(std::string_view key, double value, int size) {
  // Not-a-number is refused here as well, because it compares unequal to its own floor.
  if (value != std::floor(value))
    return Refused(RecipeFault::kNotWholePixels, key, std::string(key) + " is not a whole number of pixels");
  // The last valid pixel is size - 1: with width 512, center_x 511 passes and 512 is refused.
  if (value < 0 || value > size - 1)
    return Refused(RecipeFault::kOffPicture, key,
                   std::string(key) + " " + std::to_string(static_cast<long long>(value)) + " is off the " +
                       std::to_string(kInspectionWidth) + " x " + std::to_string(kInspectionHeight) +
                       " picture (0 to " + std::to_string(size - 1) + ")");
  return std::nullopt;
}

// Only the radius itself is checked, not whether the circle fits: a radius reaching past the
// picture's edge passes.
Problem CheckRadius(double value) {
  if (value != std::floor(value))
    return Refused(RecipeFault::kNotWholePixels, "radius", "radius is not a whole number of pixels");
  if (value < kMinimumRadius)
    return Refused(RecipeFault::kRadiusTooSmall, "radius",
                   "radius " + std::to_string(static_cast<long long>(value)) + " is below the smallest radius, 3");
  if (value > kLargestRadius)
    return Refused(RecipeFault::kNumberTooLarge, "radius", "radius is larger than " + std::to_string(INT_MAX));
  return std::nullopt;
}

// Takes the wide type so that the range is tested before the value is narrowed; 65536 cast to 16
// bits first would arrive as 0.
Problem CheckNumber(long long value) {
  if (value < 1 || value > UINT16_MAX)
    return Refused(RecipeFault::kNotRecipeNumber, "number", "number is not a whole number from 1 to 65535");
  return std::nullopt;
}

// Used for a Recipe in memory; criteria read from text go through ParseDecimalNumber in TakeValue.
// Finiteness is the only demand, so negative values pass.
Problem CheckCriterion(std::string_view key, double value) {
  if (!std::isfinite(value)) return Refused(RecipeFault::kNotFinite, key, std::string(key) + " is not a finite number");
  return std::nullopt;
}

// The value after =: quoted, or plain up to a ; comment after a blank; what is wrong with its
// double quotes, or nothing.
std::optional<std::string> ReadValue(std::string_view text, std::string& value) {
  // Example: the text "a\"b" ; note, quotes included, gives a"b, while part;7 ; note without
  // quotes gives part;7.
  text = Trim(text);
  value.clear();
  if (!text.empty() && text.front() == '"') {
    std::size_t at = 1;
    for (; at < text.size() && text[at] != '"'; ++at) {
      if (text[at] != '\\') {
        value.push_back(text[at]);
        continue;
      }
      // The first test keeps the look at at + 1 inside the text when the backslash is the last
      // character.
      if (at + 1 == text.size() || (text[at + 1] != '"' && text[at + 1] != '\\'))
        return std::string("in double quotes only \\\" and \\\\ may follow a backslash");
      // Steps onto the escaped character and stores it, so an escaped quote is never seen by the
      // loop condition and cannot end the value.
      value.push_back(text[++at]);
    }
    // The loop leaves at on the closing quote; reaching the end means there was none.
    if (at == text.size()) return std::string("the closing double quote is missing");
    const std::string_view rest = Trim(text.substr(at + 1));
    if (!rest.empty() && rest.front() != ';') return "only a ; comment may follow the closing double quote";
    return std::nullopt;
  }
  std::size_t end = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A semicolon in the first place also starts a comment, so a value of only a comment is empty.
    // One directly after another character belongs to the value.
    if (text[i] == ';' && (i == 0 || IsBlank(text[i - 1]))) {
      end = i;
      break;
    }
  }
  // The comment is cut off before the test for quotes, so a quote inside a comment does no harm.
  // Backslashes have no special meaning in a plain value.
  const std::string_view plain = Trim(text.substr(0, end));
  if (plain.find('"') != std::string_view::npos)
    return std::string("a value holding a double quote must be put in double quotes, with \\\" for the quote");
  value = plain;
  return std::nullopt;
}

// The line's problem with the bytes themselves: not UTF-8, or a control or format character but
// tab. The message gives the column, never the line's text: a recipe path may lead to any file.
Problem CheckLineBytes(std::string_view line) {
  // ValidUtf8Length gives the length of the valid start, which makes line[valid] the first bad
  // byte. Columns count bytes from 1.
  const std::size_t valid = ValidUtf8Length(line);
  if (valid != line.size())
    return Refused(RecipeFault::kNotUtf8, "",
                   "the byte " + Hex(static_cast<unsigned char>(line[valid])) + " at column " +
                       std::to_string(valid + 1) + " is not UTF-8; a recipe is UTF-8 text");
  char32_t c = 0;
  Hidden kind = Hidden::kNone;
  if (const std::size_t at = FindHidden(line, c, kind); at != std::string_view::npos)
    return Refused(FaultOf(kind), "",
                   HiddenName(c, kind) + " at column " + std::to_string(at + 1) + " has no place in a recipe");
  return std::nullopt;
}

std::string KeyList() {
  std::string list;
  for (const std::string_view key : kKeys) {
    if (!list.empty()) list += ", ";
    list += key;
  }
  return list;
}

// Reads one key's value into the recipe, or says why it cannot.
Problem TakeValue(std::string_view key, const std::string& value, Recipe& recipe) {
  // Expects a key from kKeys in lower case. Each field is assigned only after its check has
  // passed, and a refusal carries no line number yet.
  if (key == "name") {
    if (Problem problem = CheckName(value)) return problem;
    recipe.name = value;
    return std::nullopt;
  }
  if (key == "camera_settings") {
    if (Problem problem = CheckText(key, value)) return problem;
    recipe.cameraSettings = value;
    return std::nullopt;
  }
  if (key == "reference" || key == "tolerance") {
    const std::optional<double> number = ParseDecimalNumber(value);
    if (!number) return Refused(RecipeFault::kNotDecimal, key, std::string(key) + " is not a decimal number");
    (key == "reference" ? recipe.criteria.reference : recipe.criteria.tolerance) = *number;
    return std::nullopt;
  }
  // The remaining keys are whole numbers, so they share one reading; what counts as a failure
  // differs by key below.
  const std::optional<long long> whole = ReadWhole(value);
  if (key == "number") {
    // Text that is no whole number is passed on as 0, which is out of range and so gives the same
    // refusal as a number such as 70000.
    if (!whole) return CheckNumber(0);
    if (Problem problem = CheckNumber(*whole)) return problem;
    recipe.number = static_cast<std::uint16_t>(*whole);
    return std::nullopt;
  }
  if (!whole) return Refused(RecipeFault::kNotWholePixels, key, std::string(key) + " is not a whole number of pixels");
  // Values clamped by ReadWhole end here too. What remains fits an int, which a double holds
  // exactly, so the conversion below loses nothing: center_x = 3000000000 is refused as off the
  // picture, the same radius as too large.
  if (*whole < INT_MIN || *whole > INT_MAX)
    return Refused(key == "radius" ? RecipeFault::kNumberTooLarge : RecipeFault::kOffPicture, key,
                   std::string(key) + (key == "radius" ? " is larger than " : " is off the picture, past ") +
                       std::to_string(INT_MAX));
  const double number = static_cast<double>(*whole);
  if (key == "center_x") {
    if (Problem problem = CheckCentre(key, number, kInspectionWidth)) return problem;
    recipe.circle.centerX = number;
  } else if (key == "center_y") {
    if (Problem problem = CheckCentre(key, number, kInspectionHeight)) return problem;
    recipe.circle.centerY = number;
  } else {
    if (Problem problem = CheckRadius(number)) return problem;
    recipe.circle.radius = number;
  }
  return std::nullopt;
}

// The cast would drop a fraction, turning 99.5 into 99, so the value must already have passed the
// whole-pixel check.
std::string FormatWhole(double value) { return std::to_string(static_cast<long long>(value)); }

std::string FormatDecimal(double value) {
  std::array<char, 64> text{};
  // to_chars without a precision gives the shortest digits that read back to the same double, with
  // a point whatever the locale. It writes no terminating zero, so the string is cut at
  // written.ptr; 64 characters are ample for a double.
  const std::to_chars_result written = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), written.ptr);
}

// The value as it stands after "key = ": plain where the parser reads it back as it is.
std::string WriteValue(std::string_view value) {
  // Stricter than the parser needs: any semicolon leads to quotes, even one that ReadValue would
  // keep. A backslash alone does not, because plain values take it literally.
  const bool plain = !value.empty() && !IsBlank(value.front()) && !IsBlank(value.back()) &&
                     value.find_first_of(";\"") == std::string_view::npos;
  if (plain) return std::string(value);
  std::string quoted = "\"";
  for (const char c : value) {
    // Mirrors the two escapes ReadValue undoes: a;"b" becomes "a;\"b\"", and an empty value
    // becomes a pair of quotes.
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

}  // namespace

// The Recipe is built locally and returned only once the required keys are there, so a caller
// never gets a half-filled one. On success problem is left untouched; on refusal
// cameraSettingsLine is.
std::optional<Recipe> ParseRecipe(std::string_view text, RecipeProblem& problem, int* cameraSettingsLine) {
  if (text.size() > kMaxRecipeBytes) {
    problem = {0, "the recipe is larger than " + std::to_string(kMaxRecipeBytes) + " bytes", RecipeFault::kTooLarge,
               ""};
    return std::nullopt;
  }
  // A file saved by a Windows editor may start with a byte order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  Recipe recipe;
  // Entry i belongs to kKeys[i]. It serves three ends: finding repeated keys, finding missing ones
  // and reporting the line of camera_settings.
  std::array<int, kKeys.size()> keyLine{};  // where each key was given; 0: not yet
  int sectionLine = 0;
  int lineNumber = 0;
  const auto refuse = [&](int line, RecipeFault fault, std::string reason, std::string key = {}) {
    problem = {line, std::move(reason), fault, std::move(key)};
    return std::nullopt;
  };
  // For refusals made by the shared checks: keeps their reason, fault and key and fills in the
  // line.
  const auto refuseWith = [&](int line, RecipeProblem refused) {
    refused.line = line;
    problem = std::move(refused);
    return std::nullopt;
  };
  while (!text.empty()) {
    // find gives npos on a last line without a line feed; the minimum turns that into the rest of
    // the text.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // Skips the line feed as well, but no further than the end: for a final "ab", end is 2 and 2
    // bytes go, not 3.
    text.remove_prefix(std::min(end + 1, text.size()));
    ++lineNumber;
    // Removes one carriage return only; another left in the line is refused below as a control
    // character.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    // Runs before trimming, so columns match the line as written, and before the comment test, so
    // comments must be clean UTF-8 too. The steps after it may rely on valid text.
    if (Problem bytes = CheckLineBytes(line)) return refuseWith(lineNumber, *bytes);
    line = Trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;

    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close == std::string_view::npos)
        return refuse(lineNumber, RecipeFault::kForm, "a section name must end with ]");
      const std::string_view rest = Trim(line.substr(close + 1));
      if (!rest.empty() && rest.front() != ';')
        return refuse(lineNumber, RecipeFault::kForm, "only a ; comment may follow ]");
      // Blanks inside the brackets and upper case are accepted: [ Recipe ] opens the section.
      const std::string section = Lower(Trim(line.substr(1, close - 1)));
      if (section != "recipe")
        return refuse(lineNumber, RecipeFault::kOtherSection,
                      "a section other than [recipe]; a recipe has only [recipe]");
      if (sectionLine != 0)
        return refuse(lineNumber, RecipeFault::kSectionTwice,
                      "[recipe] is given a second time (first on line " + std::to_string(sectionLine) + ")");
      // With other sections refused, a nonzero sectionLine means that every later key belongs to
      // [recipe].
      sectionLine = lineNumber;
      continue;
    }

    // The first = splits the line, so a value may hold more of them: name = a=b gives a=b.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
      return refuse(lineNumber, RecipeFault::kForm, "the line is not a key = value pair, a [section] or a comment");
    const std::string key = Lower(Trim(line.substr(0, equals)));
    if (key.empty()) return refuse(lineNumber, RecipeFault::kNoKey, "the key before = is missing");
    if (sectionLine == 0) return refuse(lineNumber, RecipeFault::kKeyBeforeSection, "a key stands before [recipe]");
    const auto known = std::find(kKeys.begin(), kKeys.end(), key);
    if (known == kKeys.end())
      return refuse(lineNumber, RecipeFault::kUnknownKey, "an unknown key; the keys of [recipe] are " + KeyList());
    // A reference into keyLine, so the assignment below records the line for this key.
    int& givenOn = keyLine[static_cast<std::size_t>(known - kKeys.begin())];
    if (givenOn != 0)
      return refuse(lineNumber, RecipeFault::kKeyTwice,
                    key + " is given a second time (first on line " + std::to_string(givenOn) + ")", key);
    givenOn = lineNumber;

    std::string value;
    if (std::optional<std::string> quoting = ReadValue(line.substr(equals + 1), value))
      return refuse(lineNumber, RecipeFault::kQuoting, key + ": " + *quoting, key);
    if (Problem refused = TakeValue(key, value, recipe)) return refuseWith(lineNumber, *refused);
  }

  if (sectionLine == 0) return refuse(0, RecipeFault::kNoSection, "there is no [recipe] section");
  std::string missing;
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    // Having a line counts as given; an empty value was already refused by its own check.
    if (keyLine[i] != 0 || Optional(kKeys[i])) continue;
    if (!missing.empty()) missing += ", ";
    missing += kKeys[i];
  }
  // The list goes into both the reason and the key field, for example "radius, tolerance", and the
  // line is that of the section header.
  if (!missing.empty()) return refuse(sectionLine, RecipeFault::kKeysMissing, "[recipe] lacks " + missing, missing);
  // The last entry is camera_settings, and stays 0 when the recipe leaves it out.
  if (cameraSettingsLine) *cameraSettingsLine = keyLine.back();
  return recipe;
}

// A Recipe in memory can hold what text cannot deliver, such as a fractional centre that
// FormatWhole would cut. The checks run in a fixed order and the first failure is returned, so one
// call reports one problem.
std::optional<RecipeProblem> RecipeValueProblem(const Recipe& recipe) {
  if (Problem problem = CheckName(recipe.name)) return problem;
  if (Problem problem = CheckCentre("center_x", recipe.circle.centerX, kInspectionWidth)) return problem;
  if (Problem problem = CheckCentre("center_y", recipe.circle.centerY, kInspectionHeight)) return problem;
  if (Problem problem = CheckRadius(recipe.circle.radius)) return problem;
  if (Problem problem = CheckCriterion("reference", recipe.criteria.reference)) return problem;
  if (Problem problem = CheckCriterion("tolerance", recipe.criteria.tolerance)) return problem;
  if (recipe.cameraSettings)
    if (Problem problem = CheckText("camera_settings", *recipe.cameraSettings)) return problem;
  if (recipe.number)
    if (Problem problem = CheckNumber(*recipe.number)) return problem;
  return std::nullopt;
}

// The section line comes first because the parser refuses a key before it. Optional fields without
// a value get no line, which reads back as absent.
std::string WriteRecipe(const Recipe& recipe) {
  std::string text = "[recipe]\n";
  text += "name = " + WriteValue(recipe.name) + "\n";
  text += "center_x = " + FormatWhole(recipe.circle.centerX) + "\n";
  text += "center_y = " + FormatWhole(recipe.circle.centerY) + "\n";
  text += "radius = " + FormatWhole(recipe.circle.radius) + "\n";
  text += "reference = " + FormatDecimal(recipe.criteria.reference) + "\n";
  text += "tolerance = " + FormatDecimal(recipe.criteria.tolerance) + "\n";
  if (recipe.number) text += "number = " + std::to_string(*recipe.number) + "\n";
  if (recipe.cameraSettings) text += "camera_settings = " + WriteValue(*recipe.cameraSettings) + "\n";
  return text;
}

std::string DescribeRecipeProblem(const RecipeProblem& problem) {
  if (problem.line == 0) return problem.reason;
  return "line " + std::to_string(problem.line) + ": " + problem.reason;
}
