// The plant dashboard against a PostgreSQL server of the test's own, with the schema the results
// store makes: two stations and two products, and the three questions a quality engineer asks
// (NG this shift, the capability of a product today, the NG inspections of the last hour), in the
// JSON, the CSV and Debian's headless Chromium.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "components/image_file/bmp_codec.h"
#include "inspection/shift_clock.h"
#include "results/results_recorder.h"
#include "results/results_target.h"
#include "tests/results/postgres_server.h"
#include "tests/unique_temp_folder.h"
#include "tests/web/browser_session.h"
#include "web/plant_dashboard.h"
#include "web/plant_reader.h"

namespace {

using namespace std::chrono_literals;
using resultstest::PostgresServer;

// The shift began an hour ago, so that every row the test makes falls in it whatever the time.
ShiftClock ShiftBegunAnHourAgo() {
  const std::time_t start = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - 1h);
  std::tm local{};
  localtime_r(&start, &local);
  char text[8];
  std::strftime(text, sizeof text, "%H:%M", &local);
  std::string error;
  return *ShiftClock::Parse(text, error);
}

std::optional<std::string> Column(const nlohmann::json& table, const nlohmann::json& row, const std::string& name) {
  const auto& columns = table["columns"];
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return row[i].is_null() ? std::nullopt : std::optional<std::string>(row[i]);
  return std::nullopt;
}

class PlantDashboardTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = PostgresServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    server_ = std::make_unique<PostgresServer>();
    ASSERT_TRUE(server_->ok());
    ASSERT_EQ(server_->Sql("postgres", "CREATE DATABASE plant").status, 0);
    // The results store makes its schema: one picture through the batch tool.
    const std::filesystem::path picture = folder_.path() / "part.bmp";
    ASSERT_FALSE(bmp::WriteGreyBmpFile(picture, 512, 480, std::vector<std::uint8_t>(512 * 480, 128)).Failed());
    const resultstest::CommandResult run =
        resultstest::RunCommand({TARNWELL_MEASURE_PATH, "--results", server_->SocketUri("plant"), "--station",
                                 "press-7", "--quiet", picture.string()},
                                std::chrono::seconds(60), {"XDG_STATE_HOME=" + (folder_.path() / "state").string()});
    ASSERT_EQ(run.status, 0) << run.output;
    // Then 60 inspections of two stations and two products, the last minutes.
    const resultstest::CommandResult rows = server_->Sql("plant", R"sql(
      INSERT INTO inspections (station, seq, time, source, recipe, center_x, center_y, radius, reference,
                               tolerance, mean, verdict, processing_time_us, image)
      SELECT station, seq, now() - (60 - i) * interval '10 seconds', 'camera', recipe, 256, 240, 80, reference, 20,
             mean, CASE WHEN abs(mean - reference) < 20 THEN 'OK' ELSE 'NG' END, 12.5,
             CASE WHEN abs(mean - reference) < 20 THEN NULL ELSE 'ng/' || station || '_' || seq || '.bmp' END
      FROM (SELECT i, CASE WHEN i % 2 = 0 THEN 'press-7' ELSE 'press-8' END AS station, 100 + i AS seq,
                   CASE WHEN i <= 30 THEN 'A17' ELSE '<script>document.title="x"</script>' END AS recipe,
                   CASE WHEN i <= 30 THEN 128.0 ELSE 90.0 END AS reference,
                   CASE WHEN i <= 30 THEN 128.0 ELSE 90.0 END + ((i * 7) % 11 - 5) + CASE WHEN i % 10 = 0 THEN 30 ELSE 0 END
                     AS mean
            FROM generate_series(1, 60) AS i) AS made)sql");
    ASSERT_EQ(rows.status, 0) << rows.output;
    std::string error;
    const std::optional<ResultsTarget> target = ParseResultsTarget(server_->SocketUri("plant"), &error);
    ASSERT_TRUE(target) << error;
    dashboard_ = std::make_unique<PlantDashboard>(
        std::make_unique<PlantReader>(target->location, target->display, ShiftBegunAnHourAgo()), HttpServerSettings{});
    client_ = std::make_unique<httplib::Client>("127.0.0.1", dashboard_->Port());
  }

  nlohmann::json Snapshot() {
    const httplib::Result answer = client_->Get("/api/snapshot");
    if (!answer || answer->status != 200) return nullptr;
    return nlohmann::json::parse(answer->body);
  }

  TemporaryFolder folder_{"tarnwell-dashboard"};
  std::unique_ptr<PostgresServer> server_;
  std::unique_ptr<PlantDashboard> dashboard_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(PlantDashboardTest, AnswersHowManyNgThisShiftAndShowsTheLastHoursNg) {
  const nlohmann::json snapshot = Snapshot();
  ASSERT_FALSE(snapshot.is_null());
  EXPECT_EQ(snapshot["problem"], "");
  const nlohmann::json& stations = snapshot["stations"];
  EXPECT_EQ(stations["problem"], "");
  ASSERT_EQ(stations["rows"].size(), 2u);
  // Computed here from the rows as made: every tenth is NG by 30, and the other product's half is
  // judged against its own reference.
  const resultstest::CommandResult expected = server_->Sql(
      "plant",
      "SELECT station || '|' || count(*) || '|' || count(*) FILTER (WHERE verdict = 'NG') FROM inspections "
      "WHERE time > now() - interval '1 hour' GROUP BY station ORDER BY station");
  ASSERT_EQ(expected.status, 0);
  std::string figures;
  for (const nlohmann::json& row : stations["rows"])
    figures += *Column(stations, row, "station") + "|" + *Column(stations, row, "shift_n") + "|" +
               *Column(stations, row, "shift_ng") + "\n";
  EXPECT_EQ(figures, expected.output);
  EXPECT_EQ(Column(stations, stations["rows"][0], "last_seq"), "160");

  const nlohmann::json& ng = snapshot["ng"];
  const resultstest::CommandResult ngCount = server_->Sql(
      "plant", "SELECT count(*) FROM inspections WHERE verdict = 'NG' AND time > now() - interval '1 hour'");
  EXPECT_EQ(std::to_string(ng["rows"].size()) + "\n", ngCount.output);

  const httplib::Result csv = client_->Get("/api/csv/stations.csv");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(csv->body.substr(0, csv->body.find("\r\n")),
            "station,last_seq,last_time,last_recipe,last_mean,last_verdict,shift_n,shift_ng,shift_ng_rate,last_hour_n");
  EXPECT_EQ(client_->Get("/api/csv/pg_authid.csv")->status, 404);
}

