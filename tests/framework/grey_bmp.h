#pragma once
// A 512 x 480 8-bit grey BMP written byte by byte, for the end-to-end tests: the columns left of
// the middle at one level, the rest at another.
#include <QByteArray>

inline QByteArray TwoLevelBmp(unsigned char left, unsigned char right) {
  QByteArray bytes;
  auto put = [&bytes](quint32 value, int size) {
    for (int i = 0; i < size; ++i) bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  const quint32 offset = 14 + 40 + 256 * 4;
  bytes.append("BM");
  put(offset + 512 * 480, 4);
  put(0, 4);
  put(offset, 4);
  for (const quint32 field : {40u, 512u, 480u}) put(field, 4);
  put(1, 2);
  put(8, 2);
  for (const quint32 field : {0u, 512u * 480u, 2835u, 2835u, 256u, 0u}) put(field, 4);
  for (quint32 i = 0; i < 256; ++i) put(i * 0x010101u, 4);
  const QByteArray row = QByteArray(256, static_cast<char>(left)) + QByteArray(256, static_cast<char>(right));
  for (int y = 0; y < 480; ++y) bytes.append(row);
  return bytes;
}

// All one level.
inline QByteArray GreyBmp(unsigned char grey) { return TwoLevelBmp(grey, grey); }
