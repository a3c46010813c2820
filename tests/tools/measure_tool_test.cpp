/*
 * Starts the measuring tool as a child process and checks its exit status, its rows and its
 * messages against hand-computed values. The fixture writes pictures into a folder of its own, and
 * Run collects one finished run through files there. Tests that must act while the tool is still
 * running call Spawn themselves with pipes or a pseudo-terminal, and there the order in which both
 * sides close descriptors decides whether a read ends. The tests outside the fixture call the
 * option parser, the name list, the name escaping, the memory budget and the progress text
 * directly, in this process.
 */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "components/image_file/bmp_codec.h"
#include "inspection/csv_row.h"
#include "res/version/version_block.h"
#include "tests/bmp/bmp_test_files.h"
#include "tools/measure/measure_options.h"
#include "tools/measure/measurement_row.h"
#include "tools/measure/memory_budget.h"
#include "tools/measure/name_list.h"
#include "tools/measure/progress_line.h"

// POSIX leaves this declaration to the program. Spawn passes it on, so the tool inherits the
// environment of the test.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The status is the exit code, or -1 when the tool did not exit by itself, for example when a
// signal ended it. The other two hold the whole of stdout and stderr.
struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// Reads the bytes as they are, so the \r\n of CSV rows and NUL bytes survive. A file that cannot
// be opened gives an empty string, not an error.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A final line end adds no empty line, so "a\nb\n" gives two lines. An unfinished last line counts
// too, and "a\nb" also gives two: a test that waits for whole rows must look at the last character
// as well. A \r stays on its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Keeps empty fields, the last one included: "a\t\tb" gives "a", "" and "b", and n separators give
// n + 1 fields. The tests rely on this when they count columns.
std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t at; (at = line.find(separator, start)) != std::string::npos; start = at + 1)
    fields.push_back(line.substr(start, at - start));
  fields.push_back(line.substr(start));
  return fields;
}

// A row without its time column, which differs from run to run; found from the end, since a
// name may hold the separator.
std::string WithoutTime(const std::string& row, char separator) {
  // Works only on rows written with --stats, whose time is followed by four more columns. In
  // "f,5,OK,0.3,7,1,9,2.0" the four steps back stop at the comma before 7, and one more finds the
  // comma before 0.3, so "f,5,OK,7,1,9,2.0" remains. Each search starts one to the left of the
  // last hit, or it would find the same separator again.
  std::size_t end = row.size();
  for (int i = 0; i < 4; ++i) end = row.rfind(separator, end - 1);  // pixels, min, max, stddev
  const std::size_t start = row.rfind(separator, end - 1);
  return row.substr(0, start) + row.substr(end);
}

// Starts the tool with these arguments and file actions; no shell, so names reach it as they are.
pid_t Spawn(const std::vector<std::string>& arguments, const posix_spawn_file_actions_t& actions) {
  std::vector<std::string> all{TARNWELL_MEASURE_PATH};
  all.insert(all.end(), arguments.begin(), arguments.end());
  // The pointers lead into the strings of `all`, so they are taken only once that vector is
  // complete: a later insertion could move the strings and leave the pointers dangling. The null
  // pointer added at the end marks the end of the arguments for posix_spawn.
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  return pid;
}

// The folder carries the process id, so test programs running at the same time do not write into
// each other's files. Within one process the tests share the name one after another, each creating
// the folder before it starts and removing it with its contents at the end.
class MeasureTool : public testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("tarnwell-measure-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  std::string Grey(const std::string& name, int width, int height, std::uint8_t level) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * height, level);
    return Picture(name, width, height, pixels);
  }
  // Takes one byte per pixel, row after row without padding, width x height in all. It returns the
  // full path because the tool's rows are compared with the name it was given.
  std::string Picture(const std::string& name, int width, int height, const std::vector<std::uint8_t>& pixels) {
    const std::string path = (dir / name).string();
    EXPECT_FALSE(bmp::WriteGreyBmpFile(path, width, height, pixels).Failed());
    return path;
  }
  // A 24-bit picture of one colour.
  std::string Colour(const std::string& name, int width, int height, bmptest::Rgb colour) {
    // Each pixel is one number with the first component on top: {200, 100, 50} becomes 0xC86432.
    // PackRows turns the rows of such numbers into the file's pixel data.
    bmptest::FileFields fields;
    fields.width = width, fields.height = height, fields.bitCount = 24;
    fields.pixelData = bmptest::PackRows(
        24, std::vector(height, std::vector<std::uint32_t>(width, colour[0] << 16 | colour[1] << 8 | colour[2])));
    bmptest::WriteBytes(dir / name, bmptest::BuildBmp(fields));
    return (dir / name).string();
  }

  // Runs the tool to its end; `input` is its stdin.
  ToolRun Run(const std::vector<std::string>& arguments, const std::string& input = "") {
    // The stream is a temporary, so it is closed and its content written before the tool opens the
    // file. Files instead of pipes let the tool print any amount while the test only waits; with a
    // pipe that nobody drains, a full buffer would block both. Each run overwrites the three
    // files, so two runs cannot overlap in one folder.
    std::ofstream(dir / "in", std::ios::binary) << input;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (dir / "in").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = Spawn(arguments, actions);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    // The files are read only after waitpid has returned, when the tool can write no more.
    // WEXITSTATUS has a meaning only if WIFEXITED holds, hence the -1 for other endings.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(dir / "out"), ReadText(dir / "err")};
  }
};

TEST_F(MeasureTool, PrintsOneLinePerFileInTheOrderGiven) {
  const std::string good = Grey("good.bmp", 512, 480, 128);
  const std::string dark = Grey("dark.bmp", 512, 480, 20);
  const std::string small = Grey("small.bmp", 200, 100, 128);
  std::vector<std::string> arguments{"--jobs", "4", "--digits", "1"};
  // Good and dark pictures alternate, so a row printed in order of completion by the four jobs,
  // not in the order given, would show the wrong name or mean.
  for (int i = 0; i < 12; ++i) arguments.push_back(i % 2 ? dark : good);
  arguments.push_back(small);
  const ToolRun run = Run(arguments);
  EXPECT_EQ(run.status, 1) << "a dark part is NG";
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 14u) << run.out;
  EXPECT_EQ(lines[0], "file\twidth\theight\tdepth\tkind\tformat\tmean\tverdict\tms");
  for (int i = 0; i < 12; ++i) {
    // The expected text stops before the time, which cannot be foretold, and the comparison covers
    // just that length of the row.
    const std::string expected =
        i % 2 ? dark + "\t512\t480\t8\t0\tok\t20.0\tNG\t" : good + "\t512\t480\t8\t0\tok\t128.0\tOK\t";
    EXPECT_EQ(lines[i + 1].substr(0, expected.size()), expected) << "line " << i;
  }
  // Padded with black to 512 x 480, as the window resets it: of the circle's 7,845 pixels the
  // 3,872 in rows 50 to 99 lie on the picture, so the mean is 3,872 x 128 / 7,845.
  const std::string expected = small + "\t200\t100\t8\t0\treset\t63.2\tNG\t";
  EXPECT_EQ(lines[13].substr(0, expected.size()), expected);
  // The six good pictures are OK. The six dark ones and the padded small one are NG, which makes
  // 13 files.
  EXPECT_NE(run.err.find("tarnwell-measure: 13 files: 6 OK, 7 NG, 0 no measurement, 0 load errors; "),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no progress line when stderr is not a terminal";
}

