#pragma once
// Identifiers of component classes and interfaces.
#include <array>
#include <cstdint>

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

using ClassId = Guid;
using InterfaceId = Guid;
