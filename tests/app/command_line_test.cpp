// The program's command line: the picture, the settings dialog's answers, the log, help, and
// what is refused.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Calls the parser with an argument list like the one main receives. The strings are taken by
// value because argv needs writable characters.
CommandLine Parse(std::vector<std::string> arguments) {
  // Must come before the pointers are taken, since inserting moves the strings.
  arguments.insert(arguments.begin(), "tarnwell");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  // The closing null is not counted: {"part.bmp"} gives argc 2 and three entries in argv.
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(arguments.size()), argv.data());
}

// A relative picture name is expected as an absolute path under this folder, while the settings
// and log names stay as typed.
const std::string kHere = std::filesystem::current_path().string();

TEST(CommandLine, ReadsThePictureTheDialogsAnswersAndTheLog) {
  using Action = CommandLine::Action;
  // For the settings file, nullopt means the option was not given and "" that it was given empty.
  // After "--" even a name starting with dashes is the picture.
  const struct {
    std::vector<std::string> arguments;
    std::string imageFile;
    std::optional<std::string> settingsFile;
    bool noCamera;
    std::string logFile;
  } cases[] = {
      {{}, "", std::nullopt, false, ""},
      {{"part.bmp"}, kHere + "/part.bmp", std::nullopt, false, ""},
      {{"/data/part 1.bmp"}, "/data/part 1.bmp", std::nullopt, false, ""},
      {{"--no-camera", "part.bmp"}, kHere + "/part.bmp", std::nullopt, true, ""},
      {{"part.bmp", "--no-camera"}, kHere + "/part.bmp", std::nullopt, true, ""},
      {{"--settings", "cam.ini"}, "", "cam.ini", false, ""},
      {{"--settings="}, "", "", false, ""},  // as OK with an empty path
      {{"--log", "r.csv", "--", "--odd.bmp"}, kHere + "/--odd.bmp", std::nullopt, false, "r.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const CommandLine line = Parse(c.arguments);
    ASSERT_EQ(line.action, Action::Run) << line.error;
    EXPECT_EQ(line.options.imageFile, c.imageFile);
    EXPECT_EQ(line.options.settingsFile, c.settingsFile);
    EXPECT_EQ(line.options.noCamera, c.noCamera);
    EXPECT_EQ(line.options.logFile, c.logFile);
    // An empty --settings= counts as an answer too, because the optional then holds a value.
    EXPECT_EQ(line.options.AnswersSettingsDialog(), c.settingsFile.has_value() || c.noCamera);
  }
}

TEST(CommandLine, HelpAndWrongCommandLines) {
  using Action = CommandLine::Action;
  // Help wins over --version, whichever comes first on the line here, and over a picture. A value
  // left out and an empty one are told apart for --log, and an option that takes no value is
  // unknown when given one.
  const struct {
    std::vector<std::string> arguments;
    Action action;
    std::string error;
  } cases[] = {
      {{"--help"}, Action::Help, ""},
      {{"-h", "part.bmp"}, Action::Help, ""},
      {{"--version"}, Action::Version, ""},
      {{"--version", "--help"}, Action::Help, ""},
      {{"--settings=cam.ini", "--no-camera"}, Action::Usage, "--settings and --no-camera exclude each other"},
      {{"--no-camera", "--settings", "cam.ini", "a.bmp"},
       Action::Usage,
       "--settings and --no-camera exclude each other"},
      {{"--bogus"}, Action::Usage, "unknown option '--bogus'"},
      {{"-x"}, Action::Usage, "unknown option '-x'"},
      {{"--no-camera=yes"}, Action::Usage, "unknown option '--no-camera=yes'"},
      {{"--settings"}, Action::Usage, "option '--settings' needs a value"},
      {{"--log"}, Action::Usage, "option '--log' needs a value"},
      {{"--log="}, Action::Usage, "--log needs a file name"},
      {{"a.bmp", "b.bmp"}, Action::Usage, "one picture at most"},
      {{""}, Action::Usage, "the picture's file name is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const CommandLine line = Parse(c.arguments);
    EXPECT_EQ(line.action, c.action);
    // Help and Version must leave the error empty. The text is the bare reason, without the
    // program name and the hint that the built program prints around it.
    EXPECT_EQ(line.error, c.error);
  }
  // Help names every option.
  for (const char* option : {"--settings", "--no-camera", "--log", "--version", "--help", "FILE.bmp"}) {
    EXPECT_NE(std::string(kTarnwellUsage).find(option), std::string::npos) << option;
  }
}

}  // namespace
