/*
 * Recomputes process capability from raw measurements and holds a database's printed answer
 * against it. CapabilitySamples makes a repeatable set of rows, ExpectedCapability groups them and
 * works out the figures, and ExpectCapability parses the output and looks up each line's group by
 * key. Rows must be passed in recorded order, since the moving ranges depend on it.
 */
#pragma once
// The capability figures computed here from the rows as measured, to check the databases' view
// capability_daily against: per recipe, criteria and UTC day, moving ranges in recorded order.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "inspection/measurement.h"
#include "results/inspection_row.h"

namespace resultstest {

// Two products over two days, A17 under two tolerances, with rows that have no mean among them.
inline std::vector<Measurement> CapabilitySamples() {
  std::vector<Measurement> samples;
  for (int i = 0; i < 400; ++i) {
    Measurement m;
    // Ten minutes apart from 23:53:20 UTC: row 1 is already in the next day, so row 0 is a group
    // of one and exercises the NULL figures.
    m.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'798'070'000'000 + i * 600'000LL));
    m.source = "part-" + std::to_string(i) + ".bmp";
    m.recipe = i % 3 == 0 ? "B22" : "A17";
    m.criteria = m.recipe == "B22" ? Criteria{90, 8} : Criteria{140, i % 5 == 0 ? 6.0 : 12.5};
    // Rows 4, 21, 38 and so on get no mean. The others stray up to about 9 from the reference,
    // past tolerances 6 and 8 but within 12.5.
    if (i % 17 != 4) m.mean = m.criteria.reference + 9.0 * std::sin(i * 0.77) + 0.01 * (i % 13);
    m.verdict = VerdictOf(m.mean, m.criteria);
    samples.push_back(m);
  }
  return samples;
}

struct Capability {
  long n = 0;
  double mean, sigmaWithin, sigmaOverall, cp, cpk, pp, ppk, ngRate;
};
using CapabilityKey = std::tuple<std::string, double, double, std::string>;  // recipe, reference, tolerance, day

inline std::map<CapabilityKey, Capability> ExpectedCapability(const std::vector<Measurement>& samples) {
  // Groups point into `samples` and exist only once a row with a mean is added, so none is empty
  // and no division by zero rows occurs.
  std::map<CapabilityKey, std::vector<const Measurement*>> groups;
  for (const Measurement& m : samples)
    if (m.mean)
      groups[{m.recipe, m.criteria.reference, m.criteria.tolerance, UtcTimeText(UtcMilliseconds(m.time)).substr(0, 10)}]
          .push_back(&m);
  std::map<CapabilityKey, Capability> expected;
  for (const auto& [key, rows] : groups) {
    long double sum = 0, ranges = 0, squares = 0;
    long ng = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      sum += *rows[i]->mean;
      // A skipped row leaves no gap: the range spans its measured neighbours in the group.
      if (i > 0) ranges += std::fabs(*rows[i]->mean - *rows[i - 1]->mean);
      ng += rows[i]->verdict == Verdict::kNg;
    }
    const long double mean = sum / rows.size();
    for (const Measurement* m : rows) squares += (*m->mean - mean) * (*m->mean - mean);
    Capability c;
    c.n = static_cast<long>(rows.size());
    if (rows.size() < 2) {  // no σ of one value: the figures are NULL
      c.mean = static_cast<double>(mean);
      c.sigmaWithin = c.sigmaOverall = c.cp = c.cpk = c.pp = c.ppk = std::nan("");
      // With one row the count, 0 or 1, is already the rate.
      c.ngRate = static_cast<double>(ng);
      expected[key] = c;
      continue;
    }
    c.mean = static_cast<double>(mean);
    // Means 10, 12, 11 give ranges 2 and 1, average 1.5, so 1.5 / 1.128 = 1.33; the overall sigma
    // below is 1.
    c.sigmaWithin = static_cast<double>(ranges / (rows.size() - 1) / 1.128L);
    c.sigmaOverall = static_cast<double>(std::sqrt(squares / (rows.size() - 1)));
    const double reference = std::get<1>(key), tolerance = std::get<2>(key);
    // Distance to the nearer limit, negative outside: reference 140, tolerance 6, mean 142 gives
    // min(4, 8) = 4.
    const double nearest = std::min(reference + tolerance - c.mean, c.mean - reference + tolerance);
    c.cp = tolerance / (3 * c.sigmaWithin);
    c.cpk = nearest / (3 * c.sigmaWithin);
    c.pp = tolerance / (3 * c.sigmaOverall);
    c.ppk = nearest / (3 * c.sigmaOverall);
    c.ngRate = static_cast<double>(ng) / rows.size();
    expected[key] = c;
  }
  return expected;
}

// `output`: recipe|reference|tolerance|day|n|mean|sigma_within|sigma_overall|cp|cpk|pp|ppk|ng_rate
// lines, as both databases print them (NULL empty or as NULL).
inline void ExpectCapability(const std::string& output, const std::vector<Measurement>& samples) {
  const std::map<CapabilityKey, Capability> expected = ExpectedCapability(samples);
  std::istringstream lines(output);
  std::size_t seen = 0;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    // An empty field between bars is kept, so a NULL holds its column.
    for (std::string field; std::getline(fields, field, '|');) f.push_back(field);
    ASSERT_EQ(f.size(), 13u) << line;
    // Matched exactly as doubles, so reference and tolerance must be printed without rounding.
    const CapabilityKey key{f[0], std::stod(f[1]), std::stod(f[2]), f[3]};
    const auto found = expected.find(key);
    ASSERT_NE(found, expected.end()) << line;
    const Capability& c = found->second;
    EXPECT_EQ(std::stol(f[4]), c.n) << line;
    const double values[] = {c.mean, c.sigmaWithin, c.sigmaOverall, c.cp, c.cpk, c.pp, c.ppk, c.ngRate};
    for (int i = 0; i < 8; ++i) {
      if (std::isnan(values[i])) {
        EXPECT_TRUE(f[5 + i].empty() || f[5 + i] == "NULL") << line;
      } else {
        // Relative above 1, absolute below: a mean of 140 may differ by 1.4e-7.
        EXPECT_NEAR(std::stod(f[5 + i]), values[i], 1e-9 * std::max(1.0, std::fabs(values[i]))) << line;
      }
    }
    ++seen;
  }
  // Catches groups the output leaves out, which the lookups per line cannot notice.
  EXPECT_EQ(seen, expected.size()) << output;
}

}  // namespace resultstest
