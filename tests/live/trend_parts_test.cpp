// The trend's parts without a window: the statistics of a range against known samples, seeding
// with earlier inspections, the CSV export, where the window opens and where a pause breaks the
// line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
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
#include "tests/unique_temp_folder.h"

namespace {

using Clock = TrendHistory::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

TrendHistory HistoryOf(const std::vector<double>& means, milliseconds spacing = milliseconds(33)) {
  TrendHistory history;
  const Clock::time_point t0 = Clock::now();
  for (std::size_t i = 0; i < means.size(); ++i) {
    history.Add(t0 + spacing * static_cast<int>(i),
                std::isnan(means[i]) ? std::nullopt : std::optional<double>(means[i]));
  }
  return history;
}

void ExpectNear(const std::optional<double>& seen, std::optional<double> expected, const char* what) {
  ASSERT_EQ(seen.has_value(), expected.has_value()) << what;
  if (expected) {
    EXPECT_NEAR(*seen, *expected, 1e-4) << what;
  }
}

TEST(TrendStatisticsTest, MatchKnownSamplesWithSampleSigmaAndSayWhyAFigureIsMissing) {
  const struct {
    const char* name;
    std::vector<double> means;
    Criteria criteria;
    std::size_t count, none, ng;
    std::optional<double> mean, minimum, maximum, rate, sigma, cp, cpk;
    const char* capability;  // the text's second line starts so
  } cases[] = {
      {"nothing", {}, {128, 20}, 0, 0, 0, {}, {}, {}, {}, {}, {}, {}, "σ: ―　Cp: ―　Cpk: ―（2 件未満）"},
      {"one point", {100}, {100, 10}, 1, 0, 0, 100, 100, 100, 0, {}, {}, {}, "σ: ―　Cp: ―　Cpk: ―（2 件未満）"},
      {"only no measurement", {kNone, kNone}, {128, 20}, 0, 2, 0, {}, {}, {}, {}, {}, {}, {}, "σ: ―"},
      // Equal means whose sum does not divide back exactly: still no spread.
      {"σ is 0", {0.1, 0.1, 0.1}, {0, 1}, 3, 0, 0, 0.1, 0.1, 0.1, 0, 0, {}, {}, "σ: 0.00　Cp: ―　Cpk: ―（σ が 0）"},
      // Σ(x - 5)² = 32, σ = √(32 / 7); the bound 2 is NG like 9.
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
       2.13809,
       0.46771,
       0.46771,
       "σ: 2.14　Cp: 0.47　Cpk: 0.47"},
      // Off centre: Cpk from the nearer limit.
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
       2,
       20.0 / 12,
       8.0 / 6,
       "σ: 2.00　Cp: 1.67　Cpk: 1.33"},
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
       0.57735,
       11.54701,
       -62.16138,
       "σ: 0.58　Cp: 11.55　Cpk: -62.16"},
      {"no measurement apart", {kNone, 10, 20}, {15, 10}, 2, 1, 0, 15, 10, 20, 0, 7.07107, 0.47140, 0.47140, "σ: 7.07"},
      {"no OK band", {1, 2}, {1, 0}, 2, 0, 2, 1.5, 1, 2, 1, 0.70711, {}, {}, "σ: 0.71　Cp: ―　Cpk: ―（OK範囲なし）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TrendStatistics s = StatisticsOf(HistoryOf(c.means), c.criteria);
    EXPECT_EQ(s.count, c.count);
    EXPECT_EQ(s.none, c.none);
    EXPECT_EQ(s.ng, c.ng);
    ExpectNear(s.mean, c.mean, "mean");
    ExpectNear(s.minimum, c.minimum, "minimum");
    ExpectNear(s.maximum, c.maximum, "maximum");
    ExpectNear(s.ngRate, c.rate, "NG rate");
    ExpectNear(s.sigma, c.sigma, "sigma");
    ExpectNear(s.cp, c.cp, "Cp");
    ExpectNear(s.cpk, c.cpk, "Cpk");
    const std::string text = StatisticsText(s);
    const std::string second = text.substr(text.find('\n') + 1);
    EXPECT_EQ(second.rfind(c.capability, 0), 0u) << text;
  }
  EXPECT_EQ(StatisticsText(StatisticsOf(HistoryOf({2, 4, 4, 4, 5, 5, 7, 9}), {5, 3})),
            "件数: 8　平均: 5.00　最小: 2.00　最大: 9.00　NG: 2（25.0%）\n"
            "σ: 2.14　Cp: 0.47　Cpk: 0.47（σ は標本標準偏差 n−1）");
  const std::string empty = StatisticsText(StatisticsOf(HistoryOf({}), {128, 20}));
  EXPECT_EQ(empty.substr(0, empty.find('\n')), "件数: 0　平均: ―　最小: ―　最大: ―　NG: 0（―）");
}

