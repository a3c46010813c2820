#!/usr/bin/env python3
"""Draws the program icon: a light grey part on a dark grey image under the blue inspection circle.

Writes res/mainframe_icon.cpp (IDR_MAINFRAME, 32 x 32 and 16 x 16, one palette) and the PNGs of
the hicolor theme next to this script. With --check it writes nothing and fails when the files in
the repository differ from what it draws, so that an edit by hand cannot go unnoticed.

Plain Python 3; PNGs are written with zlib.
"""
import argparse
import math
import pathlib
import struct
import sys
import zlib

HERE = pathlib.Path(__file__).resolve().parent
ICON_CPP = HERE.parent / "mainframe_icon.cpp"
PNG_SIZES = (16, 32, 48, 64, 128)
RESOURCE_SIZES = (32, 16)

TILE = (0x6E, 0x6E, 0x6E)
TILE_EDGE = (0x44, 0x44, 0x44)
PART = (0xCC, 0xCC, 0xCC)
CIRCLE = (0x00, 0x00, 0xFF)  # the blue the window draws the inspection circle in

SUPERSAMPLING = 6
# Palette symbols of the C++ resource; no quote, backslash or question mark inside a literal.
SYMBOLS = (" abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
           "!#$%&'()*+,-./:;<=>@[]^_`{|}~")


def inside_rounded_square(x, y, margin, radius):
    """The point (x, y) of the unit square lies inside the square inset by margin."""
    lo, hi = margin + radius, 1.0 - margin - radius
    dx = max(lo - x, 0.0, x - hi)
    dy = max(lo - y, 0.0, y - hi)
    return dx * dx + dy * dy <= radius * radius


def sample(x, y, size):
    """Colour and alpha of one sample point of the unit square at the given icon size."""
    colour = None
    if inside_rounded_square(x, y, 0.03, 0.16):
        colour = TILE_EDGE
        if inside_rounded_square(x, y, 0.03 + 1.2 / size, 0.16):
            colour = TILE
    distance = math.hypot(x - 0.5, y - 0.5)
    if distance <= 0.27:
        colour = PART
    # The ring keeps at least 1.5 pixels so that it stays visible at 16 x 16.
    half_width = max(1.5 / size, 0.065) / 2
    if abs(distance - 0.37) <= half_width:
        colour = CIRCLE
    # A centre mark where there is room for one.
    if size >= 32:
        arm, half_thick = 0.07, max(1.0 / size, 0.02) / 2
        if (abs(x - 0.5) <= arm and abs(y - 0.5) <= half_thick) or (abs(y - 0.5) <= arm and abs(x - 0.5) <= half_thick):
            colour = CIRCLE
    return colour


def render(size):
    """Rows of (r, g, b, a) tuples, each pixel averaged over its samples."""
    rows = []
    n = SUPERSAMPLING
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = covered = 0
            for sy in range(n):
                for sx in range(n):
                    colour = sample((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size, size)
                    if colour is None:
                        continue
                    r, g, b, covered = r + colour[0], g + colour[1], b + colour[2], covered + 1
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(r / covered), round(g / covered), round(b / covered), round(255 * covered / (n * n))))
        rows.append(row)
    return rows


def png_bytes(rows):
    """An 8-bit RGBA PNG, every row with filter type 0."""
    height, width = len(rows), len(rows[0])

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(channel for pixel in row for channel in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def png_pixels(data):
    """The raw rows of a PNG as png_bytes writes it; None for anything else."""
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return None
    position, header, idat = 8, None, b""
    while position + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat += body
        position += 12 + length
    if header is None or header[8:13] != b"\x08\x06\x00\x00\x00":
        return None
    width, height = struct.unpack(">II", header[:8])
    try:
        raw = zlib.decompress(idat)
    except zlib.error:
        return None
    stride = 1 + 4 * width
    if len(raw) != stride * height or any(raw[i * stride] != 0 for i in range(height)):
        return None
    return width, height, b"".join(raw[i * stride + 1:(i + 1) * stride] for i in range(height))


def argb(pixel):
    r, g, b, a = pixel
    return (a << 24) | (r << 16) | (g << 8) | b


def icon_cpp(images):
    """res/mainframe_icon.cpp: both images over one palette, transparent pixels as spaces."""
    palette = [(0, 0, 0, 0)]
    for rows in images.values():
        for row in rows:
            for pixel in row:
                if pixel not in palette:
                    palette.append(pixel)
    if len(palette) > len(SYMBOLS):
        sys.exit(f"draw_icon.py: {len(palette)} colours, more than the {len(SYMBOLS)} symbols")
    symbol = {pixel: SYMBOLS[i] for i, pixel in enumerate(palette)}

    lines = [
        "// The program icon IDR_MAINFRAME: a light grey part on a dark grey image under the blue",
        "// inspection circle, 32 x 32 and 16 x 16 pixels, 8 bits per pixel over one palette.",
        "// Made by res/icon/draw_icon.py, which also draws the desktop icons; edit that, not this.",
        "// clang-format off",
        "#include <array>",
        "#include <string_view>",
        "",
        '#include "res/icon_resources.h"',
        '#include "res/resource_ids.h"',
        "",
        "namespace {",
        "",
        f'constexpr std::string_view kSymbols = "{"".join(symbol[p] for p in palette)}";',
        f"constexpr std::array<std::uint32_t, {len(palette)}> kPalette = {{",
    ]
    for start in range(0, len(palette), 6):
        lines.append("    " + " ".join(f"0x{argb(p):08X}," for p in palette[start:start + 6]))
    lines.append("};")
    for size, rows in images.items():
        lines.append("")
        lines.append(f"constexpr std::array<std::string_view, {size}> kRows{size} = {{")
        for row in rows:
            lines.append('    "' + "".join(symbol[p] for p in row) + '",')
        lines.append("};")
    lines += [
        "",
        f"constexpr std::array<IconImage, {len(images)}> kImages = {{",
        *[f"    IconImage{{{size}, kSymbols, kPalette, kRows{size}}}," for size in images],
        "};",
        "",
        "}  // namespace",
        "",
        "const IconResource kMainFrameIcon{IDR_MAINFRAME, kImages};",
        "",
    ]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare with the files in the repository, write nothing")
    args = parser.parse_args()

    drawn = {size: render(size) for size in sorted(set(PNG_SIZES) | set(RESOURCE_SIZES))}
    outputs = {ICON_CPP: icon_cpp({size: drawn[size] for size in RESOURCE_SIZES}).encode("utf-8")}
    for size in PNG_SIZES:
        outputs[HERE / f"org.tarnwell.Tarnwell-{size}.png"] = png_bytes(drawn[size])

    if not args.check:
        for path, data in outputs.items():
            path.write_bytes(data)
        return 0

    stale = []
    for path, data in outputs.items():
        current = path.read_bytes() if path.exists() else None
        same = current == data or (path.suffix == ".png" and current is not None and png_pixels(current) == png_pixels(data))
        if not same:
            stale.append(path.name)
    if stale:
        print("draw_icon.py: not what the script draws (run it again): " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
