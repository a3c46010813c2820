// The results store without a server: the target and station checks, the row's texts, the
// station's SQLite database through the recorder, and the NG pictures' folder.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "components/image_file/bmp_codec.h"
#include "results/events_schema.h"
#include "results/ng_image_folder.h"
#include "results/results_recorder.h"
#include "results/results_schema.h"
#include "results/results_target.h"
#include "tests/results/capability.h"
#include "tests/results/run_command.h"
#include "tests/results/sqlite_query.h"
#include "tests/silent_listener.h"
#include "tests/unique_temp_folder.h"

namespace {

namespace fs = std::filesystem;

ResultsOptions Options(const fs::path& target, const std::string& station) {
  ResultsOptions options;
  options.target = target.string();
  options.station = station;
  return options;
}

Measurement Sample(int i) {
  Measurement m;
  m.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'798'000'000'000 + i * 1001));
  m.source = "part-" + std::to_string(i) + ".bmp";
  m.circle = {100.0 + i, 90.5, 50};
  m.criteria = {128, 20};
  if (i % 7 != 3) m.mean = 110.0 + (i % 40) + 1.0 / 3.0;
  m.verdict = VerdictOf(m.mean, m.criteria);
  m.processingTimeUs = 12.25 + i;
  return m;
}

void ExpectSameRow(const Measurement& measured, const InspectionRow& stored) {
  const Measurement& m = stored.measurement;
  EXPECT_EQ(m.time, measured.time);
  EXPECT_EQ(m.source, measured.source);
  EXPECT_EQ(m.recipe, measured.recipe);
  EXPECT_EQ(m.circle.centerX, measured.circle.centerX);
  EXPECT_EQ(m.circle.centerY, measured.circle.centerY);
  EXPECT_EQ(m.circle.radius, measured.circle.radius);
  EXPECT_EQ(m.criteria.reference, measured.criteria.reference);
  EXPECT_EQ(m.criteria.tolerance, measured.criteria.tolerance);
  EXPECT_EQ(m.mean, measured.mean);
  EXPECT_EQ(m.verdict, measured.verdict);
  EXPECT_EQ(m.processingTimeUs, measured.processingTimeUs);
}

std::string Query(const fs::path& file, const std::string& sql) { return resultstest::SqliteQuery(file, sql); }

