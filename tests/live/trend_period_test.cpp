// The trend window's period: chosen in its list and read off the window's thread, a server that is
// down said in the window with no box while what is shown stays, and today's rows from the
// station's SQLite database joined by the inspections that came before the database had them
// and while they were read, each once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

#include "app/trend/trend.h"
#include "app/trend/trend_export.h"
#include "framework/modal_answers.h"
#include "results/station_database.h"
#include "tests/loopback_port.h"
#include "tests/unique_temp_folder.h"

namespace {

constexpr int kPatienceMs = 20000;

Measurement Inspected(int seq, std::chrono::system_clock::time_point time) {
  Measurement m;
  m.time = time;
  m.source = "part-" + std::to_string(seq) + ".bmp";
  m.criteria = {100, 10};
  m.mean = 95.0 + seq % 7;
  m.verdict = VerdictOf(m.mean, m.criteria);
  return m;
}

TrendWindow* WindowOf(QWidget& owner) {
  for (QWidget* child : owner.findChildren<QWidget*>())
    if (auto* trend = dynamic_cast<TrendWindow*>(child)) return trend;
  return nullptr;
}

int MessageBoxes() {
  int boxes = 0;
  for (QWidget* window : QApplication::topLevelWidgets()) boxes += qobject_cast<QMessageBox*>(window) != nullptr;
  return boxes;
}

// The operator's choice in the list, by the keyboard.
void Choose(QComboBox& list, const char* name) {
  list.setFocus();
  QTest::keyClick(&list, Qt::Key_Home);
  while (list.currentText() != QString::fromUtf8(name) && list.currentIndex() + 1 < list.count())
    QTest::keyClick(&list, Qt::Key_Down);
}

std::set<std::uint64_t> Seqs(const TrendHistory& history, std::size_t* samples) {
  std::set<std::uint64_t> seqs;
  for (std::size_t i = 0; i < history.size(); ++i) seqs.insert(history[i].seq);
  *samples = history.size();
  return seqs;
}

TEST(TrendPeriod, AServerThatIsDownIsSaidInTheWindowWithoutABoxAndWhatIsShownStays) {
  const TemporaryFolder folder("tarnwell-trend-period");
  const LoopbackPort down;
  ResultsOptions results;
  results.target = "postgresql://tarnwell@127.0.0.1:" + std::to_string(down.port()) + "/plant?sslmode=disable";
  results.station = "press-7";
  results.spoolPath = (folder.path() / "spool-press-7.sqlite").string();
  Trend trend;
  trend.ReadPeriodsFrom(results, "06:00,14:00,22:00");
  const auto now = std::chrono::system_clock::now();
  for (int seq = 1; seq <= 5; ++seq) trend.Add(Inspected(seq, now - std::chrono::seconds(10 - seq)), seq);
  QWidget owner;
  owner.show();
  trend.Show(&owner, nullptr, nullptr, Criteria{100, 10}, {});
  TrendWindow& window = *WindowOf(owner);
  const std::size_t unanswered = ModalAnswers::UnansweredCount();
  QComboBox& list = *window.PeriodBox();
  ASSERT_TRUE(list.isEnabled());
  EXPECT_EQ(list.currentText().toStdString(), "直近 1,000 件");
  const QString counts = window.CountsText();

  for (const char* period : {"このシフト", "今日", "直近 10,000 件"}) {
    SCOPED_TRACE(period);
    Choose(list, period);
    EXPECT_EQ(window.PeriodText(),
              QStringLiteral("「%1」を読み込んでいます…　それまでは今の表示のままです").arg(period));
    // The window goes on meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !trend.Periods().Reading(); }, kPatienceMs));
    EXPECT_TRUE(window.PeriodText().startsWith(
        QStringLiteral("「%1」を読み込めませんでした。表示はそのままです。\n（cannot connect to ").arg(period)))
        << window.PeriodText().toStdString();
    EXPECT_EQ(list.currentText().toStdString(), "直近 1,000 件") << "the list shows what is shown";
    EXPECT_EQ(window.CountsText(), counts);
    EXPECT_EQ(window.History().size(), 5u);
    EXPECT_EQ(MessageBoxes(), 0);
    EXPECT_EQ(ModalAnswers::UnansweredCount(), unanswered);
  }
  trend.Add(Inspected(6, std::chrono::system_clock::now()), 6);
  EXPECT_EQ(window.History().size(), 6u);
  trend.Close();
}

// A zone where it is noon now, so that today began hours ago and ends hours ahead.
void NoonHere() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  // POSIX offsets count west of Greenwich: local = UTC - offset.
  const int offset = (utc.tm_hour * 60 + utc.tm_min) - 12 * 60;
  char zone[32];
  std::snprintf(zone, sizeof zone, "NOON%c%d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                std::abs(offset) % 60);
  ::setenv("TZ", zone, 1);
  ::tzset();
}

TEST(TrendPeriod, TodaysRowsAreJoinedByWhatTheDatabaseDidNotHaveYetEachOnce) {
  NoonHere();
  const TemporaryFolder folder("tarnwell-trend-period");
  ResultsOptions results;
  results.target = (folder.path() / "results.sqlite").string();
  results.station = "press-7";
  const auto now = std::chrono::system_clock::now();
  {
    // Yesterday's row, and today's 2 to 41, the last a minute ago.
    std::vector<InspectionRow> rows{RowOf("press-7", Inspected(1, now - std::chrono::hours(13)))};
    rows[0].seq = 1;
    for (int seq = 2; seq <= 41; ++seq) {
      rows.push_back(RowOf("press-7", Inspected(seq, now - std::chrono::minutes(42 - seq))));
      rows.back().seq = seq;
    }
    std::string error;
    const auto database = StationDatabase::Open(results.target, false, &error);
    ASSERT_TRUE(database) << error;
    ASSERT_TRUE(database->Insert(rows, false, false, &error)) << error;
  }
  Trend trend;
  trend.ReadPeriodsFrom(results, "00:00");
  // Shown before the choice: 41, in the database already, and 42, not committed yet.
  trend.Add(Inspected(41, now - std::chrono::minutes(1)), 41);
  trend.Add(Inspected(42, now - std::chrono::seconds(30)), 42);
  QWidget owner;
  owner.show();
  trend.Show(&owner, nullptr, nullptr, Criteria{100, 10}, {});
  TrendWindow& window = *WindowOf(owner);
  Choose(*window.PeriodBox(), "今日");
  ASSERT_TRUE(trend.Periods().Reading());
  // Comes while the rows are read: shown at once.
  trend.Add(Inspected(43, now), 43);
  EXPECT_EQ(window.History().Newest().seq, 43u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !trend.Periods().Reading(); }, kPatienceMs));
  EXPECT_EQ(window.PeriodText().toStdString(), "");

  std::size_t samples = 0;
  const std::set<std::uint64_t> seqs = Seqs(window.History(), &samples);
  EXPECT_EQ(samples, 42u);
  EXPECT_EQ(seqs.size(), 42u) << "a sequence number twice";
  EXPECT_EQ(*seqs.begin(), 2u) << "yesterday's row";
  EXPECT_EQ(*seqs.rbegin(), 43u);
  EXPECT_EQ(window.History().Newest().seq, 43u);
  EXPECT_TRUE(window.CountsText().endsWith(QStringLiteral("（今日の 42 件）"))) << window.CountsText().toStdString();
  EXPECT_TRUE(window.StatisticsText().contains(QStringLiteral("件数: 42　"))) << window.StatisticsText().toStdString();
  const std::string csv = TrendCsv(window.History());
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 43) << "the header and each of the period's rows";
  EXPECT_EQ(window.PeriodBox()->currentText().toStdString(), "今日");

  // Back to the newest 1,000: the database's rows, 42 and 43 still newer than all of them.
  Choose(*window.PeriodBox(), "直近 1,000 件");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !trend.Periods().Reading(); }, kPatienceMs));
  EXPECT_EQ(Seqs(window.History(), &samples).size(), 43u);
  EXPECT_EQ(samples, 43u);
  EXPECT_TRUE(window.CountsText().endsWith(QStringLiteral("（直近 43 件、最大 1000 件）")))
      << window.CountsText().toStdString();
  trend.Close();
}

}  // namespace
