/*
 * Converts recipes between their text form and the Recipe struct. ParseRecipe takes the text line
 * by line; ReadValue strips quoting and comments from a value, and TakeValue converts it, checks
 * it and stores it in a local Recipe. The first fault ends the parse, and its line and reason go
 * to the caller's RecipeProblem. In the other direction WriteRecipe formats the fields without
 * checking them, so RecipeValueProblem has to pass first if the text is to be read back.
 */
#include "inspection/recipe.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "components/runtime/component_string.h"
#include "components/runtime/decimal_number.h"
#include "inspection/inspection_format.h"

namespace {

// What the window's circle editing allows: the centre on the picture, the radius never below 3.
constexpr double kMinimumRadius = 3.0;
// The measurement truncates the circle to 32-bit integers.
constexpr double kLargestRadius = INT_MAX;

// ParseRecipe's keyLine array runs parallel to this table. A key added here is accepted and
// required at once, so it also needs a branch in TakeValue and a line in WriteRecipe.
constexpr std::array<std::string_view, 7> kKeys = {"name",      "center_x",  "center_y",       "radius",
                                                   "reference", "tolerance", "camera_settings"};
static_assert(kKeys.back() == "camera_settings", "the reader is told camera_settings's line from the last entry");

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// The parameter is unsigned because a signed char holding a UTF-8 byte such as 0xE3 would be
// negative and pass for a value below 0x20.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The result is a view into the caller's text and must not outlive it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Changes ASCII letters alone, whatever the locale, so the bytes of multi-byte characters stay
// intact.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// Text in double quotes for a message, cut short (between characters) so that no message
// carries a whole line.
std::string Quote(std::string_view text) {
  constexpr std::size_t kLongest = 80;
  // When the cut falls on a UTF-8 continuation byte it moves back to the character's first byte: a
  // three-byte character at offsets 79 to 81 moves it from 80 to 79, and 79 bytes are kept.
  std::size_t cut = std::min(text.size(), kLongest);
  while (cut < text.size() && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string quoted = "\"";
  quoted.append(text.substr(0, cut));
  if (cut < text.size()) quoted.append("...");
  quoted.push_back('"');
  return quoted;
}

std::string Hex(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// A whole number of pixels: an optional sign and digits.
std::optional<long long> ReadWhole(std::string_view text) {
  // std::from_chars takes a minus sign but no plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  long long value = 0;
  const std::from_chars_result read = std::from_chars(text.data(), text.data() + text.size(), value);
  // A read that stops early refuses "12px" and "1.5"; a lone "+" is empty by now and is refused
  // too.
  if (text.empty() || read.ptr != text.data() + text.size()) return std::nullopt;
  // Digits beyond 64 bits are still a whole number, only far off.
  if (read.ec == std::errc::result_out_of_range) return text.front() == '-' ? LLONG_MIN : LLONG_MAX;
  if (read.ec != std::errc()) return std::nullopt;
  return value;
}

// Each check gives the reason a value is refused, or nothing; the parser and the writer share them.
using Problem = std::optional<std::string>;

// Stricter than CheckLineBytes, which lets tabs through: a tab inside a name passes there and is
// refused here. For a recipe about to be written, this also keeps out a line feed, which would
// split the value over two lines.
Problem CheckText(std::string_view key, std::string_view value) {
  if (value.empty()) return std::string(key) + " is empty";
  if (ValidUtf8Length(value) != value.size()) return std::string(key) + " " + Quote(value) + " is not UTF-8";
  for (const char c : value)
    if (IsControl(static_cast<unsigned char>(c)))
      return std::string(key) + " holds the control character " + Hex(static_cast<unsigned char>(c));
  return std::nullopt;
}

Problem CheckName(std::string_view name) {
  if (Problem problem = CheckText("name", name)) return problem;
  // The limit counts bytes, so a name in multi-byte characters reaches it with fewer characters.
  if (name.size() > kMaxRecipeNameBytes) return "name is longer than " + std::to_string(kMaxRecipeNameBytes) + " bytes";
  return std::nullopt;
}

Problem CheckCentre(std::string_view key, double value, int size) {
  // Not-a-number differs from itself and is refused here, before the message below converts the
  // value to an integer.
  if (value != std::floor(value)) return std::string(key) + " is not a whole number of pixels";
  // The last pixel is size - 1, so center_x may be 0 to 511 and center_y 0 to 479.
  if (value < 0 || value > size - 1)
    return std::string(key) + " " + std::to_string(static_cast<long long>(value)) + " is off the " +
           std::to_string(kInspectionWidth) + " x " + std::to_string(kInspectionHeight) + " picture (0 to " +
           std::to_string(size - 1) + ")";
  return std::nullopt;
}

// The radius is not compared with the centre or the picture, so a circle may reach over the edge.
Problem CheckRadius(double value) {
  if (value != std::floor(value)) return "radius is not a whole number of pixels";
  if (value < kMinimumRadius)
    return "radius " + std::to_string(static_cast<long long>(value)) + " is below the smallest radius, 3";
  if (value > kLargestRadius) return "radius is larger than " + std::to_string(INT_MAX);
  return std::nullopt;
}

Problem CheckCriterion(std::string_view key, double value) {
  // std::to_chars would write an infinity or not-a-number as a word instead of digits.
  if (!std::isfinite(value)) return std::string(key) + " is not a finite number";
  return std::nullopt;
}

// The value after =: quoted, or plain up to a ; comment after a blank.
Problem ReadValue(std::string_view text, std::string& value) {
  text = Trim(text);
  value.clear();
  if (!text.empty() && text.front() == '"') {
    std::size_t at = 1;
    // Stops at the closing quote or at the end of the text, which the test after the loop tells
    // apart.
    for (; at < text.size() && text[at] != '"'; ++at) {
      if (text[at] != '\\') {
        value.push_back(text[at]);
        continue;
      }
      // The end is tested first, so that a backslash in last place does not lead to a read past
      // the text.
      if (at + 1 == text.size() || (text[at + 1] != '"' && text[at + 1] != '\\'))
        return std::string("in double quotes only \\\" and \\\\ may follow a backslash");
      // Steps over the backslash and takes the next character as it is, so an escaped quote does
      // not end the loop: "a\"b" gives a"b.
      value.push_back(text[++at]);
    }
    if (at == text.size()) return std::string("the closing double quote is missing");
    const std::string_view rest = Trim(text.substr(at + 1));
    if (!rest.empty() && rest.front() != ';') return "only a ; comment may follow the closing double quote";
    return std::nullopt;
  }
  std::size_t end = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A semicolon inside a word belongs to the value: a;b stays whole, while a ;b gives a. One in
    // first place leaves the value empty.
    if (text[i] == ';' && (i == 0 || IsBlank(text[i - 1]))) {
      end = i;
      break;
    }
  }
  const std::string_view plain = Trim(text.substr(0, end));
  // The comment is already cut off, so a double quote inside it does no harm.
  if (plain.find('"') != std::string_view::npos)
    return std::string("a value holding a double quote must be put in double quotes, with \\\" for the quote");
  value = plain;
  return std::nullopt;
}

// The line's problem with the bytes themselves: not UTF-8, or a control character but tab.
Problem CheckLineBytes(std::string_view line) {
  // The length of the valid part is also the index of the first bad byte. Columns in both messages
  // count bytes from 1, not characters.
  const std::size_t valid = ValidUtf8Length(line);
  if (valid != line.size())
    return "the byte " + Hex(static_cast<unsigned char>(line[valid])) + " at column " + std::to_string(valid + 1) +
           " is not UTF-8; a recipe is UTF-8 text";
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c != '\t' && IsControl(c))
      return "the control character " + Hex(c) + " at column " + std::to_string(i + 1) + " has no place in a recipe";
  }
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
  // The key must already be in lower case and found in kKeys; nothing here refuses an unknown one.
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
    if (!number) return std::string(key) + " " + Quote(value) + " is not a decimal number";
    (key == "reference" ? recipe.criteria.reference : recipe.criteria.tolerance) = *number;
    return std::nullopt;
  }
  // What gets this far is center_x, center_y or radius, and the last else below takes radius
  // without asking. A key of another kind has to be handled above.
  const std::optional<long long> whole = ReadWhole(value);
  if (!whole) return std::string(key) + " " + Quote(value) + " is not a whole number of pixels";
  // Numbers that ReadWhole held at the 64-bit limits end here too. The message quotes the text as
  // given, so 99999999999999999999 is shown with its own digits.
  if (*whole < INT_MIN || *whole > INT_MAX)
    return std::string(key) + " " + Quote(value) +
           (key == "radius" ? " is larger than " : " is off the picture, past ") + std::to_string(INT_MAX);
  // Exact, since a double holds every 32-bit integer.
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