TEST(ResultsTarget, PathsAreSqliteAndUrisArePostgresWithoutAPassword) {
  struct Case {
    std::string text;
    bool valid;
    ResultsTarget::Kind kind;
    std::string display;  // or the start of the error
  } cases[] = {
      {"results.sqlite", true, ResultsTarget::Kind::kSqlite, "results.sqlite"},
      {"/var/lib/x/r.db", true, ResultsTarget::Kind::kSqlite, "/var/lib/x/r.db"},
      {"shift B.SQLite3", true, ResultsTarget::Kind::kSqlite, "shift B.SQLite3"},
      {"postgresql://db.plant:5433/quality?sslmode=verify-full", true, ResultsTarget::Kind::kPostgres,
       "postgresql://db.plant:5433/quality"},
      {"postgres://inspector@db.plant/quality", true, ResultsTarget::Kind::kPostgres, "postgresql://db.plant/quality"},
      {"postgresql:///quality?service=plant", true, ResultsTarget::Kind::kPostgres,
       "postgresql:///quality (service plant)"},
      // libpq's key=value words, as psql takes them, are a server and never an SQLite file.
      {"service=plant", true, ResultsTarget::Kind::kPostgres, "service plant"},
      {"host=db.plant port=5433 dbname=quality", true, ResultsTarget::Kind::kPostgres,
       "postgresql://db.plant:5433/quality"},
      {"postgresql://inspector:s3cret@db.plant/quality", false, {}, "--results: the URI holds a password"},
      {"postgresql://db.plant/quality?password=s3cret", false, {}, "--results: the URI holds a password"},
      {"host=db.plant password=s3cret dbname=q", false, {}, "--results: the connection string holds a password"},
      {"host=db.plant password = 's3cret' dbname=q", false, {}, "--results: the connection string holds a password"},
      {"postgresql://db.plant/quality?nosuchkey=1", false, {}, "--results: not a valid PostgreSQL URI"},
      // Unparsable, or a slash short: the password never shows, whatever libpq quotes.
      {"postgresql://inspector:s3cret@[db.plant/quality", false, {}, "--results: not a valid PostgreSQL URI"},
      {"postgresql://inspector:s3cr%65t@db.plant/q%zz", false, {}, "--results: not a valid PostgreSQL URI"},
      {"postgresql:/inspector:s3cret@db.plant/quality", false, {}, "--results: a PostgreSQL URI starts with"},
      {"postgres:inspector:s3cret@db.plant/quality", false, {}, "--results: a PostgreSQL URI starts with"},
      {"host=db.plant password=s3cret nosuchkey=1", false, {}, "--results: not a valid PostgreSQL connection string"},
      {"host=db.plant password='s3cret", false, {}, "--results: not a valid PostgreSQL connection string"},
      // Neither a database file nor a server: refused with the forms that work.
      {"results", false, {}, "--results: \"results\" names neither an SQLite file nor a PostgreSQL server"},
      {"inspector:s3cret@db.plant", false, {}, "--results: the target names neither"},
      {"", false, {}, "--results needs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const std::optional<ResultsTarget> target = ParseResultsTarget(c.text, &error);
    ASSERT_EQ(target.has_value(), c.valid) << error;
    if (c.valid) {
      EXPECT_EQ(target->kind, c.kind);
      EXPECT_EQ(target->location, c.text);
      EXPECT_EQ(target->display, c.display);
    } else {
      EXPECT_EQ(error.rfind(c.display, 0), 0u) << error;
      EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
      EXPECT_EQ(error.find("s3cr%65t"), std::string::npos) << error;
      if (c.display.find("neither") != std::string::npos) {
        EXPECT_NE(error.find("postgresql://HOST/DB"), std::string::npos) << error;
      }
    }
  }
}

TEST(ResultsTarget, StationNamesAreSafeInFileNames) {
  for (const std::string& good : std::vector<std::string>{"line1", "st-02.hall_b", std::string(64, 'a')})
    EXPECT_EQ(CheckStationName(good), "");
  for (const std::string& bad :
       std::vector<std::string>{"", "../x", "a/b", ".hidden", "-opt", "a b", "ステーション", std::string(65, 'a')})
    EXPECT_NE(CheckStationName(bad), "") << bad;
  const char* state = std::getenv("XDG_STATE_HOME");
  const std::string saved = state ? state : "";
  ::setenv("XDG_STATE_HOME", "/srv/state", 1);
  EXPECT_EQ(DefaultSpoolPath("line1"), "/srv/state/tarnwell/spool-line1.sqlite");
  ::setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored, as the base directory rules say
  if (const char* home = std::getenv("HOME")) {
    EXPECT_EQ(DefaultSpoolPath("line1"), std::string(home) + "/.local/state/tarnwell/spool-line1.sqlite");
  }
  if (state)
    ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_STATE_HOME");
}

TEST(InspectionRow, TimesAndNamesBecomeTextBothDatabasesRead) {
  EXPECT_EQ(UtcTimeText(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(UtcTimeText(1'798'000'000'123), "2026-12-23T04:26:40.123Z");
  EXPECT_EQ(UtcTimeText(-1), "1969-12-31T23:59:59.999Z");
  for (const std::int64_t ms : {std::int64_t{0}, std::int64_t{1'798'000'000'123}, std::int64_t{-1}})
    EXPECT_EQ(ParseUtcTimeText(UtcTimeText(ms)), ms);
  EXPECT_EQ(ParseUtcTimeText("2026-12-23 04:26:40.12+00"), 1'798'000'000'120);
  EXPECT_EQ(ParseUtcTimeText("2026-12-23 04:26:40+00"), 1'798'000'000'000);
  EXPECT_EQ(ParseUtcTimeText("2026-12-23 04:26:40+09"), std::nullopt);

  EXPECT_EQ(DatabaseText("検査/部品 1.bmp"), "検査/部品 1.bmp");
  EXPECT_EQ(DatabaseText("a\xff\xc3(b\xed\xa0\x80.bmp"), "a\\xFF\\xC3(b\\xED\\xA0\\x80.bmp");
  EXPECT_EQ(DatabaseText(std::string("x\0y", 3)), "x\\x00y");
  // A byte and the text that spells it are two names.
  EXPECT_EQ(DatabaseText("part\xFF.bmp"), "part\\xFF.bmp");
  EXPECT_EQ(DatabaseText("part\\xFF.bmp"), "part\\\\xFF.bmp");
  EXPECT_EQ(DatabaseText("C:\\a\\b"), "C:\\\\a\\\\b");
  // The forwarder finds an NG picture by its text: every name comes back as it was.
  for (const std::string& name : {std::string("検査/部品 1.bmp"), std::string("a\xff\xc3(b\xed\xa0\x80.bmp"),
                                  std::string("x\0y\\", 4), std::string("part\\xFF\\\xff.bmp")})
    EXPECT_EQ(BytesFromDatabaseText(DatabaseText(name)), name);
  // Version 1's texts: \xHH was a byte, any other backslash was itself.
  EXPECT_EQ(DatabaseTextFromVersion1("part\\xFF.bmp"), "part\\xFF.bmp");
  EXPECT_EQ(DatabaseTextFromVersion1("a\\b\\xfF\\x4"), "a\\\\b\\\\xfF\\\\x4");
  EXPECT_EQ(DatabaseTextFromVersion1("end\\"), "end\\\\");
}

TEST(ResultsStore, SqliteKeepsEveryRowAsMeasuredWithSequenceNumbersThatContinueAcrossRuns) {
  const TemporaryFolder folder("tarnwell-results");
  const fs::path file = folder.path() / "results.sqlite";
  std::vector<Measurement> measured;
  for (int run = 0; run < 2; ++run) {
    std::string error;
    std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(Options(file, "line1"), &error);
    ASSERT_TRUE(recorder) << error;
    for (int i = 0; i < 700; ++i) {
      measured.push_back(Sample(static_cast<int>(measured.size())));
      recorder->Record(measured.back());
    }
    const ResultsCloseReport report = recorder->Close(std::chrono::seconds(30));
    EXPECT_EQ(report.waiting, 0);
    EXPECT_EQ(report.lost, 0);
    EXPECT_EQ(recorder->Waiting(), 0);
  }
  std::string error;
  std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(Options(file, "line1"), &error);
  ASSERT_TRUE(recorder) << error;
  const std::vector<InspectionRow> rows = recorder->Recent("line1", 2000, &error);
  ASSERT_EQ(rows.size(), measured.size()) << error;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].station, "line1");
    EXPECT_EQ(rows[i].seq, static_cast<std::int64_t>(i + 1));
    EXPECT_FALSE(rows[i].image);
    ExpectSameRow(measured[i], rows[i]);
  }
  EXPECT_EQ(recorder->Recent("line1", 3, &error).front().seq, 1398);
  EXPECT_TRUE(recorder->Recent("other", 3, &error).empty());
  EXPECT_EQ(Query(file, "SELECT typeof(time), typeof(mean), typeof(verdict) FROM inspections WHERE seq = 4"),
            "text|null|null\n");
}

