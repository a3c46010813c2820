#pragma once
// The few text steps the INI readers share (camera settings, configuration files): ASCII only,
// whatever the locale, so that a byte of a UTF-8 name is never taken for a blank or changed.
#include <string>
#include <string_view>

// Without the blanks (space, tab, CR, form feed, vertical tab) at either end.
inline std::string_view TrimAsciiBlanks(std::string_view text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A..Z as a..z; every other byte as it is.
inline std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}
