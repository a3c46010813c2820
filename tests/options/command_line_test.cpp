// The program's command line: the picture, the settings dialog's answers, the log, help, and
// what is refused.
#include "options/command_line.h"
#include "results/results_target.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Builds the argv a main would get: a program name first, then pointers into the strings, closed
// by a null that argc leaves out. The pointers are gathered only after the insert, since the
// insert can move the strings and leave earlier pointers dangling. The vector is this call's own
// copy and ends with it, so what the returned CommandLine holds must not point into argv.
CommandLine Parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "tarnwell");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(arguments.size()), argv.data());
}

// The working folder as it is when the program's static objects are set up. Relative names are
// expected to come back joined to it, so a test that changed the folder before parsing would no
// longer match.
const std::string kHere = std::filesystem::current_path().string();

TEST(CommandLine, ReadsThePictureTheDialogsAnswersAndTheLog) {
  using Action = CommandLine::Action;
  // The optional settingsFile keeps two cases apart: nullopt when the option was not given, and an
  // empty string when --settings= gave an empty value. The last row shows that after a bare -- a
  // word with leading dashes is the picture: --odd.bmp becomes the working folder plus /--odd.bmp.
  // The log's name stays as typed, r.csv.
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
    // Names the row in each failure message, as all rows share the same checks below.
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const CommandLine line = Parse(c.arguments);
    // An ASSERT leaves the whole test, so the rows after a refused one are not run; the parser's
    // error is printed with it.
    ASSERT_EQ(line.action, Action::Run) << line.error;
    EXPECT_EQ(line.options.imageFile, c.imageFile);
    EXPECT_EQ(line.options.settingsFile, c.settingsFile);
    EXPECT_EQ(line.options.noCamera, c.noCamera);
    EXPECT_EQ(line.options.logFile, c.logFile);
    // Either option answers the dialog. With --settings= the path is empty but the optional has a
    // value, so the answer counts as given; with part.bmp alone it does not.
    EXPECT_EQ(line.options.AnswersSettingsDialog(), c.settingsFile.has_value() || c.noCamera);
  }
}

TEST(CommandLine, HelpAndWrongCommandLines) {
  using Action = CommandLine::Action;
  // The error is compared whole, so a change of wording in the parser must be made here too. Some
  // rows fix which complaint comes first: --station= alone is told that it needs --results, --mqtt
  // or --http, and only beside --results is the empty name itself refused. The size limit is tried
  // just outside both ends of its range, with 0 and 16777217, and with digits followed by a
  // letter, 5k.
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
      {{"--results="}, Action::Usage, "--results needs a file name or a postgresql:// URI"},
      {{"--station", "press-7"}, Action::Usage, "--station needs --results, --mqtt or --http"},
      {{"--ng-images", "ng"}, Action::Usage, "--ng-images needs --results"},
      {{"--results", "r.sqlite", "--ng-images-max-mb", "5"}, Action::Usage, "--ng-images-max-mb needs --ng-images"},
      {{"--results", "r.sqlite", "--station", "../etc"},
       Action::Usage,
       "--station: a station name does not start with '.' or '-'"},
      {{"--results", "r.sqlite", "--station="}, Action::Usage, "--station: " + CheckStationName("")},
      {{"--results", "r.sqlite", "--ng-images="}, Action::Usage, "--ng-images needs a folder"},
      {{"--results", "r", "--ng-images", "ng", "--ng-images-max-mb", "0"},
       Action::Usage,
       "--ng-images-max-mb needs a whole number of MiB from 1 to 16777216, not '0'"},
      {{"--results", "r", "--ng-images", "ng", "--ng-images-max-mb", "16777217"},
       Action::Usage,
       "--ng-images-max-mb needs a whole number of MiB from 1 to 16777216, not '16777217'"},
      {{"--results", "r", "--ng-images", "ng", "--ng-images-max-mb", "5k"},
       Action::Usage,
       "--ng-images-max-mb needs a whole number of MiB from 1 to 16777216, not '5k'"},
      {{"--results", "r.sqlite", "--ng-images-keep-days", "5"},
       Action::Usage,
       "--ng-images-keep-days needs --ng-images"},
      {{"--results", "r", "--ng-images", "ng", "--ng-images-keep-days", "0"},
       Action::Usage,
       "--ng-images-keep-days needs a whole number of days from 1 to 36500, not '0'"},
      {{"--sequence-from-server"}, Action::Usage, "--sequence-from-server needs --results"},
      {{"--results", "r.sqlite", "--sequence-from-server"},
       Action::Usage,
       "--sequence-from-server needs --results with a PostgreSQL server"},
      {{"--http-allow", "127.0.0.1"}, Action::Usage, "--http-allow needs --http"},
      {{"--http", "localhost:80"}, Action::Usage, "--http: \"localhost\" is not a numeric IP address"},
      {{"--modbus", "70000"}, Action::Usage, "--modbus: the port must be a number from 1 to 65535"},
      {{"--modbus-allow", "127.0.0.1"}, Action::Usage, "--modbus-allow needs --modbus"},
      {{"--mqtt-ca", "ca.pem"}, Action::Usage, "--mqtt-ca and --mqtt-credentials need --mqtt"},
      {{"--station="}, Action::Usage, "--station needs --results, --mqtt or --http"},
      {{"--mqtt", "mqtt://127.0.0.1", "--station", "a/b"},
       Action::Usage,
       "--station: \"a/b\" cannot name the station's topics (empty, longer than 100 bytes, or holding '/', '+' or "
       "'#')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const CommandLine line = Parse(c.arguments);
    // Both checks are EXPECTs, so a wrong action does not hide a wrong message and the remaining
    // rows still run.
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.error, c.error);
  }
  // Help names every option.
  for (const char* option : {"--settings", "--no-camera", "--log", "--results", "--station", "--ng-images",
                             "--ng-images-max-mb", "--ng-images-keep-days", "--help", "FILE.bmp", "--modbus",
                             "--modbus-allow", "--mqtt", "--mqtt-ca", "--mqtt-credentials", "--version"}) {
    // The name may stand anywhere in the text; the option is printed on failure because this loop
    // sets no trace.
    EXPECT_NE(std::string(kTarnwellUsage).find(option), std::string::npos) << option;
  }
}

