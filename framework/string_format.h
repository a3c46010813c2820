#pragma once
// printf-style formatting into the program's texts (the framework string's Format).
#include <string>

std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
