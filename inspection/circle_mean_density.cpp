#include "circle_mean_density.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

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
  std::int64_t radius;
  std::int64_t radiusSquared;
  std::int64_t width;
  std::int64_t firstRow;
  std::int64_t lastRow;
};

struct Totals {
  std::int64_t sum;
  std::int64_t count;
};

// Row centerY - k and row centerY + k share one run of inside columns. The runs
// of up to kBatch consecutive k are found together, then summed.
constexpr int kBatch = 64;

struct Runs {
  std::array<std::int64_t, kBatch> start;  // offset of the run's first pixel in the image
  std::array<std::int32_t, kBatch> count;  // 0 .. width
};

// The rows of the clipped square, walked outwards from the centre row in k:
// the centre row alone, pairs while both rows are in the image, then single
// rows on the side that is left. `row` is the offset of the row at kFirst (the
// upper one of a pair), which moves by `step` bytes per k.
struct Segment {
  std::int64_t kFirst;
  std::int64_t kLast;  // below kFirst when the segment is empty
  std::int64_t row;
  std::int64_t step;
};

struct RowWalk {
  Segment centre;
  Segment pairs;
  Segment singles;
};

RowWalk WalkRows(const ClippedCircle& circle) {
  const std::int64_t above = circle.centerY - circle.firstRow;  // negative: centre below the image
  const std::int64_t below = circle.lastRow - circle.centerY;
  const std::int64_t w = circle.width;
  const std::int64_t kFirst = std::max({std::int64_t{0}, -above, -below});
  const std::int64_t lastPairK = std::min(above, below);
  const std::int64_t kSingle = std::max(kFirst, std::max<std::int64_t>(lastPairK, 0) + 1);
  const std::int64_t direction = below > above ? 1 : -1;
  return {{0, kFirst == 0 ? 0 : -1, circle.centerY * w, 0},
          {1, lastPairK, (circle.centerY - 1) * w, -w},
          {kSingle, std::max(above, below), (circle.centerY + direction * kSingle) * w, direction * w}};
}

// Largest root with root * root <= value, for 0 <= value < 2^62. The double
// estimate is off by at most one; the integer checks make it exact.
inline std::int64_t FloorSqrt(std::int64_t value) {
  auto root = static_cast<std::int64_t>(std::sqrt(static_cast<double>(value)));
  root -= root * root > value;
  root += (root + 1) * (root + 1) <= value;
  return root;
}

// The runs of rows k .. k + n - 1 of a segment.
void FindRunsExact(const ClippedCircle& circle, const Segment& segment, std::int64_t k, int n, Runs& runs) {
  std::int64_t row = segment.row + (k - segment.kFirst) * segment.step;
  for (int i = 0; i < n; ++i, row += segment.step) {
    const std::int64_t reach = FloorSqrt(circle.radiusSquared - (k + i) * (k + i));
    const std::int64_t first = std::clamp<std::int64_t>(circle.centerX - reach, 0, circle.width);
    const std::int64_t last = std::min(circle.centerX + reach, circle.width - 1);
    runs.start[i] = row + first;
    runs.count[i] = static_cast<std::int32_t>(std::max<std::int64_t>(last - first + 1, 0));
  }
}

#if defined(__x86_64__)

// Below 2^24 every value FindRunsFloat handles is an integer that a float holds
// exactly. For n = s^2 + j < 2^24 (0 <= j <= 2s), sqrt(n) lies more than
// 1 / (2s + 2) >= 2^-13 below s + 1, farther than half the spacing of floats
// below 2^12, so the rounded root still truncates to s. Four rows then share
// one root instruction and need no integer check.
constexpr std::int64_t kRadiusSquaredForFloatRoot = std::int64_t{1} << 24;

