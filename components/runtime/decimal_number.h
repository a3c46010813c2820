#pragma once
// The one reader of a decimal number typed by a person: the window's number boxes and the recipe
// file take the same texts. Blanks and tabs around it are allowed; it must be a sign, digits with
// an optional point and an optional exponent ("12", " -0.5 ", "1e3"), at most 31 characters, and
// finite; it is read in the C locale, whatever the system's. Nothing otherwise.
#include <optional>
#include <string_view>

std::optional<double> ParseDecimalNumber(std::string_view text);