// The cast drops a fraction, 100.7 becoming 100, so the value must have passed the whole-number
// checks.
std::string FormatWhole(double value) { return std::to_string(static_cast<long long>(value)); }

std::string FormatDecimal(double value) {
  std::array<char, 64> text{};
  // Gives the shortest digits that identify this double, 0.1 as "0.1", with a point as the decimal
  // sign in any locale.
  const std::to_chars_result written = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), written.ptr);
}

// The value as it stands after "key = ": plain where the parser reads it back as it is.
std::string WriteValue(std::string_view value) {
  // Any semicolon leads to quoting, even one ReadValue would keep. A backslash alone does not,
  // because ReadValue gives it a meaning only inside quotes: C:\cam is written plain.
  const bool plain = !value.empty() && !IsBlank(value.front()) && !IsBlank(value.back()) &&
                     value.find_first_of(";\"") == std::string_view::npos;
  if (plain) return std::string(value);
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

}  // namespace

// On success problem is left untouched; on failure cameraSettingsLine is. The latter may be null.
std::optional<Recipe> ParseRecipe(std::string_view text, RecipeProblem& problem, int* cameraSettingsLine) {
  if (text.size() > kMaxRecipeBytes) {
    problem = {0, "the recipe is larger than " + std::to_string(kMaxRecipeBytes) + " bytes"};
    return std::nullopt;
  }
  // A file saved by a Windows editor may start with a byte order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  Recipe recipe;
  std::array<int, kKeys.size()> keyLine{};  // where each key was given; 0: not yet
  int sectionLine = 0;
  int lineNumber = 0;
  const auto refuse = [&](int line, std::string reason) {
    problem = {line, std::move(reason)};
    return std::nullopt;
  };
  while (!text.empty()) {
    // A last line without a line feed ends at the end of the text, and the min below keeps the
    // removal from going past it.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    ++lineNumber;
    // Has to precede the byte check, which would refuse the carriage return as a control
    // character.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    // Runs before Trim so that columns count from the line's real start, and before comments are
    // skipped, so they must be UTF-8 too.
    if (Problem bytes = CheckLineBytes(line)) return refuse(lineNumber, *bytes);
    line = Trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;

    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close == std::string_view::npos) return refuse(lineNumber, "a section name must end with ]");
      const std::string_view rest = Trim(line.substr(close + 1));
      if (!rest.empty() && rest.front() != ';') return refuse(lineNumber, "only a ; comment may follow ]");
      const std::string section = Lower(Trim(line.substr(1, close - 1)));
      if (section != "recipe")
        return refuse(lineNumber, "[" + section + "] is not a section of a recipe; the only one is [recipe]");
      if (sectionLine != 0)
        return refuse(lineNumber,
                      "[recipe] is given a second time (first on line " + std::to_string(sectionLine) + ")");
      sectionLine = lineNumber;
      continue;
    }

    // The first = divides the line, so a value may hold more of them: name = a=b gives a=b.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
      return refuse(lineNumber, Quote(line) + " is not a key = value pair, a [section] or a comment");
    const std::string key = Lower(Trim(line.substr(0, equals)));
    if (key.empty()) return refuse(lineNumber, "the key before = is missing");
    // With [recipe] as the one accepted section, having seen it at all means the key is inside it.
    if (sectionLine == 0) return refuse(lineNumber, Quote(key) + " stands before [recipe]");
    const auto known = std::find(kKeys.begin(), kKeys.end(), key);
    if (known == kKeys.end())
      return refuse(lineNumber, Quote(key) + " is not a key of [recipe]; the keys are " + KeyList());
    int& givenOn = keyLine[static_cast<std::size_t>(known - kKeys.begin())];
    if (givenOn != 0)
      return refuse(lineNumber, key + " is given a second time (first on line " + std::to_string(givenOn) + ")");
    givenOn = lineNumber;

    std::string value;
    if (Problem quoting = ReadValue(line.substr(equals + 1), value)) return refuse(lineNumber, key + ": " + *quoting);
    if (Problem refused = TakeValue(key, value, recipe)) return refuse(lineNumber, *refused);
  }

  if (sectionLine == 0) return refuse(0, "there is no [recipe] section");
  // The missing keys are gathered first, so that one message names them together. camera_settings
  // may be absent.
  std::string missing;
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (keyLine[i] != 0 || kKeys[i] == "camera_settings") continue;
    if (!missing.empty()) missing += ", ";
    missing += kKeys[i];
  }
  if (!missing.empty()) return refuse(sectionLine, "[recipe] lacks " + missing);
  // 0 tells the caller that the recipe gives no camera_settings.
  if (cameraSettingsLine) *cameraSettingsLine = keyLine.back();
  return recipe;
}

