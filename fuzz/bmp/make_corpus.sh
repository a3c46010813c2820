#!/bin/bash
# Writes the BMP fuzzer's seed corpus: one small file for each header kind, bit count and
# compression the reader knows. Run from anywhere; the files go to corpus/ beside this script,
# replacing the seeds (*.bmp) and keeping the inputs a longer fuzz run merged in (named by hash).
set -euo pipefail

out="$(cd "$(dirname "$0")" && pwd)/corpus"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
rm -f "$out"/*.bmp

byte() { printf "\\x$(printf %02x $(($1 & 255)))"; }
le16() { byte "$1"; byte $(($1 >> 8)); }
le32() { le16 $(($1 & 0xFFFF)); le16 $((($1 >> 16) & 0xFFFF)); }
bytes() { for b in "$@"; do byte "$b"; done; }
zeros() { local i; for ((i = 0; i < $1; i++)); do byte 0; done; }

# info_header SIZE WIDTH HEIGHT BITS COMPRESSION COLOURS_USED [MASK...]
# Writes SIZE bytes (12 for the core header); masks fill the fields after the first 40 bytes.
info_header() {
    local size=$1 width=$2 height=$3 bits=$4 compression=$5 used=$6
    shift 6
    if ((size == 12)); then
        le32 12; le16 "$width"; le16 "$height"; le16 1; le16 "$bits"
        return
    fi
    le32 "$size"; le32 "$width"; le32 "$height"; le16 1; le16 "$bits"
    le32 "$compression"; le32 0; le32 2835; le32 2835; le32 "$used"; le32 0
    local written=40 mask
    for mask in "$@"; do le32 "$mask"; written=$((written + 4)); done
    zeros $((size - written))
}

# grey_palette ENTRIES [ENTRY_BYTES]
grey_palette() {
    local i v
    for ((i = 0; i < $1; i++)); do
        v=$((i * 255 / ($1 - 1)))
        bytes $v $v $v
        if [[ ${2:-4} == 4 ]]; then byte 0; fi
    done
}

# colour_palette ENTRIES: black, red, green, blue, then distinct colours
colour_palette() {
    local i
    bytes 0 0 0 0  0 0 255 0  0 255 0 0  255 0 0 0
    for ((i = 4; i < $1; i++)); do bytes $((i + 2)) $((i + 1)) $i 0; done
}

# write_bmp NAME: reads headers and palette from $work/head, pixel data from $work/pixels
write_bmp() {
    local head_size pixel_size
    head_size=$(stat -c %s "$work/head")
    pixel_size=$(stat -c %s "$work/pixels")
    {
        printf 'BM'
        le32 $((14 + head_size + pixel_size)); le32 0; le32 $((14 + head_size))
        cat "$work/head" "$work/pixels"
    } > "$out/$1.bmp"
}

{ info_header 40 4 3 8 0 0; grey_palette 256; } > "$work/head"
bytes 0 64 128 255  10 20 30 40  250 200 150 100 > "$work/pixels"
write_bmp info40_8bit_grey

{ info_header 40 9 2 1 0 2; grey_palette 2; } > "$work/head"
bytes 0xAA 0x80 0 0  0x00 0x80 0 0 > "$work/pixels"
write_bmp info40_1bit

{ info_header 40 5 2 4 0 0; colour_palette 16; } > "$work/head"
bytes 0x12 0x30 0xF0 0  0xFE 0x01 0x20 0 > "$work/pixels"
write_bmp info40_4bit

{ info_header 40 3 2 8 0 4; colour_palette 4; } > "$work/head"
bytes 3 2 1 0  0 1 2 0 > "$work/pixels"
write_bmp info40_8bit_four_colours

{ info_header 40 5 3 8 1 0; grey_palette 256; } > "$work/head"
bytes 3 7  0 2 1 1  1 8  0 0  0 3 10 11 12 0  2 9  0 1 > "$work/pixels"
write_bmp rle8

{ info_header 40 6 2 4 2 0; colour_palette 16; } > "$work/head"
bytes 5 0x12  0 0  0 5 0x30 0x12 0x30 0  1 0x20  0 1 > "$work/pixels"
write_bmp rle4

info_header 40 2 2 16 0 0 > "$work/head"
bytes 0x00 0x7C 0xE0 0x03  0x1F 0x00 0xFF 0x7F > "$work/pixels"
write_bmp info40_16bit_555

info_header 40 2 1 16 3 0 0xF800 0x07E0 0x001F > "$work/head"
bytes 0x01 0x84 0xFF 0xFF > "$work/pixels"
write_bmp info40_16bit_565_bitfields

info_header 40 3 -2 24 0 0 > "$work/head"
bytes 1 2 3 4 5 6 7 8 9 0 0 0  10 11 12 13 14 15 16 17 18 0 0 0 > "$work/pixels"
write_bmp info40_24bit_top_down

info_header 40 2 2 32 0 0 > "$work/head"
bytes 1 2 3 0 4 5 6 0  7 8 9 0 10 11 12 0 > "$work/pixels"
write_bmp info40_32bit

info_header 108 3 1 24 0 0 > "$work/head"
bytes 1 2 3 4 5 6 7 8 9 0 0 0 > "$work/pixels"
write_bmp v4_24bit

info_header 124 2 1 32 3 0 0x3FF00000 0x000FFC00 0x000003FF 0 > "$work/head"
bytes 0x00 0x02 0xF0 0x3F  0x00 0xFC 0x0F 0x00 > "$work/pixels"
write_bmp v5_32bit_bitfields

{ info_header 12 3 2 4 0 0; grey_palette 16 3; } > "$work/head"
bytes 0x0F 0x70 0 0  0x12 0x30 0 0 > "$work/pixels"
write_bmp core12_4bit

{ info_header 64 2 2 8 0 4; colour_palette 4; } > "$work/head"
bytes 1 2 0 0  3 0 0 0 > "$work/pixels"
write_bmp os2_64_8bit

# Grey pixels on a palette with unused colour entries: a grey picture.
{ info_header 40 3 2 8 0 4; colour_palette 4; } > "$work/head"
bytes 0 0 0 0  0 0 0 0 > "$work/pixels"
write_bmp info40_8bit_grey_pixels_colour_palette

# A 1 x 1 picture with runs and deltas reaching far outside it.
{ info_header 40 1 1 8 1 0; grey_palette 256; } > "$work/head"
{ for ((i = 0; i < 500; i++)); do bytes 255 7  0 2 255 255; done; bytes 0 1; } > "$work/pixels"
write_bmp rle8_runs_off_the_picture

# Just over the size any RLE data may claim: a picture that takes a byte of data per 4096 pixels.
{ info_header 40 2100 2100 8 1 0; grey_palette 256; } > "$work/head"
{ bytes 200 9  0 2 0 255  0 0  0 1; zeros 1090; } > "$work/pixels"
write_bmp rle8_large_claim

echo "wrote $(ls "$out" | wc -l) files to $out"
