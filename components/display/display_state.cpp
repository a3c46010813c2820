/*
 * Decodes a saved state's leading little-endian 32-bit words: version, extent width, extent
 * height.
 */
#include "components/display/display_state.h"

namespace {

constexpr std::uint32_t kVersion = 0x00000300;

std::uint32_t ReadUInt32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 3]} << 24;
}

}  // namespace

std::optional<DisplayState> ReadDisplayState(std::span<const std::uint8_t> state) {
  if (state.empty()) return DisplayState{};
  // The size test comes first because ReadUInt32 does no bounds check of its own.
  if (state.size() < 12 || ReadUInt32(state, 0) != kVersion) return std::nullopt;
  return DisplayState{ReadUInt32(state, 4), ReadUInt32(state, 8)};
}
