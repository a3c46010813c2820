// The trend's periods read from the station's SQLite database and from a real PostgreSQL 15 server
// of the test's own (skipped without postgresql-15): the newest N, this shift across midnight and
// today in a fixed time zone, one station's rows only, a period cut at the bound; from the server
// read-only, with the spool's rows not yet shipped and none twice, and a server down or silent
// said within the bound.
#include "results/period_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "inspection/shift_clock.h"
#include "results/plant_server.h"
#include "results/station_database.h"
#include "tests/loopback_port.h"
#include "tests/results/postgres_server.h"
#include "tests/silent_listener.h"
#include "tests/unique_temp_folder.h"

namespace {

namespace fs = std::filesystem;
using resultstest::PostgresServer;
using Clock = std::chrono::system_clock;

// 2027-01-04 00:30 in Tokyo (JST, 9 hours ahead of UTC): half an hour into the day, in the night
// shift that began at 22:00 the day before.
constexpr const char* kTokyo = "JST-9";
Clock::time_point Tokyo(int day, int hour, int minute, int millisecond = 0) {
  std::tm utc{};
  utc.tm_year = 2027 - 1900;
  utc.tm_mon = 0;
  utc.tm_mday = day;
  utc.tm_hour = hour - 9;
  utc.tm_min = minute;
  return Clock::from_time_t(::timegm(&utc)) + std::chrono::milliseconds(millisecond);
}
const Clock::time_point kNow = Tokyo(4, 0, 30);

InspectionRow Row(const std::string& station, std::int64_t seq, Clock::time_point time) {
  Measurement m;
  m.time = time;
  m.source = "部品-" + std::to_string(seq) + ".bmp";
  m.recipe = "A17";
  m.criteria = {100, 10};
  m.mean = 90.0 + static_cast<double>(seq) / 7.0;
  m.verdict = VerdictOf(m.mean, m.criteria);
  m.processingTimeUs = 12.5;
  m.partId = "P-" + std::to_string(seq);
  InspectionRow row = RowOf(station, m);
  row.seq = seq;
  return row;
}

// The station's rows around the shift's start and midnight (seq 1 to 7), another station's between.
std::vector<InspectionRow> AroundMidnight() {
  return {
      Row("press-7", 1, Tokyo(3, 13, 59)), Row("press-7", 2, Tokyo(3, 14, 0)), Row("press-7", 3, Tokyo(3, 21, 59, 999)),
      Row("other", 3, Tokyo(3, 22, 30)),   Row("press-7", 4, Tokyo(3, 22, 0)), Row("press-7", 5, Tokyo(3, 23, 59, 999)),
      Row("other", 4, Tokyo(4, 0, 10)),    Row("press-7", 6, Tokyo(4, 0, 0)),  Row("press-7", 7, Tokyo(4, 0, 1))};
}

std::vector<std::int64_t> Seqs(const PeriodRows& read) {
  std::vector<std::int64_t> seqs;
  for (const InspectionRow& row : read.rows) seqs.push_back(row.seq);
  return seqs;
}

enum class Kind { kSqlite, kPostgres };

class PeriodReader : public testing::TestWithParam<Kind> {
 protected:
  static void SetUpTestSuite() {
    if (PostgresServer::Unavailable().empty()) server_ = new PostgresServer;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ::setenv("TZ", kTokyo, 1);
    ::tzset();
    if (GetParam() == Kind::kPostgres) {
      if (const std::string why = PostgresServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
      ASSERT_TRUE(server_->ok()) << "the test's PostgreSQL server did not start";
      if (server_->Sql("postgres", "SELECT 1").status != 0) {
        ASSERT_TRUE(server_->Start());
      }
      const std::string database = "p" + std::to_string(++databases_);
      ASSERT_EQ(server_->Sql("postgres", "CREATE DATABASE " + database).status, 0);
      options_.target = server_->SocketUri(database);
    } else {
      options_.target = (folder_.path() / "results.sqlite").string();
    }
    options_.station = "press-7";
    options_.spoolPath = (folder_.path() / "spool-press-7.sqlite").string();
  }

  // Into the target: the SQLite file, or the server.
  void Store(std::vector<InspectionRow> rows) {
    std::string error;
    if (GetParam() == Kind::kSqlite) {
      const auto database = StationDatabase::Open(options_.target, false, &error);
      ASSERT_TRUE(database) << error;
      ASSERT_TRUE(database->Insert(rows, false, false, &error)) << error;
      return;
    }
    const std::atomic<bool> stop{false};
    PlantServer server(options_.target, "the test's server", stop);
    ASSERT_TRUE(server.Ready(&error)) << error;
    std::vector<std::int64_t> clashing;
    ASSERT_EQ(server.Ship(rows, &clashing, &error), PlantServer::Outcome::kShipped) << error;
  }

  PeriodRows Read(const InspectionPeriod& period) {
    const std::atomic<bool> stop{false};
    return ReadPeriod(options_, period, stop);
  }

  static PostgresServer* server_;
  static int databases_;
  TemporaryFolder folder_{"tarnwell-period"};
  ResultsOptions options_;
};

PostgresServer* PeriodReader::server_ = nullptr;
int PeriodReader::databases_ = 0;

TEST_P(PeriodReader, EachPeriodBringsItsRowsOfThisStationOnlyAcrossMidnight) {
  Store(AroundMidnight());
  std::string error;
  const std::optional<ShiftClock> shifts = ShiftClock::Parse("06:00,14:00,22:00", error);
  ASSERT_TRUE(shifts) << error;
  const struct {
    const char* name;
    InspectionPeriod period;
    std::vector<std::int64_t> seqs;
  } cases[] = {
      {"the newest 3", {3, std::nullopt}, {5, 6, 7}},
      {"the newest 1,000", {}, {1, 2, 3, 4, 5, 6, 7}},
      // Begun at 22:00 the day before: its first millisecond is in, the one before is not.
      {"this shift", {0, shifts->ShiftAt(kNow).start}, {4, 5, 6, 7}},
      {"today", {0, ShiftClock::DayStartAt(kNow)}, {6, 7}},
      {"the day shift's start", {0, Tokyo(3, 14, 0)}, {2, 3, 4, 5, 6, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PeriodRows read = Read(c.period);
    EXPECT_EQ(read.error, "");
    EXPECT_FALSE(read.cut);
    EXPECT_EQ(Seqs(read), c.seqs);
  }
  // Each row as it was stored.
  const PeriodRows today = Read({0, ShiftClock::DayStartAt(kNow)});
  ASSERT_EQ(today.rows.size(), 2u);
  const InspectionRow expected = AroundMidnight()[7];
  const InspectionRow& read = today.rows[0];
  EXPECT_EQ(read.station, "press-7");
  EXPECT_EQ(UtcMilliseconds(read.measurement.time), UtcMilliseconds(expected.measurement.time));
  EXPECT_EQ(read.measurement.source, expected.measurement.source);
  EXPECT_EQ(read.measurement.recipe, "A17");
  EXPECT_EQ(read.measurement.mean, expected.measurement.mean);
  EXPECT_EQ(read.measurement.verdict, expected.measurement.verdict);
  EXPECT_EQ(read.measurement.criteria.tolerance, 10.0);
  EXPECT_EQ(read.measurement.processingTimeUs, 12.5);
  EXPECT_EQ(read.measurement.partId, "P-6");
}

TEST_P(PeriodReader, APeriodOfMoreThanTheBoundIsCutToItsNewestAndSaysSo) {
  std::vector<InspectionRow> rows;
  for (std::int64_t seq = 1; seq <= kMaxPeriodRows + 1; ++seq)
    rows.push_back(Row("press-7", seq, Tokyo(3, 23, 0) + std::chrono::milliseconds(seq * 10)));
  Store(std::move(rows));
  const PeriodRows read = Read({0, ShiftClock::DayStartAt(kNow - std::chrono::hours(2))});
  EXPECT_EQ(read.error, "");
  EXPECT_TRUE(read.cut);
  ASSERT_EQ(read.rows.size(), static_cast<std::size_t>(kMaxPeriodRows));
  EXPECT_EQ(read.rows.front().seq, 2);
  EXPECT_EQ(read.rows.back().seq, kMaxPeriodRows + 1);
  // The newest N are never more than the bound either, and asked for, not cut.
  const PeriodRows newest = Read({kMaxPeriodRows * 2, std::nullopt});
  EXPECT_FALSE(newest.cut);
  EXPECT_EQ(newest.rows.size(), static_cast<std::size_t>(kMaxPeriodRows));
}

INSTANTIATE_TEST_SUITE_P(Targets, PeriodReader, testing::Values(Kind::kSqlite, Kind::kPostgres),
                         [](const testing::TestParamInfo<Kind>& info) {
                           return info.param == Kind::kSqlite ? "Sqlite" : "Postgres";
                         });

using ServerPeriodReader = PeriodReader;

TEST_P(ServerPeriodReader, TheServerIsReadOnlyAndTheSpoolsRowsNotYetThereJoinOnce) {
  Store(AroundMidnight());
  // The spool holds the last rows shipped and two the server has not taken yet.
  std::string error;
  {
    const auto spool = StationDatabase::Open(options_.spoolPath, true, &error);
    ASSERT_TRUE(spool) << error;
    std::vector<InspectionRow> shipped{Row("press-7", 6, Tokyo(4, 0, 0)), Row("press-7", 7, Tokyo(4, 0, 1))};
    ASSERT_TRUE(spool->Insert(shipped, false, false, &error)) << error;
    std::vector<InspectionRow> waiting{Row("press-7", 8, Tokyo(4, 0, 20)), Row("press-7", 9, Tokyo(4, 0, 25))};
    ASSERT_TRUE(spool->Insert(waiting, false, true, &error)) << error;
  }
  EXPECT_EQ(Seqs(Read({0, ShiftClock::DayStartAt(kNow)})), (std::vector<std::int64_t>{6, 7, 8, 9}));
  EXPECT_EQ(Seqs(Read({3, std::nullopt})), (std::vector<std::int64_t>{7, 8, 9}));

  // The reader's session writes nothing, whatever it would be asked.
  const std::atomic<bool> stop{false};
  PlantServer reader(options_.target, "the test's server", stop);
  ASSERT_TRUE(reader.ReadyToRead(&error)) << error;
  EXPECT_EQ(reader.Query("DELETE FROM inspections", {}, &error), nullptr);
  EXPECT_NE(error.find("read-only"), std::string::npos) << error;
  EXPECT_EQ(Seqs(Read({3, std::nullopt})), (std::vector<std::int64_t>{7, 8, 9}));
}

TEST_P(ServerPeriodReader, AServerDownOrSilentIsSaidWithinTheBoundOrAtOnceWhenStopped) {
  // Nothing listens on a reserved port; a server is up and never answers.
  const LoopbackPort down;
  const SilentListener silent;
  const auto uri = [](int port) {
    return "postgresql://tarnwell@127.0.0.1:" + std::to_string(port) + "/plant?sslmode=disable";
  };

  options_.target = uri(down.port());
  std::atomic<bool> stop{false};
  PeriodRows read = ReadPeriod(options_, {}, stop, std::chrono::milliseconds(2000));
  EXPECT_NE(read.error.find("cannot connect to"), std::string::npos) << read.error;
  EXPECT_TRUE(read.rows.empty());

  options_.target = uri(silent.port());
  auto started = std::chrono::steady_clock::now();
  read = ReadPeriod(options_, {}, stop, std::chrono::milliseconds(500));
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_NE(read.error.find("within the timeout"), std::string::npos) << read.error;
  EXPECT_GE(took, std::chrono::milliseconds(500));
  EXPECT_LT(took, std::chrono::seconds(5));

  // Stopped, it gives up within its slice, long before its bound.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  started = std::chrono::steady_clock::now();
  read = ReadPeriod(options_, {}, stop, std::chrono::seconds(60));
  took = std::chrono::steady_clock::now() - started;
  stopper.join();
  EXPECT_EQ(read.error, "stopped");
  EXPECT_LT(took, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(Targets, ServerPeriodReader, testing::Values(Kind::kPostgres),
                         [](const testing::TestParamInfo<Kind>&) { return "Postgres"; });

}  // namespace
