#pragma once

// Builds BMP files byte by byte for the codec's tests, independently of the codec.

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace bmptest {

using Rgb = std::array<std::uint8_t, 3>;  // R, G, B

inline constexpr std::uint32_t kRgb = 0;
inline constexpr std::uint32_t kRle8 = 1;
inline constexpr std::uint32_t kRle4 = 2;
inline constexpr std::uint32_t kBitFields = 3;
inline constexpr std::uint32_t kAlphaBitFields = 6;

struct FileFields {
  std::string signature = "BM";
  std::uint32_t headerSize = 40;
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::uint16_t planes = 1;
  std::uint16_t bitCount = 8;
  std::uint32_t compression = kRgb;
  std::uint32_t colorsUsed = 0;
  // Written after a 40-byte header, otherwise into the header's mask fields.
  std::vector<std::uint32_t> masks;
  std::vector<Rgb> palette;  // 3 bytes an entry with the 12-byte header, 4 otherwise
  std::vector<std::uint8_t> pixelData;
  std::optional<std::uint32_t> pixelOffset;  // default: straight after the palette
};

inline void PutLe16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline std::vector<std::uint8_t> BuildBmp(const FileFields& fields) {
  std::vector<std::uint8_t> header;
  PutLe32(header, fields.headerSize);
  if (fields.headerSize == 12) {
    PutLe16(header, static_cast<std::uint32_t>(fields.width));
    PutLe16(header, static_cast<std::uint32_t>(fields.height));
    PutLe16(header, fields.planes);
    PutLe16(header, fields.bitCount);
  } else {
    PutLe32(header, static_cast<std::uint32_t>(fields.width));
    PutLe32(header, static_cast<std::uint32_t>(fields.height));
    PutLe16(header, fields.planes);
    PutLe16(header, fields.bitCount);
    PutLe32(header, fields.compression);
    PutLe32(header, static_cast<std::uint32_t>(fields.pixelData.size()));
    PutLe32(header, 2835);
    PutLe32(header, 2835);
    PutLe32(header, fields.colorsUsed);
    PutLe32(header, 0);
    if (fields.headerSize > 40) {
      for (std::uint32_t mask : fields.masks) PutLe32(header, mask);
    }
  }
  header.resize(fields.headerSize, 0);
  if (fields.headerSize == 40) {
    for (std::uint32_t mask : fields.masks) PutLe32(header, mask);
  }
  for (const Rgb& c : fields.palette) {
    header.insert(header.end(), {c[2], c[1], c[0]});
    if (fields.headerSize != 12) header.push_back(0);
  }

  const std::uint32_t offset = fields.pixelOffset.value_or(static_cast<std::uint32_t>(14 + header.size()));
  std::vector<std::uint8_t> file(fields.signature.begin(), fields.signature.end());
  PutLe32(file, static_cast<std::uint32_t>(14 + header.size() + fields.pixelData.size()));
  PutLe32(file, 0);
  PutLe32(file, offset);
  file.insert(file.end(), header.begin(), header.end());
  file.insert(file.end(), fields.pixelData.begin(), fields.pixelData.end());
  return file;
}

// Packs pixel values (palette indices, or 16/32-bit words, or B,G,R triples as one 0xRRGGBB
// value for 24 bits) into rows padded to 4 bytes. Rows in file order.
inline std::vector<std::uint8_t> PackRows(int bits, const std::vector<std::vector<std::uint32_t>>& rows) {
  std::vector<std::uint8_t> out;
  for (const auto& row : rows) {
    std::vector<std::uint8_t> bytes;
    if (bits < 8) {
      bytes.assign((row.size() * bits + 7) / 8, 0);
      for (std::size_t x = 0; x < row.size(); ++x) {
        const std::size_t bit = x * bits;
        bytes[bit / 8] |= static_cast<std::uint8_t>(row[x] << (8 - bits - bit % 8));
      }
    } else {
      for (std::uint32_t v : row) {
        for (int i = 0; i < bits / 8; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
      }
    }
    bytes.resize((bytes.size() + 3) / 4 * 4, 0);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

inline std::vector<Rgb> GreyPalette(int entries) {
  std::vector<Rgb> palette;
  for (int i = 0; i < entries; ++i) {
    const auto v = static_cast<std::uint8_t>(i * 255 / (entries - 1));
    palette.push_back({v, v, v});
  }
  return palette;
}

// Picture bytes of a colour picture (B, G, R per pixel) from R, G, B colours.
inline std::vector<std::uint8_t> BgrBytes(const std::vector<Rgb>& colours) {
  std::vector<std::uint8_t> out;
  for (const Rgb& c : colours) out.insert(out.end(), {c[2], c[1], c[0]});
  return out;
}

// Reading and writing whole files, and a little-endian 32-bit field of one.
inline std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::uint32_t Le32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

}  // namespace bmptest
