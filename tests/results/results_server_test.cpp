// The results store against a real PostgreSQL 15 server of the test's own: rows through a crash
// of the server, several stations at once, a refused password, a database without the table, and
// the batch tool over 2,000 files with the server stopped in the middle and a full spool disk.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "components/image_file/bmp_codec.h"
#include "results/results_recorder.h"
#include "results/results_schema.h"
#include "tests/results/capability.h"
#include "tests/results/postgres_server.h"
#include "tests/unique_temp_folder.h"

namespace {

namespace fs = std::filesystem;
using resultstest::PostgresServer;
using resultstest::RunCommand;

// Splits at each newline; the newline that ends psql's output adds no empty line, and empty text
// gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One server serves the whole suite, while each test gets a new fixture object with its own
// folder, database and warnings. The recorders of a test use Options() for their spool and
// warnings, and the tests then read the server through psql, a separate connection, to see what
// really arrived.
class ResultsServer : public testing::Test {
 protected:
  // Runs once before the first test of a suite. ResultsTool inherits it, so its suite starts a
  // server of its own after the first suite's teardown. When Unavailable() gives a reason, server_
  // stays null, and SetUp must skip before it touches it.
  static void SetUpTestSuite() {
    if (!PostgresServer::Unavailable().empty()) return;
    server_ = new PostgresServer;
  }
  // The server's destructor stops it and removes its data folder, and with it the databases the
  // tests left. Deleting null does nothing, which covers the skipped case; the reset lets the next
  // suite start from null.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // Must come first, for server_ is null when there is a reason. GoogleTest still calls TearDown
    // after a skip here.
    if (const std::string why = PostgresServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(server_->ok()) << "the test's PostgreSQL server did not start";
    // A server stopped by a failed test is started again for the next.
    if (server_->Sql("postgres", "SELECT 1").status != 0) {
      ASSERT_TRUE(server_->Start());
    }
    folder_ = UniqueTempFolder("tarnwell-results");
    // The names run t1, t2 and so on. The counter is static because each test has a fixture object
    // of its own: a plain member would start again at 0, and the second CREATE DATABASE t1 would
    // fail, as the databases are not dropped between tests.
    database_ = "t" + std::to_string(++databases_);
    ASSERT_EQ(server_->Sql("postgres", "CREATE DATABASE " + database_).status, 0);
  }
  void TearDown() override {
    // folder_ is still empty when SetUp skipped or failed before making it.
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  // The spool's path depends on the station alone, so two recorders of one station in a test share
  // a spool, be it one after the other or at once; a test that wants a second spool must change
  // spoolPath. The warn callback holds this fixture's address, so a recorder must not outlive the
  // test.
  ResultsOptions Options(const std::string& target, const std::string& station) {
    ResultsOptions options;
    options.target = target;
    options.station = station;
    options.spoolPath = (folder_ / ("spool-" + station + ".sqlite")).string();
    options.warn = [this](const std::string& message) {
      const std::lock_guard lock(warningsMutex_);
      warnings_ += message + "\n";
    };
    return options;
  }
  // Returns a copy made under the lock, so that a message coming from another thread meanwhile
  // cannot change the text while a test searches it.
  std::string Warnings() {
    const std::lock_guard lock(warningsMutex_);
    return warnings_;
  }
  // Gives -1 when the query fails, as it does while the server is down or the table is not made
  // yet; ServerReaches can therefore poll from before the first row. The condition goes into the
  // SQL as it stands.
  std::int64_t ServerCount(const std::string& where = "true") {
    const auto result = server_->Sql(database_, "SELECT count(*) FROM inspections WHERE " + where);
    return result.status == 0 ? std::stoll(result.output) : -1;
  }
  // Waits up to 30 s for the server to hold at least `count` rows.
  bool ServerReaches(std::int64_t count) {
    // 3000 sleeps of 10 ms make the 30 s; the psql run of each round comes on top, so the real
    // bound is longer.
    for (int i = 0; i < 3000; ++i) {
      if (ServerCount() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static PostgresServer* server_;
  static int databases_;
  fs::path folder_;
  std::string database_;
  std::mutex warningsMutex_;
  std::string warnings_;
};

PostgresServer* ResultsServer::server_ = nullptr;
int ResultsServer::databases_ = 0;

// The row depends on i alone, so a test need not keep what it recorded: in a station whose counter
// began at 1, the row with seq s must equal Sample(s - 1).
Measurement Sample(int i) {
  Measurement m;
  // Whole milliseconds, 37 apart, so a timestamp(3) column keeps them exactly; Sample(2) is 74 ms
  // after Sample(0).
  m.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'798'000'000'000 + i * 37));
  // Each fifth name carries quotes, the word NULL, a backslash, a comma and braces, all of which
  // have a meaning in PostgreSQL's array literals; the other names test text outside ASCII.
  m.source = "部品-" + std::to_string(i) + (i % 5 == 0 ? " \"NULL\" \\,{x}.bmp" : ".bmp");
  m.circle = {100.0 + i % 300, 90.5, 50};
  m.criteria = {128, 20};
  // Sample(5), Sample(16) and so on have no mean, which must arrive as NULL and not as 0. The
  // others run from about 100.14 to 159.14, on both sides of 128 ± 20, and the added seventh has
  // no exact binary or decimal form, so a rounding on the way would show.
  if (i % 11 != 5) m.mean = 100.0 + (i % 60) + 1.0 / 7.0;
  m.verdict = VerdictOf(m.mean, m.criteria);
  m.processingTimeUs = 1.0 / 3.0 + i;
  return m;
}

// Every row of the station on the server, by seq, as text the test compares field by field.
std::map<std::int64_t, std::string> ServerRows(const PostgresServer& server, const std::string& database,
                                               const std::string& station) {
  // The unaligned output prints NULL as nothing, just like an empty string; coalesce writes the
  // word NULL to keep the two apart. The column order must stay that of Expected(), which leaves
  // out seq.
  const auto result = server.Sql(database,
                                 "SELECT seq, (extract(epoch FROM time) * 1000)::bigint, source, recipe, center_x, "
                                 "center_y, radius, reference, tolerance, coalesce(mean::text, 'NULL'), "
                                 "coalesce(verdict, 'NULL'), processing_time_us, coalesce(image, 'NULL') "
                                 "FROM inspections WHERE station = '" +
                                     station + "' ORDER BY seq");
  std::map<std::int64_t, std::string> rows;
  for (const std::string& line : Lines(result.output)) {
    // Only the first bar is a split point: it ends seq, which becomes the key, and the rest stays
    // one string that is compared whole.
    const std::size_t bar = line.find('|');
    rows[std::stoll(line.substr(0, bar))] = line.substr(bar + 1);
  }
  return rows;
}

// PostgreSQL writes a double as the shortest text that reads back the same, as to_chars does.
std::string Number(double value) {
  // The shortest form of a double takes at most 24 characters, so 32 are enough and the error code
  // needs no check. to_chars writes no end mark, hence the string is built from the two pointers;
  // 100.0 gives 100, without a decimal point.
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Builds the line ServerRows() returns for this measurement, in the same column order. The source
// goes through DatabaseText(), for the column holds the escaped form, and the last field is NULL
// because the rows compared here have no image.
std::string Expected(const Measurement& m) {
  return std::to_string(UtcMilliseconds(m.time)) + "|" + DatabaseText(m.source) + "|" + m.recipe + "|" +
         Number(m.circle.centerX) + "|" + Number(m.circle.centerY) + "|" + Number(m.circle.radius) + "|" +
         Number(m.criteria.reference) + "|" + Number(m.criteria.tolerance) + "|" + (m.mean ? Number(*m.mean) : "NULL") +
         "|" + (m.verdict == Verdict::kNone ? "NULL" : std::string(VerdictName(m.verdict))) + "|" +
         Number(m.processingTimeUs) + "|NULL";
}

// Half of the rows are recorded with the server up and half after its crash, through one recorder
// that is never told. What must hold at the end is that seq runs from 1 to 6000 without a gap and
// that each row equals its sample.
TEST_F(ResultsServer, EveryRowArrivesExactlyOnceAndAsMeasuredThroughACrashOfTheServer) {
  std::string error;
  std::unique_ptr<ResultsRecorder> recorder =
      ResultsRecorder::Open(Options(server_->SocketUri(database_), "line1"), &error);
  ASSERT_TRUE(recorder) << error;
  std::vector<Measurement> measured;
  for (int i = 0; i < 3000; ++i) {
    measured.push_back(Sample(i));
    recorder->Record(measured.back());
  }
  // Shipping must be under way before the stop; otherwise the crash would show no more than a
  // server that starts late.
  ASSERT_TRUE(ServerReaches(1));
  // An immediate stop rolls back what was not committed. Committed rows survive although fsync is
  // off, since only the server's processes die and the operating system keeps what they had
  // written.
  ASSERT_TRUE(server_->Stop(true));
  for (int i = 3000; i < 6000; ++i) {
    measured.push_back(Sample(i));
    recorder->Record(measured.back());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_GT(recorder->Waiting(), 0);
  ASSERT_TRUE(server_->Start());
  const ResultsCloseReport report = recorder->Close(std::chrono::seconds(60));
  EXPECT_EQ(report.waiting, 0);
  EXPECT_EQ(report.lost, 0);
  EXPECT_NE(Warnings().find("rows wait in the spool"), std::string::npos) << Warnings();

  const std::map<std::int64_t, std::string> rows = ServerRows(*server_, database_, "line1");
  ASSERT_EQ(rows.size(), measured.size());
  std::int64_t seq = 0;
  // The map yields its keys in rising order, so counting along finds a gap or a wrong first number
  // at once.
  for (const auto& [key, row] : rows) {
    ASSERT_EQ(key, ++seq);
    ASSERT_EQ(row, Expected(measured[key - 1])) << "seq " << key;
  }
  // The spool keeps the newest rows for the trend and no more than it needs.
  EXPECT_EQ(recorder->Recent("line1", 5, &error).back().seq, 6000);

  // A new run of the station goes on from the next number.
  recorder = ResultsRecorder::Open(Options(server_->SocketUri(database_), "line1"), &error);
  ASSERT_TRUE(recorder) << error;
  recorder->Record(Sample(0));
  EXPECT_EQ(recorder->Close(std::chrono::seconds(30)).waiting, 0);
  EXPECT_EQ(ServerCount("seq = 6001"), 1);

  const auto hourly =
      server_->Sql(database_, "SELECT station, sum(inspections) FROM inspections_by_station GROUP BY 1");
  // The view counts 6000 rows and the one of the second run. The map above would fold two rows of
  // one seq into one entry, so this sum is also a check against doubled rows.
  EXPECT_EQ(hourly.output, "line1|6001\n");
  EXPECT_EQ(server_->Sql(database_, "SELECT version FROM schema_version").output,
            std::to_string(kResultsSchemaVersion) + "\n");
}

TEST_F(ResultsServer, ARefusedPasswordKeepsTheRowsInTheSpoolAndNeverShowsTheSecret) {
  // Roles belong to the whole server and not to this test's database, so each test must use role
  // names of its own: a second CREATE ROLE station1 would fail.
  ASSERT_EQ(server_->Sql(database_, "CREATE ROLE station1 LOGIN PASSWORD 'right-horse'").status, 0);
  // PostgreSQL 15 no longer lets ordinary users create in the public schema, and the recorder has
  // to make its table as station1.
  ASSERT_EQ(server_->Sql(database_, "GRANT CREATE ON SCHEMA public TO station1").status, 0);
  const fs::path passwords = folder_ / "pgpass";
  // Replaces the whole file; the stream is a temporary, so the text is written and closed before
  // the next statement. libpq ignores a password file that group or others may read, hence the
  // permissions. It reads the file when it connects, so writing it again is enough to change the
  // password.
  const auto writePasswords = [&](const std::string& password) {
    std::ofstream(passwords) << "127.0.0.1:" << server_->port() << ":*:station1:" << password << "\n";
    fs::permissions(passwords, fs::perms::owner_read | fs::perms::owner_write);
  };
  writePasswords("wrong-battery");
  ::setenv("PGPASSFILE", passwords.c_str(), 1);
  std::string error;
  // TCP is needed here: over the socket the server trusts local users and would let station1 in
  // with a wrong password.
  std::unique_ptr<ResultsRecorder> recorder =
      ResultsRecorder::Open(Options(server_->TcpUri(database_, "station1"), "line1"), &error);
  ASSERT_TRUE(recorder) << error;
  for (int i = 0; i < 10; ++i) recorder->Record(Sample(i));
  // No row can ship, so Close gives up at its bound of 2 s and reports all ten as waiting instead
  // of lost.
  ResultsCloseReport report = recorder->Close(std::chrono::seconds(2));
  EXPECT_EQ(report.waiting, 10);
  EXPECT_NE(Warnings().find("password authentication failed"), std::string::npos) << Warnings();
  EXPECT_EQ(Warnings().find("wrong-battery"), std::string::npos);

  // The next run, with the right password, ships what the last one left.
  writePasswords("right-horse");
  // Open runs before the assignment destroys the old recorder, so both hold the spool for a
  // moment; the old one must be closed by then, as it is above.
  recorder = ResultsRecorder::Open(Options(server_->TcpUri(database_, "station1"), "line1"), &error);
  ASSERT_TRUE(recorder) << error;
  EXPECT_EQ(recorder->Waiting(), 10);
  report = recorder->Close(std::chrono::seconds(30));
  ::unsetenv("PGPASSFILE");
  EXPECT_EQ(report.waiting, 0);
  EXPECT_EQ(ServerCount(), 10);
}

TEST_F(ResultsServer, ADatabaseWithoutTheTableIsSaidClearlyWhenTheUserMayNotCreateIt) {
  // The role gets no grant. It can connect, as the socket asks for no password, but it may not
  // create a table in the public schema.
  ASSERT_EQ(server_->Sql(database_, "CREATE ROLE reader LOGIN").status, 0);
  std::string error;
  std::unique_ptr<ResultsRecorder> recorder =
      ResultsRecorder::Open(Options(server_->SocketUri(database_, "reader"), "line1"), &error);
  ASSERT_TRUE(recorder) << error;
  recorder->Record(Sample(1));
  EXPECT_EQ(recorder->Close(std::chrono::seconds(2)).waiting, 1);
  EXPECT_NE(Warnings().find("has no table inspections, and this user may not create it"), std::string::npos)
      << Warnings();
  // The query has to fail: it shows that the table was not made after all.
  EXPECT_NE(server_->Sql(database_, "SELECT 1 FROM inspections").status, 0);
}

// Three stations, each a process of its own, into one database at once.
TEST_F(ResultsServer, SeveralStationsWriteAtOnce) {
  constexpr int kRows = 2000;
  // Forked from this thread alone, before any thread of ours runs, each child opens its own store.
  std::vector<pid_t> stations;
  for (int s = 0; s < 3; ++s) {
    // The child has copies of the fixture and of server_. It must leave through _exit on every
    // path: a return would carry on with the parent's tests in the child and stop the shared
    // server at the end.
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::string error;
      ResultsOptions options = Options(server_->SocketUri(database_), "st" + std::to_string(s));
      // A warning would go into the child's copy of warnings_, which the parent cannot see.
      options.warn = nullptr;
      std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(options, &error);
      // The exit codes tell the steps apart in the parent: 3 when the spool did not open, 4 when
      // rows were left waiting or were lost.
      if (!recorder) ::_exit(3);
      for (int i = 0; i < kRows; ++i) recorder->Record(Sample(i));
      const ResultsCloseReport report = recorder->Close(std::chrono::seconds(60));
      ::_exit(report.waiting == 0 && report.lost == 0 ? 0 : 4);
    }
    stations.push_back(pid);
  }
  std::vector<int> statuses;
  for (const pid_t pid : stations) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit code; -1 keeps it from passing as 0.
    statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(statuses[s], 0) << "station " << s;
    const std::map<std::int64_t, std::string> rows = ServerRows(*server_, database_, "st" + std::to_string(s));
    ASSERT_EQ(rows.size(), std::size_t{kRows});
    // The stations recorded the same samples, so the rows differ by station only, and a row filed
    // under the wrong station would show in the counts above.
    for (const auto& [seq, row] : rows) ASSERT_EQ(row, Expected(Sample(static_cast<int>(seq - 1))));
  }
}

// A second spool of the same station numbers from 1 again: its rows clash with the server's.
TEST_F(ResultsServer, AStationWhoseCounterStartsAgainKeepsItsRowsAsideAndCanStartFromTheServer) {
  std::string error;
  ResultsOptions first = Options(server_->SocketUri(database_), "line1");
  std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(first, &error);
  ASSERT_TRUE(recorder) << error;
  for (int i = 0; i < 20; ++i) recorder->Record(Sample(i));
  ASSERT_EQ(recorder->Close(std::chrono::seconds(30)).waiting, 0);

  // Another PC, or the spool deleted: the same numbers, other rows.
  ResultsOptions second = first;
  second.spoolPath = (folder_ / "second.sqlite").string();
  recorder = ResultsRecorder::Open(second, &error);
  ASSERT_TRUE(recorder) << error;
  // Other samples than the first run's, so that seq 1 to 20 now stand for different rows: seq 1 is
  // Sample(0) on the server and Sample(100) in this spool.
  for (int i = 100; i < 120; ++i) recorder->Record(Sample(i));
  const ResultsCloseReport report = recorder->Close(std::chrono::seconds(30));
  // Rows set aside no longer count as waiting, so the station is not held up by them.
  EXPECT_EQ(report.waiting, 0);
  EXPECT_EQ(report.setAside, 20);
  const std::string warnings = Warnings();
  EXPECT_NE(warnings.find("rows of line1 from seq 1 on have numbers that"), std::string::npos) << warnings;
  // The first and the last place of the phrase are the same only when it occurs once, though
  // twenty rows clashed.
  EXPECT_EQ(warnings.find("have numbers that"), warnings.rfind("have numbers that")) << "said once";
  // The server's rows are the first spool's; the second's wait in its quarantine, as they were.
  const std::map<std::int64_t, std::string> rows = ServerRows(*server_, database_, "line1");
  ASSERT_EQ(rows.size(), 20u);
  for (const auto& [seq, row] : rows) EXPECT_EQ(row, Expected(Sample(static_cast<int>(seq - 1))));
  // The cluster has the C locale, so min(source) goes by bytes, and the name with 100 comes before
  // those with 101 to 119 whatever follows the number.
  EXPECT_EQ(
      server_->Sql(database_, "SELECT count(*), min(seq), max(seq), min(source) FROM inspections_quarantine").output,
      "20|1|20|" + DatabaseText(Sample(100).source) + "\n");

  // A third spool starts from the server's highest number, and its rows follow.
  ResultsOptions third = first;
  third.spoolPath = (folder_ / "third.sqlite").string();
  // Has to come before Open and the first Record, since the spool gives out the numbers. It
  // returns the server's highest, 20, so the five rows below get 21 to 25.
  EXPECT_EQ(ResultsRecorder::StartCounterFromServer(third, &error), 20) << error;
  recorder = ResultsRecorder::Open(third, &error);
  ASSERT_TRUE(recorder) << error;
  for (int i = 0; i < 5; ++i) recorder->Record(Sample(200 + i));
  EXPECT_EQ(recorder->Close(std::chrono::seconds(30)).setAside, 0);
  EXPECT_EQ(server_->Sql(database_, "SELECT min(seq), max(seq) FROM inspections WHERE seq > 20").output, "21|25\n");
}

// A row the server refuses for good (a name its LATIN1 database cannot hold) is set aside, and
// the rows after it go on.
TEST_F(ResultsServer, ARowTheServerRefusesForGoodIsSetAsideAndTheRestGoOn) {
  // Only template0 may be copied into a database of another encoding than its own; the cluster
  // itself is UTF8. Its C locale goes with LATIN1 too.
  ASSERT_EQ(server_->Sql("postgres", "CREATE DATABASE latin ENCODING 'LATIN1' TEMPLATE template0").status, 0);
  std::string error;
  std::unique_ptr<ResultsRecorder> recorder =
      ResultsRecorder::Open(Options(server_->SocketUri("latin"), "line1"), &error);
  ASSERT_TRUE(recorder) << error;
  // Recorded first, so it has seq 1 and stands in the way of the 30 rows behind it.
  Measurement japanese = Sample(1);
  japanese.source = "検査.bmp";
  recorder->Record(japanese);
  for (int i = 0; i < 30; ++i) {
    Measurement plain = Sample(i);
    // Sample() gives names LATIN1 cannot hold, so these rows need plain ones to be accepted.
    plain.source = "part-" + std::to_string(i) + ".bmp";
    recorder->Record(plain);
  }
  const ResultsCloseReport report = recorder->Close(std::chrono::seconds(30));
  // PostgreSQL refuses to drop a database that others are connected to, so this comes after Close.
  server_->Sql("postgres", "DROP DATABASE latin");
  EXPECT_EQ(report.waiting, 0);
  EXPECT_EQ(report.setAside, 1);
  EXPECT_NE(Warnings().find("row 1 of line1 (検査.bmp) is set aside"), std::string::npos) << Warnings();
  EXPECT_NE(Warnings().find("LATIN1"), std::string::npos) << Warnings();
  // All 31 rows, the refused one and the 30 stored, are still read back from the spool.
  EXPECT_EQ(recorder->Recent("line1", 100, &error).size(), 31u) << "the spool keeps it";
}

// Every row costs the server 2 ms (a trigger): a batch takes longer than the bound, and smaller
// batches are sent until they fit; a batch that timed out never half-commits.
TEST_F(ResultsServer, BatchesSlowerThanTheBoundAreSentAgainSmaller) {
  // The table is made ahead of the recorder, so that the trigger is in place before the first row
  // arrives.
  ASSERT_EQ(server_->Sql(database_, kPostgresSchemaV1).status, 0);
  ASSERT_EQ(server_
                ->Sql(database_,
                      "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS "
                      "$$ BEGIN PERFORM pg_sleep(0.002); RETURN NEW; END $$; "
                      "CREATE TRIGGER slow BEFORE INSERT ON inspections FOR EACH ROW EXECUTE FUNCTION slow()")
                .status,
            0);
  ResultsOptions options = Options(server_->SocketUri(database_), "line1");
  // At 2 ms a row or more, a batch of over 500 rows cannot finish within 1000 ms. The 2000 rows
  // need at least 4 s in all, well inside the 120 s Close gets.
  options.serverTimeout = std::chrono::milliseconds(1000);
  std::string error;
  std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(options, &error);
  ASSERT_TRUE(recorder) << error;
  for (int i = 0; i < 2000; ++i) recorder->Record(Sample(i));
  EXPECT_EQ(recorder->Close(std::chrono::seconds(120)).waiting, 0) << Warnings();
  EXPECT_NE(Warnings().find("sending smaller batches"), std::string::npos) << Warnings();
  const std::map<std::int64_t, std::string> rows = ServerRows(*server_, database_, "line1");
  // Exactly 2000: a batch that was cut off and then sent again in parts has left nothing behind
  // from its first try.
  ASSERT_EQ(rows.size(), 2000u);
  for (const auto& [seq, row] : rows) ASSERT_EQ(row, Expected(Sample(static_cast<int>(seq - 1))));
}

// Rows spooled while one server was away go to it, not to the next run's other database.
TEST_F(ResultsServer, ASpoolsRowsGoOnlyToTheServerTheyWereRecordedFor) {
  // The server is away from the start, so the ten rows can only go to the spool, which keeps the
  // target they were meant for.
  ASSERT_TRUE(server_->Stop(false));
  std::string error;
  std::unique_ptr<ResultsRecorder> recorder =
      ResultsRecorder::Open(Options(server_->SocketUri(database_), "line1"), &error);
  ASSERT_TRUE(recorder) << error;
  for (int i = 0; i < 10; ++i) recorder->Record(Sample(i));
  EXPECT_EQ(recorder->Close(std::chrono::milliseconds(500)).waiting, 10);
  ASSERT_TRUE(server_->Start());
  ASSERT_EQ(server_->Sql("postgres", "CREATE DATABASE scratch").status, 0);
  // The spool is the one of line1 again, now with another target. Open itself must refuse and
  // return null, before any row could go to the wrong database.
  EXPECT_FALSE(ResultsRecorder::Open(Options(server_->SocketUri("scratch"), "line1"), &error));
  EXPECT_NE(error.find("holds 10 rows for postgresql://"), std::string::npos) << error;
  EXPECT_NE(error.find("/" + database_ + ", not yet shipped"), std::string::npos) << error;
  // The count fails because the table does not exist: the refused Open did not even create it.
  EXPECT_NE(server_->Sql("scratch", "SELECT count(*) FROM inspections").status, 0) << "nothing went there";
  server_->Sql("postgres", "DROP DATABASE scratch");
  // With the first target named again, the same spool opens and its ten rows ship.
  recorder = ResultsRecorder::Open(Options(server_->SocketUri(database_), "line1"), &error);
  ASSERT_TRUE(recorder) << error;
  EXPECT_EQ(recorder->Close(std::chrono::seconds(30)).waiting, 0);
  EXPECT_EQ(ServerCount(), 10);
}

// A table made by hand with other types would store other values than measured.
TEST_F(ResultsServer, AnExistingTableOfOtherTypesIsRefusedWithItsColumns) {
  // Each case swaps one column's type in the real schema text and names the words the warning must
  // contain.
  struct Case {
    std::string from, to, said;
  } cases[] = {
      {"mean double precision", "mean real", "mean is real (needs double precision)"},
      {"mean double precision", "mean numeric(5,1)", "mean is numeric(5,1) (needs double precision)"},
      {"time timestamp(3) with time zone", "time timestamp(3) without time zone",
       "time is timestamp(3) without time zone (needs timestamp(3) with time zone)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    // The index of the case, taken from its address in the array, makes the names differ: t9_0,
    // t9_1 and t9_2 in a database t9.
    const std::string database = database_ + "_" + std::to_string(&c - cases);
    ASSERT_EQ(server_->Sql("postgres", "CREATE DATABASE " + database).status, 0);
    std::string schema = kPostgresSchemaV1.substr(0, kPostgresSchemaV1.find("CREATE OR REPLACE VIEW"));
    // The text to replace must occur in the schema exactly as written in the case; if it did not,
    // find would return npos and replace would throw.
    schema.replace(schema.find(c.from), c.from.size(), c.to);
    ASSERT_EQ(server_->Sql(database, schema).status, 0);
    {
      const std::lock_guard lock(warningsMutex_);
      // Warnings pile up over the test, so they are emptied here; a message of an earlier case
      // must not answer for this one.
      warnings_.clear();
    }
    std::string error;
    std::unique_ptr<ResultsRecorder> recorder =
        ResultsRecorder::Open(Options(server_->SocketUri(database), "line" + database), &error);
    ASSERT_TRUE(recorder) << error;
    recorder->Record(Sample(0));
    EXPECT_EQ(recorder->Close(std::chrono::seconds(2)).waiting, 1);
    EXPECT_NE(Warnings().find(c.said), std::string::npos) << Warnings();
    EXPECT_EQ(server_->Sql(database, "SELECT count(*) FROM inspections").output, "0\n");
    EXPECT_NE(server_->Sql(database, "SELECT 1 FROM schema_version").status, 0) << "nothing was changed";
  }
}

// A database of version 1, made by that program's statements, with rows it stored.
TEST_F(ResultsServer, AVersion1DatabaseIsMigratedAndItsRowsStayEqualToTheSpools) {
  ASSERT_EQ(server_->Sql(database_, kPostgresSchemaV1).status, 0);
  // The backslashes in the SQL are single ones after C++ has read them, and PostgreSQL keeps them
  // as they are in plain quotes. The old rows thus hold part\xFF.bmp, where \xFF stands for one
  // byte, and C:\lot\x4.bmp, where each backslash is just itself.
  ASSERT_EQ(server_
                ->Sql(database_,
                      "INSERT INTO inspections VALUES ('old', 1, '2026-12-23T04:26:40.123Z', 'part\\xFF.bmp', '', "
                      "1, 2, 3, 128, 20, 130.5, 'OK', 9.5, NULL), ('old', 2, '2026-12-23T04:26:41Z', "
                      "'C:\\lot\\x4.bmp', 'A\\17', 1, 2, 3, 128, 20, NULL, NULL, 9.5, '/ng\\a.bmp')")
                .status,
            0);
  std::string error;
  std::unique_ptr<ResultsRecorder> recorder =
      ResultsRecorder::Open(Options(server_->SocketUri(database_), "line1"), &error);
  ASSERT_TRUE(recorder) << error;
  Measurement m = Sample(0);
  // Holds a real backslash and a byte that is not valid UTF-8; the column must show a doubled
  // backslash for the first and \xFF for the second.
  m.source = "a\\b\xff.bmp";
  m.partId = "P-1";
  m.lot = "L-2";
  recorder->Record(m);
  Measurement missing = Sample(1);
  missing.mean.reset();
  missing.verdict = Verdict::kNone;
  // Stands for a picture that could not be loaded: no mean, no verdict, and 1 as the load error.
  recorder->Record(missing, {}, RowDetails{1});
  EXPECT_EQ(recorder->Close(std::chrono::seconds(30)).waiting, 0) << Warnings();
  EXPECT_EQ(server_->Sql(database_, "SELECT version FROM schema_version").output,
            std::to_string(kResultsSchemaVersion) + "\n");
  // The migration doubles a plain backslash and leaves an escaped byte alone: C:\lot\x4.bmp
  // becomes C:\\lot\\x4.bmp, since \x4. is not a backslash, an x and two hex digits, while
  // part\xFF.bmp stays as it was. Old and new rows then follow one rule.
  EXPECT_EQ(
      server_
          ->Sql(database_,
                "SELECT station, seq, source, recipe, coalesce(image, 'NULL'), part_id, lot, "
                "coalesce(load_error::text, 'NULL') FROM inspections ORDER BY station, seq")
          .output,
      "line1|1|a\\\\b\\xFF.bmp||NULL|P-1|L-2|NULL\nline1|2|" + DatabaseText(Sample(1).source) +
          "||NULL|||1\nold|1|part\\xFF.bmp||NULL|||NULL\nold|2|C:\\\\lot\\\\x4.bmp|A\\\\17|/ng\\\\a.bmp|||NULL\n");
  // A row with a load error counts under load_errors and not under unmeasured too, although it has
  // no mean.
  EXPECT_EQ(server_
                ->Sql(database_,
                      "SELECT station, unmeasured, load_errors FROM inspections_by_station "
                      "WHERE station = 'line1' ORDER BY 1")
                .output,
            "line1|0|1\n");
}

// Two processes share a spool; one of them may not write to the server, and the other ships
// every row: both count what waits from the spool.
TEST_F(ResultsServer, RowsWaitingAreCountedFromTheSpoolWhenProcessesShareIt) {
  // The table exists beforehand and watcher gets no rights on it, so this recorder can connect but
  // fails at writing its rows.
  ASSERT_EQ(server_->Sql(database_, kPostgresSchemaV1).status, 0);
  ASSERT_EQ(server_->Sql(database_, "CREATE ROLE watcher LOGIN").status, 0);
  std::string error;
  std::unique_ptr<ResultsRecorder> refused =
      ResultsRecorder::Open(Options(server_->SocketUri(database_, "watcher"), "line1"), &error);
  ASSERT_TRUE(refused) << error;
  for (int i = 0; i < 50; ++i) refused->Record(Sample(i));
  // Waits up to about 3 s, as Waiting() may reach 50 only some time after the last Record.
  for (int i = 0; i < 300 && refused->Waiting() != 50; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(refused->Waiting(), 50);
  std::unique_ptr<ResultsRecorder> shipping =
      ResultsRecorder::Open(Options(server_->SocketUri(database_), "line1"), &error);
  ASSERT_TRUE(shipping) << error;
  // Same station and same spool, so the numbers go on from 51, and this recorder ships the other's
  // 50 rows with its own ten: 60 on the server.
  for (int i = 50; i < 60; ++i) shipping->Record(Sample(i));
  EXPECT_EQ(shipping->Close(std::chrono::seconds(30)).waiting, 0);
  EXPECT_EQ(ServerCount(), 60);
  // The refused recorder shipped nothing itself; its count can fall to 0 only by looking at the
  // spool again.
  for (int i = 0; i < 300 && refused->Waiting() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(refused->Waiting(), 0);
  EXPECT_EQ(refused->Close(std::chrono::seconds(1)).waiting, 0);
}

// A host name is resolved by the forwarder itself and handed to libpq as the address, under its
// name: the password file still matches it.
TEST_F(ResultsServer, AHostNameReachesTheServerAndItsPasswordFileEntry) {
  // A superuser may create the table without a grant in the public schema.
  ASSERT_EQ(server_->Sql(database_, "CREATE ROLE station2 LOGIN PASSWORD 'pale-moon' SUPERUSER").status, 0);
  const fs::path passwords = folder_ / "pgpass";
  std::ofstream(passwords) << "localhost:" << server_->port() << ":*:station2:pale-moon\n";
  fs::permissions(passwords, fs::perms::owner_read | fs::perms::owner_write);
  ::setenv("PGPASSFILE", passwords.c_str(), 1);
  std::string error;
  std::unique_ptr<ResultsRecorder> recorder =
      ResultsRecorder::Open(Options("postgresql://station2@localhost:" + std::to_string(server_->port()) + "/" +
                                        database_ + "?sslmode=disable",
                                    "line1"),
                            &error);
  ASSERT_TRUE(recorder) << error;
  recorder->Record(Sample(0));
  EXPECT_EQ(recorder->Close(std::chrono::seconds(30)).waiting, 0) << Warnings();
  EXPECT_EQ(ServerCount(), 1);

  // The same host named by a service file, as psql takes it: service=NAME.
  const fs::path services = folder_ / "pg_service.conf";
  // libpq finds this file through PGSERVICEFILE. The password is not in it and still comes from
  // the password file, again by the name localhost.
  std::ofstream(services) << "# the plant\n[plant]\nhost=localhost\nport=" << server_->port()
                          << "\ndbname=" << database_ << "\nuser=station2\nsslmode=disable\n";
  ::setenv("PGSERVICEFILE", services.c_str(), 1);
  // Opens the same spool as the run before, which left nothing waiting; the second row makes the
  // count 2.
  recorder = ResultsRecorder::Open(Options("service=plant", "line1"), &error);
  ASSERT_TRUE(recorder) << error;
  recorder->Record(Sample(1));
  const ResultsCloseReport report = recorder->Close(std::chrono::seconds(30));
  ::unsetenv("PGSERVICEFILE");
  ::unsetenv("PGPASSFILE");
  EXPECT_EQ(report.waiting, 0) << Warnings();
  EXPECT_EQ(ServerCount(), 2);
}

// The spool's disk fills while the server is away; once it is back, the rows ship though the
// spool has no room to note it at first, and noting it is what gives the room back.
TEST_F(ResultsServer, ShippingGoesOnWhenTheSpoolsDiskIsFull) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small tmpfs of its own needs root (a mount namespace)";
  constexpr int kRows = 40000;  // about four times what the spool's disk holds
  const fs::path state = folder_ / "state";
  fs::create_directories(state);
  // Stopped before the child records anything, so no row can ship and the spool has to take them
  // until its disk is full.
  ASSERT_TRUE(server_->Stop(false));
  // toParent carries first a sign that the disk has been filled, then the closing report; toChild
  // carries the one byte that lets the child go on.
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child gets its own mount namespace, and making the tree private keeps the small tmpfs
    // from showing up outside it. Both go away when the child ends. The exit codes 5 to 10 name
    // the step that failed.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tarnwell-spool", state.c_str(), "tmpfs", 0, "size=8m") != 0)
      ::_exit(5);
    ResultsOptions options = Options(server_->SocketUri(database_), "full");
    options.warn = nullptr;
    // Replaces the path from Options(), which lies outside the small disk.
    options.spoolPath = (state / "spool.sqlite").string();
    std::string error;
    std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(options, &error);
    if (!recorder) ::_exit(6);
    for (int i = 0; i < kRows; ++i) recorder->Record(Sample(i));
    // The disk fills meanwhile: the rest wait in memory.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    // The value means nothing; the parent only waits for its arrival.
    const std::int64_t spooled = 0;
    if (::write(toParent[1], &spooled, sizeof spooled) != sizeof spooled) ::_exit(7);
    char go = 0;
    // Blocks until the parent has the server running again, so that the 90 s of Close are not
    // spent on a server that is down.
    if (::read(toChild[0], &go, 1) != 1) ::_exit(8);
    const ResultsCloseReport report = recorder->Close(std::chrono::seconds(90));
    const std::int64_t numbers[2] = {report.waiting, report.lost};
    if (::write(toParent[1], numbers, sizeof numbers) != sizeof numbers) ::_exit(10);
    ::_exit(0);
  }
  std::int64_t opened = 0;
  ASSERT_EQ(::read(toParent[0], &opened, sizeof opened), static_cast<ssize_t>(sizeof opened));
  // The start comes before the byte to the child: from then on the child's time to close runs.
  ASSERT_TRUE(server_->Start());
  ASSERT_EQ(::write(toChild[1], "g", 1), 1);
  std::int64_t report[2] = {-1, -1};
  EXPECT_EQ(::read(toParent[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  for (const int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
  // Every row reached the server, the spool noted it, and what waited in memory got its room.
  EXPECT_EQ(report[0], 0) << "rows the spool could not note as shipped";
  EXPECT_EQ(report[1], 0) << "rows that never found room";
  EXPECT_EQ(ServerCount(), kRows);
  const std::map<std::int64_t, std::string> rows = ServerRows(*server_, database_, "full");
  for (const auto& [seq, row] : rows) ASSERT_EQ(row, Expected(Sample(static_cast<int>(seq - 1))));
}

// The samples serve twice: they are recorded as rows, and they are handed to the check beside the
// view's output, so the view's figures are judged against the very input they came from. The order
// of the selected columns is part of that check.
TEST_F(ResultsServer, PostgresCapabilityPerProductCriteriaAndDayIsAsComputedFromTheRows) {
  std::string error;
  std::unique_ptr<ResultsRecorder> recorder =
      ResultsRecorder::Open(Options(server_->SocketUri(database_), "line1"), &error);
  ASSERT_TRUE(recorder) << error;
  const std::vector<Measurement> samples = resultstest::CapabilitySamples();
  for (const Measurement& m : samples) recorder->Record(m);
  ASSERT_EQ(recorder->Close(std::chrono::seconds(30)).waiting, 0);
  resultstest::ExpectCapability(
      server_
          ->Sql(database_,
                "SELECT recipe, reference, tolerance, day, n, mean, sigma_within, sigma_overall, cp, cpk, pp, ppk, "
                "ng_rate FROM capability_daily")
          .output,
      samples);
}

// The batch tool's runs: a folder of grey pictures of a few levels, named 0000.bmp on.
class ResultsTool : public ResultsServer {
 protected:
  // Writes only the first four pictures; the rest are hard links to them, so 2000 files take the
  // space of four. Number 6 links to number 2 and has its level. The paths come back in number
  // order, which the tests rely on: names[i] becomes the row with seq i + 1.
  std::vector<std::string> Pictures(int count) {
    fs::create_directories(folder_ / "pictures");
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%04d.bmp", i);
      const fs::path path = folder_ / "pictures" / name;
      if (i < 4) {
        const std::vector<std::uint8_t> pixels(512 * 480, Level(i));
        EXPECT_FALSE(bmp::WriteGreyBmpFile(path.string(), 512, 480, pixels).Failed());
      } else {
        // names holds full paths, so the part after the last slash is cut out and joined to the
        // folder again. By now the four names it picks from exist, since i is at least 4.
        fs::create_hard_link(folder_ / "pictures" / names[i % 4].substr(names[i % 4].rfind('/') + 1), path);
      }
      names.push_back(path.string());
    }
    return names;
  }
  static std::uint8_t Level(int i) { return static_cast<std::uint8_t>(100 + 10 * (i % 4)); }  // 100 and 110 are NG

  // Every row of the station is the file of its number, measured as the tool measured it.
  void ExpectRowsOf(const std::string& station, const std::vector<std::string>& names, std::size_t expected) {
    const auto result = server_->Sql(database_,
                                     "SELECT seq, source, mean, coalesce(verdict, 'NULL'), radius FROM inspections "
                                     "WHERE station = '" +
                                         station + "' ORDER BY seq");
    const std::vector<std::string> lines = Lines(result.output);
    ASSERT_EQ(lines.size(), expected) << result.output.substr(0, 500);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const int level = Level(static_cast<int>(i));
      // The levels repeat as 100, 110, 120 and 130, and of these only 100 lies outside 108 to 148.
      // Row 1 must therefore say NG with mean 100, and row 2 OK with mean 110.
      ASSERT_EQ(lines[i], std::to_string(i + 1) + "|" + names[i] + "|" + std::to_string(level) + "|" +
                              (level > 108 && level < 148 ? "OK" : "NG") + "|50");
    }
  }
};

// The tool runs as a process of its own and takes the file names from a pipe, so the test decides
// how far it gets: half of the names before the crash, half while the server is down.
TEST_F(ResultsTool, TwoThousandFilesWithTheServerStoppedAndStartedInTheMiddleLoseAndDoubleNothing) {
  const std::vector<std::string> names = Pictures(2000);
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);  // the servers the test starts must not hold its end
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on descriptor 0 loses the close-on-exec mark and so stays open in the tool. The write
  // end is closed there, for a tool that held it would never see the end of its own input.
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addclose(&actions, input[1]);
  posix_spawn_file_actions_addopen(&actions, 1, (folder_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (folder_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> arguments{TARNWELL_MEASURE_PATH,         "--files-from", "-",     "--results",
                                     server_->SocketUri(database_), "--station",    "tool1", "--quiet"};
  std::vector<char*> argv;
  // argv points into the strings of arguments, so that vector must not change until the tool has
  // been started.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::string state = "XDG_STATE_HOME=" + (folder_ / "state").string();
  // The tool's whole environment: its state goes into the test's folder, and no PostgreSQL setting
  // of the caller reaches it.
  std::vector<char*> envp{state.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  // Writes the names from index from up to but not including to, one a line. A pipe may take only
  // part of the text at once, hence the loop; it blocks while the pipe is full and the tool is
  // busy.
  const auto feed = [&](std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) text += names[i] + "\n";
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t written = ::write(input[1], text.data() + done, text.size() - done);
      ASSERT_GT(written, 0);
      done += static_cast<std::size_t>(written);
    }
  };
  feed(0, 1000);
  EXPECT_TRUE(ServerReaches(1));
  ASSERT_TRUE(server_->Stop(true));
  feed(1000, 2000);
  // Gives the tool time to work on names while the server is still down.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(server_->Start());
  ::close(input[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream err(folder_ / "err");
  const std::string errors((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << errors;  // NG files among them
  EXPECT_EQ(errors.find("stay in the spool"), std::string::npos) << errors;
  ExpectRowsOf("tool1", names, 2000);
}

TEST_F(ResultsTool, AFullSpoolDiskIsSaidAndEveryRowStoredIsRight) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small tmpfs of its own needs root (unshare -m and mount)";
  // Root alone is not enough: a container may forbid new mount namespaces, so it is tried with a
  // command that does nothing.
  if (RunCommand({"unshare", "-m", "true"}).status != 0) GTEST_SKIP() << "no mount namespace here (unshare -m)";
  const std::vector<std::string> names = Pictures(2000);
  const fs::path state = folder_ / "state";
  fs::create_directories(state);
  // The shell gets the state folder as $0 and everything after it as $@. It mounts the small disk
  // in the new namespace and is then replaced by the tool through exec, so the status that comes
  // back is the tool's own.
  std::vector<std::string> command{"unshare",
                                   "-m",
                                   "--propagation",
                                   "private",
                                   "sh",
                                   "-c",
                                   "mount -t tmpfs -o size=256k tarnwell-spool \"$0\" && exec \"$@\"",
                                   state.string(),
                                   "env",
                                   "XDG_STATE_HOME=" + state.string(),
                                   TARNWELL_MEASURE_PATH,
                                   "--results",
                                   server_->SocketUri(database_),
                                   "--station",
                                   "full",
                                   "--quiet"};
  // Here the names are arguments and not input, so they have to be the last ones.
  command.insert(command.end(), names.begin(), names.end());
  const auto run = RunCommand(command, std::chrono::seconds(120));
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("disk is full"), std::string::npos) << run.output;
  const std::size_t lostAt = run.output.find(" rows could not be stored");
  ASSERT_NE(lostAt, std::string::npos) << run.output;
  // Takes the number between the last colon and space before the phrase and the phrase itself;
  // stoll stops at the space after the digits.
  const std::int64_t lost = std::stoll(run.output.substr(run.output.rfind(": ", lostAt) + 2));
  EXPECT_GT(lost, 0);
  // What the spool took reached the server, in order and right; nothing but the lost rows is missing.
  const std::int64_t stored = ServerCount("station = 'full'");
  // Stays 0 when the tool does not say that rows are left in the spool.
  std::int64_t waiting = 0;
  if (const std::size_t at = run.output.find(" rows stay in the spool"); at != std::string::npos)
    waiting = std::stoll(run.output.substr(run.output.rfind(": ", at) + 2));
  // A spooled row may be both at the server and waiting, when the spool could not note that it
  // was shipped (the next run's copy is skipped there); a lost row is nowhere.
  EXPECT_LE(stored + lost, 2000);
  // With 1500 stored, 400 lost and 100 waiting the sum is 2000. If 20 rows at the server were also
  // still waiting, it would be 2020, so only the lower bound can be asked for; a sum below 2000
  // would mean rows that nobody reported.
  EXPECT_GE(stored + lost + waiting, 2000) << run.output;
  // The stored rows must be the first files with no gap between them, so the lost ones can only be
  // those that came after.
  ExpectRowsOf("full", names, static_cast<std::size_t>(stored));
}

}  // namespace
