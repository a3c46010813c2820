// The trend's parts without a window: the statistics of a range against known samples, seeding
// with earlier inspections, the CSV export, where the window opens and where a pause breaks the
// line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "app/trend/trend_export.h"
#include "app/trend/trend_history.h"
#include "app/trend/trend_placement.h"
#include "app/trend/trend_statistics.h"
#include "station/results_log.h"
#include "tests/live/trend_two_products.h"
#include "tests/unique_temp_folder.h"

namespace {

using Clock = TrendHistory::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Stands for "no measurement" in the plain lists of doubles below. HistoryOf has to look for it
// with isnan, because NaN compares unequal even to itself.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

TrendHistory HistoryOf(const std::vector<double>& means, milliseconds spacing = milliseconds(33),
                       const Criteria& criteria = {}) {
  TrendHistory history;
  const Clock::time_point t0 = Clock::now();
  for (std::size_t i = 0; i < means.size(); ++i) {
    history.Add(t0 + spacing * static_cast<int>(i),
                std::isnan(means[i]) ? std::nullopt : std::optional<double>(means[i]), criteria);
  }
  return history;
}

// A figure must be missing exactly where it is expected to be. The ASSERT leaves only this helper,
// which is enough to keep the lines below from reading an empty optional. The tolerance suits
// expected values written to five decimals.
void ExpectNear(const std::optional<double>& seen, std::optional<double> expected, const char* what) {
  ASSERT_EQ(seen.has_value(), expected.has_value()) << what;
  if (expected) {
    EXPECT_NEAR(*seen, *expected, 1e-4) << what;
  }
}

TEST(TrendStatisticsTest, MatchKnownSamplesWithWithinAndOverallSigmaAndSayWhyAFigureIsMissing) {
  const struct {
    const char* name;
    std::vector<double> means;
    Criteria criteria;
    std::size_t count, none, ng;
    std::optional<double> mean, minimum, maximum, rate;
    std::optional<double> sigmaWithin, cp, cpk, sigmaOverall, pp, ppk;
    const char* within;  // the text's third line starts so
  } cases[] = {
      {"nothing",
       {},
       {128, 20},
       0,
       0,
       0,
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       "群内σ（MR/1.128）: ―　Cp: ―　Cpk: ―（2 件未満）"},
      {"one point",
       {100},
       {100, 10},
       1,
       0,
       0,
       100,
       100,
       100,
       0,
       {},
       {},
       {},
       {},
       {},
       {},
       "群内σ（MR/1.128）: ―　Cp: ―　Cpk: ―（2 件未満）"},
      {"only no measurement",
       {kNone, kNone},
       {128, 20},
       0,
       2,
       0,
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       {},
       "群内σ（MR/1.128）: ―"},
      // Equal means whose sum does not divide back exactly: still no spread.
      {"σ is 0",
       {0.1, 0.1, 0.1},
       {0, 1},
       3,
       0,
       0,
       0.1,
       0.1,
       0.1,
       0,
       0,
       {},
       {},
       0,
       {},
       {},
       "群内σ（MR/1.128）: 0.00　Cp: ―　Cpk: ―（σ が 0）"},
      // Σ(x - 5)² = 32, overall σ = √(32 / 7); moving ranges 2 0 0 1 0 2 2, within σ = 1 / 1.128;
      // the bound 2 is NG like 9.
      {"textbook",
       {2, 4, 4, 4, 5, 5, 7, 9},
       {5, 3},
       8,
       0,
       2,
       5,
       2,
       9,
       0.25,
       1 / 1.128,
       1.128,
       1.128,
       2.13809,
       0.46771,
       0.46771,
       "群内σ（MR/1.128）: 0.89　Cp: 1.13　Cpk: 1.13"},
      // Off centre: Cpk and Ppk from the nearer limit.
      {"off centre",
       {10, 12, 14},
       {10, 10},
       3,
       0,
       0,
       12,
       10,
       14,
       0,
       2 / 1.128,
       1.88,
       1.504,
       2,
       20.0 / 12,
       8.0 / 6,
       "群内σ（MR/1.128）: 1.77　Cp: 1.88　Cpk: 1.50"},
      // Every point NG, the mean below the band: Cpk negative.
      {"all NG",
       {0, 0, 1},
       {128, 20},
       3,
       0,
       3,
       1.0 / 3,
       0,
       1,
       1,
       0.5 / 1.128,
       15.04,
       -80.96533,
       0.57735,
       11.54701,
       -62.16138,
       "群内σ（MR/1.128）: 0.44　Cp: 15.04　Cpk: -80.97"},
      // The moving range is taken across a sample without a mean.
      {"no measurement apart",
       {10, kNone, 20},
       {15, 10},
       2,
       1,
       0,
       15,
       10,
       20,
       0,
       10 / 1.128,
       0.376,
       0.376,
       7.07107,
       0.47140,
       0.47140,
       "群内σ（MR/1.128）: 8.87"},
      {"no OK band",
       {1, 2},
       {1, 0},
       2,
       0,
       2,
       1.5,
       1,
       2,
       1,
       1 / 1.128,
       {},
       {},
       0.70711,
       {},
       {},
       "群内σ（MR/1.128）: 0.89　Cp: ―　Cpk: ―（OK範囲なし）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TrendHistory history = HistoryOf(c.means, milliseconds(33), c.criteria);
    const TrendStatistics s = CurrentStatistics(history);
    EXPECT_EQ(s.count, c.count);
    EXPECT_EQ(s.none, c.none);
    EXPECT_EQ(s.ng, c.ng);
    ExpectNear(s.mean, c.mean, "mean");
    ExpectNear(s.minimum, c.minimum, "minimum");
    ExpectNear(s.maximum, c.maximum, "maximum");
    ExpectNear(s.ngRate, c.rate, "NG rate");
    ExpectNear(s.sigmaWithin, c.sigmaWithin, "within sigma");
    ExpectNear(s.cp, c.cp, "Cp");
    ExpectNear(s.cpk, c.cpk, "Cpk");
    ExpectNear(s.sigmaOverall, c.sigmaOverall, "overall sigma");
    ExpectNear(s.pp, c.pp, "Pp");
    ExpectNear(s.ppk, c.ppk, "Ppk");
    const std::string text = StatisticsText(s);
    const std::string third = text.substr(text.find('\n', text.find('\n') + 1) + 1);
    EXPECT_EQ(third.rfind(c.within, 0), 0u) << text;
  }
  // The textbook: 2 and 9 lie beyond 5 ± 3 / 1.128.
  EXPECT_EQ(StatisticsText(CurrentStatistics(HistoryOf({2, 4, 4, 4, 5, 5, 7, 9}, milliseconds(33), {5, 3}))),
            "区間: レシピなし（基準濃度値 5、許容差 ±3）\n"
            "件数: 8　平均: 5.00　最小: 2.00　最大: 9.00　NG: 2（25.0%）\n"
            "群内σ（MR/1.128）: 0.89　Cp: 1.13　Cpk: 1.13\n"
            "全体σ（n−1）: 2.14　Pp: 0.47　Ppk: 0.47\n"
            "管理限界（平均 ± 3 群内σ）: 2.34 〜 7.66　ルール違反: 2 点");
  const std::string empty = StatisticsText(CurrentStatistics(HistoryOf({})));
  EXPECT_NE(empty.find("件数: 0　平均: ―　最小: ―　最大: ―　NG: 0（―）\n"), std::string::npos) << empty;
}

// Each rule alone, on runs made for it: the points that break it.
TEST(TrendStatisticsTest, MarksThePointsThatBreakEachRule) {
  // The marks of one rule.
  const auto broken = [](const std::vector<double>& means, std::uint8_t rule) {
    const TrendHistory history = HistoryOf(means);
    const TrendStatistics statistics = CurrentStatistics(history);
    std::vector<int> marks;
    for (const std::uint8_t rules : RuleBreaksOf(history, statistics)) marks.push_back(rules & rule);
    return marks;
  };
  // Nine above the centre (5), then nine below: the ninth of each run and none before.
  std::vector<int> nine(18, 0);
  nine[8] = nine[17] = kNineOnOneSide;
  EXPECT_EQ(broken({7, 8, 7, 8, 7, 8, 7, 8, 7, 3, 2, 3, 2, 3, 2, 3, 2, 3}, kNineOnOneSide), nine);
  // A point on the centre line (the mean, 5) breaks a run; eight in a row break nothing.
  EXPECT_EQ(broken({6, 7, 6, 7, 6, 7, 6, 7, 5, 6, 7, 6, 7, 6, 7, 6, 7, 1, 3, 1, 3, 1, 3, 1, 3}, kNineOnOneSide),
            std::vector<int>(25, 0));
  // Six rising: the sixth and the seventh; an equal step breaks the run, a fall starts one.
  constexpr int k6 = kSixRisingOrFalling;
  EXPECT_EQ(broken({5, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 3}, k6),
            (std::vector<int>{0, 0, 0, 0, 0, 0, k6, k6, 0, 0, 0, 0, 0, k6, 0}));
  // Beyond 3 within σ: a spike among small steps.
  std::vector<double> spike(20, 50.0);
  for (std::size_t i = 0; i < spike.size(); ++i) spike[i] += i % 2 ? 0.5 : -0.5;
  spike[10] = 60;
  std::vector<int> beyond(20, 0);
  beyond[10] = kBeyondControlLimits;
  EXPECT_EQ(broken(spike, kBeyondControlLimits), beyond);
}

// The figures of each segment against a computation of their own here, from the raw rows,
// written another way (one pass of sums in long double, windows of the rules looked at whole).
struct Reference {
  std::size_t count = 0, ng = 0;
  double mean = 0, sigmaWithin = 0, sigmaOverall = 0, cp = 0, cpk = 0, pp = 0, ppk = 0;
  std::vector<int> marks;  // per mean
};

Reference ReferenceOf(const Product& product) {
  std::vector<long double> x;
  for (const std::optional<double>& mean : product.means)
    if (mean) x.push_back(*mean);
  Reference r;
  const long double n = x.size();
  long double sum = 0, squares = 0, ranges = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sum += x[i];
    squares += x[i] * x[i];
    if (i > 0) ranges += std::fabs(x[i] - x[i - 1]);
  }
  const double usl = product.criteria.reference + product.criteria.tolerance;
  const double lsl = product.criteria.reference - product.criteria.tolerance;
  r.count = x.size();
  for (const long double v : x) r.ng += !(lsl < v && v < usl);
  r.mean = static_cast<double>(sum / n);
  r.sigmaOverall = static_cast<double>(std::sqrt((squares - sum * sum / n) / (n - 1)));
  r.sigmaWithin = static_cast<double>(ranges / (n - 1) / 1.128L);
  r.cp = (usl - lsl) / (6 * r.sigmaWithin);
  r.cpk = std::min(usl - r.mean, r.mean - lsl) / (3 * r.sigmaWithin);
  r.pp = (usl - lsl) / (6 * r.sigmaOverall);
  r.ppk = std::min(usl - r.mean, r.mean - lsl) / (3 * r.sigmaOverall);
  for (std::size_t i = 0; i < x.size(); ++i) {
    int marks = 0;
    if (std::fabs(static_cast<double>(x[i]) - r.mean) > 3 * r.sigmaWithin) marks |= kBeyondControlLimits;
    if (i >= 8) {
      bool above = true, below = true;
      for (std::size_t j = i - 8; j <= i; ++j) {
        above = above && x[j] > r.mean;
        below = below && x[j] < r.mean;
      }
      if (above || below) marks |= kNineOnOneSide;
    }
    if (i >= 5) {
      bool rising = true, falling = true;
      for (std::size_t j = i - 4; j <= i; ++j) {
        rising = rising && x[j] > x[j - 1];
        falling = falling && x[j] < x[j - 1];
      }
      if (rising || falling) marks |= kSixRisingOrFalling;
    }
    r.marks.push_back(marks);
  }
  return r;
}

TEST(TrendStatisticsTest, AChangeoverStartsASegmentJudgedAndFiguredByItsOwnLimits) {
  const std::vector<Product> products = TwoProducts();
  TrendHistory history;
  const auto wallNow = std::chrono::system_clock::now();
  history.Seed(RowsOf(products, wallNow), Clock::now(), wallNow);
  const std::vector<TrendHistory::Segment> segments = history.Segments();
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].first, 0u);
  EXPECT_EQ(segments[0].end, 40u);
  EXPECT_EQ(segments[1].first, 40u);
  EXPECT_EQ(segments[1].end, 70u);
  std::size_t ngOfAll = 0;
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(products[k].recipe);
    EXPECT_EQ(segments[k].recipe, products[k].recipe);
    EXPECT_EQ(segments[k].criteria.reference, products[k].criteria.reference);
    const Reference r = ReferenceOf(products[k]);
    const TrendStatistics s = StatisticsOf(history, segments[k]);
    EXPECT_EQ(s.count, r.count);
    EXPECT_EQ(s.ng, r.ng);
    ngOfAll += r.ng;
    ExpectNear(s.mean, r.mean, "mean");
    ExpectNear(s.sigmaWithin, r.sigmaWithin, "within sigma");
    ExpectNear(s.sigmaOverall, r.sigmaOverall, "overall sigma");
    ExpectNear(s.cp, r.cp, "Cp");
    ExpectNear(s.cpk, r.cpk, "Cpk");
    ExpectNear(s.pp, r.pp, "Pp");
    ExpectNear(s.ppk, r.ppk, "Ppk");
    ExpectNear(s.lowerControl, r.mean - 3 * r.sigmaWithin, "lower control limit");
    ExpectNear(s.upperControl, r.mean + 3 * r.sigmaWithin, "upper control limit");
    // The marks of the measured points, in order.
    std::vector<int> marks;
    const std::vector<std::uint8_t> broken = RuleBreaksOf(history, s);
    for (std::size_t i = 0; i < broken.size(); ++i)
      if (history[segments[k].first + i].Measured()) marks.push_back(broken[i]);
    EXPECT_EQ(marks, r.marks);
    EXPECT_EQ(s.ruleBreaks,
              static_cast<std::size_t>(std::count_if(r.marks.begin(), r.marks.end(), [](int m) { return m != 0; })));
  }
  // The fixture shows each rule in A17.
  const Reference a17 = ReferenceOf(products[0]);
  for (const int rule : {kBeyondControlLimits, kNineOnOneSide, kSixRisingOrFalling})
    EXPECT_TRUE(std::any_of(a17.marks.begin(), a17.marks.end(), [&](int m) { return m & rule; })) << rule;
  // The counts by each point's own verdict, not by today's criteria: A17's points are all NG
  // against B22's.
  const TrendHistory::Counts counts = history.CountVerdicts();
  EXPECT_EQ(counts.ng, ngOfAll);
  EXPECT_EQ(counts.none, 1u);
  EXPECT_LT(counts.ng, 10u);
  // The current figures are B22's.
  EXPECT_EQ(CurrentStatistics(history).segment.recipe, "B22");
  EXPECT_EQ(StatisticsText(CurrentStatistics(history)).rfind("区間: B22（基準濃度値 150、許容差 ±15）\n", 0), 0u);

  // New criteria under the same recipe are a segment of their own too; no recipe is named so.
  TrendHistory edits;
  edits.Add(Clock::now(), 100.0, {100, 10});
  edits.Add(Clock::now(), 100.0, {100, 5});
  edits.Add(Clock::now(), 100.0, {100, 5});
  ASSERT_EQ(edits.Segments().size(), 2u);
  EXPECT_EQ(SegmentName(edits.Segments()[1]), "レシピなし");
}