void FindRunsFloat(const ClippedCircle& circle, const Segment& segment, std::int64_t k, int n, Runs& runs) {
  const std::int64_t row = segment.row + (k - segment.kFirst) * segment.step;
  const std::int64_t step = segment.step;
  // Columns relative to the centre; beyond +/- (radius + 1) no run reaches.
  const std::int64_t lowest = std::max(-circle.centerX, -circle.radius - 1);
  const std::int64_t highest = std::min(circle.width - 1 - circle.centerX, circle.radius + 1);
  const __m128 low = _mm_set1_ps(static_cast<float>(lowest));
  const __m128 high = _mm_set1_ps(static_cast<float>(highest));
  const __m128 radiusSquared = _mm_set1_ps(static_cast<float>(circle.radiusSquared));
  const __m128i centerX = _mm_set1_epi32(static_cast<std::int32_t>(circle.centerX));
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 zero = _mm_setzero_ps();
  __m128 ks = _mm_add_ps(_mm_set1_ps(static_cast<float>(k)), _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f));
  __m128i rows01 = _mm_set_epi64x(row + step, row);
  __m128i rows23 = _mm_set_epi64x(row + 3 * step, row + 2 * step);
  const __m128i rowStep = _mm_set1_epi64x(4 * step);
  for (int i = 0; i < n; i += 4) {
    const __m128 left = _mm_max_ps(_mm_sub_ps(radiusSquared, _mm_mul_ps(ks, ks)), zero);
    const __m128 reach = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_sqrt_ps(left)));
    // An empty run starts one past `high`, so that its first column stays in 0 .. width.
    const __m128 from = _mm_min_ps(_mm_max_ps(_mm_sub_ps(zero, reach), low), _mm_add_ps(high, one));
    const __m128 to = _mm_min_ps(reach, high);
    const __m128 count = _mm_max_ps(_mm_add_ps(_mm_sub_ps(to, from), one), zero);
    const __m128i first = _mm_add_epi32(_mm_cvttps_epi32(from), centerX);
    const __m128i noHigh = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&runs.start[i]),
                     _mm_add_epi64(rows01, _mm_unpacklo_epi32(first, noHigh)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&runs.start[i + 2]),
                     _mm_add_epi64(rows23, _mm_unpackhi_epi32(first, noHigh)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&runs.count[i]), _mm_cvttps_epi32(count));
    ks = _mm_add_ps(ks, _mm_set1_ps(4.0f));
    rows01 = _mm_add_epi64(rows01, rowStep);
    rows23 = _mm_add_epi64(rows23, rowStep);
  }
}

void FindRuns(const ClippedCircle& circle, const Segment& segment, std::int64_t k, int n, Runs& runs) {
  if (circle.radiusSquared < kRadiusSquaredForFloatRoot)
    FindRunsFloat(circle, segment, k, n, runs);
  else
    FindRunsExact(circle, segment, k, n, runs);
}

// Loaded from kTailMask + 32 - n + k, an n-byte block (n = 32, 16 or 8) keeps
// its last k bytes. A run's end is summed with one overlapping load instead of
// a byte loop, and no byte outside the run is read.
constexpr std::array<unsigned char, 64> kTailMask = [] {
  std::array<unsigned char, 64> mask{};
  for (std::size_t i = 32; i < mask.size(); ++i) mask[i] = 0xFF;
  return mask;
}();

inline __m128i Load16(const unsigned char* bytes) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)); }

inline __m128i Load8(const unsigned char* bytes) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)); }

inline __m128i SumBytes(__m128i bytes) { return _mm_sad_epu8(_mm_setzero_si128(), bytes); }

inline std::int64_t LaneTotal(__m128i lanes) {
  return _mm_cvtsi128_si64(lanes) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes, lanes));
}

// A block masked by `keep` and, with Rows == 2, the same block `toSecond` bytes on.
template <int Rows>
[[gnu::always_inline]] inline __m128i SumBlock(const unsigned char* block, std::ptrdiff_t toSecond, __m128i keep) {
  __m128i sum = SumBytes(_mm_and_si128(Load16(block), keep));
  if constexpr (Rows == 2) sum = _mm_add_epi64(sum, SumBytes(_mm_and_si128(Load16(block + toSecond), keep)));
  return sum;
}

