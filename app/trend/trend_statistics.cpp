/*
 * Reduces one segment of the history to its figures, finds the points that break a chart rule and
 * words the result as text. StatisticsOf passes over the segment for the sums and extremes, then
 * again for the deviations, and hands its partly filled result to RuleBreaksOf. That function
 * reads the segment, mean and control limits from it, so these must be set before the call.
 * StatisticsText works from the finished figures alone and never looks at the history. Nothing is
 * kept between calls.
 */
#include "app/trend/trend_statistics.h"

#include <algorithm>
#include <cmath>

#include "framework/data_exchange.h"
#include "framework/string_format.h"

namespace {

constexpr std::size_t kRunOnOneSide = 9;
// Both run lengths count points, not the steps between them: six rising points are five steps.
constexpr std::size_t kRunRisingOrFalling = 6;

// The index of the spread (Cp, Pp) and the centred one (Cpk, Ppk) for this σ; none without a σ
// above 0 or an OK band.
void Capability(double mean, double sigma, const Criteria& criteria, std::optional<double>& spread,
                std::optional<double>& centred) {
  // Written as negated comparisons so that a NaN is turned away too.
  if (!(sigma > 0.0) || !(criteria.tolerance > 0.0)) return;
  const double upper = criteria.reference + criteria.tolerance;
  const double lower = criteria.reference - criteria.tolerance;
  spread = (upper - lower) / (6.0 * sigma);
  // The nearer bound decides. With reference 100, tolerance 10, mean 104 and σ 2, spread is 20 /
  // 12 = 1.67 and centred is min(6, 14) / 6 = 1. A mean outside the band makes it negative.
  centred = std::min(upper - mean, mean - lower) / (3.0 * sigma);
}

}  // namespace

TrendStatistics StatisticsOf(const TrendHistory& history, const TrendHistory::Segment& segment) {
  TrendStatistics statistics;
  statistics.segment = segment;
  double sum = 0.0;
  double movingRanges = 0.0;
  std::optional<double> previous;
  for (std::size_t i = segment.first; i < segment.end; ++i) {
    const TrendHistory::Sample& sample = history[i];
    if (!sample.Measured()) {
      ++statistics.none;
      continue;
    }
    ++statistics.count;
    sum += sample.mean;
    if (sample.Ng()) ++statistics.ng;
    // previous outlives samples without a mean, so 100, none, 104 gives one range of 4. That keeps
    // the number of ranges at count − 1, the divisor used below.
    if (previous) movingRanges += std::abs(sample.mean - *previous);
    previous = sample.mean;
    statistics.minimum = std::min(statistics.minimum.value_or(sample.mean), sample.mean);
    statistics.maximum = std::max(statistics.maximum.value_or(sample.mean), sample.mean);
  }
  // From here on there is a mean to divide by; a segment without one still reports its none count.
  if (statistics.count == 0) return statistics;
  const double n = static_cast<double>(statistics.count);
  const double mean = sum / n;
  statistics.mean = mean;
  statistics.ngRate = static_cast<double>(statistics.ng) / n;
  if (statistics.count < 2) return statistics;
  // Two passes: the squares of the deviations, not of the means, so that no digits cancel.
  double squares = 0.0;
  for (std::size_t i = segment.first; i < segment.end; ++i) {
    if (history[i].Measured()) squares += (history[i].mean - mean) * (history[i].mean - mean);
  }
  // Equal means have no spread, whatever the rounding of their sum made of the mean.
  const bool spread = *statistics.minimum != *statistics.maximum;
  statistics.sigmaOverall = spread ? std::sqrt(squares / (n - 1.0)) : 0.0;
  // Means 100, 104, 102 have ranges 4 and 2, so 6 / 2 / 1.128 = 2.66; their overall σ is the root
  // of 8 / 2, which is 2.
  statistics.sigmaWithin = spread ? movingRanges / (n - 1.0) / kMovingRangeD2 : 0.0;
  Capability(mean, *statistics.sigmaWithin, segment.criteria, statistics.cp, statistics.cpk);
  Capability(mean, *statistics.sigmaOverall, segment.criteria, statistics.pp, statistics.ppk);
  // Both limits are set or neither is, so testing lowerControl is enough before reading
  // upperControl.
  if (*statistics.sigmaWithin > 0.0) {
    statistics.lowerControl = mean - 3.0 * *statistics.sigmaWithin;
    statistics.upperControl = mean + 3.0 * *statistics.sigmaWithin;
  }
  // Adds one per sample, however many rule bits it carries.
  for (const std::uint8_t broken : RuleBreaksOf(history, statistics)) statistics.ruleBreaks += broken != 0;
  return statistics;
}

TrendStatistics CurrentStatistics(const TrendHistory& history) {
  const std::vector<TrendHistory::Segment> segments = history.Segments();
  if (segments.empty()) return {};
  return StatisticsOf(history, segments.back());
}