TEST(CommandLine, ReadsTheResultsDatabaseOptions) {
  // Every value differs from its default, so an option that was read but not stored would show: 64
  // against 1024, and 90 against 30.
  const CommandLine line = Parse({"--results", "r.sqlite", "--station", "press-7", "--ng-images", "ng",
                                  "--ng-images-max-mb", "64", "--ng-images-keep-days", "90"});
  ASSERT_EQ(line.action, CommandLine::Action::Run) << line.error;
  // The database's target is kept as typed, where a relative picture name is made absolute.
  EXPECT_EQ(line.options.results.target, "r.sqlite");
  EXPECT_EQ(line.options.results.station, "press-7");
  EXPECT_EQ(line.options.results.ngImagesFolder, "ng");
  EXPECT_EQ(line.options.results.ngImagesMaxMb, 64u);
  EXPECT_EQ(line.options.results.ngImagesKeepDays, 90);
  // Without them: no database, and the defaults.
  const CommandLine plain = Parse({"--results", "postgresql:///plant?service=plant"});
  // A URI that names no password is taken; the one further down differs in carrying one.
  ASSERT_EQ(plain.action, CommandLine::Action::Run) << plain.error;
  EXPECT_EQ(plain.options.results.station, "");
  // The limits hold their defaults even though no folder for the images was given.
  EXPECT_EQ(plain.options.results.ngImagesMaxMb, 1024u);
  EXPECT_EQ(plain.options.results.ngImagesKeepDays, 30);
  // An empty target stands for no database.
  EXPECT_EQ(Parse({}).options.results.target, "");
  // A password in the URI would show in the process list.
  const CommandLine secret = Parse({"--results", "postgresql://u:hunter2@db/plant"});
  EXPECT_EQ(secret.action, CommandLine::Action::Usage);
  // The refusal must not repeat the password either. Only its absence is checked, which leaves the
  // wording of the message free.
  EXPECT_EQ(secret.error.find("hunter2"), std::string::npos) << secret.error;
}

