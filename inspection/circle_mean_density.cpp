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

// Largest root with root * root <= value, for 0 <= value < 2^62. The double
// estimate is off by at most one; the integer checks make it exact.
inline std::int64_t FloorSqrt(std::int64_t value)
{
    auto root = static_cast<std::int64_t>(std::sqrt(static_cast<double>(value)));
    root -= root * root > value;
    root += (root + 1) * (root + 1) <= value;
    return root;
}

// The inside pixels of a row form one run of columns, and rows centerY - k and
// centerY + k share it, so each run is found once for both rows. Going outwards
// from the centre row, k gives the centre row alone, then pairs while both rows
// are in the image, then single rows on the side that is left.
struct RowPair {
    const unsigned char* upper; // start of the run in a row inside the image
    const unsigned char* lower; // start of the run in the mirrored row, or null
    std::int64_t count;         // pixels of the run in each row
};

class RowPairs {
public:
    RowPairs(const unsigned char* pixels, const ClippedCircle& circle)
        : pixels_(pixels), circle_(circle),
          k_(std::max({std::int64_t{0}, circle.firstRow - circle.centerY,
                       circle.centerY - circle.lastRow})),
          lastK_(std::max(circle.centerY - circle.firstRow, circle.lastRow - circle.centerY)),
          lastPairK_(std::min(circle.centerY - circle.firstRow, circle.lastRow - circle.centerY)),
          singleStep_(circle.lastRow - circle.centerY > circle.centerY - circle.firstRow ? 1 : -1),
          left_(circle.radiusSquared - k_ * k_), reach_(FloorSqrt(left_))
    {
    }

    bool Next(RowPair& pair)
    {
        if (k_ > lastK_)
            return false;
        // The reach only shrinks as k grows: one step suffices near the middle,
        // the steep rows near the top and bottom take the root again.
        reach_ -= reach_ * reach_ > left_;
        if (reach_ * reach_ > left_)
            reach_ = FloorSqrt(left_);
        const std::int64_t first = std::clamp<std::int64_t>(circle_.centerX - reach_, 0, circle_.width);
        const std::int64_t last = std::min(circle_.centerX + reach_, circle_.width - 1);
        pair.count = std::max<std::int64_t>(last - first + 1, 0);

        const bool paired = k_ > 0 && k_ <= lastPairK_;
        const std::int64_t row = circle_.centerY + (paired ? -k_ : singleStep_ * k_);
        pair.upper = pixels_ + row * circle_.width + first;
        pair.lower = paired ? pixels_ + (circle_.centerY + k_) * circle_.width + first : nullptr;
        left_ -= 2 * k_ + 1;
        ++k_;
        return true;
    }

private:
    const unsigned char* pixels_;
    const ClippedCircle circle_; // a copy keeps its fields in registers
    std::int64_t k_;
    std::int64_t lastK_;
    std::int64_t lastPairK_;
    std::int64_t singleStep_;
    std::int64_t left_; // radius squared - k squared
    std::int64_t reach_;
};

template <int Rows>
using RowStarts = std::array<const unsigned char*, Rows>;

#if defined(__x86_64__)

// Loaded from kTailMask + 32 - n + k, an n-byte block (n = 32, 16 or 8) keeps
// its last k bytes. A run's end is summed with one overlapping load instead of
// a byte loop, and no byte outside the run is read.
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

inline __m128i SumBytes(__m128i bytes)
{
    return _mm_sad_epu8(bytes, _mm_setzero_si128());
}

inline std::int64_t LaneTotal(__m128i lanes)
{
    return _mm_cvtsi128_si64(lanes) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes, lanes));
}

// Adds `count` bytes from each row start to the two 64-bit lane sums.
template <int Rows>
[[gnu::always_inline]] inline __m128i AddRunSse2(__m128i lanes, const RowStarts<Rows>& rows,
                                                 std::int64_t count)
{
    if (count >= 16) {
        std::int64_t done = 0;
        for (; done + 16 <= count; done += 16)
            for (const unsigned char* row : rows)
                lanes = _mm_add_epi64(lanes, SumBytes(Load16(row + done)));
        const __m128i keep = Load16(kTailMask.data() + 16 + (count - done));
        for (const unsigned char* row : rows)
            lanes = _mm_add_epi64(lanes, SumBytes(_mm_and_si128(Load16(row + count - 16), keep)));
        return lanes;
    }
    if (count >= 8) {
        const __m128i keep = Load8(kTailMask.data() + 24 + (count - 8));
        for (const unsigned char* row : rows) {
            const __m128i rest = _mm_and_si128(Load8(row + count - 8), keep);
            lanes = _mm_add_epi64(lanes, SumBytes(_mm_unpacklo_epi64(Load8(row), rest)));
        }
        return lanes;
    }
    int sum = 0;
    for (const unsigned char* row : rows)
        for (std::int64_t i = 0; i < count; ++i)
            sum += row[i];
    return _mm_add_epi64(lanes, _mm_cvtsi32_si128(sum));
}

