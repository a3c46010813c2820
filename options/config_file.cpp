/*
 * Reads INI text one line at a time and stops at the first line that does not fit, with its number
 * in the reason. Entries gather in a local list and reach the caller only when the whole text has
 * passed, so a refusal leaves the caller's list as it was. Keys are stored with '-' but shown in
 * messages with '_'.
 */
#include "options/config_file.h"

#include <algorithm>

#include "components/runtime/ascii_text.h"

namespace {

bool Refuse(int line, const std::string& why, std::string& error) {
  error = "line " + std::to_string(line) + ": " + why;
  return false;
}

}  // namespace

std::string ShownKey(std::string_view key) {
  // The unsigned char matters: std::isalnum is undefined for a negative char, which a byte above
  // 127 can be.
  const bool word = !key.empty() && key.size() <= 40 && std::all_of(key.begin(), key.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
  if (!word) return "the key";
  std::string shown(key);
  std::replace(shown.begin(), shown.end(), '-', '_');
  return shown;
}

bool ParseConfigText(std::string_view text, std::string_view section, std::vector<ConfigEntry>& entries,
                     std::string& error) {
  const std::string named = "[" + std::string(section) + "]";
  // A file saved by a Windows editor may start with a byte order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<ConfigEntry> read;
  bool inSection = false, sawSection = false;
  for (int lineNumber = 1; !text.empty(); ++lineNumber) {
    // A last line without a newline gives npos, cut here to the text's length: for "a=1" end is 3,
    // and min(4, 3) bytes are removed, which ends the loop.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = TrimAsciiBlanks(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));

    // A NUL would cut the value short wherever it is handed on as a C string.
    if (line.find('\0') != std::string_view::npos)
      return Refuse(lineNumber, "the line holds a NUL byte; a configuration file is text", error);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      // This also refuses a lone "[", so the line has at least two characters below and size() - 2
      // cannot wrap.
      if (line.back() != ']') return Refuse(lineNumber, "a section name must end with ]", error);
      if (LowerAscii(TrimAsciiBlanks(line.substr(1, line.size() - 2))) != section)
        return Refuse(lineNumber, "the file has one section, " + named + ", and this line opens another", error);
      if (sawSection) return Refuse(lineNumber, named + " is opened a second time", error);
      inSection = sawSection = true;
      continue;
    }
    // The first '=' splits the line, so a value may hold more of them: "a = b=c" gives "b=c".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
      return Refuse(lineNumber, "the line is not " + named + ", a key = value pair or a comment", error);
    std::string key = LowerAscii(TrimAsciiBlanks(line.substr(0, equals)));
    if (key.empty()) return Refuse(lineNumber, "the key before = is missing", error);
    if (!inSection) return Refuse(lineNumber, ShownKey(key) + " stands before " + named, error);
    std::replace(key.begin(), key.end(), '_', '-');
    // A repeated key is not refused here; both entries are kept, in file order.
    read.push_back({std::move(key), std::string(TrimAsciiBlanks(line.substr(equals + 1))), lineNumber});
  }
  if (!sawSection) {
    error = "there is no " + named + " section";
    return false;
  }
  entries = std::move(read);
  return true;
}
