// Built value by value from the display control's property table, so that every byte can be
// traced to the value it encodes.
#include "res/inspection_dialog_init.h"

#include <bit>
#include <string_view>

#include "res/resource_ids.h"

namespace {

// The dialog-initialisation message that loads a control's state from a stream.
constexpr std::uint16_t kLoadFromStream = 0x0376;
constexpr std::uint32_t kStateLength = 310;
constexpr std::uint32_t kStateVersion = 0x00000300;
// The control's extent in 0.01 mm.
constexpr std::uint32_t kExtentWidth = 13573;
constexpr std::uint32_t kExtentHeight = 12938;

// Variant types of the property values.
constexpr std::uint16_t kInt32 = 3;
constexpr std::uint16_t kDouble = 5;
constexpr std::uint16_t kFontObject = 9;
constexpr std::uint16_t kBoolean = 11;
constexpr std::uint16_t kUInt32 = 19;

// The class id of the standard font object, in its stored byte order.
constexpr std::array<std::uint8_t, 16> kStandardFontClass = {0x03, 0x52, 0xE3, 0x0B, 0x91, 0x8F, 0xCE, 0x11,
                                                             0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51};

class Writer {
 public:
  constexpr void Byte(std::uint8_t value) { bytes_[at_++] = value; }
  constexpr void Word(std::uint16_t value) {
    Byte(static_cast<std::uint8_t>(value));
    Byte(static_cast<std::uint8_t>(value >> 8));
  }
  constexpr void DoubleWord(std::uint32_t value) {
    Word(static_cast<std::uint16_t>(value));
    Word(static_cast<std::uint16_t>(value >> 16));
  }

  constexpr void DoubleValue(double value) {
    Word(kDouble);
    const auto bits = std::bit_cast<std::uint64_t>(value);
    DoubleWord(static_cast<std::uint32_t>(bits));
    DoubleWord(static_cast<std::uint32_t>(bits >> 32));
  }
  constexpr void Int32Value(std::int32_t value) {
    Word(kInt32);
    DoubleWord(static_cast<std::uint32_t>(value));
  }
  constexpr void UInt32Value(std::uint32_t value) {
    Word(kUInt32);
    DoubleWord(value);
  }
  constexpr void BooleanValue(bool value) {
    Word(kBoolean);
    Word(value ? 0xFFFF : 0x0000);
  }
  // 9-point Arial, regular, default character set.
  constexpr void FontValue() {
    Word(kFontObject);
    for (std::uint8_t byte : kStandardFontClass) Byte(byte);
    constexpr std::string_view name = "Arial";
    Byte(1);            // version of the font's saved state
    Word(0);            // character set
    Byte(0);            // no bold, italic, underline or strike-out
    Word(400);          // weight
    DoubleWord(90000);  // size in 1/10000 point
    Byte(static_cast<std::uint8_t>(name.size()));
    for (char c : name) Byte(static_cast<std::uint8_t>(c));
  }

  constexpr std::size_t size() const { return at_; }
  constexpr const std::array<std::uint8_t, kInspectionDialogInitSize>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, kInspectionDialogInitSize> bytes_{};
  std::size_t at_ = 0;
};

constexpr Writer Build() {
  Writer w;
  w.Word(static_cast<std::uint16_t>(IDC_DISPLAY));
  w.Word(kLoadFromStream);
  w.DoubleWord(kStateLength);
  const std::size_t stateStart = w.size();

  w.DoubleWord(0);  // read by the control host before the control's state
  w.DoubleWord(kStateVersion);
  w.DoubleWord(kExtentWidth);
  w.DoubleWord(kExtentHeight);

  // The 40 property values, in the control's order.
  w.DoubleValue(1.0);
  w.Int32Value(2);
  w.Int32Value(2);
  w.Int32Value(0);
  w.FontValue();
  w.DoubleValue(1.0);
  w.Int32Value(2);
  w.Int32Value(2);
  w.Int32Value(0);
  w.Int32Value(1);
  w.UInt32Value(0x00FFFFFF);
  w.UInt32Value(0);
  w.Int32Value(1);
  w.Int32Value(0);
  w.UInt32Value(0x00FFFFFF);
  w.DoubleValue(0.0);
  w.Int32Value(1);
  w.Int32Value(2);
  w.UInt32Value(0);
  w.BooleanValue(false);
  w.Int32Value(0);
  for (std::uint32_t value : {0xFFu, 0xFFu, 0xFF0000u, 0xFF00u, 0xFFFFu, 0xFFFF80u, 0xFFu}) w.UInt32Value(value);
  w.Int32Value(0);
  for (std::uint32_t value : {0xFFu, 0x60DCu, 0xD1A78Fu, 0xFFFFu}) w.UInt32Value(value);
  for (int i = 0; i < 6; ++i) w.BooleanValue(true);
  w.FontValue();

  if (w.size() - stateStart != kStateLength) throw "the display control's state is not 310 bytes";
  w.Word(0);  // end of the resource
  if (w.size() != kInspectionDialogInitSize) throw "the dialog-initialisation resource is not 320 bytes";
  return w;
}

}  // namespace

constexpr std::array<std::uint8_t, kInspectionDialogInitSize> kInspectionDialogInit = Build().bytes();