TEST(TrendHistoryTest, ClearStartsANewRange) {
  TrendHistory history = HistoryOf({1, 2, 3});
  history.Clear();
  EXPECT_TRUE(history.empty());
  history.Add(Clock::now(), 7.0);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].mean, 7.0);
  EXPECT_EQ(CurrentStatistics(history).count, 1u);
}

// Makes a log row whose verdict follows from its mean under 100 ± 10, so that the two cannot
// disagree. Fields not set here keep the defaults of Measurement.
Measurement Row(std::chrono::system_clock::time_point time, std::optional<double> mean, std::string source) {
  Measurement row;
  row.time = time;
  row.mean = mean;
  row.source = std::move(source);
  row.criteria = {100, 10};
  row.verdict = VerdictOf(mean, row.criteria);
  return row;
}

// Log rows carry wall-clock times while the history runs on the steady clock. Seed therefore takes
// both readings of the present and places a row as far before now as its time lies before wallNow:
// 600 s earlier on one clock is 600 s earlier on the other.
TEST(TrendHistoryTest, SeedingPutsEarlierRowsBeforeTheHeldOnesAtTheirClockTimes) {
  const Clock::time_point now = Clock::now();
  const auto wallNow = std::chrono::system_clock::now();
  TrendHistory history;
  history.Add(now - seconds(1), 50.0);
  history.Add(now, 51.0);
  history.Seed({Row(wallNow - seconds(600), 95.0, "a.bmp"), Row(wallNow - seconds(60), std::nullopt, "b.bmp")}, now,
               wallNow);
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[0].at, now - seconds(600));
  EXPECT_EQ(history[0].mean, 95.0);
  EXPECT_EQ(history[0].row.source, "a.bmp");
  EXPECT_EQ(history[0].row.time, wallNow - seconds(600));
  EXPECT_EQ(history[1].at, now - seconds(60));
  EXPECT_FALSE(history[1].Measured());
  EXPECT_EQ(history[2].mean, 50.0);
  EXPECT_EQ(history.Newest().mean, 51.0);

  // More than the ring holds: the newest stay, the held ones last.
  std::vector<Measurement> many;
  // Each mean is the row's index, so a mean tells which row survived. The times run from 2000 s to
  // 501 s ago, the last of them later than the held row of 600 s ago, yet the held rows must still
  // come after.
  for (int i = 0; i < 1500; ++i) many.push_back(Row(wallNow - seconds(2000 - i), i, "c.bmp"));
  history.Seed(many, now, wallNow);
  ASSERT_EQ(history.size(), TrendHistory::kCapacity);
  // Four samples are held already, which leaves 996 places for the 1500 rows. Rows 504 to 1499
  // stay, followed by the held ones from index 996 on.
  EXPECT_EQ(history[0].mean, 1500.0 - (TrendHistory::kCapacity - 4));
  EXPECT_EQ(history[TrendHistory::kCapacity - 5].mean, 1499.0);
  EXPECT_EQ(history[TrendHistory::kCapacity - 4].mean, 95.0);
  EXPECT_EQ(history.Newest().mean, 51.0);
}