TEST_F(MeasureTool, ExitStatusTellsOkNgFailuresAndUsageErrors) {
  const std::string good = Grey("good.bmp", 512, 480, 128);
  const std::string bad = (dir / "bad.bmp").string();
  std::ofstream(bad) << "not a picture";
  // The status is 0 when all files are OK, 1 when one is NG or has no measurement, and 2 for a
  // load error or a command line that is refused. The center and the radius take whole numbers
  // only, and 3000000000 is beyond a 32-bit int. A center may start with a minus sign and is still
  // read as the option's value.
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  } cases[] = {
      {{good}, 0, ""},
      {{"--ref", "200", good}, 1, ""},
      {{"--center", "-900,5", "--radius", "10", good}, 1, ""},  // no measurement
      {{good, bad}, 2, bad + ": error 4: "},
      {{"--radius"}, 2, "--radius needs a value"},
      {{"--radius", "2.5", good}, 2, "invalid value for --radius: \"2.5\""},
      {{"--radius", "-1", good}, 2, "invalid value for --radius: \"-1\""},
      {{"--center", "10.5,3", good}, 2, "invalid value for --center"},
      {{"--center", "10,3e-1", good}, 2, "invalid value for --center"},
      {{"--center", "10,3000000000", good}, 2, "invalid value for --center"},
      {{"--digits", "18", good}, 2, ""},
      {{"--jobs", "0", good}, 2, ""},
      {{"--format", "xml", good}, 2, "invalid value for --format"},
      {{"--memory-budget", "0", good}, 2, "invalid value for --memory-budget"},
      {{"-0", good}, 2, "-0 needs --files-from"},
      {{"--files-from", (dir / "missing").string()}, 2, "cannot read the file list"},
      {{"--files-from", dir.string()}, 2, "it is a folder"},
      {{"--files-from", "-", "--files-from", "-"}, 2, "--files-from given twice"},
      {{"--bogus", good}, 2, "unknown option --bogus"},
      {{}, 2, "no files given"},
  };
  for (const Case& c : cases) {
    const ToolRun run = Run(c.arguments);
    std::string shown;
    for (const std::string& a : c.arguments) shown += a + " ";
    EXPECT_EQ(run.status, c.status) << shown;
    // An empty message is found in any text, so those cases check the status alone.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << shown << "\n" << run.err;
    // A refused command line must print nothing on stdout, not even the header. The load error has
    // the same status but comes from a run that did measure, so its rows are expected and the case
    // is left out here.
    if (c.status == 2 && c.message.find("error 4") == std::string::npos) {
      EXPECT_EQ(run.out, "") << shown;
    }
  }

  const ToolRun failed = Run({good, bad});
  EXPECT_NE(failed.out.find(bad + "\t-\t-\t-\t-\tload-error\t-\t-\t-\n"), std::string::npos) << failed.out;
  EXPECT_NE(failed.err.find("2 files: 1 OK, 0 NG, 0 no measurement, 1 load error;"), std::string::npos);

  // The circle spans x from -910 to -890 and misses the picture. The file itself loaded, so its
  // format is still ok; the mean reads "error" and the verdict a dash. A file that does not load
  // has dashes in all columns but its name and format.
  const ToolRun none = Run({"--center", "-900,5", "--radius", "10", good});
  EXPECT_NE(none.out.find("\tok\terror\t-\t"), std::string::npos) << none.out;
  EXPECT_NE(none.err.find("1 file: 0 OK, 0 NG, 1 no measurement, 0 load errors;"), std::string::npos);
  EXPECT_EQ(Run({"--quiet", good}).err, "") << "--quiet keeps stderr for errors only";
}

TEST_F(MeasureTool, StatsAddCountMinimumMaximumAndDeviationAfterTheUsualColumns) {
  // Radius 1 at (10, 10) counts the centre and its four edge neighbours: 10, 20, 40, 30, 50.
  std::vector<std::uint8_t> pixels(512 * 480, 250);
  // The return type is spelled out as a reference, since a deduced one would be a copy and the
  // assignments below would not reach the picture. The other pixels are 250, so a single one of
  // them counted by mistake would show in the maximum.
  const auto at = [&](int x, int y) -> std::uint8_t& { return pixels[y * 512 + x]; };
  at(10, 9) = 10, at(9, 10) = 20, at(10, 10) = 40, at(11, 10) = 30, at(10, 11) = 50;
  const std::string five = Picture("five.bmp", 512, 480, pixels);
  const ToolRun run = Run({"--stats", "--digits", "4", "--center", "10,10", "--radius", "1", five});
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], "file\twidth\theight\tdepth\tkind\tformat\tmean\tverdict\tms\tpixels\tmin\tmax\tstddev");
  const std::vector<std::string> fields = Split(lines[1], '\t');
  ASSERT_EQ(fields.size(), 13u);
  // 10 + 20 + 40 + 30 + 50 = 150 over 5 pixels is 30. The deviation checked next divides by the
  // count itself: division by 4 would give 15.8114 instead of 14.1421.
  EXPECT_EQ(fields[6], "30.0000");
  // Deviations -20, -10, 10, 0, 20: 1,000 / 5 = 200, whose root is 14.1421...
  EXPECT_EQ(std::vector(fields.begin() + 9, fields.end()), (std::vector<std::string>{"5", "10", "50", "14.1421"}));

  const ToolRun outside = Run({"--stats", "--center", "-900,5", "--radius", "10", five});
  // The time is taken from the row itself, so it compares equal whatever it was. With no pixel in
  // the circle the count is 0, a true number, while minimum, maximum and deviation do not exist
  // and become dashes.
  EXPECT_EQ(Split(Lines(outside.out).at(1), '\t'),
            (std::vector<std::string>{five, "512", "480", "8", "0", "ok", "error", "-",
                                      Split(Lines(outside.out).at(1), '\t').at(8), "0", "-", "-", "-"}));
  EXPECT_EQ(Lines(Run({"--stats", five + ".missing"}).out).at(1),
            five + ".missing\t-\t-\t-\t-\tload-error\t-\t-\t-\t-\t-\t-\t-");
}

