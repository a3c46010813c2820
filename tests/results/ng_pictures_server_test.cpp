// The NG pictures in the plant's PostgreSQL, against a server of the test's own: each picture once
// after its row through a server stopped in the middle, a picture the folder lost or that grew too
// large before it went said and never tried again, the server's bound deleting only this
// station's old pictures, and databases of the version before migrated.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "components/image_file/bmp_codec.h"
#include "results/ng_picture_schema.h"
#include "results/results_recorder.h"
#include "results/results_schema.h"
#include "results/station_database.h"
#include "tests/lease_holder.h"
#include "tests/results/postgres_server.h"
#include "tests/results/sqlite_query.h"
#include "tests/unique_temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using resultstest::PostgresServer;

class NgPicturesServer : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = PostgresServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    server_ = std::make_unique<PostgresServer>();
    ASSERT_TRUE(server_->ok());
    ASSERT_EQ(server_->Sql("postgres", "CREATE DATABASE plant").status, 0);
  }

  ResultsOptions Options(const std::string& station) {
    ResultsOptions options;
    options.target = server_->SocketUri("plant");
    options.station = station;
    options.spoolPath = (folder_.path() / ("spool-" + station + ".sqlite")).string();
    options.ngImagesFolder = (folder_.path() / "ng").string();
    options.warn = [this](const std::string& message) {
      const std::lock_guard lock(warningsMutex_);
      warnings_ += message + "\n";
    };
    return options;
  }
  std::string Warnings() {
    const std::lock_guard lock(warningsMutex_);
    return warnings_;
  }
  std::string Sql(const std::string& sql) { return server_->Sql("plant", sql).output; }
  std::string SpoolSql(const std::string& station, const std::string& sql) {
    return resultstest::SqliteQuery(folder_.path() / ("spool-" + station + ".sqlite"), sql);
  }
  std::size_t FilesInFolder() {
    std::error_code ignored;
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder_.path() / "ng", ignored))
      count += entry.path().extension() == ".bmp";
    return count;
  }

  TemporaryFolder folder_{"tarnwell-ng-pictures"};
  std::unique_ptr<PostgresServer> server_;
  std::mutex warningsMutex_;
  std::string warnings_;
};

// NG inspection i, its picture all of grey (i % 200) + 20, so the server's bytes tell whose they are.
Measurement Ng(int i) {
  Measurement m;
  m.time = std::chrono::system_clock::now();
  m.source = "part-" + std::to_string(i) + ".bmp";
  m.circle = {256, 240, 40};
  m.criteria = {128, 10};
  m.mean = 20.0 + i % 200;
  m.verdict = VerdictOf(m.mean, m.criteria);
  m.processingTimeUs = 3;
  return m;
}
NgPicture PictureOf(int i) {
  return {
      bmp::EncodeGreyBmp(512, 480, std::vector<std::uint8_t>(512 * 480, static_cast<std::uint8_t>(20 + i % 200))).bytes,
      nullptr};
}