TEST(ResultsStore, SqliteViewsCountAndGiveTheRateMeanAndSampleDeviationPerStationAndHour) {
  const TemporaryFolder folder("tarnwell-results");
  const fs::path file = folder.path() / "results.sqlite";
  std::string error;
  std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(Options(file, "line1"), &error);
  ASSERT_TRUE(recorder) << error;
  const double means[] = {100, 130, 140, 150};
  for (const double mean : means) {
    Measurement m = Sample(0);
    m.mean = mean;
    m.verdict = VerdictOf(m.mean, m.criteria);
    recorder->Record(m);
  }
  Measurement none = Sample(3);
  recorder->Record(none);
  recorder->Close(std::chrono::seconds(30));
  // 100 is NG, 130 140 OK, 150 NG (the band's bound is not inside); mean 130, s = sqrt(1400 / 3).
  const std::string expected = "line1|2026-12-23T04:00:00Z|5|2|2|1|0.5|130.0|" + std::to_string(std::sqrt(1400.0 / 3));
  std::string hourly = Query(file,
                             "SELECT station, hour, inspections, ok, ng, unmeasured, ng_rate, mean, "
                             "printf('%f', stddev) FROM inspections_hourly");
  EXPECT_EQ(hourly, expected + "\n");
  EXPECT_EQ(Query(file, "SELECT inspections, ng_rate FROM inspections_by_station"), "5|0.5\n");
}

TEST(ResultsStore, ADatabaseOfANewerSchemaIsRefusedWithItsVersion) {
  const TemporaryFolder folder("tarnwell-results");
  const fs::path file = folder.path() / "results.sqlite";
  std::string error;
  ASSERT_TRUE(ResultsRecorder::Open(Options(file, "line1"), &error)) << error;
  Query(file, "UPDATE schema_version SET version = 7");
  EXPECT_FALSE(ResultsRecorder::Open(Options(file, "line1"), &error));
  EXPECT_NE(error.find("schema version 7, made by a newer Tarnwell"), std::string::npos) << error;
  EXPECT_FALSE(ResultsRecorder::Open(Options(folder.path() / "no/such/folder.sqlite", "line1"), &error));
  EXPECT_NE(error.find("cannot open the results database"), std::string::npos) << error;
}

