#include "components/image_buffer/luma.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

void LumaScalar(const std::uint8_t* bgr, std::uint8_t* grey, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) grey[i] = Luma(bgr[3 * i], bgr[3 * i + 1], bgr[3 * i + 2]);
}

#if defined(__x86_64__)

#define TARNWELL_AVX2 __attribute__((target("avx2")))

// 16 bytes at offset and at offset + 48, one in each lane.
TARNWELL_AVX2 inline __m256i LoadLanes(const std::uint8_t* p) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), 1);
}

TARNWELL_AVX2 inline __m256i Gather(__m256i a, __m256i b, __m256i c, __m256i m0, __m256i m1, __m256i m2) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, m0), _mm256_shuffle_epi8(b, m1)),
                         _mm256_shuffle_epi8(c, m2));
}

// 32 pixels a step, 16 in each 128-bit lane. The sum s = 299 R + 587 G + 114 B + 500 is below
// 2^18; s / 1000 is (s >> 3) / 125, and for x = s >> 3 below 59074, x / 125 is exactly
// (x * 33555) >> 22, which a 16-bit high multiply and a shift give.
TARNWELL_AVX2 std::size_t LumaAvx2(const std::uint8_t* bgr, std::uint8_t* grey, std::size_t count) {
  // Per lane: bytes of one channel from the three 16-byte thirds of 16 pixels.
  const __m256i blue0 = _mm256_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15,
                                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i blue1 = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                         -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
  const __m256i blue2 = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1,
                                         -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
  const __m256i green0 = _mm256_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13,
                                          -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i green1 = _mm256_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                          -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
  const __m256i green2 = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1,
                                          -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
  const __m256i red0 = _mm256_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14,
                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i red1 = _mm256_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                        1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
  const __m256i red2 = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1,
                                        -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
  const __m256i redGreenWeights = _mm256_set1_epi32((587 << 16) | 299);
  const __m256i blueOneWeights = _mm256_set1_epi32((500 << 16) | 114);
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i by125 = _mm256_set1_epi16(33555);
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const std::uint8_t* p = bgr + 3 * i;
    const __m256i a = LoadLanes(p), b = LoadLanes(p + 16), c = LoadLanes(p + 32);
    const __m256i blue = Gather(a, b, c, blue0, blue1, blue2);
    const __m256i green = Gather(a, b, c, green0, green1, green2);
    const __m256i red = Gather(a, b, c, red0, red1, red2);
    __m256i levels[2];
    for (int half = 0; half < 2; ++half) {
      const __m256i r = half ? _mm256_unpackhi_epi8(red, zero) : _mm256_unpacklo_epi8(red, zero);
      const __m256i g = half ? _mm256_unpackhi_epi8(green, zero) : _mm256_unpacklo_epi8(green, zero);
      const __m256i bl = half ? _mm256_unpackhi_epi8(blue, zero) : _mm256_unpacklo_epi8(blue, zero);
      const __m256i low = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r, g), redGreenWeights),
                                           _mm256_madd_epi16(_mm256_unpacklo_epi16(bl, one), blueOneWeights));
      const __m256i high = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r, g), redGreenWeights),
                                            _mm256_madd_epi16(_mm256_unpackhi_epi16(bl, one), blueOneWeights));
      const __m256i eighths = _mm256_packs_epi32(_mm256_srli_epi32(low, 3), _mm256_srli_epi32(high, 3));
      levels[half] = _mm256_srli_epi16(_mm256_mulhi_epu16(eighths, by125), 6);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(grey + i), _mm256_packus_epi16(levels[0], levels[1]));
  }
  return i;
}

#undef TARNWELL_AVX2
#endif

}  // namespace

void LumaRun(const std::uint8_t* bgr, std::uint8_t* grey, std::size_t count) {
  std::size_t done = 0;
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) done = LumaAvx2(bgr, grey, count);
#endif
  LumaScalar(bgr + 3 * done, grey + done, count - done);
}
