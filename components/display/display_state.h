#pragma once
// The display control's saved state, as far as the control reads it: the version and the extent.
#include <cstdint>
#include <optional>
#include <span>

struct DisplayState {
  // The control's natural size in 0.01 mm.
  std::uint32_t extentWidth = 13573;
  std::uint32_t extentHeight = 12938;
};

// An empty state gives the defaults; a state too short for the version and the extent, or of
// another version than 0x300, gives nothing. The property values after the extent are ignored.
std::optional<DisplayState> ReadDisplayState(std::span<const std::uint8_t> state);