// A "server" that takes the connection and never says a word: connecting and the startup wait on
// it, and must still end when the recorder closes.
TEST(ResultsStore, AServerThatNeverAnswersHoldsNeitherRecordNorClose) {
  const SilentListener listener;
  const TemporaryFolder folder("tarnwell-results");
  ResultsOptions options =
      Options("postgresql://127.0.0.1:" + std::to_string(listener.port()) + "/plant?sslmode=disable", "line1");
  options.spoolPath = (folder.path() / "spool.sqlite").string();
  std::string error;
  std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(options, &error);
  ASSERT_TRUE(recorder) << error;
  for (int i = 0; i < 100; ++i) recorder->Record(Sample(i));
  const auto started = std::chrono::steady_clock::now();
  const ResultsCloseReport report = recorder->Close(std::chrono::milliseconds(300));
  // Not a speed check: a hang would be a wait for the server's timeout (15 s) or forever.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(report.waiting, 100);
  EXPECT_EQ(report.lost, 0);
}

TEST(ResultsStore, TheBatchToolWritesARowPerFileAsGivenIntoAnSqliteFile) {
  const TemporaryFolder folder("tarnwell-results");
  const fs::path grey = folder.path() / "grey 120.bmp";
  ASSERT_FALSE(bmp::WriteGreyBmpFile(grey.string(), 512, 480, std::vector<std::uint8_t>(512 * 480, 120)).Failed());
  const fs::path file = folder.path() / "results.sqlite";
  const std::string missing = (folder.path() / "missing.bmp").string();
  const auto run = resultstest::RunCommand({TARNWELL_MEASURE_PATH, "--quiet", "--radius", "20", "--results",
                                            file.string(), "--station", "bench-3", grey.string(), missing},
                                           std::chrono::seconds(60), {"XDG_STATE_HOME=" + folder.path().string()});
  EXPECT_EQ(run.status, 2) << run.output;  // the missing file
  EXPECT_EQ(Query(file,
                  "SELECT station, seq, source, radius, mean, coalesce(verdict, 'none'), image IS NULL, "
                  "coalesce(load_error, 'none') FROM inspections ORDER BY seq"),
            "bench-3|1|" + grey.string() + "|20.0|120.0|OK|1|none\nbench-3|2|" + missing + "|20.0|NULL|none|1|1\n");
  EXPECT_FALSE(fs::exists(folder.path() / "tarnwell")) << "an SQLite target needs no spool";

  // A recipe's name goes into its rows.
  const fs::path recipe = folder.path() / "part.ini";
  std::ofstream(recipe) << "[recipe]\nname = part-A17\ncenter_x = 256\ncenter_y = 240\nradius = 80\n"
                           "reference = 140\ntolerance = 12.5\n";
  const auto withRecipe =
      resultstest::RunCommand({TARNWELL_MEASURE_PATH, "--quiet", "--recipe", recipe.string(), "--results",
                               file.string(), "--station", "bench-3", grey.string()},
                              std::chrono::seconds(60), {"XDG_STATE_HOME=" + folder.path().string()});
  EXPECT_EQ(withRecipe.status, 1) << withRecipe.output;  // 120 is NG against 140 ± 12.5
  EXPECT_EQ(Query(file, "SELECT seq, recipe, center_x, radius, reference, verdict FROM inspections WHERE seq = 3"),
            "3|part-A17|256.0|80.0|140.0|NG\n");

  const auto refused = resultstest::RunCommand(
      {TARNWELL_MEASURE_PATH, "--results", "postgresql://inspector:hunter2@127.0.0.1/plant", grey.string()});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.output.find("PGPASSFILE"), std::string::npos) << refused.output;
  EXPECT_EQ(refused.output.find("hunter2"), std::string::npos) << refused.output;
  // libpq's key=value words and a slash short of a URI are never taken for a file's name.
  for (const std::string& target :
       {std::string("host=127.0.0.1 password=hunter2"), std::string("postgresql:/inspector:hunter2@127.0.0.1/plant"),
        std::string("plant-results")}) {
    const auto wrong = resultstest::RunCommand({TARNWELL_MEASURE_PATH, "--results", target, grey.string()},
                                               std::chrono::seconds(60), {"XDG_STATE_HOME=" + folder.path().string()});
    EXPECT_EQ(wrong.status, 2) << wrong.output;
    EXPECT_EQ(wrong.output.find("hunter2"), std::string::npos) << wrong.output;
    EXPECT_FALSE(fs::exists(target)) << target;
  }
}

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(NgImageFolder, KeepsNewFilesOnlyAndRemovesTheOldestOverTheBound) {
  const TemporaryFolder folder("tarnwell-results");
  const fs::path pictures = folder.path() / "ng";
  std::vector<std::string> warnings;
  NgImageFolder keeper(pictures.string(), 2500, [&](const std::string& w) { warnings.push_back(w); });
  std::ofstream(pictures / "notes.bmp") << std::string(5000, 'n');  // not ours: never removed
  const std::int64_t t = 1'798'000'000'123;
  EXPECT_EQ(NgImageFolder::FileName("line1", t, 42), "line1_20261223T042640123Z_42.bmp");

  std::vector<std::string> kept;
  for (int i = 0; i < 4; ++i) {
    const NgPicture picture{std::vector<std::uint8_t>(1000, static_cast<std::uint8_t>('a' + i)), {}};
    kept.push_back(keeper.Keep("line1", t + i * 1000, i + 1, picture));
    ASSERT_EQ(kept.back(), (pictures / NgImageFolder::FileName("line1", t + i * 1000, i + 1)).string());
  }
  EXPECT_FALSE(fs::exists(kept[0]));
  EXPECT_FALSE(fs::exists(kept[1]));
  EXPECT_EQ(Contents(kept[2]), std::string(1000, 'c'));
  EXPECT_EQ(Contents(kept[3]), std::string(1000, 'd'));
  EXPECT_TRUE(fs::exists(pictures / "notes.bmp"));
  EXPECT_EQ(keeper.bytes(), 2000u);

  // A name that is there already is not replaced; a writer function fills a file of its own.
  EXPECT_EQ(keeper.Keep("line1", t + 3000, 4, {std::vector<std::uint8_t>(10, 'x'), {}}), "");
  EXPECT_EQ(Contents(kept[3]), std::string(1000, 'd'));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("File exists"), std::string::npos) << warnings[0];
  const std::string written = keeper.Keep("line1", t + 9000, 9, {{}, [](const std::string& path) {
                                                                   std::ofstream(path) << "BM written";
                                                                   return true;
                                                                 }});
  EXPECT_EQ(Contents(written), "BM written");

  // A disk that is full is said once, until a picture can be written again.
  const NgPicture failing{{}, [](const std::string&) { return false; }};
  warnings.clear();
  EXPECT_EQ(keeper.Keep("line1", t + 10000, 10, failing), "");
  EXPECT_EQ(keeper.Keep("line1", t + 11000, 11, failing), "");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("inspections go on without their pictures"), std::string::npos) << warnings[0];
  EXPECT_NE(keeper.Keep("line1", t + 12000, 12, {std::vector<std::uint8_t>(10, 'y'), {}}), "");
  EXPECT_EQ(keeper.Keep("line1", t + 13000, 13, failing), "");
  EXPECT_EQ(warnings.size(), 2u);

  // A new keeper takes stock of what is there and keeps to its own bound.
  NgImageFolder smaller(pictures.string(), 100, [&](const std::string& w) { warnings.push_back(w); });
  EXPECT_FALSE(fs::exists(kept[2]));
  EXPECT_TRUE(fs::exists(written));
  for (const auto& entry : fs::directory_iterator(pictures))
    EXPECT_NE(entry.path().filename().string().front(), '.') << "a temporary file stayed";
}