TEST_F(PlantDashboardTest, SaysWhenTheServerIsGoneAndRecoversWhenItIsBack) {
  ASSERT_TRUE(server_->Stop(false));
  dashboard_->Refresh();
  nlohmann::json snapshot = Snapshot();
  ASSERT_FALSE(snapshot.is_null());
  EXPECT_NE(snapshot["problem"], "");
  EXPECT_EQ(snapshot["problem"].get<std::string>().find("password"), std::string::npos);
  ASSERT_TRUE(server_->Start());
  dashboard_->Refresh();
  snapshot = Snapshot();
  EXPECT_EQ(snapshot["problem"], "");
  EXPECT_EQ(snapshot["stations"]["rows"].size(), 2u);
}

TEST_F(PlantDashboardTest, ShowsTheTablesInABrowserAndRunsNoScriptFromTheRecords) {
  std::string reason;
  std::unique_ptr<BrowserSession> browser = BrowserSession::Start(reason);
  if (!browser) GTEST_SKIP() << reason;
  ASSERT_TRUE(browser->Open("http://127.0.0.1:" + std::to_string(dashboard_->Port()) + "/"));
  EXPECT_EQ(browser->WaitFor("return document.querySelectorAll('#stations tbody tr').length", 2, 20s), 2);
  EXPECT_EQ(browser->Run("return document.querySelectorAll('#gallery .card').length > 0"), true);
  EXPECT_EQ(browser->Run("return document.title"), "Tarnwell ダッシュボード");
  EXPECT_EQ(browser->Run("return document.querySelectorAll('script').length"), 1);
  browser->Screenshot(std::filesystem::path(TARNWELL_SCREENSHOT_FOLDER) / "plant_dashboard.png");
}

