// The program icon IDR_MAINFRAME: a light grey part on a dark grey image under the blue
// inspection circle, 32 x 32 and 16 x 16 pixels, 8 bits per pixel over one palette.
// Made by res/icon/draw_icon.py, which also draws the desktop icons; edit that, not this.
// clang-format off
#include <array>
#include <string_view>

#include "res/icon_resources.h"
#include "res/resource_ids.h"

namespace {

// A symbol's position here is its index in kPalette: blank is 0, a to z are 1 to 26 and A to Z are
// 27 to 52. Moving a symbol recolours both images.
constexpr std::string_view kSymbols = " abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// Alpha is the top byte, then red, green and blue. Index 20, the symbol t, is 0xFF0000FF, the
// opaque blue of the circle. The partly transparent entries share the grey 0x444444 and differ
// only in alpha, which smooths the outer edge.
constexpr std::array<std::uint32_t, 53> kPalette = {
    0x00000000, 0x4E444444, 0xC6444444, 0xFF444444, 0x95444444, 0xFF484848,
    0xFF5A5A5A, 0xFF656565, 0xFF676767, 0xFF4D4D4D, 0xFF6A6A6A, 0xFF6E6E6E,
    0xFF65657A, 0xFF4040AA, 0xFF2B2BC7, 0xFF1515E3, 0xFF1212E7, 0xFF5F5F82,
    0xFF2525CF, 0xFF0303FB, 0xFF0000FF, 0xFF3A3AB2, 0xFF3737B6, 0xFF49499E,
    0xFF5C5C86, 0xFF6B6B72, 0xFF1F1FD7, 0xFF4646A2, 0xFF868686, 0xFF9D9D9D,
    0xFFADADAD, 0xFF4F4F96, 0xFF939393, 0xFFC2C2C2, 0xFFCCCCCC, 0xFF717171,
    0xFFBBBBD0, 0xFF6666E6, 0xFF3333F2, 0x15444444, 0x71444444, 0x80444444,
    0xEA444444, 0xFF4C4C4C, 0xFF525252, 0xFF40406A, 0xFF24249C, 0xFF1717C1,
    0xFF5C5C5C, 0xFF2828CB, 0xFF6D6D7B, 0xFF8B8B8B, 0xFFC9C9C9,
};

// One symbol per pixel. The array type fixes the number of rows but not their length, so a row one
// symbol short still compiles. In the sixteenth row, t at columns 4 and 27 is the circle's left
// and right edge.
constexpr std::array<std::string_view, 32> kRows32 = {
    "                                ",
    "   abccccccccccccccccccccccba   ",
    "  dcefghhhhhhhhhhhhhhhhhhgfecd  ",
    " acijkkkkkklmnopponmlkkkkkkjica ",
    " bejkkkkkqrsttttttttsrqkkkkkjeb ",
    " cfkkkkkusttovwxxwvottsukkkkkfc ",
    " cgkkkyrttzxkkkkkkkkxzttrykkkgc ",
    " chkkkrtsAkkkBCDDCBkkkAstrkkkhc ",
    " chkkutsEkkFGHHHHHHGFkkEstukkhc ",
    " chkqstAkIDHHHHHHHHHHDIkAtsqkhc ",
    " chkrtzkkDHHHHHHHHHHHHDkkztrkhc ",
    " chlstxkFHHHHHHHHHHHHHHFkxtslhc ",
    " chmtokkGHHHHHHHHHHHHHHGkkotmhc ",
    " chntvkBHHHHHHHJJHHHHHHHBkvtnhc ",
    " chotwkCHHHHHHHKKHHHHHHHCkwtohc ",
    " chptxkDHHHHHJKLLKJHHHHHDkxtphc ",
    " chptxkDHHHHHJKLLKJHHHHHDkxtphc ",
    " chotwkCHHHHHHHKKHHHHHHHCkwtohc ",
    " chntvkBHHHHHHHJJHHHHHHHBkvtnhc ",
    " chmtokkGHHHHHHHHHHHHHHGkkotmhc ",
    " chlstxkFHHHHHHHHHHHHHHFkxtslhc ",
    " chkrtzkkDHHHHHHHHHHHHDkkztrkhc ",
    " chkqstAkIDHHHHHHHHHHDIkAtsqkhc ",
    " chkkutsEkkFGHHHHHHGFkkEstukkhc ",
    " chkkkrtsAkkkBCDDCBkkkAstrkkkhc ",
    " cgkkkyrttzxkkkkkkkkxzttrykkkgc ",
    " cfkkkkkusttovwxxwvottsukkkkkfc ",
    " bejkkkkkqrsttttttttsrqkkkkkjeb ",
    " acijkkkkkklmnopponmlkkkkkkjica ",
    "  dcefghhhhhhhhhhhhhhhhhhgfecd  ",
    "   abccccccccccccccccccccccba   ",
    "                                ",
};

// This image reaches its border, where the larger one leaves an empty pixel all round. Its edge
// symbol O has alpha 0x80, about half: such a pixel covers one empty and one opaque column of the
// larger drawing.
constexpr std::array<std::string_view, 16> kRows16 = {
    " MNOOOOOOOOOONM ",
    "MPcQRSTUUTSRQcPM",
    "NcVlWttppttWlVcN",
    "OQlpsvXYYXvsplQO",
    "ORWsECZHHZCEsWRO",
    "OStvCHHHHHHCvtSO",
    "OTtXZHHHHHHZXtTO",
    "OUpYHHHHHHHHYpUO",
    "OUpYHHHHHHHHYpUO",
    "OTtXZHHHHHHZXtTO",
    "OStvCHHHHHHCvtSO",
    "ORWsECZHHZCEsWRO",
    "OQlpsvXYYXvsplQO",
    "NcVlWttppttWlVcN",
    "MPcQRSTUUTSRQcPM",
    " MNOOOOOOOOOONM ",
};

// The first number is the edge length in pixels and must agree with the rows given beside it.
constexpr std::array<IconImage, 2> kImages = {
    IconImage{32, kSymbols, kPalette, kRows32},
    IconImage{16, kSymbols, kPalette, kRows16},
};

}  // namespace

const IconResource kMainFrameIcon{IDR_MAINFRAME, kImages};
