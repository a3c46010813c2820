// The results log on its own: the row of a record, local time with its offset, the header of a
// new file only, failures that say why and recover, two processes appending to one new file
// at once without a torn row or a second header, rows that follow the log's name when it is
// moved, deleted or emptied, and a full disk that never merges two rows.
#include "station/results_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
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

// The records of a CSV text as RFC 4180 reads them, each a list of fields.
std::vector<std::vector<std::string>> CsvRecords(const std::string& content) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> fields{""};
  bool quoted = false;
  for (std::size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    if (quoted) {
      if (c != '"') {
        fields.back() += c;
      } else if (i + 1 < content.size() && content[i + 1] == '"') {
        fields.back() += c, ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') {
      records.push_back(std::move(fields));
      fields = {""};
      ++i;
    } else {
      fields.back() += c;
    }
  }
  EXPECT_FALSE(quoted) << "the log ends inside a quote";
  if (fields != std::vector<std::string>{""}) records.push_back(std::move(fields));
  return records;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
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
    "local_time,source,center_x,center_y,radius,reference,tolerance,mean,verdict,processing_time_us,recipe,part_id,lot";

// A row as a new log has it.
std::string RowOf(const Measurement& record) { return RowOf(record, LogColumns::kWithPart); }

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
            "2027-01-15T17:00:00.042+09:00,\"/parts/a,b.bmp\",300,200,30,128,20,200.00,NG,3.25,,,\r\n");
  Measurement none = Record("none");
  none.mean.reset();
  none.verdict = Verdict::kNone;
  none.recipe = "部品 \"A17\", 2";
  // The PLC's texts are quoted as any other.
  none.partId = "P-1,\"7\"";
  none.lot = "ロット 3";
  EXPECT_EQ(RowOf(none),
            "2027-01-15T17:00:00.042+09:00,none,300,200,30,128,20,,,3.25,\"部品 \"\"A17\"\", 2\","
            "\"P-1,\"\"7\"\"\",ロット 3\r\n");
  EXPECT_EQ(RowOf(none, LogColumns::kWithRecipe),
            "2027-01-15T17:00:00.042+09:00,none,300,200,30,128,20,,,3.25,\"部品 \"\"A17\"\", 2\"\r\n");
  EXPECT_EQ(RowOf(none, LogColumns::kBeforeRecipes), "2027-01-15T17:00:00.042+09:00,none,300,200,30,128,20,,,3.25\r\n");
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
  EXPECT_EQ(
      Rows(Content(path)),
      (std::vector<std::string>{kHeader, "2027-01-15T17:00:00.042+09:00,camera,300,200,30,128,20,200.00,NG,3.25,,,",
                                "2027-01-15T17:00:00.042+09:00,camera,300,200,30,128,20,200.00,NG,3.25,,,",
                                "2027-01-15T17:00:00.042+09:00,none,300,200,30,128,20,200.00,NG,3.25,,,"}));
}

// A log begun before recipes had ten columns, one begun before part identity eleven: their rows
// stay so, so that every row matches its header; a new file by its name (log rotation) starts
// with today's columns.
TEST_F(ResultsLogTest, ALogWhoseHeaderHasFewerColumnsKeepsThem) {
  const std::string path = PathOf("results.csv");
  Measurement record = Record("camera");
  record.recipe = "A17";
  record.partId = "P-1";
  const std::string before = std::string(ResultsLog::kHeaderBeforeRecipes) +
                             "2026-01-01T00:00:00.000+09:00,none,"
                             "100,100,50,128,20,0.00,NG,1.00\r\n";
  const struct {
    const char* what;
    std::string content;
    LogColumns columns;
  } cases[] = {
      {"begun before recipes", before, LogColumns::kBeforeRecipes},
      {"with the recipe column", std::string(ResultsLog::kHeaderBeforeParts), LogColumns::kWithRecipe},
      {"with the part's columns", std::string(ResultsLog::kHeader), LogColumns::kWithPart},
      {"no header of ours", "a,b\r\n", LogColumns::kBeforeRecipes},
      {"a header cut short", "local_time,source,cen", LogColumns::kBeforeRecipes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, c.content);
    ResultsLog log(path);
    ASSERT_TRUE(log.Append(record));
    const std::string content = Content(path);
    EXPECT_EQ(content.substr(content.size() - RowOf(record, c.columns).size()), RowOf(record, c.columns));
    if (c.columns == LogColumns::kWithRecipe) {
      EXPECT_EQ(Rows(content).back().substr(Rows(content).back().size() - 4), ",A17");
    }
    if (c.columns == LogColumns::kWithPart) {
      EXPECT_EQ(Rows(content).back().substr(Rows(content).back().size() - 9), ",A17,P-1,");
    }
  }
  WriteFile(path, before);
  ResultsLog log(path);
  ASSERT_TRUE(log.Append(record));
  ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
  ASSERT_TRUE(log.Append(record));
  EXPECT_EQ(Content(path), std::string(ResultsLog::kHeader) + RowOf(record));
  EXPECT_EQ(Content(path + ".1"), before + RowOf(record, LogColumns::kBeforeRecipes));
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
  // A reader that leaves: the next row fails with EPIPE, and its SIGPIPE does not end the program.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(pipe.Append(Record("none")));
  close(reader);
  EXPECT_FALSE(pipe.Append(Record("none")));
  EXPECT_EQ(pipe.LastError(), std::strerror(EPIPE));
}

