#pragma once
// The statistics of the trend's range against the OK band (reference ∓ tolerance): the means'
// count, mean, sample standard deviation (n - 1), extremes, the NG count and rate, and the
// process capability Cp = (USL - LSL) / 6σ and Cpk = min(USL - mean, mean - LSL) / 3σ.
#include <cstddef>
#include <optional>
#include <string>

#include "app/trend/trend_history.h"
#include "inspection/measurement.h"

struct TrendStatistics {
  // Samples with a mean; those without one are counted apart and in nothing else.
  std::size_t count = 0;
  std::size_t none = 0;
  std::size_t ng = 0;
  // With at least one mean.
  std::optional<double> mean;
  std::optional<double> minimum;
  std::optional<double> maximum;
  // NG among the samples with a mean.
  std::optional<double> ngRate;
  // With at least two means.
  std::optional<double> sigma;
  // With σ above 0 and an OK band that is not empty (tolerance above 0).
  std::optional<double> cp;
  std::optional<double> cpk;
};

TrendStatistics StatisticsOf(const TrendHistory& history, const Criteria& criteria);

// The statistics as the trend window shows them, on two lines; "―" for a figure that does not
// exist, with why for σ, Cp and Cpk.
std::string StatisticsText(const TrendStatistics& statistics);