// The line links are off unless asked for; --station is one value for all that name the station.
TEST(CommandLine, TakesTheLineLinksAndTheStation) {
  const CommandLine off = Parse({"--no-camera"});
  ASSERT_EQ(off.action, CommandLine::Action::Run) << off.error;
  EXPECT_FALSE(off.options.line.modbus);
  EXPECT_FALSE(off.options.line.mqtt);

  const CommandLine on = Parse({"--modbus", "1502", "--modbus-allow=127.0.0.1,::1", "--mqtt", "mqtt://127.0.0.1:1884",
                                "--station", "press-7", "part.bmp"});
  ASSERT_EQ(on.action, CommandLine::Action::Run) << on.error;
  // Has to be an ASSERT: the lines below look into modbus, which must not be done when it is
  // empty. The same goes for mqtt.
  ASSERT_TRUE(on.options.line.modbus);
  EXPECT_EQ(on.options.line.modbus->address, "127.0.0.1");
  EXPECT_EQ(on.options.line.modbus->port, "1502");
  EXPECT_EQ(on.options.line.modbus->allowedPeers, (std::vector<std::string>{"127.0.0.1", "::1"}));
  ASSERT_TRUE(on.options.line.mqtt);
  // The broker's port is compared as a number, while the Modbus port above is text.
  EXPECT_EQ(on.options.line.mqtt->broker.port, 1884);
  // The one --station value must arrive in all three places: the common options, the MQTT link and
  // the results.
  EXPECT_EQ(on.options.station, "press-7");
  EXPECT_EQ(on.options.line.mqtt->station, "press-7");
  EXPECT_EQ(on.options.results.station, "press-7");
  EXPECT_EQ(on.options.imageFile, kHere + "/part.bmp");
}

TEST(CommandLine, ARecipeIsTakenAbsoluteAndNeedsAName) {
  // No recipe is nullopt, not an empty name.
  EXPECT_EQ(Parse({}).options.recipeFile, std::nullopt);
  EXPECT_EQ(Parse({"--recipe", "a17.ini", "part.bmp"}).options.recipeFile, kHere + "/a17.ini");
  // An absolute path comes back byte for byte, with its space and its characters outside ASCII.
  EXPECT_EQ(Parse({"--recipe=/srv/部品 A17.ini"}).options.recipeFile, "/srv/部品 A17.ini");
  // An empty value after = and a missing next word are two different errors. Unlike --settings=,
  // an empty recipe name is refused.
  EXPECT_EQ(Parse({"--recipe="}).error, "--recipe needs a file name");
  EXPECT_EQ(Parse({"--recipe"}).error, "option '--recipe' needs a value");
  EXPECT_NE(std::string(kTarnwellUsage).find("--recipe FILE.recipe"), std::string::npos);
  // The folder the line selects from, beside it and apart from it.
  EXPECT_EQ(Parse({}).options.recipeFolder, std::nullopt);
  const CommandLine both = Parse({"--recipe", "a17.ini", "--recipes", "recipes"});
  // Neither option replaces the other, and both relative names are joined to the working folder.
  EXPECT_EQ(both.options.recipeFile, kHere + "/a17.ini");
  EXPECT_EQ(both.options.recipeFolder, kHere + "/recipes");
  EXPECT_EQ(Parse({"--recipes="}).error, "--recipes needs a folder");
  EXPECT_NE(std::string(kStationUsage).find("--recipes DIR"), std::string::npos);
}

TEST(CommandLine, TheShiftsAreTheWindowsAndChecked) {
  // Without the option there is one time, midnight.
  EXPECT_EQ(Parse({}).options.shift, "00:00");
  // The text is kept in the order given and is not sorted: 22:00 stays first.
  EXPECT_EQ(Parse({"--shift", "22:00,06:00,14:00"}).options.shift, "22:00,06:00,14:00");
  // The hour needs both digits, so 6:00 is refused where 06:00 is taken.
  EXPECT_EQ(Parse({"--shift", "6:00"}).error, "--shift: \"6:00\" is not a time HH:MM (00:00 to 23:59)");
  EXPECT_EQ(Parse({"--shift=06:00,06:00"}).error, "--shift: 06:00 is given twice");
  EXPECT_NE(kTarnwellUsage.find("--shift HH:MM[,HH:MM...]"), std::string::npos);
  // The station has no trend: it neither lists nor takes the option.
  EXPECT_EQ(kStationUsage.find("--shift"), std::string::npos);
  // The Parse above passes no Program and puts the window's name first, so the station's argv is
  // built by hand here.
  std::vector<std::string> arguments{"tarnwell-station", "--no-camera", "--shift", "06:00"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const CommandLine station = ParseCommandLine(static_cast<int>(arguments.size()), argv.data(), Program::kStation);
  EXPECT_EQ(station.action, CommandLine::Action::Usage);
  // The station knows the option and says whose it is, where a name like --bogus is called
  // unknown.
  EXPECT_EQ(station.error, "--shift is for the window: tarnwell-station does not take it");
}

}  // namespace