TEST_F(ResultsLogTest, ALogMovedDeletedReplacedOrEmptiedUnderTheWindowIsOpenedAgainByItsName) {
  const std::string path = PathOf("results.csv");
  const std::string first = RowOf(Record("first")), second = RowOf(Record("second"));
  const std::string header = kHeader + "\r\n";
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string named;  // what the name then holds
    std::string away;   // and the file moved away
  } cases[] = {
      {"moved (log rotation)", [&] { ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0); }, header + second,
       header + first},
      {"deleted", [&] { ASSERT_EQ(unlink(path.c_str()), 0); }, header + second, ""},
      {"emptied", [&] { ASSERT_EQ(truncate(path.c_str(), 0), 0); }, header + second, ""},
      {"emptied and written by another window", [&] { WriteFile(path, header); }, header + second, ""},
      {"replaced by another log",
       [&] {
         WriteFile(path + ".new", header + "other\r\n");
         ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
       },
       header + "other\r\n" + second, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(path.c_str());
    unlink((path + ".1").c_str());
    ResultsLog log(path);
    ASSERT_TRUE(log.Append(Record("first")));
    c.change();
    ASSERT_TRUE(log.Append(Record("second")));
    EXPECT_EQ(Content(path), c.named);
    if (!c.away.empty()) {
      EXPECT_EQ(Content(path + ".1"), c.away);
    }
    // And it stays with the new file.
    ASSERT_TRUE(log.Append(Record("second")));
    EXPECT_EQ(Content(path), c.named + second);
  }
}

// A small tmpfs of its own, mounted in a child's private mount namespace and reached through
// the child's /proc/PID/root; the child lives as long as the object.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, const char* size) {
    int ready[2];
    if (pipe(ready) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      const bool root = geteuid() == 0;
      const std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
      const std::string options = std::string("size=") + size;
      char answer = 'n';
      // Without root, a user namespace of our own may mount; its files must map to our user.
      const auto writeTo = [](const char* file, const std::string& text) {
        std::ofstream out(file);
        return static_cast<bool>(out << text << std::flush);
      };
      if (unshare(root ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
          (root || (writeTo("/proc/self/setgroups", "deny") && writeTo("/proc/self/uid_map", "0 " + uid + " 1") &&
                    writeTo("/proc/self/gid_map", "0 " + gid + " 1"))) &&
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
          mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0) {
        answer = 'y';
      }
      if (write(ready[1], &answer, 1) != 1 || answer != 'y') _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char answer = 'n';
    if (child_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y') {
      root_ = "/proc/" + std::to_string(child_) + "/root" + folder;
      struct stat status {};
      if (stat(root_.c_str(), &status) != 0) root_.clear();
    }
    close(ready[0]);
  }
  ~SmallDisk() {
    if (child_ <= 0) return;
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  // Empty when no tmpfs could be mounted (neither root nor user namespaces).
  const std::string& Root() const { return root_; }

 private:
  pid_t child_ = -1;
  std::string root_;
};

TEST_F(ResultsLogTest, ARowCutByAFullDiskIsFinishedOrStandsAloneButNeverRunsIntoTheNext) {
  const SmallDisk disk(folder.path().toStdString(), "64k");
  if (disk.Root().empty()) GTEST_SKIP() << "no tmpfs can be mounted here (needs root or user namespaces)";
  const std::string path = disk.Root() + "/results.csv", filler = disk.Root() + "/filler";
  // Long rows with a comma in the source, so that a cut falls inside a quoted field.
  const Measurement record = Record("/parts/a," + std::string(3000, 'x') + ".bmp");
  const std::vector<std::string> whole = CsvRecords(RowOf(record)).front();
  const auto fillUp = [&](ResultsLog& log, int& rows) {
    WriteFile(filler, std::string(16 * 1024, 'f'));
    rows = 0;
    while (log.Append(record)) ASSERT_LT(++rows, 100) << "the disk does not fill";
    EXPECT_EQ(log.LastError(), "the row was written only in part");
    EXPECT_FALSE(log.Append(record)) << "no room for the next row either";
    EXPECT_EQ(log.LastError(), std::strerror(ENOSPC));
    const std::string content = Content(path);
    EXPECT_NE(content.substr(content.size() - 2), "\r\n") << "the last row was cut";
  };

  // Room again while the window runs: the cut row is finished, then the next row follows.
  int rows = 0;
  {
    ResultsLog log(path);
    fillUp(log, rows);
    ASSERT_EQ(unlink(filler.c_str()), 0);
    ASSERT_TRUE(log.Append(record)) << log.LastError();
  }
  std::vector<std::vector<std::string>> records = CsvRecords(Content(path));
  ASSERT_EQ(records.size(), 1u + rows + 2) << "the cut row and the next, the rows lost meanwhile not";
  for (std::size_t i = 1; i < records.size(); ++i) EXPECT_EQ(records[i], whole) << "row " << i;

  // The disk stays full until the window has gone: the next window starts on a line of its own.
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  {
    ResultsLog log(path);
    fillUp(log, rows);
  }
  ASSERT_EQ(unlink(filler.c_str()), 0);
  {
    ResultsLog next(path);
    ASSERT_TRUE(next.Append(record)) << next.LastError();
  }
  records = CsvRecords(Content(path));
  ASSERT_EQ(records.size(), 1u + rows + 2);
  for (int i = 1; i <= rows; ++i) EXPECT_EQ(records[i], whole) << "row " << i;
  EXPECT_LT(records[rows + 1].size(), whole.size()) << "the cut row stands alone, short of fields";
  EXPECT_EQ(records[rows + 2], whole);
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