TEST(TrendHistoryTest, ClearStartsANewRange) {
  TrendHistory history = HistoryOf({1, 2, 3});
  history.Clear();
  EXPECT_TRUE(history.empty());
  history.Add(Clock::now(), 7.0);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].mean, 7.0);
  EXPECT_EQ(StatisticsOf(history, {}).count, 1u);
}

Measurement Row(std::chrono::system_clock::time_point time, std::optional<double> mean, std::string source) {
  Measurement row;
  row.time = time;
  row.mean = mean;
  row.source = std::move(source);
  row.criteria = {100, 10};
  row.verdict = VerdictOf(mean, row.criteria);
  return row;
}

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
  for (int i = 0; i < 1500; ++i) many.push_back(Row(wallNow - seconds(2000 - i), i, "c.bmp"));
  history.Seed(many, now, wallNow);
  ASSERT_EQ(history.size(), TrendHistory::kCapacity);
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
    at += milliseconds(i == 20 ? 3000 : i == 40 ? 1500 : 33);
    live.Add(at, 100.0);
  }
  const Clock::duration threshold = live.PauseThreshold();
  EXPECT_EQ(threshold, TrendHistory::kShortestPause);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(live.PauseBefore(i, threshold), i == 20) << i;

  // Inspections a minute apart: a 5-minute wait is not a pause, 15 minutes is.
  TrendHistory slow;
  at = Clock::now();
  for (const int minutes : {0, 1, 1, 1, 5, 1, 15, 1}) {
    at += std::chrono::minutes(minutes);
    slow.Add(at, 100.0);
  }
  const Clock::duration slowThreshold = slow.PauseThreshold();
  EXPECT_EQ(slowThreshold, std::chrono::minutes(10));
  EXPECT_FALSE(slow.PauseBefore(4, slowThreshold));
  EXPECT_TRUE(slow.PauseBefore(6, slowThreshold));
}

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
  for (const Measurement& row : rows) expected += RowOf(row, LogColumns::kWithRecipe);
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

TEST(TrendPlacementTest, OpensBesideTheOwnerWhereThereIsRoomElseCoversItLeast) {
  const QRect screen(0, 0, 1280, 1024);
  const QSize preferred(520, 420);
  const QSize minimum(300, 250);
  const QMargins frame(1, 20, 1, 1);
  const struct {
    const char* name;
    QRect owner;
    QRect expected;
  } cases[] = {
      {"right", QRect(0, 0, 700, 600), QRect(708, 0, 522, 441)},
      {"right, narrower", QRect(0, 100, 900, 600), QRect(908, 100, 372, 441)},
      {"left", QRect(600, 50, 680, 600), QRect(70, 50, 522, 441)},
      {"below", QRect(0, 0, 1200, 500), QRect(0, 508, 522, 441)},
      {"above", QRect(100, 500, 1100, 524), QRect(100, 51, 522, 441)},
      // Lined up with the owner but kept on the screen.
      {"right, at the bottom", QRect(0, 800, 700, 224), QRect(708, 583, 522, 441)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect placed = TrendFrameBeside(c.owner, screen, preferred, minimum, frame);
    EXPECT_EQ(placed, c.expected);
    EXPECT_FALSE(placed.intersects(c.owner));
    EXPECT_TRUE(screen.contains(placed));
  }
  // No side with room: on the screen, over as little of the owner as can be.
  const QRect owner(100, 50, 1000, 950);
  const QRect placed = TrendFrameBeside(owner, screen, preferred, minimum, frame);
  EXPECT_TRUE(screen.contains(placed)) << placed.x() << "," << placed.y();
  EXPECT_EQ(placed.size(), QSize(522, 441));
  EXPECT_EQ(placed.right(), screen.right()) << "the owner's narrowest strip is on the right";
  // A screen smaller than the window: the window fits it.
  EXPECT_TRUE(QRect(0, 0, 400, 300)
                  .contains(TrendFrameBeside(QRect(0, 0, 400, 300), QRect(0, 0, 400, 300), preferred, minimum, frame)));
}

}  // namespace