TEST(TrendHistoryTest, APauseIsTenTimesTheMedianSpacingAndAtLeastTwoSeconds) {
  // Live at 30 frames a second with a 3-second pause, and one of 1.5 s that is not long enough.
  TrendHistory live;
  Clock::time_point at = Clock::now();
  for (int i = 0; i < 60; ++i) {
    // The two long gaps hardly touch the median, which stays at 33 ms. Ten times that is 330 ms,
    // so the lower bound of two seconds applies and the gap of 1.5 s is no pause.
    at += milliseconds(i == 20 ? 3000 : i == 40 ? 1500 : 33);
    live.Add(at, 100.0);
  }
  const Clock::duration threshold = live.PauseThreshold();
  EXPECT_EQ(threshold, TrendHistory::kShortestPause);
  // The first sample has none before it, so it must not count as following a pause.
  for (int i = 0; i < 60; ++i) EXPECT_EQ(live.PauseBefore(i, threshold), i == 20) << i;

  // Inspections a minute apart: a 5-minute wait is not a pause, 15 minutes is.
  TrendHistory slow;
  at = Clock::now();
  // The seven gaps have a median of one minute, hence the threshold of ten. Their average, about
  // 3.6 minutes, would put it near 36 and hide the 15-minute gap.
  for (const int minutes : {0, 1, 1, 1, 5, 1, 15, 1}) {
    at += std::chrono::minutes(minutes);
    slow.Add(at, 100.0);
  }
  const Clock::duration slowThreshold = slow.PauseThreshold();
  EXPECT_EQ(slowThreshold, std::chrono::minutes(10));
  // The index is that of the sample after the gap: number 4 follows the five minutes, number 6 the
  // fifteen.
  EXPECT_FALSE(slow.PauseBefore(4, slowThreshold));
  EXPECT_TRUE(slow.PauseBefore(6, slowThreshold));
}