TEST_F(MeasureTool, FormatsWriteTheSameFieldsAndNumbers) {
  const std::string good = Grey("good.bmp", 512, 480, 128);
  const std::string odd = Grey("odd, \"quoted\".bmp", 512, 480, 90);
  const std::string missing = (dir / "missing.bmp").string();
  const std::vector<std::string> files{good, odd, missing};
  // The three runs differ in the format alone, so the TSV fields can serve as the expected values
  // for the other two.
  const auto runIn = [&](const char* format) {
    std::vector<std::string> all{"--stats", "--digits", "3", "--format", format};
    all.insert(all.end(), files.begin(), files.end());
    return Run(all);
  };
  const ToolRun tsv = runIn("tsv"), csv = runIn("csv"), jsonl = runIn("jsonl");
  for (const ToolRun* run : {&tsv, &csv, &jsonl}) EXPECT_EQ(run->status, 2);
  const std::vector<std::string> tsvLines = Lines(tsv.out), jsonLines = Lines(jsonl.out);
  ASSERT_EQ(tsvLines.size(), 4u);
  ASSERT_EQ(jsonLines.size(), 3u) << "no header line";
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n') + 1),
            "file,width,height,depth,kind,format,mean,verdict,ms,pixels,min,max,stddev\r\n");
  const std::vector<std::string> columns = Split(tsvLines[0], '\t');
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const std::vector<std::string> fields = Split(tsvLines[i + 1], '\t');
    const nlohmann::json object = nlohmann::json::parse(jsonLines[i]);
    // Equal sizes, together with the lookup of each column name below, show that the object has
    // exactly the TSV's columns as its keys.
    ASSERT_EQ(object.size(), columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const nlohmann::json& value = object.at(columns[c]);
      // Only the type can be compared for the time. A dash is left to the next branch, where it
      // has to be null.
      if (columns[c] == "ms" && fields[c] != "-") {
        EXPECT_TRUE(value.is_number()) << "the time differs from run to run";
      } else if (fields[c] == "-" || fields[c] == "error") {
        // Both the dash and the word "error" become null in JSON, so a reader of that format tells
        // a failed measurement from a failed load by the "format" field.
        EXPECT_TRUE(value.is_null()) << columns[c];
      } else if (value.is_string()) {
        EXPECT_EQ(value.get<std::string>(), fields[c]) << columns[c];
      } else {
        // A number is the same text in both, "128.000" included.
        EXPECT_NE(jsonLines[i].find("\"" + columns[c] + "\": " + fields[c]), std::string::npos) << columns[c];
      }
    }
    // RFC 4180: the field with a comma and quotes is quoted, its quotes doubled.
    std::string csvRow = files[i] == odd ? "\"" + (dir / "odd, \"\"quoted\"\".bmp").string() + "\"" : files[i];
    for (std::size_t c = 1; c < columns.size(); ++c) csvRow += "," + fields[c];
    // Looks for the row by its start, up to ",ok,", because the time further on differs. The
    // missing file has no such part: find gives npos and substr takes the whole row, which works
    // since its time is a dash in both. The leading \r\n ties the match to the start of a row, and
    // the header line supplies it for the first.
    const std::size_t at = csv.out.find("\r\n" + csvRow.substr(0, csvRow.find(",ok,")));
    ASSERT_NE(at, std::string::npos) << csv.out;
    const std::string written = csv.out.substr(at + 2, csv.out.find("\r\n", at + 2) - at - 2);
    EXPECT_EQ(WithoutTime(written, ','), WithoutTime(csvRow, ',')) << csv.out;
  }
}

TEST_F(MeasureTool, FileListsStreamInTheOrderGivenForAnyNumberOfJobs) {
  const std::vector<std::string> pictures{Grey("good.bmp", 512, 480, 128), Grey("dark.bmp", 512, 480, 20),
                                          Grey("small.bmp", 30, 20, 140), Grey("large.bmp", 1500, 1400, 120),
                                          (dir / "missing.bmp").string()};
  // A fixed seed gives the same list of 60 names in each run, with repeats, so that quick and slow
  // pictures and files that fail to load are mixed.
  std::mt19937 random(5);
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) names.push_back(pictures[random() % pictures.size()]);
  std::string lines, nul;
  // The line list has an empty line after each name, which the tool has to skip. The NUL is
  // appended as a character; inside a string literal it would end the text.
  for (const std::string& name : names) lines += name + "\n\n", nul += name + '\0';
  lines.pop_back();
  lines.pop_back();  // the last name needs no line end
  std::ofstream(dir / "list.txt") << lines;

  const ToolRun first = Run({"--jobs", "1", "--files-from", (dir / "list.txt").string(), pictures[0]});
  EXPECT_EQ(first.status, 2);
  const std::vector<std::string> rows = Lines(first.out);
  // The header, the one picture named on the command line and the 60 names of the list make 62
  // rows.
  ASSERT_EQ(rows.size(), names.size() + 2) << "empty lines are skipped";
  EXPECT_EQ(rows[1].substr(0, pictures[0].size() + 1), pictures[0] + "\t") << "the command line's files come first";
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(Split(rows[i + 2], '\t')[0], names[i]) << i;
  // Without the time column every run gives the same bytes.
  const auto withoutTimes = [](const std::string& out) {
    // These runs have no --stats, so the time is the last column and cutting at the last tab is
    // enough. WithoutTime would remove the wrong column here.
    std::string kept;
    for (const std::string& row : Lines(out)) kept += row.substr(0, row.rfind('\t')) + "\n";
    return kept;
  };
  // The counts run from far fewer jobs than files to nearly one per file. The run with a single
  // job is the reference, so a row out of place at any count changes the text.
  for (const char* jobs : {"3", "16", "60"}) {
    const ToolRun fromFile = Run({"--jobs", jobs, "--files-from", (dir / "list.txt").string(), pictures[0]});
    EXPECT_EQ(withoutTimes(fromFile.out), withoutTimes(first.out)) << jobs << " jobs";
    const ToolRun fromStdin = Run({"--jobs", jobs, "--files-from", "-", "-0", pictures[0]}, nul);
    EXPECT_EQ(withoutTimes(fromStdin.out), withoutTimes(first.out)) << jobs << " jobs, NUL-separated stdin";
    EXPECT_EQ(fromStdin.status, 2);
  }

  // All of them together: statistics in JSON lines from a NUL-separated list on stdin.
  const ToolRun together = Run({"--stats", "--format", "jsonl", "--files-from", "-", "-0", "--jobs", "7"}, nul);
  const std::vector<std::string> objects = Lines(together.out);
  ASSERT_EQ(objects.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const nlohmann::json object = nlohmann::json::parse(objects[i]);
    EXPECT_EQ(object.at("file"), names[i]);
    // The 1500 x 1400 picture does not have the window's size and is reset. It has one level, 120,
    // so its minimum is that level and its deviation exactly 0, and 7,845 is the pixel count of
    // the default circle.
    if (names[i] == pictures[3]) {
      EXPECT_EQ(object.at("format"), "reset");
      EXPECT_EQ(object.at("pixels"), 7845);
      EXPECT_EQ(object.at("min"), 120);
      EXPECT_EQ(object.at("stddev"), 0.0);
    }
  }
  EXPECT_NE(together.err.find("60 files: "), std::string::npos) << together.err;
}

