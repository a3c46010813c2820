#include "components/runtime/decimal_number.h"

#include <locale.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// A number longer than this is refused rather than cut short into another value.
constexpr std::size_t kMaxNumberLength = 31;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One decimal floating-point number: sign, digits with an optional point, optional exponent.
bool IsDecimalNumber(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  std::size_t digits = 0;
  while (at < text.size() && IsDigit(text[at])) ++at, ++digits;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && IsDigit(text[at])) ++at, ++digits;
  }
  if (digits == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t exponentDigits = 0;
    while (at < text.size() && IsDigit(text[at])) ++at, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return at == text.size();
}

}  // namespace

std::optional<double> ParseDecimalNumber(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  if (text.size() > kMaxNumberLength || !IsDecimalNumber(text)) return std::nullopt;
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string number(text);
  const double value = strtod_l(number.c_str(), nullptr, cLocale);
  // Overflow gives infinity, which would make every verdict the same whatever the part.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}