// Reads in binary so that line ends are compared as written. A file that cannot be opened reads as
// an empty string.
std::string Read(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(TrendExportTest, WritesTheRangesRowsInTheLogsColumnsAndKeepsAFileOnFailure) {
  const auto wallNow = std::chrono::system_clock::now();
  TrendHistory history;
  const std::vector<Measurement> rows = {Row(wallNow - seconds(5), 95.5, "part,1.bmp"),
                                         Row(wallNow - seconds(4), std::nullopt, "camera"),
                                         Row(wallNow - seconds(3), 120.0, "camera")};
  history.Seed(rows, Clock::now(), wallNow);
  std::string expected = ResultsLog::kHeader;
  for (const Measurement& row : rows) expected += RowOf(row, LogColumns::kWithPart);
  EXPECT_EQ(TrendCsv(history), expected);
  EXPECT_NE(expected.find(",\"part,1.bmp\",100,100,50,100,10,95.50,OK,"), std::string::npos) << expected;
  EXPECT_NE(expected.find(",camera,100,100,50,100,10,,,"), std::string::npos) << expected;
  EXPECT_NE(expected.find(",camera,100,100,50,100,10,120.00,NG,"), std::string::npos) << expected;

  const TemporaryFolder folder("trend-export");
  const std::filesystem::path file = folder.path() / "トレンド.csv";
  EXPECT_EQ(ExportTrend(file.string(), history), std::nullopt);
  EXPECT_EQ(Read(file), expected);
  // Again over it after a reset: only the header, and no temporary file beside it.
  history.Clear();
  EXPECT_EQ(ExportTrend(file.string(), history), std::nullopt);
  EXPECT_EQ(Read(file), ResultsLog::kHeader);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

  const std::optional<std::string> failure = ExportTrend((folder.path() / "missing" / "a.csv").string(), history);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("error "), std::string::npos) << *failure;
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));
}