TEST(ResultsStore, NgInspectionsKeepTheirPictureAndTheRowNamesIt) {
  const TemporaryFolder folder("tarnwell-results");
  ResultsOptions options = Options(folder.path() / "results.sqlite", "line1");
  options.ngImagesFolder = (folder.path() / "ng").string();
  std::string error;
  std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(options, &error);
  ASSERT_TRUE(recorder) << error;
  Measurement ok = Sample(0), ng = Sample(0);
  ng.mean = 10;
  ng.verdict = Verdict::kNg;
  recorder->Record(ok, {std::vector<std::uint8_t>(10, 'o'), {}});  // OK: no picture kept
  recorder->Record(ng, {std::vector<std::uint8_t>(10, 'g'), {}});
  recorder->Close(std::chrono::seconds(30));
  const std::vector<InspectionRow> rows = recorder->Recent("line1", 10, &error);
  ASSERT_EQ(rows.size(), 2u) << error;
  EXPECT_FALSE(rows[0].image);
  ASSERT_TRUE(rows[1].image);
  EXPECT_EQ(*rows[1].image,
            options.ngImagesFolder + "/" + NgImageFolder::FileName("line1", UtcMilliseconds(ng.time), 2));
  EXPECT_EQ(Contents(*rows[1].image), std::string(10, 'g'));
}

