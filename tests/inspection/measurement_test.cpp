/*
 * Checks how a circle's mean becomes an optional value, with a negative number or NaN meaning
 * none, and how that value is judged.
 */
#include "inspection/measurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(MeasurementTest, TheCircleMeansCannotMeasureAnswerIsNoMean) {
  EXPECT_FALSE(MeanOrNone(-1.0));
  EXPECT_FALSE(MeanOrNone(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(MeanOrNone(0.0), 0.0);
  EXPECT_EQ(MeanOrNone(127.5), 127.5);
}

// With 128 ± 20 the bounds 108 and 148 are already NG, while 108.01 and 147.99 are OK; no mean
// gives no verdict.
TEST(MeasurementTest, VerdictExcludesTheBoundsOfTheBand) {
  const Criteria criteria;  // 128 ± 20
  struct Case {
    std::optional<double> mean;
    Verdict verdict;
  } cases[] = {{std::nullopt, Verdict::kNone}, {108.0, Verdict::kNg},  {108.01, Verdict::kOk},
               {128.0, Verdict::kOk},          {147.99, Verdict::kOk}, {148.0, Verdict::kNg}};
  for (const Case& c : cases) EXPECT_EQ(VerdictOf(c.mean, criteria), c.verdict) << c.mean.value_or(-1);
  EXPECT_EQ(VerdictName(Verdict::kOk), "OK");
  EXPECT_EQ(VerdictName(Verdict::kNg), "NG");
  EXPECT_EQ(VerdictName(Verdict::kNone), "");
}