TEST(TrendPlacementTest, OpensBesideTheOwnerWhereThereIsRoomElseOverItsPictureOnly) {
  const QRect screen(0, 0, 1280, 1024);
  // Texts that wrap below 500 pixels: a line more for each 40 pixels less.
  TrendSize size{QSize(520, 420), 222, [](int width) { return 250 + std::max(0, 500 - width) / 40 * 16; }};
  const QMargins frame(1, 20, 1, 1);
  const struct {
    const char* name;
    QRect owner;
    int pictureLeft;  // on the screen; left of it the read-outs, the criteria, 判定 and the buttons
    QRect expected;
  } cases[] = {
      {"right", QRect(0, 0, 700, 600), 200, QRect(708, 0, 522, 441)},
      // Narrow on the right shows more than short below.
      {"right, narrower", QRect(0, 100, 900, 600), 200, QRect(908, 100, 372, 489)},
      {"left", QRect(600, 50, 680, 600), 800, QRect(70, 50, 522, 441)},
      {"below", QRect(0, 0, 1200, 500), 200, QRect(0, 508, 522, 441)},
      {"above", QRect(100, 500, 1100, 524), 300, QRect(100, 51, 522, 441)},
      // Lined up with the owner but kept on the screen.
      {"right, at the bottom", QRect(0, 800, 700, 224), 200, QRect(708, 583, 522, 441)},
      // The inspection window as it opens at 1280 × 1024: narrow beside it, covering nothing.
      {"centred", QRect(262, 228, 756, 563), 454, QRect(1026, 228, 254, 537)},
      // As it opens at twice the scale: over the picture, never left of it.
      {"no side with room", QRect(0, 40, 1276, 940), 330, QRect(1056, 487, 224, 537)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect keepClear(c.owner.topLeft(), QPoint(c.pictureLeft - 1, c.owner.bottom()));
    const QRect placed = TrendFrameBeside(c.owner, keepClear, screen, size, frame);
    EXPECT_EQ(placed, c.expected) << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
    EXPECT_FALSE(placed.intersects(keepClear));
    EXPECT_TRUE(screen.contains(placed));
    // Never narrower than the texts allow, never shorter than they need.
    EXPECT_GE(placed.width() - 2, size.minimumWidth);
    EXPECT_GE(placed.height() - 21, size.leastHeightFor(placed.width() - 2));
    if (c.owner.right() + 8 + 224 <= screen.right() || c.owner.left() - 8 - 224 >= 0) {
      EXPECT_FALSE(placed.intersects(c.owner)) << "there was room beside it";
    }
  }
  // A screen smaller than the window: the window fits it.
  const QRect small(0, 0, 400, 300);
  EXPECT_TRUE(small.contains(TrendFrameBeside(small, small, small, size, frame)));
}

}  // namespace