// σ from the deviations, in long double: what the view must give.
double SampleDeviation(const std::vector<double>& values) {
  long double sum = 0;
  for (const double v : values) sum += v;
  const long double mean = sum / values.size();
  long double squares = 0;
  for (const double v : values) squares += (v - mean) * (v - mean);
  return static_cast<double>(std::sqrt(squares / (values.size() - 1)));
}

TEST(ResultsStore, SqliteViewsKeepProductsApartAndComputeSigmaWithoutCancellation) {
  const TemporaryFolder folder("tarnwell-results");
  const fs::path file = folder.path() / "results.sqlite";
  std::string error;
  std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(Options(file, "line1"), &error);
  ASSERT_TRUE(recorder) << error;
  // A17: 1,000 equal means; B22: a spread of 0.001 around 147.96; B22 under other criteria; a
  // picture that could not be loaded.
  std::vector<double> spread;
  for (int i = 0; i < 1000; ++i) {
    Measurement m = Sample(0);
    m.recipe = "A17";
    m.mean = 130.0 + 1.0 / 3.0;  // from the sums: σ 2.6e-5
    recorder->Record(m);
    m.recipe = "B22";
    m.mean = 147.96 + 0.001 * ((i * 7919) % 1000) / 1000.0;
    spread.push_back(*m.mean);
    recorder->Record(m);
  }
  Measurement other = Sample(0);
  other.recipe = "B22";
  other.criteria.tolerance = 5;
  recorder->Record(other);
  Measurement missing = Sample(0);
  missing.recipe = "B22";
  missing.mean.reset();
  missing.verdict = Verdict::kNone;
  missing.partId = "P-0042";
  missing.lot = "L-7";
  recorder->Record(missing, {}, RowDetails{1});
  recorder->Close(std::chrono::seconds(30));
  const std::string rows = Query(file,
                                 "SELECT recipe, tolerance, inspections, unmeasured, load_errors, printf('%.17g', "
                                 "stddev) FROM inspections_hourly ORDER BY recipe, tolerance");
  std::istringstream lines(rows);
  std::string a17, b22other, b22;
  std::getline(lines, a17);
  std::getline(lines, b22other);
  std::getline(lines, b22);
  EXPECT_EQ(a17.substr(0, a17.rfind('|')), "A17|20.0|1000|0|0") << rows;
  EXPECT_LT(std::stod(a17.substr(a17.rfind('|') + 1)), 1e-9) << rows;
  EXPECT_EQ(b22other.substr(0, b22other.rfind('|')), "B22|5.0|1|0|0") << rows;
  EXPECT_EQ(b22.substr(0, b22.rfind('|')), "B22|20.0|1001|0|1") << rows;
  EXPECT_NEAR(std::stod(b22.substr(b22.rfind('|') + 1)), SampleDeviation(spread), 1e-12) << rows;
  EXPECT_EQ(Query(file, "SELECT part_id, lot, load_error, mean IS NULL FROM inspections WHERE load_error IS NOT NULL"),
            "P-0042|L-7|1|1\n");
  EXPECT_EQ(Query(file, "SELECT count(*) FROM inspections WHERE part_id = '' AND lot = '' AND load_error IS NULL"),
            "2001\n");
}