// The sum of `count` bytes from `run` and, with Rows == 2, from `run + toSecond`,
// in two 64-bit lanes.
template <int Rows>
[[gnu::always_inline]] inline __m128i SumRunSse2(const unsigned char* run, std::ptrdiff_t toSecond,
                                                 std::int64_t count) {
  __m128i lanes = _mm_setzero_si128();
  if (count >= 16) {
    // Whole blocks, then the last one, which overlaps them and keeps 1 .. 16 bytes.
    const unsigned char* last = run + count - 16;
    const __m128i keep = Load16(kTailMask.data() + 17 + ((count - 1) & 15));
    for (; run < last; run += 16) lanes = _mm_add_epi64(lanes, SumBlock<Rows>(run, toSecond, _mm_set1_epi8(-1)));
    return _mm_add_epi64(lanes, SumBlock<Rows>(last, toSecond, keep));
  }
  if (count >= 8) {
    // The first 8 bytes and the last count - 8 in one block.
    const __m128i keep = Load8(kTailMask.data() + 24 + (count - 8));
    const auto sum = [count, keep](const unsigned char* row) {
      const __m128i rest = _mm_and_si128(Load8(row + count - 8), keep);
      return SumBytes(_mm_unpacklo_epi64(Load8(row), rest));
    };
    lanes = _mm_add_epi64(lanes, sum(run));
    if constexpr (Rows == 2) lanes = _mm_add_epi64(lanes, sum(run + toSecond));
    return lanes;
  }
  int sum = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    sum += run[i];
    if constexpr (Rows == 2) sum += run[i + toSecond];
  }
  return _mm_cvtsi32_si128(sum);
}

template <int Rows>
void SumSegmentSse2(const unsigned char* pixels, const ClippedCircle& circle, const Segment& segment, __m128i& lanes,
                    std::int64_t& counted) {
  std::ptrdiff_t toSecond = Rows == 2 ? 2 * segment.kFirst * circle.width : 0;
  Runs runs;
  for (std::int64_t k = segment.kFirst; k <= segment.kLast; k += kBatch) {
    const int n = static_cast<int>(std::min<std::int64_t>(kBatch, segment.kLast - k + 1));
    FindRuns(circle, segment, k, n, runs);
    for (int i = 0; i < n; ++i) {
      const __m128i run = SumRunSse2<Rows>(pixels + runs.start[i], toSecond, runs.count[i]);
      lanes = _mm_add_epi64(lanes, run);
      counted += Rows * std::int64_t{runs.count[i]};
      if constexpr (Rows == 2) toSecond += 2 * circle.width;
    }
  }
}

Totals SumInsideSse2(const unsigned char* pixels, const ClippedCircle& circle) {
  __m128i lanes = _mm_setzero_si128();
  std::int64_t counted = 0;
  const RowWalk walk = WalkRows(circle);
  SumSegmentSse2<1>(pixels, circle, walk.centre, lanes, counted);
  SumSegmentSse2<2>(pixels, circle, walk.pairs, lanes, counted);
  SumSegmentSse2<1>(pixels, circle, walk.singles, lanes, counted);
  return {LaneTotal(lanes), counted};
}

[[gnu::always_inline]] [[gnu::target("avx2")]] inline __m256i Load32(const unsigned char* bytes) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

[[gnu::always_inline]] [[gnu::target("avx2")]] inline __m256i SumBytes(__m256i bytes) {
  return _mm256_sad_epu8(_mm256_setzero_si256(), bytes);
}

template <int Rows>
[[gnu::always_inline]] [[gnu::target("avx2")]] inline __m256i SumBlock(const unsigned char* block,
                                                                       std::ptrdiff_t toSecond, __m256i keep) {
  __m256i sum = SumBytes(_mm256_and_si256(Load32(block), keep));
  if constexpr (Rows == 2) sum = _mm256_add_epi64(sum, SumBytes(_mm256_and_si256(Load32(block + toSecond), keep)));
  return sum;
}

