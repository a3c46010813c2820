// The program icon IDR_MAINFRAME: a grey part under the blue inspection circle, 32 x 32 and
// 16 x 16 pixels, 8 bits per pixel.
#include <array>
#include <string_view>

#include "res/icon_resources.h"
#include "res/resource_ids.h"

namespace {

constexpr std::string_view kSymbols = "kgwb";
constexpr std::array<std::uint32_t, 4> kPalette = {0xFF000000, 0xFF808080, 0xFFD0D0D0, 0xFF0000FF};

constexpr std::array<std::string_view, 32> kRows32 = {
    "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk",
    "kggggggggggggggggggggggggggggggk",
    "kggggggggggggggggggggggggggggggk",
    "kggggggggggggggggggggggggggggggk",
    "kgggggggggggbbbbbbbbgggggggggggk",
    "kgggggggggbbbggggggbbbgggggggggk",
    "kgggggggbbbggggggggggbbbgggggggk",
    "kggggggbbggggwwwwwwggggbbggggggk",
    "kgggggbbgggwwwwwwwwwwgggbbgggggk",
    "kgggggbgggwwwwwwwwwwwwgggbgggggk",
    "kggggbbggwwwwwwwwwwwwwwggbbggggk",
    "kggggbggwwwwwwwwwwwwwwwwggbggggk",
    "kgggbbggwwwwwwwwwwwwwwwwggbbgggk",
    "kgggbggwwwwwwwwwwwwwwwwwwggbgggk",
    "kgggbggwwwwwwwwwwwwwwwwwwggbgggk",
    "kgggbggwwwwwwwwwwwwwwwwwwggbgggk",
    "kgggbggwwwwwwwwwwwwwwwwwwggbgggk",
    "kgggbggwwwwwwwwwwwwwwwwwwggbgggk",
    "kgggbggwwwwwwwwwwwwwwwwwwggbgggk",
    "kgggbbggwwwwwwwwwwwwwwwwggbbgggk",
    "kggggbggwwwwwwwwwwwwwwwwggbggggk",
    "kggggbbggwwwwwwwwwwwwwwggbbggggk",
    "kgggggbgggwwwwwwwwwwwwgggbgggggk",
    "kgggggbbgggwwwwwwwwwwgggbbgggggk",
    "kggggggbbggggwwwwwwggggbbggggggk",
    "kgggggggbbbggggggggggbbbgggggggk",
    "kgggggggggbbbggggggbbbgggggggggk",
    "kgggggggggggbbbbbbbbgggggggggggk",
    "kggggggggggggggggggggggggggggggk",
    "kggggggggggggggggggggggggggggggk",
    "kggggggggggggggggggggggggggggggk",
    "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk",
};

constexpr std::array<std::string_view, 16> kRows16 = {
    "kkkkkkkkkkkkkkkk",
    "kggggggggggggggk",
    "kggggbbbbbbggggk",
    "kgggbggggggbgggk",
    "kggbgwwwwwwgbggk",
    "kgbgwwwwwwwwgbgk",
    "kgbgwwwwwwwwgbgk",
    "kgbgwwwwwwwwgbgk",
    "kgbgwwwwwwwwgbgk",
    "kgbgwwwwwwwwgbgk",
    "kgbgwwwwwwwwgbgk",
    "kggbgwwwwwwgbggk",
    "kgggbggggggbgggk",
    "kggggbbbbbbggggk",
    "kggggggggggggggk",
    "kkkkkkkkkkkkkkkk",
};

constexpr std::array<IconImage, 2> kImages = {
    IconImage{32, kSymbols, kPalette, kRows32},
    IconImage{16, kSymbols, kPalette, kRows16},
};

}  // namespace

const IconResource kMainFrameIcon{IDR_MAINFRAME, kImages};
