// The configuration file of --config: the same options as the command line, under it, and a
// file that is not right refused with its line and reason, quoting none of its values.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "line/mqtt_broker.h"
#include "options/command_line.h"
#include "tests/unique_temp_folder.h"

namespace {

// Gives each test a folder of its own, as GoogleTest makes a new fixture object for each.
// ParseText writes a text to line1.conf and parses a command line that begins with --config and
// that file; Parse takes a command line as it stands, for tests that name other files. The default
// name is the same at each call, so a second ParseText in one test replaces the first text.
class ConfigFileTest : public testing::Test {
 protected:
  // The file's text, written as line1.conf in the test's folder.
  std::string Write(const std::string& text, const std::string& name = "line1.conf") {
    const std::string path = (folder_.path() / name).string();
    // The stream is a temporary, closed at the end of this statement, so the whole text can be
    // read before the path is returned. Truncating matters when one test writes several texts: a
    // shorter one leaves no tail of the last.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  // Gives the path without making anything there, for a missing file, a FIFO or a folder.
  std::string In(const std::string& name) const { return (folder_.path() / name).string(); }

  static CommandLine Parse(std::vector<std::string> arguments, Program program = Program::kWindow) {
    // The first word matches the program, as it would in a real start; the parser is told the
    // program separately.
    arguments.insert(arguments.begin(), program == Program::kWindow ? "tarnwell" : "tarnwell-station");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return ParseCommandLine(static_cast<int>(arguments.size()), argv.data(), program);
  }
  CommandLine ParseText(const std::string& text, std::vector<std::string> more = {},
                        Program program = Program::kWindow) {
    // The file's option goes in front of the others, so the tests of overriding have the command
    // line's own options after it.
    more.insert(more.begin(), {"--config", Write(text)});
    return Parse(more, program);
  }

  TemporaryFolder folder_{"tarnwell-config"};
};

TEST_F(ConfigFileTest, HoldsTheOptionsOfTheCommandLine) {
  // Written under a second name, since ParseText below writes line1.conf. The first line is the
  // user name, the second the password.
  const std::string credentials = Write("line\npassword\n", "credentials");
  ::chmod(credentials.c_str(), 0600);
  // The text mixes the forms a file may take: a byte order mark, lines ending in CRLF and in LF,
  // comments begun with # and with ;, blanks around a key and its value, a capital letter in
  // Results, and keys spelt with underscores or with dashes. Each value must come out as if the
  // command line had given it.
  const CommandLine line = ParseText(
      "\xEF\xBB\xBF# the press line\r\n"
      "[station]\r\n"
      "camera_settings = /etc/tarnwell/camera 1.ini\n"
      "; the plant's database\n"
      "  Results=/var/lib/tarnwell/results.sqlite  \n"
      "station = press-7\n"
      "ng_images = /var/lib/tarnwell/ng\n"
      "ng-images-max-mb = 50\n"
      "log = /var/log/tarnwell/press.csv\n"
      "recipe = /etc/tarnwell/a17.ini\n"
      "recipes = /etc/tarnwell/recipes\n"
      "modbus = 0.0.0.0:1502\n"
      "modbus_allow = 10.0.0.5,::1\n"
      "mqtt = mqtt://127.0.0.1:1884\n"
      "mqtt_credentials = " +
      credentials + "\n");
  ASSERT_EQ(line.action, CommandLine::Action::Run) << line.error;
  const StartupOptions& options = line.options;
  // The key camera_settings fills the same field as --settings. The blank inside the path is kept;
  // only those around a value are dropped.
  EXPECT_EQ(options.settingsFile, "/etc/tarnwell/camera 1.ini");
  EXPECT_TRUE(options.AnswersSettingsDialog());
  EXPECT_EQ(options.results.target, "/var/lib/tarnwell/results.sqlite");
  EXPECT_EQ(options.results.station, "press-7");
  EXPECT_EQ(options.results.ngImagesFolder, "/var/lib/tarnwell/ng");
  EXPECT_EQ(options.results.ngImagesMaxMb, 50u);
  EXPECT_EQ(options.logFile, "/var/log/tarnwell/press.csv");
  EXPECT_EQ(options.recipeFile, "/etc/tarnwell/a17.ini");
  EXPECT_EQ(options.recipeFolder, "/etc/tarnwell/recipes");
  ASSERT_TRUE(options.line.modbus);
  EXPECT_EQ(options.line.modbus->address, "0.0.0.0");
  EXPECT_EQ(options.line.modbus->allowedPeers, (std::vector<std::string>{"10.0.0.5", "::1"}));
  ASSERT_TRUE(options.line.mqtt);
  // One station key serves the MQTT link as well as the results, as --station does.
  EXPECT_EQ(options.line.mqtt->station, "press-7");
  // The credentials file is read during parsing: the user name is there already, not just the
  // path.
  EXPECT_EQ(options.line.mqtt->credentials->userName, "line");
  EXPECT_EQ(options.configFile, In("line1.conf"));

  // The word yes is taken as true. In the last check false is like leaving the key out: the dialog
  // is still unanswered.
  const CommandLine noCamera = ParseText("[station]\nno_camera = yes\n");
  ASSERT_EQ(noCamera.action, CommandLine::Action::Run) << noCamera.error;
  EXPECT_TRUE(noCamera.options.noCamera);
  EXPECT_FALSE(ParseText("[station]\nno_camera = false\n").options.AnswersSettingsDialog());
}

TEST_F(ConfigFileTest, TheCommandLineOverridesTheFile) {
  const std::string file =
      "[station]\ncamera_settings = /etc/tarnwell/camera.ini\nstation = press-7\n"
      "results = /var/lib/tarnwell/r.sqlite\nmodbus = 1502\nmodbus_allow = 10.0.0.5\n";
  // Each option here meets one from the file in a different way: a value replaced, a list
  // replaced, and a camera replaced by the option that excludes it.
  const CommandLine line = ParseText(file, {"--station", "press-8", "--modbus-allow", "::1", "--no-camera", "a.bmp"});
  ASSERT_EQ(line.action, CommandLine::Action::Run) << line.error;
  EXPECT_EQ(line.options.results.station, "press-8");
  EXPECT_EQ(line.options.line.modbus->allowedPeers, std::vector<std::string>{"::1"});
  // The settings dialog has one answer: --no-camera replaces the file's camera.
  EXPECT_TRUE(line.options.noCamera);
  // Had the file's camera stayed, the two would exclude each other and the command line would be
  // refused.
  EXPECT_FALSE(line.options.settingsFile);
  EXPECT_EQ(line.options.results.target, "/var/lib/tarnwell/r.sqlite");
  // What the command line overrides must still be right in the file.
  EXPECT_EQ(ParseText("[station]\nstation = a b\nresults = /r.sqlite\n", {"--station", "press-8"}).error, "");
  EXPECT_NE(ParseText("[station]\nng_images_max_mb = 0\n", {"--ng-images-max-mb", "5"}).error, "");
}

TEST_F(ConfigFileTest, AWrongFileIsRefusedWithItsLineAndReason) {
  // Lines are counted from 1, with the section's line included. An option's two names count as one
  // key, so camera_settings after settings is a repeat. The literal with the accent is split
  // because a hex escape takes in every hex digit that follows it, and the c of cret is one. The
  // last text is given a length, as it would otherwise end at its NUL: 10 bytes of section line
  // and 12 up to and including the NUL make 22.
  const struct {
    std::string text;
    std::string error;  // after "--config PATH: "
  } cases[] = {
      {"", "there is no [station] section"},
      {"results = /r.sqlite\n", "line 1: results stands before [station]"},
      {"[capture]\nsource = videotestsrc\n",
       "line 1: the file has one section, [station], and this line opens another"},
      {"[station]\n[station]\n", "line 2: [station] is opened a second time"},
      {"[station\n", "line 1: a section name must end with ]"},
      {"[station]\nno_camera\n", "line 2: the line is not [station], a key = value pair or a comment"},
      {"[station]\n= 5\n", "line 2: the key before = is missing"},
      {"[station]\npassword = hunter2\n",
       "line 2: password is not an option (the keys are the options of --help without their dashes)"},
      {"[station]\nconfig = /etc/other.conf\n",
       "line 2: config is not an option (the keys are the options of --help without their dashes)"},
      {"[station]\nse\xcc\x81"
       "cret = 1\n",
       "line 2: the key is not an option (the keys are the options of --help without their dashes)"},
      {"[station]\nstation = a\nstation = b\n", "line 3: station is given a second time (first on line 2)"},
      {"[station]\nsettings = /a.ini\ncamera_settings = /b.ini\n",
       "line 3: camera_settings is given a second time (first on line 2)"},
      {"[station]\nno_camera = maybe\n", "line 2: no_camera is true or false"},
      {"[station]\nlog = results.csv\n", "line 2: log: a path in the configuration file is absolute"},
      {"[station]\nresults = results.sqlite\n", "line 2: results: a path in the configuration file is absolute"},
      {"[station]\nresults = postgresql://u:hunter2@db/plant\n",
       "line 2: results: not an SQLite file or a postgresql:// URI that libpq can read without a password in it"},
      {"[station]\nlog =\n", "line 2: log needs a file name"},
      {"[station]\nmodbus = secret:502\n", "line 2: modbus: the address is not a numeric IP address"},
      {"[station]\nmodbus = 1502\nmodbus_allow = 10.0.0.1,secret\n",
       "line 3: modbus_allow: the address is not a numeric IP address"},
      {"[station]\nshift = 06:00,secret\n", "line 2: shift needs distinct times HH:MM, such as 06:00,14:00,22:00"},
      {"[station]\nng_images_max_mb = 123456789\n",
       "line 2: ng_images_max_mb needs a whole number of MiB from 1 to 16777216"},
      {std::string("[station]\nstation = a\0b\n", 22),
       "line 2: the line holds a NUL byte; a configuration file is text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const CommandLine line = ParseText(c.text);
    EXPECT_EQ(line.action, CommandLine::Action::Usage);
    // The path in front of the reason is the one given to --config, so a message tells which file
    // to mend.
    EXPECT_EQ(line.error, "--config " + In("line1.conf") + ": " + c.error);
    // These two words stand in the rows as values that must stay private. The search is made apart
    // from the comparison above, so it still holds if an expected text is changed to quote a
    // value.
    EXPECT_EQ(line.error.find("hunter2"), std::string::npos);
    EXPECT_EQ(line.error.find("secret"), std::string::npos);
  }
  // What goes together is checked as on the command line.
  EXPECT_EQ(ParseText("[station]\ncamera_settings = /c.ini\nno_camera = true\n").error,
            "--settings and --no-camera exclude each other");
  EXPECT_EQ(Parse({"--config="}).error, "--config needs a file name");
  // The repeat itself is the error reported, not what reading a or b would give.
  EXPECT_EQ(Parse({"--config", "a", "--config", "b"}).error, "--config is given twice");
}

TEST_F(ConfigFileTest, OnlyASmallRegularFileIsRead) {
  // The row below depends on the FIFO being there; without it the reason would be a missing file.
  ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(In("folder"));
  // The large file holds nothing but the section and one long comment, so its size alone is at
  // fault: 10 bytes and 65536 make 65546, over the limit of 65536. It has a name of its own, and
  // each path is given straight to --config.
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {In("missing.conf"), "no such file"},
      {In("folder"), "it is a folder, not a regular file"},
      // No writer will come: a read that opened it would wait for ever.
      {In("fifo"), "it is a FIFO, not a regular file"},
      {"/dev/null", "it is a character device, not a regular file"},
      {Write("[station]\n" + std::string(64 * 1024, '#'), "large.conf"), "larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse({"--config", c.path}).error, "--config " + c.path + ": " + c.reason);
  }
}

TEST_F(ConfigFileTest, TheStationAsksNoOneForItsCamera) {
  // The window can leave the question to its dialog, so the same text without a camera is an error
  // only for the station. The reason concerns the options as a whole and carries no path or line.
  EXPECT_EQ(ParseText("[station]\nresults = /r.sqlite\n", {}, Program::kStation).error,
            "the station asks no one: give --settings FILE.ini (camera_settings in the file) or --no-camera");
  EXPECT_EQ(ParseText("[station]\ncamera_settings = /c.ini\n", {}, Program::kStation).action, CommandLine::Action::Run);
  // The answer may come from the command line alone, with no configuration file.
  EXPECT_EQ(Parse({"--no-camera", "part.bmp"}, Program::kStation).action, CommandLine::Action::Run);
  // The line is complete for printing: the program's name, the error, where to find help, and the
  // newline.
  EXPECT_EQ(UsageErrorLine("one picture at most", Program::kStation),
            "tarnwell-station: one picture at most (tarnwell-station --help lists the options)\n");
  for (const char* text : {"usage: tarnwell-station", "--config FILE", "--modbus", "--ng-images-max-mb N"})
    EXPECT_NE(kStationUsage.find(text), std::string::npos) << text;
  EXPECT_NE(kTarnwellUsage.find("--config FILE"), std::string::npos);
}

TEST_F(ConfigFileTest, TheShippedExampleIsTakenByBothPrograms) {
  // The station needs an answer about the camera and the window does not, so only parsing as both
  // shows that the example serves both. TARNWELL_EXAMPLE_CONFIG is a string that must be defined
  // when this is compiled.
  for (const Program program : {Program::kWindow, Program::kStation}) {
    const CommandLine line = Parse({"--config", TARNWELL_EXAMPLE_CONFIG}, program);
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.error;
    EXPECT_EQ(line.options.station, "line1");
    EXPECT_TRUE(line.options.AnswersSettingsDialog());
    EXPECT_TRUE(line.options.line.modbus);
  }
}

// A name the links would choke on, or an empty one that would silently become the host name, is
// a wrong command line.
TEST(StationName, OnlyPrintableUtf8NamesTheStation) {
  // Blanks, brackets and characters of two, three and four bytes are all allowed.
  for (const char* name : {"press-7", "検査台1", "Linie 3 (Süd)", "\xF0\x9F\x94\xA7"}) {
    EXPECT_TRUE(IsStationName(name)) << name;
  }
  // Besides control characters, the list holds bytes that are not valid UTF-8. C0 AF and E0 80 AF
  // are overlong forms of the slash, which a check for the byte '/' alone would miss; ED A0 80 is
  // a surrogate; F4 90 80 80 lies one past the last code point, U+10FFFF; E6 A4 breaks off before
  // its third byte.
  for (const std::string name : {"a\tb", "a\nb", "a\rb", "\x1b[31m", "a\x7f", "\xC2\x85", "\xff", "\xC0\xAF",
                                 "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE6\xA4", "a/b", "#", ""}) {
    // Printed through PrintToString so that control bytes appear as escapes and do not act on the
    // terminal.
    EXPECT_FALSE(IsStationName(name)) << testing::PrintToString(name);
  }
  // This is a plain TEST, so the fixture's Parse is out of reach. No null is added to argv here,
  // which is why its size can serve as the count.
  const auto Parse = [](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "tarnwell");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  };
  // One message covers a control character and broken UTF-8 alike, and it does not repeat the
  // name.
  const std::string unprintable =
      "--station: a station's name is UTF-8 text without control characters (a tab, a newline ...)";
  EXPECT_EQ(Parse({"--mqtt", "mqtt://127.0.0.1", "--station", "a\tb"}).error, unprintable);
  EXPECT_EQ(Parse({"--mqtt", "mqtt://127.0.0.1", "--station", "press\n7"}).error, unprintable);
  EXPECT_EQ(Parse({"--mqtt", "mqtt://127.0.0.1", "--station", "\xff\xfe"}).error, unprintable);
  // An empty name has its own message, since leaving the option out is the way to get the host
  // name.
  EXPECT_EQ(Parse({"--mqtt", "mqtt://127.0.0.1", "--station="}).error,
            "--station needs a name (without it: the host name)");
  // Both the results and the link use the name here, so only the refusal is checked and not which
  // message is given.
  EXPECT_EQ(Parse({"--mqtt", "mqtt://127.0.0.1", "--results", "r.sqlite", "--station", "a\tb"}).action,
            CommandLine::Action::Usage);
  EXPECT_EQ(Parse({"--mqtt", "mqtt://127.0.0.1", "--station", "検査台1"}).error, "");
}

}  // namespace