std::vector<std::uint8_t> RuleBreaksOf(const TrendHistory& history, const TrendStatistics& statistics) {
  const TrendHistory::Segment& segment = statistics.segment;
  // Indexed from the segment's start. Samples without a mean keep their 0 entry, so positions
  // still match the history.
  std::vector<std::uint8_t> broken(segment.size(), 0);
  if (!statistics.mean) return broken;
  const double centre = *statistics.mean;
  // Runs over the means in order: the side of the centre (0 on it) and the direction of the step.
  std::size_t sideRun = 0;
  int side = 0;
  std::size_t stepRun = 1;
  int direction = 0;
  std::optional<double> previous;
  for (std::size_t i = segment.first; i < segment.end; ++i) {
    const TrendHistory::Sample& sample = history[i];
    if (!sample.Measured()) continue;
    std::uint8_t& rules = broken[i - segment.first];
    // A mean exactly on a limit is not beyond it.
    if (statistics.lowerControl && (sample.mean < *statistics.lowerControl || sample.mean > *statistics.upperControl))
      rules |= kBeyondControlLimits;
    const int sideNow = (sample.mean > centre) - (sample.mean < centre);
    // A mean on the centre ends the run: above, above, on, above counts 1, 2, 0, 1.
    sideRun = sideNow != 0 && sideNow == side ? sideRun + 1 : (sideNow != 0 ? 1 : 0);
    side = sideNow;
    if (sideRun >= kRunOnOneSide) rules |= kNineOnOneSide;
    if (previous) {
      const int directionNow = (sample.mean > *previous) - (sample.mean < *previous);
      // A new direction starts at 2 because the turning point belongs to both runs; an equal mean
      // restarts at 1. For 10, 11, 12, 13, 14, 15 the count reaches 6 at the last point.
      stepRun = directionNow != 0 && directionNow == direction ? stepRun + 1 : (directionNow != 0 ? 2 : 1);
      direction = directionNow;
      if (stepRun >= kRunRisingOrFalling) rules |= kSixRisingOrFalling;
    }
    previous = sample.mean;
  }
  return broken;
}

std::string SegmentName(const TrendHistory::Segment& segment) {
  return segment.recipe.empty() ? std::string("レシピなし") : segment.recipe;
}

std::string StatisticsText(const TrendStatistics& statistics) {
  constexpr const char* kNone = "―";
  const auto figure = [&](const std::optional<double>& value) {
    return value ? FormatString("%.2f", *value) : std::string(kNone);
  };
  const Criteria& criteria = statistics.segment.criteria;
  std::string text = "区間: " + SegmentName(statistics.segment) + "（基準濃度値 " +
                     FormatExchangeNumber(criteria.reference) + "、許容差 ±" +
                     FormatExchangeNumber(criteria.tolerance) + "）\n";
  const std::string rate = statistics.ngRate ? FormatString("%.1f%%", *statistics.ngRate * 100.0) : std::string(kNone);
  text += FormatString("件数: %zu　平均: %s　最小: %s　最大: %s　NG: %zu（%s）\n", statistics.count,
                       figure(statistics.mean).c_str(), figure(statistics.minimum).c_str(),
                       figure(statistics.maximum).c_str(), statistics.ng, rate.c_str());
  // Why a figure is missing, the same for both σ.
  std::string why;
  // The count is tested first because sigmaOverall has no value below two means, and reading it
  // then would be undefined.
  if (statistics.count < 2) {
    why = "（2 件未満）";
  } else if (*statistics.sigmaOverall == 0.0) {
    why = "（σ が 0）";
  } else if (!(criteria.tolerance > 0.0)) {
    why = "（OK範囲なし）";
  }
  const auto line = [&](const char* sigmaName, const std::optional<double>& sigma, const char* indexName,
                        const std::optional<double>& index, const char* centredName,
                        const std::optional<double>& centred) {
    // The reason follows only a line whose index is missing; the σ itself may still be shown, as
    // with an empty OK band.
    return FormatString("%s: %s　%s: %s　%s: %s", sigmaName, figure(sigma).c_str(), indexName, figure(index).c_str(),
                        centredName, figure(centred).c_str()) +
           (index ? std::string() : why);
  };
  text += line("群内σ（MR/1.128）", statistics.sigmaWithin, "Cp", statistics.cp, "Cpk", statistics.cpk) + "\n";
  text += line("全体σ（n−1）", statistics.sigmaOverall, "Pp", statistics.pp, "Ppk", statistics.ppk) + "\n";
  if (statistics.lowerControl) {
    text += FormatString("管理限界（平均 ± 3 群内σ）: %s 〜 %s　ルール違反: %zu 点",
                         figure(statistics.lowerControl).c_str(), figure(statistics.upperControl).c_str(),
                         statistics.ruleBreaks);
  } else {
    // The OK band plays no part here: limits depend on the within σ alone, so the reason is chosen
    // apart from why.
    text += FormatString("管理限界（平均 ± 3 群内σ）: ―%s　ルール違反: %zu 点",
                         statistics.count < 2 ? "（2 件未満）" : "（σ が 0）", statistics.ruleBreaks);
  }
  return text;
}
