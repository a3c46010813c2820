#pragma once
// The dialog-initialisation resource of IDD_INSPECTION: the saved state of the display control.
#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kInspectionDialogInitSize = 320;
extern const std::array<std::uint8_t, kInspectionDialogInitSize> kInspectionDialogInit;