// A database as the version 1 program left it: its own statements, rows with a byte escaped and
// with a plain backslash, one of them not yet shipped.
TEST(ResultsStore, AVersion1DatabaseIsMigratedOnceAndKeepsItsRowsAndCounter) {
  const TemporaryFolder folder("tarnwell-results");
  const fs::path file = folder.path() / "results.sqlite";
  Query(file, "SELECT 1");  // makes the file
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, kSqliteSchemaV1.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO inspections VALUES ('line1', 1, '2026-12-23T04:26:40.123Z', 'part\\xFF.bmp', '', "
                         "1, 2, 3, 128, 20, 130.5, 'OK', 9.5, NULL), ('line1', 2, '2026-12-23T04:26:41.000Z', "
                         "'C:\\lot\\x4.bmp', 'A\\17', 1, 2, 3, 128, 20, NULL, NULL, 9.5, '/ng\\a.bmp');"
                         "INSERT INTO station_sequence VALUES ('line1', 2); INSERT INTO unshipped VALUES ('line1', 2);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);

  for (int run = 0; run < 2; ++run) {
    std::string error;
    std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(Options(file, "line1"), &error);
    ASSERT_TRUE(recorder) << error;
    recorder->Record(Sample(run));
    recorder->Close(std::chrono::seconds(30));
  }
  EXPECT_EQ(Query(file, "SELECT version FROM schema_version"), std::to_string(kResultsSchemaVersion) + "\n");
  EXPECT_EQ(Query(file,
                  "SELECT seq, source, recipe, coalesce(image, 'NULL'), part_id, lot, "
                  "coalesce(load_error, 'NULL') FROM inspections ORDER BY seq"),
            "1|part\\xFF.bmp||NULL|||NULL\n2|C:\\\\lot\\\\x4.bmp|A\\\\17|/ng\\\\a.bmp|||NULL\n"
            "3|part-0.bmp||NULL|||NULL\n4|part-1.bmp||NULL|||NULL\n");
  EXPECT_EQ(Query(file, "SELECT station, seq FROM unshipped"), "line1|2\n");
  EXPECT_EQ(Query(file, "SELECT station, sum(inspections) FROM inspections_by_station GROUP BY station"), "line1|4\n");
}

// Forty processes open one new spool at once (each with its writer's and its forwarder's
// connection; the server is a closed port): each waits for the others' switch to WAL and migration
// instead of being refused.
TEST(ResultsStore, ProcessesOpeningANewSpoolAtOnceAllGetIt) {
  const TemporaryFolder folder("tarnwell-results");
  const fs::path file = folder.path() / "spool.sqlite";
  ResultsOptions options = Options("postgresql://127.0.0.1:1/plant?sslmode=disable", "line1");
  options.spoolPath = file.string();
  std::vector<pid_t> children;
  for (int i = 0; i < 40; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::string error;
      std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(options, &error);
      if (!recorder) {
        std::fprintf(stderr, "%s\n", error.c_str());
        ::_exit(3);
      }
      recorder->Record(Sample(i));
      ::_exit(recorder->Close(std::chrono::milliseconds(200)).lost == 0 ? 0 : 4);
    }
    children.push_back(pid);
  }
  int failed = 0;
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(Query(file, "SELECT count(*), max(seq), (SELECT count(*) FROM unshipped) FROM inspections"), "40|40|40\n");
}

TEST(NgImageFolder, AFolderSharedByStationsKeepsOneBoundAndEachRemovesOnlyItsOwn) {
  const TemporaryFolder folder("tarnwell-results");
  const fs::path pictures = folder.path() / "ng";
  const auto ignore = [](const std::string&) {};
  NgImageFolder first(pictures.string(), 5000, ignore, "st_1");
  NgImageFolder second(pictures.string(), 5000, ignore, "st");
  const std::int64_t t = 1'798'000'000'000;
  std::vector<std::string> firsts, seconds;
  for (int i = 0; i < 10; ++i) {
    firsts.push_back(first.Keep("st_1", t + i * 10, i + 1, {std::vector<std::uint8_t>(1000, 'a'), {}}));
    seconds.push_back(second.Keep("st", t + i * 10 + 5, i + 1, {std::vector<std::uint8_t>(1000, 'b'), {}}));
    std::uint64_t total = 0;
    for (const auto& entry : fs::directory_iterator(pictures)) total += fs::file_size(entry);
    // One picture over the bound at most, between one station's write and its count.
    ASSERT_LE(total, 6000u) << "after " << i;
  }
  // Each removed only its own, oldest first: the newest of both are there.
  EXPECT_TRUE(fs::exists(firsts.back()));
  EXPECT_TRUE(fs::exists(seconds.back()));
  NgImageFolder third(pictures.string(), 0, ignore, "st");  // a bound of nothing: its newest stays
  EXPECT_TRUE(fs::exists(seconds.back()));
  EXPECT_EQ(
      std::count_if(fs::directory_iterator(pictures), fs::directory_iterator(),
                    [](const fs::directory_entry& e) { return e.path().filename().string().rfind("st_2", 0) == 0; }),
      1);
  for (const std::string& path : firsts)
    if (fs::exists(path)) {
      EXPECT_EQ(fs::path(path).filename().string().rfind("st_1_", 0), 0u);
    }
  // Absolute paths, from a relative folder too; a time before 1970 names its own second.
  EXPECT_TRUE(fs::path(firsts.back()).is_absolute());
  EXPECT_EQ(NgImageFolder::FileName("line1", -1, 3), "line1_19691231T235959999Z_3.bmp");
  EXPECT_EQ(NgImageFolder::FileName("line1", -86'400'000, 4), "line1_19691231T000000000Z_4.bmp");
  const fs::path previous = fs::current_path();
  fs::current_path(folder.path());
  NgImageFolder relative("relative-ng", 1 << 20, ignore, "line1");
  const std::string kept = relative.Keep("line1", t, 1, {std::vector<std::uint8_t>(10, 'r'), {}});
  fs::current_path(previous);
  EXPECT_EQ(kept, (fs::canonical(folder.path()) / "relative-ng" / NgImageFolder::FileName("line1", t, 1)).string());
}