TEST_F(NgPicturesServer, EachPictureGoesOnceAfterItsRowThroughAStoppedServerAndALostOneIsSaidOnce) {
  std::string error;
  std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(Options("press-7"), &error);
  ASSERT_TRUE(recorder) << error;
  for (int i = 1; i <= 30; ++i) recorder->Record(Ng(i), PictureOf(i));
  for (int i = 0; i < 3000 && Sql("SELECT count(*) FROM ng_pictures") == "0\n"; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(server_->Stop(true));
  for (int i = 31; i <= 60; ++i) recorder->Record(Ng(i), PictureOf(i));
  for (int i = 0; i < 3000 && FilesInFolder() < 60; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(FilesInFolder(), 60u);
  // Two of the pictures kept while the server was away never reach it: one removed (as the
  // folder's bound does), one grown past any picture of ours.
  const auto fileOf = [&](int seq) {
    for (const auto& entry : fs::directory_iterator(folder_.path() / "ng"))
      if (entry.path().string().ends_with("_" + std::to_string(seq) + ".bmp")) return entry.path();
    return fs::path();
  };
  const fs::path removed = fileOf(50), grown = fileOf(55);
  ASSERT_FALSE(removed.empty());
  ASSERT_FALSE(grown.empty());
  fs::remove(removed);
  std::ofstream(grown, std::ios::app) << std::string(300 << 10, 'x');
  ASSERT_TRUE(server_->Start());
  const ResultsCloseReport report = recorder->Close(60s);
  EXPECT_EQ(report.waiting, 0);
  EXPECT_EQ(report.lost, 0);

  EXPECT_EQ(Sql("SELECT count(*) FROM inspections WHERE station = 'press-7'"), "60\n");
  // Every other picture, once, with its own bytes, as long as the file was.
  std::string expected;
  for (int i = 1; i <= 60; ++i)
    if (i != 50 && i != 55) expected += std::to_string(i) + "|" + std::to_string(20 + i % 200) + "|246838|246838\n";
  EXPECT_EQ(Sql("SELECT seq, get_byte(picture, 2000), bytes, octet_length(picture) FROM ng_pictures "
                "WHERE station = 'press-7' ORDER BY seq"),
            expected);
  EXPECT_EQ(Sql("SELECT count(*) FROM ng_pictures p JOIN inspections i USING (station, seq) "
                "WHERE p.time = i.time AND i.verdict = 'NG' AND i.image IS NOT NULL"),
            "58\n");
  // The rows of the two stay shipped, naming their files; the spool says why their pictures did
  // not go, and lists nothing more to ship.
  EXPECT_EQ(Sql("SELECT count(*) FROM inspections WHERE seq IN (50, 55) AND image LIKE '%.bmp'"), "2\n");
  EXPECT_EQ(SpoolSql("press-7", "SELECT count(*) FROM unshipped_pictures"), "0\n");
  const std::string notShipped = SpoolSql("press-7", "SELECT seq, reason FROM pictures_not_shipped ORDER BY seq");
  EXPECT_NE(notShipped.find("50|the file was removed before it was shipped"), std::string::npos) << notShipped;
  EXPECT_NE(notShipped.find("55|the file cannot be read: larger than"), std::string::npos) << notShipped;
  const std::string warnings = Warnings();
  EXPECT_NE(warnings.find("NG picture of row 50 of press-7"), std::string::npos) << warnings;
  EXPECT_EQ(warnings.find("NG picture of row 50"), warnings.rfind("NG picture of row 50")) << warnings;

  // A new run of the station ships nothing again and goes on with its next picture, and with one
  // sent again as the README says once its file is mended.
  fs::resize_file(grown, 246838);
  EXPECT_EQ(SpoolSql("press-7",
                     "INSERT INTO unshipped_pictures SELECT station, seq, time, path FROM "
                     "pictures_not_shipped WHERE seq = 55; DELETE FROM pictures_not_shipped WHERE seq = 55; "
                     "SELECT changes()"),
            "1\n");
  recorder = ResultsRecorder::Open(Options("press-7"), &error);
  ASSERT_TRUE(recorder) << error;
  recorder->Record(Ng(61), PictureOf(61));
  EXPECT_EQ(recorder->Close(30s).waiting, 0);
  EXPECT_EQ(Sql("SELECT count(*), max(seq), count(*) FILTER (WHERE seq = 55 AND get_byte(picture, 2000) = 75) "
                "FROM ng_pictures"),
            "60|61|1\n");
  EXPECT_EQ(Warnings(), warnings);
}

// A picture another program holds a lease on (a file share's client, a viewer) waits for it and
// goes once the lease is let go: it is not noted as never going.
TEST_F(NgPicturesServer, APictureUnderAnotherProgramsLeaseWaitsAndGoesOnceItIsLetGo) {
  ASSERT_TRUE(server_->Stop(true));
  std::string error;
  std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(Options("press-7"), &error);
  ASSERT_TRUE(recorder) << error;
  recorder->Record(Ng(1), PictureOf(1));
  for (int i = 0; i < 3000 && FilesInFolder() < 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(FilesInFolder(), 1u);
  auto lease =
      std::make_unique<LeaseHolder>(fs::directory_iterator(folder_.path() / "ng")->path(), LeaseHolder::Kind::kWrite);
  ASSERT_TRUE(lease->held());
  ASSERT_TRUE(server_->Start());
  for (int i = 0; i < 3000 && Sql("SELECT count(*) FROM inspections") != "1\n"; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(Sql("SELECT count(*) FROM inspections"), "1\n");
  std::this_thread::sleep_for(1500ms);  // the forwarder's turns meet the lease
  EXPECT_EQ(Sql("SELECT count(*) FROM ng_pictures"), "0\n");
  EXPECT_EQ(SpoolSql("press-7", "SELECT count(*) FROM pictures_not_shipped"), "0\n");
  lease.reset();
  EXPECT_EQ(recorder->Close(30s).waiting, 0);
  EXPECT_EQ(Sql("SELECT seq, get_byte(picture, 2000) FROM ng_pictures"), "1|21\n");
  EXPECT_EQ(SpoolSql("press-7", "SELECT count(*) FROM unshipped_pictures, pictures_not_shipped"), "0\n");
}

TEST_F(NgPicturesServer, APictureTheServerRefusesIsNotedAndTheOthersOfItsBatchGo) {
  std::string error;
  std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(Options("press-7"), &error);
  ASSERT_TRUE(recorder) << error;
  recorder->Record(Ng(1));  // the schema, without a picture
  ASSERT_EQ(recorder->Close(30s).waiting, 0);
  ASSERT_EQ(server_
                ->Sql("plant", R"sql(
    CREATE FUNCTION refuse_seq_3() RETURNS trigger LANGUAGE plpgsql AS $$
    BEGIN
      IF NEW.seq = 3 THEN RAISE EXCEPTION 'no room for this one' USING ERRCODE = '22000'; END IF;
      RETURN NEW;
    END $$;
    CREATE TRIGGER refuse_seq_3 BEFORE INSERT ON ng_pictures FOR EACH ROW EXECUTE FUNCTION refuse_seq_3())sql")
                .status,
            0);
  recorder = ResultsRecorder::Open(Options("press-7"), &error);
  ASSERT_TRUE(recorder) << error;
  for (int i = 2; i <= 4; ++i) recorder->Record(Ng(i), PictureOf(i));
  ASSERT_EQ(recorder->Close(30s).waiting, 0);
  EXPECT_EQ(Sql("SELECT seq FROM ng_pictures ORDER BY seq"), "2\n4\n");
  EXPECT_NE(SpoolSql("press-7", "SELECT seq, reason FROM pictures_not_shipped").find("3|the server refuses it: "),
            std::string::npos);
  EXPECT_NE(Warnings().find("no room for this one"), std::string::npos) << Warnings();
}

// Another program's ng_pictures, whose sizes would not fit: refused with its columns before any
// picture is noted as never going, and the rows and pictures wait in the spool.
TEST_F(NgPicturesServer, AnotherProgramsTableOfTheNameIsRefusedAndThePicturesWait) {
  ASSERT_EQ(server_
                ->Sql("plant",
                      "CREATE TABLE ng_pictures (station text, seq bigint, time timestamp(3) with time zone, "
                      "format text, bytes smallint, picture bytea, shipped_at timestamp(3) with time zone)")
                .status,
            0);
  std::string error;
  std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(Options("press-7"), &error);
  ASSERT_TRUE(recorder) << error;
  recorder->Record(Ng(1), PictureOf(1));
  const ResultsCloseReport report = recorder->Close(3s);
  EXPECT_EQ(report.waiting, 1);
  EXPECT_EQ(SpoolSql("press-7", "SELECT count(*) FROM unshipped_pictures"), "1\n");
  EXPECT_EQ(SpoolSql("press-7", "SELECT count(*) FROM pictures_not_shipped"), "0\n");
  EXPECT_NE(Warnings().find("the table ng_pictures has columns of other types than the rows need, which would store "
                            "other values than measured: bytes is smallint (needs integer)"),
            std::string::npos)
      << Warnings();
}

TEST_F(NgPicturesServer, TheServersBoundDeletesOnlyThisStationsOldPictures) {
  std::string error;
  // The schema, and a picture of each station to make old ones from.
  for (const std::string station : {"press-7", "press-8"}) {
    std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(Options(station), &error);
    ASSERT_TRUE(recorder) << error;
    recorder->Record(Ng(1), PictureOf(1));
    ASSERT_EQ(recorder->Close(30s).waiting, 0);
  }
  ASSERT_EQ(server_
                ->Sql("plant", R"sql(
    INSERT INTO inspections (station, seq, time, source, center_x, center_y, radius, reference, tolerance, mean,
                             verdict, processing_time_us, image)
    SELECT station, seq, now() - age, 'old.bmp', 256, 240, 40, 128, 10, 21, 'NG', 3, 'old.bmp'
    FROM (VALUES ('press-7', 100, interval '31 days'), ('press-7', 101, interval '29 days'),
                 ('press-8', 100, interval '31 days')) AS v (station, seq, age);
    INSERT INTO ng_pictures (station, seq, time, format, bytes, picture)
    SELECT i.station, i.seq, i.time, p.format, p.bytes, p.picture FROM inspections i
    JOIN ng_pictures p ON p.station = i.station AND p.seq = 1 WHERE i.seq >= 100)sql")
                .status,
            0);
  ResultsOptions options = Options("press-7");
  options.ngImagesKeepDays = 30;
  std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(options, &error);
  ASSERT_TRUE(recorder) << error;
  recorder->Record(Ng(2), PictureOf(2));
  ASSERT_EQ(recorder->Close(30s).waiting, 0);
  EXPECT_EQ(Sql("SELECT station, seq FROM ng_pictures ORDER BY station, seq"),
            "press-7|1\npress-7|2\npress-7|101\npress-8|1\npress-8|100\n");
  // The rows stay: the bound is the pictures'.
  EXPECT_EQ(Sql("SELECT count(*) FROM inspections WHERE seq >= 100"), "3\n");
}

TEST_F(NgPicturesServer, DatabasesOfTheVersionBeforeAreMigratedAndTheirRowsKept) {
  // A server and a spool as the version before made them.
  ASSERT_EQ(server_->Sql("plant", kPostgresSchemaV1 + kPostgresStepToV2).status, 0);
  ASSERT_EQ(server_
                ->Sql("plant",
                      "INSERT INTO inspections (station, seq, time, source, center_x, center_y, radius, "
                      "reference, tolerance, processing_time_us) "
                      "VALUES ('press-7', 1, now(), 'a.bmp', 1, 2, 3, 128, 10, 5)")
                .status,
            0);
  std::string error;
  const std::string spoolPath = (folder_.path() / "spool-press-7.sqlite").string();
  {
    std::unique_ptr<StationDatabase> spool = StationDatabase::Open(spoolPath, false, &error);
    ASSERT_TRUE(spool) << error;
    ASSERT_EQ(sqlite3_exec(spool->connection(),
                           "DROP TABLE unshipped_pictures; DROP TABLE pictures_not_shipped; "
                           "UPDATE schema_version SET version = 2",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(Options("press-7"), &error);
  ASSERT_TRUE(recorder) << error;
  EXPECT_EQ(SpoolSql("press-7", "SELECT version FROM schema_version"), std::to_string(kResultsSchemaVersion) + "\n");
  recorder->Record(Ng(3), PictureOf(3), 2);
  ASSERT_EQ(recorder->Close(30s).waiting, 0);
  EXPECT_EQ(Sql("SELECT version FROM schema_version"), std::to_string(kNgPicturesSchemaVersion) + "\n");
  EXPECT_EQ(Sql("SELECT seq, source FROM inspections ORDER BY seq"), "1|a.bmp\n2|part-3.bmp\n");
  EXPECT_EQ(Sql("SELECT seq, get_byte(picture, 2000) FROM ng_pictures"), "2|23\n");
}

}  // namespace
