#pragma once
// The statistics of one segment of the trend (one recipe, one set of criteria) against its own OK
// band, reference ∓ tolerance, as SPC names them for single values:
//   within σ  = average moving range / 1.128 (the moving ranges of successive means),
//   overall σ = the sample standard deviation (n − 1),
//   Cp = (USL − LSL) / 6 within σ,  Cpk = min(USL − mean, mean − LSL) / 3 within σ,
//   Pp, Ppk the same with the overall σ,
// the individuals chart's control limits mean ± 3 within σ, and the points that break the first
// rules of the chart (see RuleBreaksOf).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/trend/trend_history.h"
#include "inspection/measurement.h"

// d2 of a moving range of two: the average range of two normal values in units of σ.
inline constexpr double kMovingRangeD2 = 1.128;

struct TrendStatistics {
  TrendHistory::Segment segment;
  // Samples with a mean; those without one are counted apart and in nothing else.
  std::size_t count = 0;
  std::size_t none = 0;
  // By the verdict each sample was given.
  std::size_t ng = 0;
  // With at least one mean.
  std::optional<double> mean;
  std::optional<double> minimum;
  std::optional<double> maximum;
  std::optional<double> ngRate;
  // With at least two means.
  std::optional<double> sigmaWithin;
  std::optional<double> sigmaOverall;
  // With that σ above 0 and an OK band that is not empty (tolerance above 0).
  std::optional<double> cp;
  std::optional<double> cpk;
  std::optional<double> pp;
  std::optional<double> ppk;
  // mean ∓ 3 within σ, with the within σ above 0.
  std::optional<double> lowerControl;
  std::optional<double> upperControl;
  // The samples that break at least one rule.
  std::size_t ruleBreaks = 0;
};

TrendStatistics StatisticsOf(const TrendHistory& history, const TrendHistory::Segment& segment);
// Of the newest segment (the current recipe's points); nothing counted when the history is empty.
TrendStatistics CurrentStatistics(const TrendHistory& history);

// The rules a point of the individuals chart breaks, one bit each, taken over the segment's means
// in order (samples without a mean are passed over):
enum RuleBreak : std::uint8_t {
  kBeyondControlLimits = 1,  // farther than 3 within σ from the centre line (the mean)
  kNineOnOneSide = 2,        // the 9th and each further point of a run on one side of the centre
  kSixRisingOrFalling = 4,   // the 6th and each further point of a run steadily up or down
};
// One entry per sample of the segment, 0 for a sample that breaks none.
std::vector<std::uint8_t> RuleBreaksOf(const TrendHistory& history, const TrendStatistics& statistics);

// The segment's name as the plot labels it: its recipe's, or "レシピなし".
std::string SegmentName(const TrendHistory::Segment& segment);

// The statistics as the trend window shows them, on five lines: the segment with its criteria,
// the counts, the within and the overall figures, the control limits; "―" for a figure that does
// not exist, with why.
std::string StatisticsText(const TrendStatistics& statistics);