TEST(ResultsStore, SqliteCapabilityPerProductCriteriaAndDayIsAsComputedFromTheRows) {
  const TemporaryFolder folder("tarnwell-results");
  const fs::path file = folder.path() / "results.sqlite";
  std::string error;
  std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(Options(file, "line1"), &error);
  ASSERT_TRUE(recorder) << error;
  const std::vector<Measurement> samples = resultstest::CapabilitySamples();
  for (const Measurement& m : samples) recorder->Record(m);
  recorder->Close(std::chrono::seconds(30));
  resultstest::ExpectCapability(Query(
                                    file, "SELECT recipe, reference, tolerance, day, n, " +
                                              [] {
                                                std::string columns;
                                                for (const char* column : {"mean", "sigma_within", "sigma_overall",
                                                                           "cp", "cpk", "pp", "ppk", "ng_rate"})
                                                  columns += std::string(columns.empty() ? "" : ", ") + "CASE WHEN " +
                                                             column + " IS NULL THEN 'NULL' ELSE printf('%.17g', " +
                                                             column + ") END";
                                                return columns;
                                              }() +
                                              " FROM capability_daily"),
                                samples);
}

}  // namespace

namespace {

// tarnwell_text_from_v1 for the test's own run of the version 2 step: no row to rewrite.
void Unchanged(sqlite3_context* context, int, sqlite3_value** values) { sqlite3_result_value(context, values[0]); }

}  // namespace

// A database as the version 2 program left it: a row, its counter and a row not yet shipped. It
// takes the events table beside them, whose numbers do not touch the rows'.
TEST(ResultsStore, AVersion2DatabaseTakesTheEventsTableAndKeepsItsRowsAndCounter) {
  const TemporaryFolder folder("tarnwell-results");
  const fs::path file = folder.path() / "results.sqlite";
  Query(file, "SELECT 1");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_create_function(db, "tarnwell_text_from_v1", 1, SQLITE_UTF8, nullptr, Unchanged, nullptr, nullptr);
  ASSERT_EQ(sqlite3_exec(db, (kSqliteSchemaV1 + kSqliteStepToV2).c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO inspections (station, seq, time, source, center_x, center_y, radius, reference, "
                         "tolerance, processing_time_us, part_id) VALUES ('line1', 7, '2026-12-23T04:26:40.123Z', "
                         "'a.bmp', 1, 2, 3, 128, 20, 9.5, 'P-1'); INSERT INTO station_sequence VALUES ('line1', 7);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);

  for (int run = 0; run < 2; ++run) {
    std::string error;
    std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(Options(file, "line1"), &error);
    ASSERT_TRUE(recorder) << error;
    StationEvent event;
    event.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'798'000'000'000 + run));
    event.kind = StationEvent::Kind::kRecipe;
    event.who = StationEvent::Who::kOperator;
    event.after = "lot\\7\xFF";
    recorder->RecordEvent(event);
    recorder->Record(Sample(run));
    const ResultsCloseReport report = recorder->Close(std::chrono::seconds(30));
    EXPECT_EQ(report.eventsLost, 0);
  }
  EXPECT_EQ(Query(file, "SELECT version FROM schema_version"), std::to_string(kResultsSchemaVersion) + "\n");
  EXPECT_EQ(Query(file, "SELECT seq, part_id FROM inspections ORDER BY seq"), "7|P-1\n8|\n9|\n");
  EXPECT_EQ(Query(file, "SELECT station, seq, time, kind, who, before_value, after_value FROM events ORDER BY seq"),
            "line1|1|2026-12-23T04:26:40.000Z|recipe|operator||lot\\\\7\\xFF\n"
            "line1|2|2026-12-23T04:26:40.001Z|recipe|operator||lot\\\\7\\xFF\n");
  EXPECT_EQ(Query(file, "SELECT station, last_seq FROM event_sequence"), "line1|2\n");
  // An SQLite target ships nothing: no event is listed to go.
  EXPECT_EQ(Query(file, "SELECT count(*) FROM events_unshipped"), "0\n");
}
