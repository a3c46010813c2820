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

// 16 bytes at p in the low lane and 16 bytes at p + 48 in the high lane.
TARNWELL_AVX2 inline __m256i LoadLanes(const std::uint8_t* p) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), 1);
}

// 32 pixels a step: pixels 0 to 15 in the low lanes, 16 to 31 in the high lanes, four pixels (12
// bytes) a load. The sum s = 299 R + 587 G + 114 B + 500 is below 2^18; s / 1000 is
// (s >> 3) / 125, and for x = s >> 3 below 59074, x / 125 is exactly (x * 33555) >> 22, which a
// 16-bit high multiply and a shift give. The last load reads 4 bytes past the 32 pixels, so the
// loop stops 2 pixels early.
TARNWELL_AVX2 std::size_t LumaAvx2(const std::uint8_t* bgr, std::uint8_t* grey, std::size_t count) {
  const __m256i redGreen = _mm256_setr_epi8(2, -1, 1, -1, 5, -1, 4, -1, 8, -1, 7, -1, 11, -1, 10, -1, 2, -1, 1, -1, 5,
                                            -1, 4, -1, 8, -1, 7, -1, 11, -1, 10, -1);
  const __m256i blue = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 0, -1, -1, -1, 3,
                                        -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
  const __m256i redGreenWeights = _mm256_set1_epi32((587 << 16) | 299);
  const __m256i blueWeight = _mm256_set1_epi32(114);
  const __m256i half = _mm256_set1_epi32(500);
  const __m256i by125 = _mm256_set1_epi16(33555);
  std::size_t i = 0;
  for (; i + 34 <= count; i += 32) {
    const std::uint8_t* p = bgr + 3 * i;
    __m256i eighths[4];
    for (int k = 0; k < 4; ++k) {
      const __m256i v = LoadLanes(p + 12 * k);
      const __m256i rg = _mm256_madd_epi16(_mm256_shuffle_epi8(v, redGreen), redGreenWeights);
      const __m256i b = _mm256_madd_epi16(_mm256_shuffle_epi8(v, blue), blueWeight);
      eighths[k] = _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(rg, b), half), 3);
    }
    const __m256i low = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_packs_epi32(eighths[0], eighths[1]), by125), 6);
    const __m256i high = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_packs_epi32(eighths[2], eighths[3]), by125), 6);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(grey + i), _mm256_packus_epi16(low, high));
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
