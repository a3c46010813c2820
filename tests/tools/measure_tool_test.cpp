#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "components/image_file/bmp_codec.h"
#include "tools/measure/measure_options.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status;
  std::string out;
};

class MeasureTool : public testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("tarnwell-measure-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  std::string Grey(const std::string& name, int width, int height, std::uint8_t level) {
    const std::string path = (dir / name).string();
    std::vector<std::uint8_t> pixels(std::size_t(width) * height, level);
    EXPECT_FALSE(bmp::WriteGreyBmpFile(path, width, height, pixels).Failed());
    return path;
  }
  ToolRun Measure(const std::string& arguments) {
    const std::string command = std::string(TARNWELL_MEASURE_PATH) + " " + arguments + " 2>" + (dir / "err").string();
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer;
    while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    const int status = pclose(pipe);
    return {WEXITSTATUS(status), out};
  }
  std::string Errors() {
    std::ifstream in(dir / "err");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(MeasureTool, PrintsOneLinePerFileInTheOrderGiven) {
  const std::string good = Grey("good.bmp", 512, 480, 128);
  const std::string dark = Grey("dark.bmp", 512, 480, 20);
  const std::string small = Grey("small.bmp", 200, 100, 128);
  std::string files;
  for (int i = 0; i < 12; ++i) files += " " + (i % 2 ? dark : good);
  const ToolRun run = Measure("--jobs 4 --digits 1" + files + " " + small);
  EXPECT_EQ(run.status, 1) << "a dark part is NG";
  std::istringstream lines(run.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "file\twidth\theight\tdepth\tkind\tformat\tmean\tverdict\tms");
  for (int i = 0; i < 12; ++i) {
    std::getline(lines, line);
    const std::string expected =
        i % 2 ? dark + "\t512\t480\t8\t0\tok\t20.0\tNG\t" : good + "\t512\t480\t8\t0\tok\t128.0\tOK\t";
    EXPECT_EQ(line.substr(0, expected.size()), expected) << "line " << i;
  }
  // Padded with black to 512 x 480, as the window resets it: of the circle's 7,845 pixels the
  // 3,872 in rows 50 to 99 lie on the picture, so the mean is 3,872 x 128 / 7,845.
  std::getline(lines, line);
  const std::string expected = small + "\t200\t100\t8\t0\treset\t63.2\tNG\t";
  EXPECT_EQ(line.substr(0, expected.size()), expected);
}

TEST_F(MeasureTool, ExitStatusTellsOkNgAndFailures) {
  const std::string good = Grey("good.bmp", 512, 480, 128);
  const std::string bad = (dir / "bad.bmp").string();
  std::ofstream(bad) << "not a picture";
  struct Case {
    std::string arguments;
    int status;
  } cases[] = {
      {good, 0},
      {"--ref 200 " + good, 1},
      {"--center -900,5 --radius 10 " + good, 1},  // no measurement
      {good + " " + bad, 2},
      {"--radius", 2},
      {"--digits 18 " + good, 2},
      {"--jobs 0 " + good, 2},
      {"--bogus " + good, 2},
      {"", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(Measure(c.arguments).status, c.status) << c.arguments;

  const ToolRun failed = Measure(good + " " + bad);
  EXPECT_NE(failed.out.find(bad + "\t-\t-\t-\t-\tload-error\t-\t-\t-"), std::string::npos) << failed.out;
  EXPECT_NE(Errors().find(bad + ": error 4: "), std::string::npos) << Errors();

  const ToolRun none = Measure("--center -900,5 --radius 10 " + good);
  EXPECT_NE(none.out.find("\tok\terror\t-\t"), std::string::npos) << none.out;
}

TEST(MeasureOptions, ReadsEveryOptionInBothSpellings) {
  std::string error;
  const auto options = ParseMeasureOptions({"--center", "12.5,-3", "--radius=7", "--ref", "90", "--tol=0.5", "--digits",
                                            "0", "--jobs", "3", "--", "--odd.bmp"},
                                           &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->centerX, 12.5);
  EXPECT_EQ(options->centerY, -3.0);
  EXPECT_EQ(options->radius, 7.0);
  EXPECT_EQ(options->reference, 90.0);
  EXPECT_EQ(options->tolerance, 0.5);
  EXPECT_EQ(options->digits, 0);
  EXPECT_EQ(options->jobs, 3);
  EXPECT_EQ(options->files, std::vector<std::string>{"--odd.bmp"});
  EXPECT_FALSE(ParseMeasureOptions({"--ref", "nan", "a.bmp"}, &error));
  EXPECT_EQ(error, "invalid value for --ref: \"nan\"");
}

}  // namespace
