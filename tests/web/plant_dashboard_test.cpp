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

}  // namespace
