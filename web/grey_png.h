#pragma once
// An 8-bit grey picture as a PNG file's bytes, for the browser (libpng's simplified writer).
#include <cstdint>
#include <vector>

#include "station/inspection_sink.h"

// Empty when the picture is empty or libpng fails.
std::vector<std::uint8_t> GreyPng(const GreyPicture& picture);