// A tool that read the whole list first, or waited until its four jobs had work, would print
// nothing after one name, and the wait for row i would time out.
TEST_F(MeasureTool, RowsComeOutWhileTheListIsStillBeingWritten) {
  const std::string good = Grey("good.bmp", 512, 480, 128);
  int names[2], rows[2];
  ASSERT_EQ(pipe(names), 0);
  ASSERT_EQ(pipe(rows), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, names[0], 0);
  posix_spawn_file_actions_adddup2(&actions, rows[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The tool must not keep the writing end of its own stdin: while any copy of it is open, reading
  // the names does not reach the end, and the tool would wait for itself.
  posix_spawn_file_actions_addclose(&actions, names[1]);
  posix_spawn_file_actions_addclose(&actions, rows[0]);
  const pid_t pid = Spawn({"--jobs", "4", "--files-from", "-"}, actions);
  posix_spawn_file_actions_destroy(&actions);
  // The test gives up the ends that the tool now uses. With its own copy of rows[1] open, a read
  // would block after the tool has ended, where it should return 0.
  close(names[0]);
  close(rows[1]);
  std::string out;
  for (int i = 1; i <= 3; ++i) {
    const std::string line = good + "\n";
    ASSERT_EQ(write(names[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // Row i arrives with the list still open.
    while (static_cast<int>(Lines(out).size()) < i + 1 || out.back() != '\n') {
      pollfd p{rows[0], POLLIN, 0};
      // The limit of 20 seconds turns a tool that holds its rows back into a failed test, where a
      // plain read would hang.
      ASSERT_GT(poll(&p, 1, 20000), 0) << "row " << i << " did not come: " << out;
      char buffer[4096];
      const ssize_t n = read(rows[0], buffer, sizeof buffer);
      ASSERT_GT(n, 0);
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Closing the pipe is what ends the list. It has to come before waitpid, or the tool would wait
  // for more names and the test for the tool.
  close(names[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  close(rows[0]);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(MeasureTool, AnInterruptedRunEndsWithAWholeRowAndAReaderThatLeftEndsTheRun) {
  const std::string good = Grey("good.bmp", 512, 480, 128);
  std::string list;
  // The list is long enough that the run is far from done when the signal comes or the reader
  // leaves.
  for (int i = 0; i < 20000; ++i) list += good + "\n";
  std::ofstream(dir / "list.txt") << list;
  // Starts the tool with its stdout on a pipe and hands the reading end back through `rows`; the
  // caller closes it and waits for the process.
  const auto start = [&](int& rows) {
    int pipeEnds[2];
    EXPECT_EQ(pipe(pipeEnds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The tool must not hold a reading end of its own output. Otherwise the pipe would still have
    // a reader after the test closes its end, and the write would not fail.
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    const pid_t pid = Spawn({"--jobs", "2", "--files-from", (dir / "list.txt").string()}, actions);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    rows = pipeEnds[0];
    return pid;
  };
  // Blocks until something arrives. False means the end of the output or a failed read, so a loop
  // on it drains the pipe until the tool has closed its side.
  const auto readSome = [](int fd, std::string& out) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    return n > 0;
  };

  // Ctrl+C once the first rows are out: the rest of the row being written follows, no more.
  int rows = -1;
  pid_t pid = start(rows);
  std::string out;
  // Three lines are the header and two rows, of which the last may be incomplete. If the output
  // ends early, the loop ends too instead of spinning.
  while (Lines(out).size() < 3 && readSome(rows, out)) {
  }
  ASSERT_EQ(kill(pid, SIGINT), 0);
  // The pipe is drained before waitpid, because a tool blocked on a full pipe needs room to finish
  // its row.
  while (readSome(rows, out)) {
  }
  close(rows);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "ended by the signal, as a shell expects";
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n') << "the output ends with a whole row";
  const std::vector<std::string> lines = Lines(out);
  // A complete run would print 20,001 lines, the header and one for each name, so fewer show that
  // the signal cut it short.
  EXPECT_LT(lines.size(), 20001u);
  for (const std::string& line : lines) EXPECT_EQ(Split(line, '\t').size(), 9u) << line;
  EXPECT_NE(ReadText(dir / "err").find("tarnwell-measure: interrupted\n"), std::string::npos);

  // A reader that leaves after the first row (| head -1) with SIGPIPE ignored: the next write
  // fails, and the run ends there instead of measuring the other files.
  struct sigaction ignore {
  }, before{};
  // An ignored signal stays ignored across the start of a new program, unlike a handler, so the
  // tool inherits this. It then gets EPIPE from its write, where the default action would end it
  // without a message. The test's own setting is put back as soon as the tool has been started.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  pid = start(rows);
  sigaction(SIGPIPE, &before, nullptr);
  out.clear();
  while (Lines(out).size() < 2 && readSome(rows, out)) {
  }
  close(rows);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  const std::string err = ReadText(dir / "err");
  EXPECT_NE(err.find("cannot write the results: " + std::string(std::strerror(EPIPE))), std::string::npos) << err;
  // Picks the count out of the summary: in "tarnwell-measure: 137 files: " the first search stops
  // at the space before "files", the second at the space before 137, and the digits lie between
  // them. The bound of 2,000 out of 20,000 leaves room for rows that were written to the pipe
  // before the reader left.
  const std::size_t files = err.find(" files: ");
  ASSERT_NE(files, std::string::npos) << err;
  const std::size_t number = err.rfind(' ', files - 1) + 1;
  EXPECT_LT(std::stoul(err.substr(number, files - number)), 2000u) << err;
}

TEST_F(MeasureTool, FileListsThatAreNotListsOfNamesAreRefused) {
  const std::string good = Grey("good.bmp", 512, 480, 128);
  // A name may be 65,536 bytes long, so 65,537 is the shortest that is refused. The names before
  // the fault are still measured: a fault in name 2 leaves the header and one row, a fault in name
  // 1 the header alone. The NUL in the last case is built as a string of length 1, since a literal
  // would end there.
  struct Case {
    std::string list;
    bool nul;
    std::string message;
    std::size_t rows;  // the header and the names before the fault
  } cases[] = {
      {good + "\n" + std::string(70000, 'x'), false, "name 2 of the file list is longer than 65536 bytes", 2},
      // Over the limit with its line end within reach, as the last name, and in a NUL list.
      {good + "\n" + std::string(70000, 'x') + "\n" + good + "\n", false, "name 2 of the file list is longer", 2},
      {good + "\n" + std::string(65537, 'x'), false, "name 2 of the file list is longer", 2},
      {good + '\0' + std::string(65537, 'x') + '\0' + good, true, "name 2 of the file list is longer", 2},
      // A list of lines read as NUL-separated is one long name.
      {good + "\n" + std::string(70000, 'y'), true, "name 1 of the file list is longer than", 1},
      {good + "\nab" + std::string(1, '\0') + "c\n", false, "name 2 of the file list holds a NUL byte", 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"--files-from", "-"};
    if (c.nul) arguments.push_back("-0");
    const ToolRun run = Run(arguments, c.list);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(Lines(run.out).size(), c.rows);
  }
}

TEST_F(MeasureTool, NamesCannotForgeRowsOrColumns) {
  // A real file whose name holds a whole fake row, and one with a backslash and a control byte.
  const std::string forged = Grey("dark\t512\t480\t8\t0\tok\t128.00\tOK\t0.001\nfake.bmp", 512, 480, 20);
  const std::string odd = Grey("back\\slash\x01.bmp", 512, 480, 20);
  const std::string prefix = dir.string() + "/";
  const std::string missing = prefix + "gone\nbmp";
  // The names hold line breaks, so only a NUL-separated list can carry them whole. The third names
  // no file, so its name also appears in an error message.
  std::string nul = forged + '\0' + odd + '\0' + missing + '\0';
  const ToolRun tsv = Run({"--files-from", "-", "-0"}, nul);
  EXPECT_EQ(tsv.status, 2);
  const std::vector<std::string> lines = Lines(tsv.out);
  // The header and three rows: the line break inside the first name has not produced a row of its
  // own.
  ASSERT_EQ(lines.size(), 4u) << tsv.out;
  EXPECT_EQ(lines[1].substr(0, lines[1].rfind('\t')),
            prefix + "dark\\t512\\t480\\t8\\t0\\tok\\t128.00\\tOK\\t0.001\\nfake.bmp\t512\t480\t8\t0\tok\t20.00\tNG");
  // A backslash in the name is doubled, so a name that really holds a backslash and a t can be
  // told from one that holds a tab.
  EXPECT_EQ(Split(lines[2], '\t')[0], prefix + "back\\\\slash\\x01.bmp");
  EXPECT_EQ(Split(lines[3], '\t')[0], prefix + "gone\\nbmp");
  for (const std::string& line : lines) EXPECT_EQ(Split(line, '\t').size(), 9u) << line;
  EXPECT_EQ(tsv.err.find("gone\nbmp"), std::string::npos) << "stderr escapes the name too";
  EXPECT_NE(tsv.err.find("gone\\nbmp: error 1: "), std::string::npos) << tsv.err;

  const ToolRun jsonl = Run({"--format", "jsonl", "--files-from", "-", "-0"}, nul);
  const std::vector<std::string> objects = Lines(jsonl.out);
  ASSERT_EQ(objects.size(), 3u);
  // Parsing undoes the escapes, so the comparison covers the name byte for byte, its tabs and line
  // break included.
  EXPECT_EQ(nlohmann::json::parse(objects[0]).at("file"), forged);
  EXPECT_EQ(nlohmann::json::parse(objects[1]).at("file"), odd);
  // A name that is not UTF-8 keeps its bytes as Python's surrogateescape reads them.
  const std::string latin = Grey("caf\xe9.bmp", 512, 480, 128);
  EXPECT_NE(Run({"--format", "jsonl", latin}).out.find("caf\\udce9.bmp\""), std::string::npos);

  const ToolRun csv = Run({"--format", "csv", forged});
  // CSV keeps the tabs and the line break raw inside quotes, so this row spans two lines of text.
  // Splitting the output into lines would cut it, hence the search in the whole text.
  EXPECT_NE(csv.out.find("\r\n\"" + forged + "\",512,480,8,0,ok,20.00,NG,"), std::string::npos) << csv.out;
}

TEST_F(MeasureTool, AsLoadedMeasuresThePictureAtItsOwnSizeOnItsGreyLevels) {
  const std::string large = Grey("large.bmp", 2100, 2100, 77);
  // (2000, 2000) lies on the 2100 x 2100 picture but not on what remains after the reset, so this
  // run has no measurement. The run with --as-loaded measures the same point and finds the level
  // 77.
  const ToolRun cropped = Run({"--center", "2000,2000", large});
  EXPECT_EQ(cropped.status, 1);
  EXPECT_NE(cropped.out.find("\treset\terror\t-\t"), std::string::npos) << cropped.out;
  const ToolRun asLoaded = Run({"--as-loaded", "--center", "2000,2000", "--ref", "77", large});
  EXPECT_EQ(asLoaded.status, 0);
  EXPECT_NE(asLoaded.out.find("\t2100\t2100\t8\t0\tas-loaded\t77.00\tOK\t"), std::string::npos) << asLoaded.out;

  // Colour: the grey levels the window's reset gives, at the picture's own size; a picture that
  // already has the window's format is measured as it is.
  const std::string colour = Colour("colour.bmp", 700, 600, {200, 100, 50});
  const std::string good = Grey("good.bmp", 512, 480, 128);
  const ToolRun reset = Run({"--stats", colour});
  const ToolRun own = Run({"--stats", "--as-loaded", colour, good});
  const std::vector<std::string> resetFields = Split(Lines(reset.out).at(1), '\t');
  const std::vector<std::string> ownFields = Split(Lines(own.out).at(1), '\t');
  // Fields 1 to 5 are width, height, depth, kind and format. The colour picture keeps its 700 x
  // 600 and its 24 bits, while the reset run is needed only for its grey level.
  EXPECT_EQ(std::vector(ownFields.begin() + 1, ownFields.begin() + 6),
            (std::vector<std::string>{"700", "600", "24", "1", "as-loaded"}));
  EXPECT_EQ(ownFields[6], resetFields[6]);
  EXPECT_EQ(ownFields[10], resetFields[10]) << "min";
  EXPECT_NE(Lines(own.out).at(2).find("\t512\t480\t8\t0\tok\t128.00\tOK\t"), std::string::npos);
  // (650, 550) is beyond 512 x 480 but on this picture. The picture has one colour, so the mean
  // has to be the same as at the default place.
  EXPECT_NE(Run({"--as-loaded", "--center", "650,550", colour}).out.find("\tas-loaded\t" + resetFields[6]),
            std::string::npos)
      << "outside the window's crop";
}

TEST_F(MeasureTool, VersionAndHelp) {
  const ToolRun version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tarnwell-measure " + std::string(VersionBlockValue("PRODUCTVERSION")) + "\n");
  const ToolRun help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, kMeasureUsage);
  // The text is already known to equal kMeasureUsage; this checks that the usage itself mentions
  // the options and the column "kind".
  for (const char* option :
       {"--stats", "--as-loaded", "--format", "--files-from", "-0", "--quiet", "--memory-budget", "--version", "kind"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// A recipe gives the circle and the criteria the options would; an option beside it wins,
// before or after it.
TEST_F(MeasureTool, RecipeMeasuresAsItsValuesGivenAsOptions) {
  std::vector<std::uint8_t> pixels(512 * 480);
  // The values run from 0 to 508 x 3 / 7 = 217 and fit a byte. The pattern repeats after 509
  // pixels in rows of 512, so it shifts by 3 from row to row, and circles at different places or
  // of different sizes give different statistics.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 509 * 3 / 7);
  const std::string picture = Picture("ramp.bmp", 512, 480, pixels);
  // The recipe names this file without a folder, and it lies beside the recipe. A recipe whose
  // camera file does not exist is refused, so it has to be there although no camera is used.
  std::ofstream(dir / "camera-A17.ini") << "[capture]\nsource = videotestsrc\n";
  std::ofstream(dir / "r.ini") << "[recipe]\nname = part-A17\ncenter_x = 256\ncenter_y = 240\nradius = 80\n"
                                  "reference = 140\ntolerance = 12.5\ncamera_settings = camera-A17.ini\n";
  const std::string recipe = (dir / "r.ini").string();
  // Adds --stats, which WithoutTime needs, and the picture, then returns the status with the rows,
  // so one comparison covers the verdict and the numbers. Status 2 would mean that the arguments
  // or the recipe were refused, and two equal failures could pass for equal results.
  const auto rows = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--stats");
    arguments.push_back(picture);
    const ToolRun run = Run(arguments);
    EXPECT_NE(run.status, 2) << run.err;
    std::string rows;
    for (const std::string& line : Lines(run.out)) rows += WithoutTime(line, '\t') + "\n";
    return std::make_pair(run.status, rows);
  };
  const auto fromOptions = rows({"--center", "256,240", "--radius", "80", "--ref", "140", "--tol", "12.5"});
  EXPECT_EQ(rows({"--recipe", recipe}), fromOptions);
  EXPECT_EQ(rows({"--recipe=" + recipe}), fromOptions);
  // Without this check, a tool that ignored the recipe and the options alike would pass the
  // comparisons above.
  EXPECT_NE(rows({}), fromOptions) << "the defaults measure elsewhere";
  // The radius stands before the recipe and the tolerance after it, and both win. The center and
  // the reference still come from the recipe.
  EXPECT_EQ(rows({"--radius", "9", "--recipe", recipe, "--tol", "500"}),
            rows({"--center", "256,240", "--radius", "9", "--ref", "140", "--tol", "500"}));
  EXPECT_EQ(rows({"--recipe", recipe, "--center", "10,20", "--ref", "0"}),
            rows({"--center", "10,20", "--radius", "80", "--ref", "0", "--tol", "12.5"}));
}

// A recipe that is no good stops the tool before any file is measured, with the line at fault.
TEST_F(MeasureTool, BadRecipesAreRefusedWithTheirLine) {
  const std::string picture = Grey("good.bmp", 512, 480, 128);
  std::ofstream(dir / "camera.ini") << "[capture]\nsource = videotestsrc\n";
  const auto recipe = [](const std::string& centreX, const std::string& extra) {
    return "[recipe]\nname = a\ncenter_x = " + centreX + "\ncenter_y = 240\nradius = 80\nreference = 140\n" +
           "tolerance = 12.5\ncamera_settings = camera.ini\n" + extra;
  };
  const struct {
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"out of range", recipe("512", ""), "line 3: center_x 512 is off the 512 x 480 picture (0 to 511)"},
      {"missing key", "[recipe]\nname = a\ncenter_x = 1\n", "line 1: [recipe] lacks center_y, radius, reference"},
      {"unknown key", recipe("1", "radius_mm = 4\n"), "line 9: an unknown key; the keys of [recipe] are"},
      {"duplicate key", recipe("1", "name = b\n"), "line 9: name is given a second time (first on line 2)"},
      {"missing camera file", recipe("1", "").replace(recipe("1", "").find("camera.ini"), 6, "gone"),
       "line 8: the camera settings file \"" + (dir / "gone.ini").string() + "\" does not exist"},
      {"not UTF-8", recipe("\xFF", ""), "line 3: the byte 0xFF at column 12 is not UTF-8"},
      {"too large", recipe("1", std::string(70000, '#')), ": the recipe is larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    // Truncation keeps the tail of a longer earlier recipe out of the next case, and binary mode
    // writes the byte 0xFF as it is.
    std::ofstream(dir / "bad.ini", std::ios::binary | std::ios::trunc) << c.text;
    const ToolRun run = Run({"--recipe", (dir / "bad.ini").string(), picture});
    EXPECT_EQ(run.status, 2) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_NE(run.err.find("tarnwell-measure: --recipe " + (dir / "bad.ini").string() + ": "), std::string::npos)
        << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
  }
  const ToolRun missing = Run({"--recipe", (dir / "none.ini").string(), picture});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("none.ini: the recipe cannot be opened: No such file or directory"), std::string::npos)
      << missing.err;
  EXPECT_NE(Run({"--recipe", "a.ini", "--recipe", "b.ini", picture}).err.find("--recipe given twice"),
            std::string::npos);
}

TEST_F(MeasureTool, ManyLargePicturesUnderASmallBudgetAllComplete) {
  // Each needs about 4 MiB: with 3 MiB each runs alone, with 10 MiB two run at once.
  std::vector<std::uint8_t> pixels(1024 * 1024);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 % 256);
  std::vector<std::string> arguments;
  for (int i = 0; i < 30; ++i) arguments.push_back(Picture("big" + std::to_string(i) + ".bmp", 1024, 1024, pixels));
  for (const char* budget : {"3", "10"}) {
    // No mean of 8-bit pixels is further than 1000 from 0, so each picture that gets measured is
    // OK and status 0 means that all 30 completed. Thirty jobs compete for the budget, and 3 MiB
    // is less than one picture needs, so a tool that waited for its full share to fit would hang.
    std::vector<std::string> all{"--jobs", "30", "--memory-budget", budget, "--ref", "0", "--tol", "1000"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const ToolRun run = Run(all);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("30 files: 30 OK"), std::string::npos) << budget << " MiB: " << run.err;
  }
}

TEST(MeasureOptions, ReadsEveryOptionInBothSpellings) {
  std::string error;
  // The two spellings are mixed on purpose, "--radius=7" and "--ref" with "90" after it. "-0"
  // appears twice: before "--" it is the option for NUL-separated lists, after it the name of a
  // file.
  const auto options = ParseMeasureOptions({"--center",
                                            "12,-3",
                                            "--radius=7",
                                            "--ref",
                                            "90",
                                            "--tol=0.5",
                                            "--digits",
                                            "0",
                                            "--jobs",
                                            "3",
                                            "--stats",
                                            "--as-loaded",
                                            "--quiet",
                                            "--format=csv",
                                            "--files-from",
                                            "list",
                                            "-0",
                                            "--memory-budget=64",
                                            "--",
                                            "--odd.bmp",
                                            "-0"},
                                           &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->centerX, 12.0);
  EXPECT_EQ(options->centerY, -3.0);
  EXPECT_EQ(options->radius, 7.0);
  EXPECT_EQ(options->reference, 90.0);
  EXPECT_EQ(options->tolerance, 0.5);
  EXPECT_EQ(options->digits, 0);
  EXPECT_EQ(options->jobs, 3);
  EXPECT_TRUE(options->stats && options->asLoaded && options->quiet && options->nulSeparated);
  EXPECT_EQ(options->format, OutputFormat::kCsv);
  EXPECT_EQ(options->filesFrom, "list");
  EXPECT_EQ(options->memoryBudgetBytes, 64u << 20);
  EXPECT_EQ(options->files, (std::vector<std::string>{"--odd.bmp", "-0"})) << "after --, names only";
  // Number parsers such as strtod accept "nan", but no comparison with it would ever hold, so the
  // option has to refuse it.
  EXPECT_FALSE(ParseMeasureOptions({"--ref", "nan", "a.bmp"}, &error));
  EXPECT_EQ(error, "invalid value for --ref: \"nan\"");
}

TEST(MeasureNameList, ReadsNamesAcrossBlockBoundariesAndCountsThemAhead) {
  const fs::path path = fs::temp_directory_path() / ("tarnwell-names-" + std::to_string(::getpid()));
  std::mt19937 random(3);
  for (const char separator : {'\n', '\0'}) {
    // Some 600 KiB of names from 1 byte to 4 KiB long, so that many straddle the 64 KiB blocks.
    std::vector<std::string> names;
    std::string text;
    for (int i = 0; i < 1500; ++i) {
      // Every tenth name may have up to 4,096 bytes, the others up to 300. They consist of letters
      // only, so neither separator can occur inside one.
      names.push_back(std::string(random() % (i % 10 == 0 ? 4096 : 300) + 1, static_cast<char>('a' + i % 26)));
      // Every seventh name is followed by a second separator. The empty entry must neither be
      // returned as a name nor be counted.
      text += names.back() + separator + (i % 7 == 0 ? std::string(1, separator) : "");
    }
    std::ofstream(path, std::ios::binary) << text;
    NameList list(path.string(), separator);
    ASSERT_EQ(list.error(), "");
    // The count is taken before the first name is read. It must not use the names up, since the
    // loop below still expects all 1,500 from the start.
    EXPECT_EQ(list.CountAhead(), names.size());
    std::vector<std::string> read;
    for (std::string name; list.Next(name);) read.push_back(name);
    EXPECT_EQ(list.error(), "");
    EXPECT_EQ(read, names) << "separator " << int(separator);
  }
  fs::remove(path);
}

TEST(MeasureNames, EachFormatKeepsEveryByteOfAName) {
  struct Case {
    std::string name, tsv, json;
  } cases[] = {
      {"caf\xC3\xA9 \"x\".bmp", "caf\xC3\xA9 \"x\".bmp", "\"caf\xC3\xA9 \\\"x\\\".bmp\""},
      {"a\rb\x7F\x01\\", "a\\x0Db\\x7F\\x01\\\\", "\"a\\rb\x7F\\u0001\\\\\""},
      // Not UTF-8: an overlong NUL, a surrogate, past U+10FFFF, a sequence cut short.
      {"\xC0\x80", "\xC0\x80", "\"\\udcc0\\udc80\""},
      {"\xED\xA0\x80", "\xED\xA0\x80", "\"\\udced\\udca0\\udc80\""},
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},
      {"\xE2\x82.", "\xE2\x82.", "\"\\udce2\\udc82.\""},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeTsv(c.name), c.tsv) << c.name;
    EXPECT_EQ(QuoteJson(c.name), c.json) << c.name;
  }
  // A field is quoted only when it needs it: a space does not count, while a quote, a comma and a
  // line break do.
  EXPECT_EQ(CsvField("plain name.bmp"), "plain name.bmp");
  EXPECT_EQ(CsvField("a\"b,\r\nc"), "\"a\"\"b,\r\nc\"");
}

TEST(MeasureMemoryBudget, EstimatesFromTheHeadersWhatALoadHolds) {
  const fs::path dir = fs::temp_directory_path() / ("tarnwell-estimate-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // 64 KiB that claim a 16384 x 16384 picture: an RLE8 file of row ends (as much data as the reader
  // asks of so large a picture) and its end-of-bitmap mark.
  bmptest::FileFields rle;
  rle.width = rle.height = 16384;
  rle.compression = bmptest::kRle8;
  rle.palette = bmptest::GreyPalette(2);
  rle.colorsUsed = 2;
  // The 65,536 zero bytes are 32,768 pairs of 0, 0, each a row end, and the pair 0, 1 after them
  // ends the bitmap. The file stays near 64 KiB while its header claims 268,435,456 pixels, so an
  // estimate based on the file's size would be thousands of times too low.
  rle.pixelData.assign(65536, 0);
  rle.pixelData.push_back(0);
  rle.pixelData.push_back(1);
  bmptest::WriteBytes(dir / "claims.bmp", bmptest::BuildBmp(rle));
  // The decoded picture, then the reset's 512 x 16384 beside it; measure_memory_test compares
  // estimates with what measurements take.
  EXPECT_GE(EstimateMeasureBytes((dir / "claims.bmp").string(), false), 16384ull * 16384 + 512 * 16384);
  fs::remove_all(dir);
}

TEST(MeasureMemoryBudget, HoldsNoMoreThanTheBudgetAndRunsALargerRequestAlone) {
  constexpr std::uint64_t kBudget = 100;
  MemoryBudget budget(kBudget);
  std::atomic<std::uint64_t> held{0}, worst{0};
  std::atomic<int> running{0};
  std::atomic<bool> notAlone{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      for (int i = 0; i < 200; ++i) {
        // Rounds 0, 37, 74 and so on ask for five times the budget, the others for 1 to 60. Two or
        // more of the small requests often fit together, so the threads both share the budget and
        // wait for it.
        const std::uint64_t wanted = i % 37 == 0 ? 500 : random() % 60 + 1;
        const std::uint64_t got = budget.Acquire(wanted);
        // A request over the budget is granted the budget and no more. The amount granted, not the
        // one asked for, is what goes back in Release.
        EXPECT_EQ(got, std::min(wanted, kBudget));
        // The old value of the counter tells how many other threads hold a share at this moment.
        // For a request over the budget it has to be 0.
        const int others = running++;
        if (wanted > kBudget && others != 0) notAlone = true;
        const std::uint64_t now = held += got;
        // Raises the maximum without a lock. A failed exchange loads the current maximum into w,
        // and the loop ends once this thread's value is stored or another has stored one at least
        // as large.
        for (std::uint64_t w = worst; now > w && !worst.compare_exchange_weak(w, now);) {
        }
        std::this_thread::yield();
        // The test's own counters go down before Release. In the other order a waiting thread
        // could take the freed share while it is still counted here, and the maximum would exceed
        // the budget although the budget kept to its limit.
        held -= got;
        --running;
        budget.Release(got);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(worst.load(), kBudget);
  EXPECT_LE(budget.Peak(), kBudget);
  EXPECT_FALSE(notAlone) << "a request over the budget shares it with nobody";
}

TEST(MeasureProgress, LineTellsDoneTotalRateTimeLeftAndErrors) {
  // 250 files in 2 seconds are 125 per second, and the 750 left take 6 seconds. Without a total,
  // as in the next case, the time left is omitted. 90,000 files at one per second show the form
  // with hours, and with no time elapsed the rate is 0 and no time left is given.
  EXPECT_EQ(ProgressLine::Text(250, 1000, 3, 2.0), "tarnwell-measure: 250/1000 files, 125/s, 0:06 left, 3 errors");
  EXPECT_EQ(ProgressLine::Text(5000, std::nullopt, 1, 4.0), "tarnwell-measure: 5000 files, 1250/s, 1 error");
  EXPECT_EQ(ProgressLine::Text(1, 90001, 0, 1.0), "tarnwell-measure: 1/90001 files, 1/s, 25:00:00 left, 0 errors");
  EXPECT_EQ(ProgressLine::Text(0, 10, 0, 0.0), "tarnwell-measure: 0/10 files, 0/s, 0 errors");
}

TEST_F(MeasureTool, ProgressIsDrawnOnATerminalAndQuietTurnsItOff) {
  const std::string good = Grey("good.bmp", 512, 480, 128);
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "--quiet" : "terminal");
    int master = -1, slave = -1;
    // The tool's stderr becomes the slave side, which it sees as a terminal, and the test reads on
    // the master side what would appear on the screen.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int names[2];
    ASSERT_EQ(pipe(names), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, names[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addclose(&actions, names[1]);
    std::vector<std::string> arguments{"--files-from", "-"};
    if (quiet) arguments.push_back("--quiet");
    const pid_t pid = Spawn(arguments, actions);
    posix_spawn_file_actions_destroy(&actions);
    close(names[0]);
    // With the test's own copy closed, the tool holds the last open slave, so reading from the
    // master ends when the tool does.
    close(slave);
    // Names come slowly, as from a search still running, so the run lasts a second.
    std::string terminal;
    // A thread of its own feeds the names, so the main thread can read the terminal meanwhile. Ten
    // names at 100 ms apart give the progress line time to be drawn, and closing the pipe
    // afterwards ends the list.
    std::thread feeder([&] {
      for (int i = 0; i < 10; ++i) {
        const std::string line = good + "\n";
        EXPECT_EQ(write(names[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      close(names[1]);
    });
    char buffer[4096];
    for (pollfd p{master, POLLIN, 0}; poll(&p, 1, 20000) > 0;) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      // After the slave side has closed, Linux reports an error on the master rather than an end
      // of file, so a negative result ends the loop just as 0 does.
      if (n <= 0) break;
      terminal.append(buffer, static_cast<std::size_t>(n));
    }
    feeder.join();
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    if (quiet) {
      // The files are all OK, so a quiet run has nothing to report: neither the progress line nor
      // the summary may appear.
      EXPECT_EQ(terminal, "");
    } else {
      EXPECT_NE(terminal.find("\rtarnwell-measure: "), std::string::npos) << terminal;
      EXPECT_NE(terminal.find(" files, "), std::string::npos) << terminal;
      // \r returns to the start of the line and ESC [ K erases to its end, so no rest of a longer
      // progress line stays beside the summary.
      EXPECT_NE(terminal.find("\r\x1b[K"), std::string::npos) << "the line is cleared before the summary";
      EXPECT_NE(terminal.find("10 files: 10 OK"), std::string::npos) << terminal;
    }
  }
}

}  // namespace