Totals SumInsideSse2(const unsigned char* pixels, const ClippedCircle& circle)
{
    __m128i lanes = _mm_setzero_si128();
    std::int64_t count = 0;
    RowPairs pairs(pixels, circle);
    for (RowPair pair; pairs.Next(pair);) {
        if (pair.lower) {
            lanes = AddRunSse2<2>(lanes, {pair.upper, pair.lower}, pair.count);
            count += 2 * pair.count;
        } else {
            lanes = AddRunSse2<1>(lanes, {pair.upper}, pair.count);
            count += pair.count;
        }
    }
    return {LaneTotal(lanes), count};
}

[[gnu::always_inline]] [[gnu::target("avx2")]] inline __m256i Load32(const unsigned char* bytes)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

[[gnu::always_inline]] [[gnu::target("avx2")]] inline __m256i SumBytes(__m256i bytes)
{
    return _mm256_sad_epu8(bytes, _mm256_setzero_si256());
}

// Runs of 32 bytes or more go to the four wide lanes, shorter ones to the narrow two.
template <int Rows>
[[gnu::always_inline]] [[gnu::target("avx2")]] inline void AddRunAvx2(
    __m256i& wide, __m128i& narrow, const RowStarts<Rows>& rows, std::int64_t count)
{
    if (count < 32) {
        narrow = AddRunSse2<Rows>(narrow, rows, count);
        return;
    }
    std::int64_t done = 0;
    for (; done + 32 <= count; done += 32)
        for (const unsigned char* row : rows)
            wide = _mm256_add_epi64(wide, SumBytes(Load32(row + done)));
    const __m256i keep = Load32(kTailMask.data() + (count - done));
    for (const unsigned char* row : rows)
        wide = _mm256_add_epi64(wide, SumBytes(_mm256_and_si256(Load32(row + count - 32), keep)));
}

[[gnu::target("avx2")]] Totals SumInsideAvx2(const unsigned char* pixels,
                                             const ClippedCircle& circle)
{
    __m256i wide = _mm256_setzero_si256();
    __m128i narrow = _mm_setzero_si128();
    std::int64_t count = 0;
    RowPairs pairs(pixels, circle);
    for (RowPair pair; pairs.Next(pair);) {
        if (pair.lower) {
            AddRunAvx2<2>(wide, narrow, {pair.upper, pair.lower}, pair.count);
            count += 2 * pair.count;
        } else {
            AddRunAvx2<1>(wide, narrow, {pair.upper}, pair.count);
            count += pair.count;
        }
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

template <int Rows>
std::int64_t AddRun(std::int64_t sum, const RowStarts<Rows>& rows, std::int64_t count)
{
    for (const unsigned char* row : rows)
        for (std::int64_t i = 0; i < count; ++i)
            sum += row[i];
    return sum;
}

Totals SumInside(const unsigned char* pixels, const ClippedCircle& circle)
{
    Totals totals{0, 0};
    RowPairs pairs(pixels, circle);
    for (RowPair pair; pairs.Next(pair);) {
        if (pair.lower) {
            totals.sum = AddRun<2>(totals.sum, {pair.upper, pair.lower}, pair.count);
            totals.count += 2 * pair.count;
        } else {
            totals.sum = AddRun<1>(totals.sum, {pair.upper}, pair.count);
            totals.count += pair.count;
        }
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

    const std::int64_t r = radius;
    // Clipping the bounding square also rejects one that lies wholly outside.
    const std::int64_t firstColumn = std::max<std::int64_t>(centerX - r, 0);
    const std::int64_t lastColumn = std::min<std::int64_t>(centerX + r, width - 1LL);
    const std::int64_t firstRow = std::max<std::int64_t>(centerY - r, 0);
    const std::int64_t lastRow = std::min<std::int64_t>(centerY + r, height - 1LL);
    if (firstColumn > lastColumn || firstRow > lastRow)
        return kNoMeasurement;

    const ClippedCircle circle{centerX, centerY, r * r, width, firstRow, lastRow};
    const Totals totals = SumInside(pixels, circle);
    // The square can overlap the image only where the circle does not.
    if (totals.count == 0)
        return kNoMeasurement;
    return static_cast<double>(totals.sum) / static_cast<double>(totals.count);
}