// Adds `count` bytes from `run` and, with Rows == 2, from `run + toSecond` to the
// four 64-bit lanes.
template <int Rows>
[[gnu::always_inline]] [[gnu::target("avx2")]] inline __m256i AddRunAvx2(__m256i lanes, const unsigned char* run,
                                                                         std::ptrdiff_t toSecond, std::int64_t count) {
  if (count < 32) [[unlikely]] {
    const __m128i sum = SumRunSse2<Rows>(run, toSecond, count);
    return _mm256_add_epi64(lanes, _mm256_zextsi128_si256(sum));
  }
  const unsigned char* last = run + count - 32;
  const __m256i keep = Load32(kTailMask.data() + 1 + ((count - 1) & 31));
  for (; run < last; run += 32) lanes = _mm256_add_epi64(lanes, SumBlock<Rows>(run, toSecond, _mm256_set1_epi8(-1)));
  return _mm256_add_epi64(lanes, SumBlock<Rows>(last, toSecond, keep));
}

template <int Rows>
[[gnu::target("avx2")]] void SumSegmentAvx2(const unsigned char* pixels, const ClippedCircle& circle,
                                            const Segment& segment, __m256i& lanes, std::int64_t& counted) {
  std::ptrdiff_t toSecond = Rows == 2 ? 2 * segment.kFirst * circle.width : 0;
  Runs runs;
  for (std::int64_t k = segment.kFirst; k <= segment.kLast; k += kBatch) {
    const int n = static_cast<int>(std::min<std::int64_t>(kBatch, segment.kLast - k + 1));
    FindRuns(circle, segment, k, n, runs);
    for (int i = 0; i < n; ++i) {
      lanes = AddRunAvx2<Rows>(lanes, pixels + runs.start[i], toSecond, runs.count[i]);
      counted += Rows * std::int64_t{runs.count[i]};
      if constexpr (Rows == 2) toSecond += 2 * circle.width;
    }
  }
}

[[gnu::target("avx2")]] Totals SumInsideAvx2(const unsigned char* pixels, const ClippedCircle& circle) {
  __m256i lanes = _mm256_setzero_si256();
  std::int64_t counted = 0;
  const RowWalk walk = WalkRows(circle);
  SumSegmentAvx2<1>(pixels, circle, walk.centre, lanes, counted);
  SumSegmentAvx2<2>(pixels, circle, walk.pairs, lanes, counted);
  SumSegmentAvx2<1>(pixels, circle, walk.singles, lanes, counted);
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
  return {LaneTotal(half), counted};
}

Totals SumInside(const unsigned char* pixels, const ClippedCircle& circle) {
  return __builtin_cpu_supports("avx2") ? SumInsideAvx2(pixels, circle) : SumInsideSse2(pixels, circle);
}

#else

void FindRuns(const ClippedCircle& circle, const Segment& segment, std::int64_t k, int n, Runs& runs) {
  FindRunsExact(circle, segment, k, n, runs);
}

template <int Rows>
void SumSegment(const unsigned char* pixels, const ClippedCircle& circle, const Segment& segment, Totals& totals) {
  std::int64_t toSecond = Rows == 2 ? 2 * segment.kFirst * circle.width : 0;
  Runs runs;
  for (std::int64_t k = segment.kFirst; k <= segment.kLast; k += kBatch) {
    const int n = static_cast<int>(std::min<std::int64_t>(kBatch, segment.kLast - k + 1));
    FindRuns(circle, segment, k, n, runs);
    for (int i = 0; i < n; ++i) {
      const unsigned char* run = pixels + runs.start[i];
      for (std::int32_t x = 0; x < runs.count[i]; ++x) {
        totals.sum += run[x];
        if constexpr (Rows == 2) totals.sum += run[x + toSecond];
      }
      totals.count += Rows * std::int64_t{runs.count[i]};
      if constexpr (Rows == 2) toSecond += 2 * circle.width;
    }
  }
}

Totals SumInside(const unsigned char* pixels, const ClippedCircle& circle) {
  Totals totals{0, 0};
  const RowWalk walk = WalkRows(circle);
  SumSegment<1>(pixels, circle, walk.centre, totals);
  SumSegment<2>(pixels, circle, walk.pairs, totals);
  SumSegment<1>(pixels, circle, walk.singles, totals);
  return totals;
}

#endif