// NG inspections of a third station through the results store, each with its picture shipped to
// ng_pictures, beside the rows above that have none there: the gallery shows each picture with
// its circle drawn on it, and says plainly of the others that the server has no picture.
TEST_F(PlantDashboardTest, TheGalleryShowsEachNgPictureFromTheServerWithItsCircle) {
  ResultsOptions options;
  options.target = server_->SocketUri("plant");
  options.station = "press-9";
  options.spoolPath = (folder_.path() / "spool-press-9.sqlite").string();
  options.ngImagesFolder = (folder_.path() / "ng").string();
  std::string error;
  std::unique_ptr<ResultsRecorder> recorder = ResultsRecorder::Open(options, &error);
  ASSERT_TRUE(recorder) << error;
  std::vector<std::uint8_t> gradient(512 * 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 512; ++x) gradient[y * 512 + x] = static_cast<std::uint8_t>((x / 2 + y / 3) % 256);
  for (int i = 0; i < 3; ++i) {
    Measurement m;
    m.time = std::chrono::system_clock::now();
    m.source = "camera";
    m.circle = {128.0 + i * 128, 240, 60};
    m.criteria = {128, 10};
    m.mean = 60.0 + i;
    m.verdict = VerdictOf(m.mean, m.criteria);
    recorder->Record(m, NgPicture{bmp::EncodeGreyBmp(512, 480, gradient).bytes, nullptr});
  }
  ASSERT_EQ(recorder->Close(30s).waiting, 0);
  // "NG pictures of the last hour" as the README gives it: the pictures, with their circles.
  const resultstest::CommandResult lastHour = server_->Sql("plant", R"sql(
    SELECT station, seq, center_x, format, octet_length(picture) FROM (
      SELECT p.station, p.seq, p.time, i.recipe, i.mean, i.center_x, i.center_y, i.radius, p.format, p.picture
      FROM ng_pictures p JOIN inspections i USING (station, seq)
      WHERE p.time >= now() - interval '1 hour' ORDER BY p.time DESC) AS q ORDER BY seq)sql");
  ASSERT_EQ(lastHour.status, 0) << lastHour.output;
  EXPECT_EQ(lastHour.output, "press-9|1|128|bmp|246838\npress-9|2|256|bmp|246838\npress-9|3|384|bmp|246838\n");
  // And a stored file that is no picture, under press-7's newest NG row: said, never served.
  ASSERT_EQ(server_
                ->Sql("plant",
                      "INSERT INTO ng_pictures (station, seq, time, format, bytes, picture) "
                      "SELECT station, seq, time, 'bmp', 3, '\\x424d00'::bytea FROM inspections "
                      "WHERE station = 'press-7' AND verdict = 'NG' ORDER BY seq DESC LIMIT 1")
                .status,
            0);
  dashboard_->Refresh();

  const nlohmann::json snapshot = Snapshot();
  ASSERT_FALSE(snapshot.is_null());
  EXPECT_EQ(snapshot["ng_pictures"]["problem"], "");
  ASSERT_EQ(snapshot["ng_pictures"]["unreadable"].size(), 1u);
  const std::string unreadable = snapshot["ng_pictures"]["unreadable"][0];
  EXPECT_EQ(unreadable.rfind("press-7/", 0), 0u) << unreadable;
  EXPECT_EQ(snapshot["ng_pictures"]["shown"], nlohmann::json({"press-9/1", "press-9/2", "press-9/3"}));
  // The picture as PNG, 512 x 480 grey, under the page's security headers; nothing for a row
  // whose picture the server lacks, nor for a name that is no row's.
  const httplib::Result png = client_->Get("/api/picture?station=press-9&seq=2");
  ASSERT_TRUE(png);
  ASSERT_EQ(png->status, 200);
  EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
  EXPECT_NE(png->get_header_value("Content-Security-Policy"), "");
  ASSERT_GT(png->body.size(), 24u);
  EXPECT_EQ(png->body.substr(1, 3), "PNG");
  const auto big = [&](std::size_t at) {
    return (std::uint8_t(png->body[at]) << 24) | (std::uint8_t(png->body[at + 1]) << 16) |
           (std::uint8_t(png->body[at + 2]) << 8) | std::uint8_t(png->body[at + 3]);
  };
  EXPECT_EQ(big(16), 512u);
  EXPECT_EQ(big(20), 480u);
  EXPECT_EQ(client_->Get("/api/picture?station=press-7&seq=110")->status, 404);
  EXPECT_EQ(client_->Get("/api/picture?station=press-7&seq=" + unreadable.substr(8))->status, 404);
  EXPECT_EQ(client_->Get("/api/picture?station=press-9&seq=2%27%20OR%20true")->status, 404);

  std::string reason;
  std::unique_ptr<BrowserSession> browser = BrowserSession::Start(reason);
  if (!browser) GTEST_SKIP() << reason;
  ASSERT_TRUE(browser->Open("http://127.0.0.1:" + std::to_string(dashboard_->Port()) + "/"));
  EXPECT_EQ(browser->WaitFor("return [...document.querySelectorAll('#gallery .frame img')]"
                             ".filter(i => i.complete && i.naturalWidth === 512 && i.naturalHeight === 480).length",
                             3, 20s),
            3);
  // Each picture's card draws its own circle over it.
  EXPECT_EQ(browser->Run("return [...document.querySelectorAll('#gallery .frame')].filter(f => f.querySelector('img'))"
                         ".map(f => f.querySelector('circle').getAttribute('cx')).join(',')"),
            "384,256,128");
  const nlohmann::json ngRows = snapshot["ng"]["rows"];
  EXPECT_EQ(browser->Run("return document.querySelectorAll('#gallery .no-picture').length"), ngRows.size() - 3);
  EXPECT_EQ(browser->Run("return [...document.querySelectorAll('#gallery .no-picture')]"
                         ".filter(p => p.textContent === 'サーバーの画像を表示できません').length"),
            1);
  EXPECT_EQ(browser->Run("return [...document.querySelectorAll('#gallery .no-picture')]"
                         ".filter(p => p.textContent === '画像はサーバーにありません').length"),
            ngRows.size() - 4);
  browser->Screenshot(std::filesystem::path(TARNWELL_SCREENSHOT_FOLDER) / "plant_dashboard_gallery.png");
}

}  // namespace
