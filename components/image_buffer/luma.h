#pragma once
// Grey levels of colour pixels: 0.299 R + 0.587 G + 0.114 B, rounded half up, in exact integer
// arithmetic.
#include <cstddef>
#include <cstdint>

inline std::uint8_t Luma(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  return static_cast<std::uint8_t>((299u * red + 587u * green + 114u * blue + 500u) / 1000u);
}

// count pixels of blue, green, red bytes into count grey levels, each exactly Luma's. grey may be
// bgr itself: level i is stored only after the colours of pixels up to i are read.
void LumaRun(const std::uint8_t* bgr, std::uint8_t* grey, std::size_t count);