// Calls visit(run, count) for every row run inside the circle, in the order the sums walk them.
template <class Visit>
void ForEachRun(const unsigned char* pixels, const ClippedCircle& circle, Visit&& visit) {
  const RowWalk walk = WalkRows(circle);
  Runs runs;
  for (const Segment* segment : {&walk.centre, &walk.pairs, &walk.singles}) {
    const bool pairs = segment == &walk.pairs;
    std::ptrdiff_t toSecond = pairs ? 2 * segment->kFirst * circle.width : 0;
    for (std::int64_t k = segment->kFirst; k <= segment->kLast; k += kBatch) {
      const int n = static_cast<int>(std::min<std::int64_t>(kBatch, segment->kLast - k + 1));
      FindRuns(circle, *segment, k, n, runs);
      for (int i = 0; i < n; ++i) {
        visit(pixels + runs.start[i], runs.count[i]);
        if (pairs) {
          visit(pixels + runs.start[i] + toSecond, runs.count[i]);
          toSecond += 2 * circle.width;
        }
      }
    }
  }
}

// The clipped bounding square, or nothing when it misses the image or the depth is not 8.
std::optional<ClippedCircle> ClipCircle(int width, int height, int depth, int centerX, int centerY, int radius) {
  if (depth != 8 || radius < 0) return std::nullopt;
  const std::int64_t r = radius;
  // Clipping the bounding square also rejects one that lies wholly outside.
  const std::int64_t firstColumn = std::max<std::int64_t>(centerX - r, 0);
  const std::int64_t lastColumn = std::min<std::int64_t>(centerX + r, width - 1LL);
  const std::int64_t firstRow = std::max<std::int64_t>(centerY - r, 0);
  const std::int64_t lastRow = std::min<std::int64_t>(centerY + r, height - 1LL);
  if (firstColumn > lastColumn || firstRow > lastRow) return std::nullopt;
  return ClippedCircle{centerX, centerY, r, r * r, width, firstRow, lastRow};
}

}  // namespace

double CircleMeanDensity(const unsigned char* pixels, int width, int height, int depth, int centerX, int centerY,
                         int radius) {
  const std::optional<ClippedCircle> circle = ClipCircle(width, height, depth, centerX, centerY, radius);
  if (!circle) return kNoMeasurement;
  const Totals totals = SumInside(pixels, *circle);
  // The square can overlap the image only where the circle does not.
  if (totals.count == 0) return kNoMeasurement;
  return static_cast<double>(totals.sum) / static_cast<double>(totals.count);
}

CircleStatistics CircleDensityStatistics(const unsigned char* pixels, int width, int height, int depth, int centerX,
                                         int centerY, int radius) {
  CircleStatistics stats;
  const std::optional<ClippedCircle> circle = ClipCircle(width, height, depth, centerX, centerY, radius);
  if (!circle) return stats;
  unsigned low = 255, high = 0;
  ForEachRun(pixels, *circle, [&](const unsigned char* run, std::int64_t count) {
    std::uint64_t sum = 0, squares = 0;
    for (std::int64_t x = 0; x < count; ++x) {
      const unsigned value = run[x];
      sum += value;
      squares += value * value;
      low = std::min(low, value);
      high = std::max(high, value);
    }
    stats.count += count;
    stats.sum += static_cast<std::int64_t>(sum);
    stats.sumOfSquares += static_cast<std::int64_t>(squares);
  });
  if (stats.count == 0) return stats;
  stats.minimum = static_cast<int>(low);
  stats.maximum = static_cast<int>(high);
  // The same division as CircleMeanDensity's, so the two means agree to the last bit.
  stats.mean = static_cast<double>(stats.sum) / static_cast<double>(stats.count);
  // n * sum of squares - sum^2 is exact in 128 bits: n < 2^31 * 2^31 and each square below 2^16.
  const auto n = static_cast<unsigned __int128>(stats.count);
  const unsigned __int128 spread =
      n * static_cast<unsigned __int128>(stats.sumOfSquares) -
      static_cast<unsigned __int128>(stats.sum) * static_cast<unsigned __int128>(stats.sum);
  stats.standardDeviation = std::sqrt(static_cast<double>(spread)) / static_cast<double>(stats.count);
  return stats;
}
