#include "circle_mean_density.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr double kNoMeasurement = -1.0;

// Every bound is kept in 64 bits: centre +/- radius and radius squared overflow
// an int for large inputs.
struct ClippedCircle {
    std::int64_t centerX;
    std::int64_t centerY;
    std::int64_t radiusSquared;
    std::int64_t width;
    std::int64_t firstRow;
    std::int64_t lastRow;
};

struct Totals {
    std::int64_t sum;
    std::int64_t count;
};

// Columns [first, first + count) of one row.
struct Span {
    std::int64_t first;
    std::int64_t count;
};

// Largest root with root * root <= value, for 0 <= value < 2^62. The double
// estimate is off by at most one; the integer checks make it exact.
inline std::int64_t FloorSqrt(std::int64_t value)
{
    auto root = static_cast<std::int64_t>(std::sqrt(static_cast<double>(value)));
    root -= root * root > value;
    root += (root + 1) * (root + 1) <= value;
    return root;
}

// The pixels of a row inside the circle form one run, clipped here to the image.
inline Span InsideSpan(const ClippedCircle& circle, std::int64_t row)
{
    const std::int64_t dy = circle.centerY - row;
    const std::int64_t reach = FloorSqrt(circle.radiusSquared - dy * dy);
    const std::int64_t first = std::max<std::int64_t>(circle.centerX - reach, 0);
    const std::int64_t last = std::min(circle.centerX + reach, circle.width - 1);
    return {first, std::max<std::int64_t>(last - first + 1, 0)};
}

#if defined(__x86_64__)

// Loaded from kTailMask + 32 - n + k, an n-byte block (n = 32, 16 or 8) keeps
// its last k bytes. Short runs are summed with one overlapping load of their
// end instead of a byte loop, and no byte outside the run is read.
constexpr std::array<unsigned char, 64> kTailMask = [] {
    std::array<unsigned char, 64> mask{};
    for (std::size_t i = 32; i < mask.size(); ++i)
        mask[i] = 0xFF;
    return mask;
}();

inline __m128i Load16(const unsigned char* bytes)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

inline __m128i Load8(const unsigned char* bytes)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
}

inline std::int64_t LaneTotal(__m128i lanes)
{
    return _mm_cvtsi128_si64(lanes) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes, lanes));
}

// Adds bytes[0, count) to the two 64-bit lane sums.
[[gnu::always_inline]] inline __m128i AddSpanSse2(__m128i lanes, const unsigned char* bytes,
                                                  std::int64_t count)
{
    const __m128i zero = _mm_setzero_si128();
    if (count >= 16) {
        std::int64_t done = 0;
        for (; done + 16 <= count; done += 16)
            lanes = _mm_add_epi64(lanes, _mm_sad_epu8(Load16(bytes + done), zero));
        const __m128i rest = _mm_and_si128(Load16(bytes + count - 16),
                                           Load16(kTailMask.data() + 16 + (count - done)));
        return _mm_add_epi64(lanes, _mm_sad_epu8(rest, zero));
    }
    if (count >= 8) {
        const __m128i rest = _mm_and_si128(Load8(bytes + count - 8),
                                           Load8(kTailMask.data() + 24 + (count - 8)));
        return _mm_add_epi64(lanes, _mm_sad_epu8(_mm_unpacklo_epi64(Load8(bytes), rest), zero));
    }
    int sum = 0;
    for (std::int64_t i = 0; i < count; ++i)
        sum += bytes[i];
    return _mm_add_epi64(lanes, _mm_cvtsi32_si128(sum));
}

Totals SumInsideSse2(const unsigned char* pixels, const ClippedCircle& circle)
{
    __m128i lanes = _mm_setzero_si128();
    std::int64_t count = 0;
    for (std::int64_t row = circle.firstRow; row <= circle.lastRow; ++row) {
        const Span span = InsideSpan(circle, row);
        lanes = AddSpanSse2(lanes, pixels + row * circle.width + span.first, span.count);
        count += span.count;
    }
    return {LaneTotal(lanes), count};
}

[[gnu::always_inline]] [[gnu::target("avx2")]] inline __m256i Load32(const unsigned char* bytes)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

// Adds bytes[0, count) to the four 64-bit lane sums; count is at least 32.
[[gnu::always_inline]] [[gnu::target("avx2")]] inline __m256i AddSpanAvx2(
    __m256i lanes, const unsigned char* bytes, std::int64_t count)
{
    const __m256i zero = _mm256_setzero_si256();
    std::int64_t done = 0;
    for (; done + 32 <= count; done += 32)
        lanes = _mm256_add_epi64(lanes, _mm256_sad_epu8(Load32(bytes + done), zero));
    const __m256i rest =
        _mm256_and_si256(Load32(bytes + count - 32), Load32(kTailMask.data() + (count - done)));
    return _mm256_add_epi64(lanes, _mm256_sad_epu8(rest, zero));
}

[[gnu::target("avx2")]] Totals SumInsideAvx2(const unsigned char* pixels,
                                             const ClippedCircle& circle)
{
    __m256i wide = _mm256_setzero_si256();
    __m128i narrow = _mm_setzero_si128();
    std::int64_t count = 0;
    for (std::int64_t row = circle.firstRow; row <= circle.lastRow; ++row) {
        const Span span = InsideSpan(circle, row);
        const unsigned char* bytes = pixels + row * circle.width + span.first;
        if (span.count >= 32)
            wide = AddSpanAvx2(wide, bytes, span.count);
        else
            narrow = AddSpanSse2(narrow, bytes, span.count);
        count += span.count;
    }
    narrow = _mm_add_epi64(narrow, _mm256_castsi256_si128(wide));
    narrow = _mm_add_epi64(narrow, _mm256_extracti128_si256(wide, 1));
    return {LaneTotal(narrow), count};
}

Totals SumInside(const unsigned char* pixels, const ClippedCircle& circle)
{
    return __builtin_cpu_supports("avx2") ? SumInsideAvx2(pixels, circle)
                                          : SumInsideSse2(pixels, circle);
}

#else

Totals SumInside(const unsigned char* pixels, const ClippedCircle& circle)
{
    Totals totals{0, 0};
    for (std::int64_t row = circle.firstRow; row <= circle.lastRow; ++row) {
        const Span span = InsideSpan(circle, row);
        const unsigned char* bytes = pixels + row * circle.width + span.first;
        for (std::int64_t i = 0; i < span.count; ++i)
            totals.sum += bytes[i];
        totals.count += span.count;
    }
    return totals;
}

#endif

} // namespace

double CircleMeanDensity(const unsigned char* pixels, int width, int height, int depth,
                         int centerX, int centerY, int radius)
{
    if (depth != 8 || radius < 0)
        return kNoMeasurement;

    const std::int64_t reach = radius;
    // Clipping the bounding square also rejects one that lies wholly outside.
    const std::int64_t firstColumn = std::max<std::int64_t>(centerX - reach, 0);
    const std::int64_t lastColumn = std::min<std::int64_t>(centerX + reach, width - 1LL);
    const std::int64_t firstRow = std::max<std::int64_t>(centerY - reach, 0);
    const std::int64_t lastRow = std::min<std::int64_t>(centerY + reach, height - 1LL);
    if (firstColumn > lastColumn || firstRow > lastRow)
        return kNoMeasurement;

    const ClippedCircle circle{centerX, centerY, reach * reach, width, firstRow, lastRow};
    const Totals totals = SumInside(pixels, circle);
    // The square can overlap the image only where the circle does not.
    if (totals.count == 0)
        return kNoMeasurement;
    return static_cast<double>(totals.sum) / static_cast<double>(totals.count);
}
