/*
 * Reduces a trend history to summary figures and renders them as the text of the trend window.
 * StatisticsOf walks the samples once for the counts, sum and extremes and a second time for the
 * spread, and leaves a figure empty when too little data supports it. StatisticsText chooses its
 * wording from the count and from which figures are present, so the conditions in the two
 * functions have to change together.
 */
#include "app/trend/trend_statistics.h"

#include <algorithm>
#include <cmath>

#include "framework/string_format.h"
#include "inspection/judgement.h"

TrendStatistics StatisticsOf(const TrendHistory& history, const Criteria& criteria) {
  TrendStatistics statistics;
  double sum = 0.0;
  for (std::size_t i = 0; i < history.size(); ++i) {
    const TrendHistory::Sample& sample = history[i];
    if (!sample.Measured()) {
      ++statistics.none;
      continue;
    }
    ++statistics.count;
    sum += sample.mean;
    if (!IsWithinTolerance(sample.mean, criteria.reference, criteria.tolerance)) ++statistics.ng;
    // value_or makes the first measured mean its own minimum and maximum, so no artificial
    // starting value can leak into the result.
    statistics.minimum = std::min(statistics.minimum.value_or(sample.mean), sample.mean);
    statistics.maximum = std::max(statistics.maximum.value_or(sample.mean), sample.mean);
  }
  // Without a mean the divisions below would be by zero; the caller gets the none count and empty
  // figures.
  if (statistics.count == 0) return statistics;
  const double n = static_cast<double>(statistics.count);
  const double mean = sum / n;
  statistics.mean = mean;
  statistics.ngRate = static_cast<double>(statistics.ng) / n;
  // A single mean would make the divisor n - 1 zero, so sigma, cp and cpk stay empty.
  if (statistics.count < 2) return statistics;
  // Two passes: the squares of the deviations, not of the means, so that no digits cancel.
  double squares = 0.0;
  for (std::size_t i = 0; i < history.size(); ++i) {
    if (history[i].Measured()) squares += (history[i].mean - mean) * (history[i].mean - mean);
  }
  // Equal means have no spread, whatever the rounding of their sum made of the mean.
  const double sigma = *statistics.minimum == *statistics.maximum ? 0.0 : std::sqrt(squares / (n - 1.0));
  statistics.sigma = sigma;
  if (sigma > 0.0 && criteria.tolerance > 0.0) {
    const double upper = criteria.reference + criteria.tolerance;
    const double lower = criteria.reference - criteria.tolerance;
    // With reference 100, tolerance 10, mean 104 and sigma 2 the limits are 90 and 110: cp = 20 /
    // 12 = 1.67 and cpk = min(6, 14) / 6 = 1.00. A mean outside the limits makes cpk negative.
    statistics.cp = (upper - lower) / (6.0 * sigma);
    statistics.cpk = std::min(upper - mean, mean - lower) / (3.0 * sigma);
  }
  return statistics;
}

std::string StatisticsText(const TrendStatistics& statistics) {
  constexpr const char* kNone = "―";
  const auto figure = [&](const std::optional<double>& value) {
    return value ? FormatString("%.2f", *value) : std::string(kNone);
  };
  std::string capability;
  // The count is tested first because the next branch dereferences sigma, which StatisticsOf sets
  // only from two means on.
  if (statistics.count < 2) {
    capability = "σ: ―　Cp: ―　Cpk: ―（2 件未満）";
  } else if (*statistics.sigma == 0.0) {
    capability = "σ: 0.00　Cp: ―　Cpk: ―（σ が 0）";
  } else if (!statistics.cp) {
    capability = "σ: " + figure(statistics.sigma) + "　Cp: ―　Cpk: ―（OK範囲なし）";
  } else {
    capability =
        "σ: " + figure(statistics.sigma) + "　Cp: " + figure(statistics.cp) + "　Cpk: " + figure(statistics.cpk);
  }
  const std::string rate = statistics.ngRate ? FormatString("%.1f%%", *statistics.ngRate * 100.0) : std::string(kNone);
  return FormatString("件数: %zu　平均: %s　最小: %s　最大: %s　NG: %zu（%s）\n", statistics.count,
                      figure(statistics.mean).c_str(), figure(statistics.minimum).c_str(),
                      figure(statistics.maximum).c_str(), statistics.ng, rate.c_str()) +
         capability + "（σ は標本標準偏差 n−1）";
}