// Reports the first problem in the order WriteRecipe writes the keys.
std::optional<std::string> RecipeValueProblem(const Recipe& recipe) {
  if (Problem problem = CheckName(recipe.name)) return problem;
  if (Problem problem = CheckCentre("center_x", recipe.circle.centerX, kInspectionWidth)) return problem;
  if (Problem problem = CheckCentre("center_y", recipe.circle.centerY, kInspectionHeight)) return problem;
  if (Problem problem = CheckRadius(recipe.circle.radius)) return problem;
  if (Problem problem = CheckCriterion("reference", recipe.criteria.reference)) return problem;
  if (Problem problem = CheckCriterion("tolerance", recipe.criteria.tolerance)) return problem;
  if (recipe.cameraSettings)
    if (Problem problem = CheckText("camera_settings", *recipe.cameraSettings)) return problem;
  return std::nullopt;
}

std::string WriteRecipe(const Recipe& recipe) {
  std::string text = "[recipe]\n";
  text += "name = " + WriteValue(recipe.name) + "\n";
  text += "center_x = " + FormatWhole(recipe.circle.centerX) + "\n";
  text += "center_y = " + FormatWhole(recipe.circle.centerY) + "\n";
  text += "radius = " + FormatWhole(recipe.circle.radius) + "\n";
  text += "reference = " + FormatDecimal(recipe.criteria.reference) + "\n";
  text += "tolerance = " + FormatDecimal(recipe.criteria.tolerance) + "\n";
  // Unset settings leave the key out, since an empty value would be refused on reading.
  if (recipe.cameraSettings) text += "camera_settings = " + WriteValue(*recipe.cameraSettings) + "\n";
  return text;
}

std::string DescribeRecipeProblem(const RecipeProblem& problem) {
  if (problem.line == 0) return problem.reason;
  return "line " + std::to_string(problem.line) + ": " + problem.reason;
}
