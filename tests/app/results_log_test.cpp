// The results log on its own: the row of a record, local time with its offset, the header of a
// new file only, failures that say why and recover, and two processes appending to one new file
// at once without a torn row or a second header.
#include "app/results_log/results_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

namespace {

std::string Content(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

std::vector<std::string> Rows(const std::string& content) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  for (std::size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
    rows.push_back(content.substr(start, end - start));
  }
  EXPECT_EQ(start, content.size()) << "the log ends inside a row";
  return rows;
}

Measurement Record(std::string source) {
  Measurement record;
  record.time = std::chrono::system_clock::from_time_t(1'800'000'000) + std::chrono::milliseconds(42);
  record.source = std::move(source);
  record.circle = {300.0, 200.0, 30.0};
  record.mean = 199.996;
  record.verdict = Verdict::kNg;
  record.processingTimeUs = 3.25;
  return record;
}

const std::string kHeader =
    "local_time,source,center_x,center_y,radius,reference,tolerance,mean,verdict,processing_time_us";

class ResultsLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    // A zone with an offset and no daylight saving needs no zone database.
    const char* zone = std::getenv("TZ");
    savedZone = zone ? std::optional<std::string>(zone) : std::nullopt;
    setenv("TZ", "JST-9", 1);
    tzset();
  }
  void TearDown() override {
    if (savedZone) {
      setenv("TZ", savedZone->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::string PathOf(const char* name) const { return folder.filePath(name).toStdString(); }

  QTemporaryDir folder;
  std::optional<std::string> savedZone;
};

TEST_F(ResultsLogTest, LocalTimeIsIso8601WithMillisecondsAndTheOffset) {
  EXPECT_EQ(LocalIsoTime(std::chrono::system_clock::from_time_t(1'800'000'000) + std::chrono::milliseconds(42)),
            "2027-01-15T17:00:00.042+09:00");
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(LocalIsoTime(std::chrono::system_clock::from_time_t(0)), "1970-01-01T00:00:00.000+00:00");
  setenv("TZ", "<-0330>3:30", 1);
  tzset();
  EXPECT_EQ(LocalIsoTime(std::chrono::system_clock::from_time_t(0) - std::chrono::milliseconds(1)),
            "1969-12-31T20:29:59.999-03:30");
}

TEST_F(ResultsLogTest, ARowHoldsTheRecordQuotedAsCsvWithAnEmptyMeanAndVerdictWithoutAMeasurement) {
  EXPECT_EQ(RowOf(Record("/parts/a,b.bmp")),
            "2027-01-15T17:00:00.042+09:00,\"/parts/a,b.bmp\",300,200,30,128,20,200.00,NG,3.25\r\n");
  Measurement none = Record("none");
  none.mean.reset();
  none.verdict = Verdict::kNone;
  EXPECT_EQ(RowOf(none), "2027-01-15T17:00:00.042+09:00,none,300,200,30,128,20,,,3.25\r\n");
}

TEST_F(ResultsLogTest, ANewFileGetsTheHeaderOnceAndAnExistingOneOnlyRows) {
  const std::string path = PathOf("results.csv");
  {
    ResultsLog log(path);
    ASSERT_TRUE(log.Append(Record("camera")));
    ASSERT_TRUE(log.Append(Record("camera")));
  }
  {
    ResultsLog again(path);
    ASSERT_TRUE(again.Append(Record("none")));
  }
  EXPECT_EQ(Rows(Content(path)),
            (std::vector<std::string>{kHeader, "2027-01-15T17:00:00.042+09:00,camera,300,200,30,128,20,200.00,NG,3.25",
                                      "2027-01-15T17:00:00.042+09:00,camera,300,200,30,128,20,200.00,NG,3.25",
                                      "2027-01-15T17:00:00.042+09:00,none,300,200,30,128,20,200.00,NG,3.25"}));
}

TEST_F(ResultsLogTest, FailuresSayWhyAndTheLogOpensAgainOnceItCan) {
  const std::string missingFolder = PathOf("later/results.csv");
  ResultsLog log(missingFolder);
  EXPECT_FALSE(log.Append(Record("none")));
  EXPECT_EQ(log.LastError(), std::strerror(ENOENT));
  ASSERT_TRUE(QDir(folder.path()).mkdir("later"));
  EXPECT_TRUE(log.Append(Record("none")));
  EXPECT_EQ(Rows(Content(missingFolder)).size(), 2u);

  // Opens, but no row fits.
  ResultsLog full("/dev/full");
  EXPECT_FALSE(full.Append(Record("none")));
  EXPECT_EQ(full.LastError(), std::strerror(ENOSPC));

  // A FIFO without a reader fails at once instead of blocking the window.
  const std::string fifo = PathOf("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ResultsLog pipe(fifo);
  EXPECT_FALSE(pipe.Append(Record("none")));
}

TEST_F(ResultsLogTest, TwoProcessesAppendingToOneNewFileAtOnceNeitherTearRowsNorRepeatTheHeader) {
  const std::string path = PathOf("shared.csv");
  constexpr int kRows = 400;
  // Long rows, so that a row written in pieces would show.
  const std::string sources[] = {std::string(3000, 'a'), std::string(3000, 'b')};
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (const std::string& source : sources) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      char go = 0;
      close(start[1]);
      if (read(start[0], &go, 1) != 0) _exit(3);  // both start when the pipe closes
      ResultsLog log(path);
      for (int i = 0; i < kRows; ++i) {
        if (!log.Append(Record(source))) _exit(1);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  close(start[0]);
  close(start[1]);
  for (const pid_t child : children) {
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  const std::vector<std::string> rows = Rows(Content(path));
  ASSERT_EQ(rows.size(), 1u + 2 * kRows);
  EXPECT_EQ(rows.front(), kHeader);
  std::set<std::string> kinds;
  for (std::size_t i = 1; i < rows.size(); ++i) kinds.insert(rows[i]);
  EXPECT_EQ(kinds, (std::set<std::string>{RowOf(Record(sources[0])).substr(0, RowOf(Record(sources[0])).size() - 2),
                                          RowOf(Record(sources[1])).substr(0, RowOf(Record(sources[1])).size() - 2)}));
}

}  // namespace
