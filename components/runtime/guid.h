#pragma once
// Identifiers of component classes and interfaces.
#include <array>
#include <compare>
#include <cstdint>

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  friend constexpr bool operator==(const Guid&, const Guid&) = default;
  // Field by field, so that registries can keep them in ordered maps.
  friend constexpr auto operator<=>(const Guid&, const Guid&) = default;
};

using ClassId = Guid;
using InterfaceId = Guid;
