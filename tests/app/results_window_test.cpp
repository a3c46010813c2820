// The real inspection window with --results, on the offscreen platform: a row for each inspection
// (a load, Recalculate, a drag once released, a run of keys once it has paused) and none for the
// start-up's blank picture or a drag's steps; the pictures of NG inspections kept and named in
// their rows; a server out of reach holds nothing, its rows wait in the spool and the waiting
// count shows in the display's corner; a running PostgreSQL server (started by the test) has them
// by the close.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/inspection_dlg.h"
#include "app/trend/trend_window.h"
#include "components/image_file/bmp_codec.h"
#include "res/resource_ids.h"
#include "tests/app/notice_on_display.h"
#include "tests/app/program_components.h"
#include "tests/app/run_inspection_window.h"
#include "tests/framework/modal_test_helpers.h"
#include "tests/loopback_port.h"
#include "tests/results/postgres_server.h"

namespace {

struct Row {
  std::string source;
  double centerX = 0.0;
  double radius = 0.0;
  std::optional<std::string> verdict;
  std::optional<std::string> image;
};

// The inspections of a database, in the order of their numbers.
std::vector<Row> RowsOf(const std::string& path) {
  std::vector<Row> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path;
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT source, center_x, radius, verdict, image FROM inspections ORDER BY seq", -1,
                               &statement, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  const auto text = [&](int column) -> std::optional<std::string> {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    return reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  };
  while (statement && sqlite3_step(statement) == SQLITE_ROW)
    rows.push_back(
        {*text(0), sqlite3_column_double(statement, 1), sqlite3_column_double(statement, 2), text(3), text(4)});
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

void SendMouse(QWidget& widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
  QMouseEvent event(type, QPointF(at), QPointF(widget.mapToGlobal(at)), button, held, Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

class ResultsWindowTest : public InspectionWindowTest {
 protected:
  void SetUp() override {
    InspectionWindowTest::SetUp();
    // The spool of a server's rows.
    qputenv("XDG_STATE_HOME", folder.filePath("state").toUtf8());
  }

  std::string Picture(const char* name, unsigned char grey) const {
    const std::string path = PathOf(name);
    EXPECT_FALSE(bmp::WriteGreyBmpFile(path, 512, 480, std::vector<std::uint8_t>(512 * 480, grey)).Failed()) << path;
    return path;
  }
  static QWidget* Display(const CInspectionDlg& dlg) { return ControlWidget(dlg, IDC_DISPLAY); }
  static void Recalculate(const CInspectionDlg& dlg) { Control<QPushButton>(dlg, IDC_RECALC)->click(); }
};

TEST_F(ResultsWindowTest, EachInspectionIsOneRowWithItsNgPictureAndNeitherTheBlankPictureNorADragsSteps) {
  // 40 is NG against the start-up's 128 ± 20.
  const std::string picture = Picture("part.bmp", 40);
  StartupOptions options;
  options.noCamera = true;
  options.imageFile = picture;
  options.logFile = PathOf("results.csv");
  options.results.target = PathOf("results.sqlite");
  options.results.station = "press-7";
  options.results.ngImagesFolder = PathOf("ng");
  Run(options, [&](CInspectionDlg& dlg, QWidget&) {
    Recalculate(dlg);
    // One drag of 100 moves: a row when it is released, with the circle where it ended.
    QWidget& display = *Display(dlg);
    SendMouse(display, QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 100; ++i) SendMouse(display, QEvent::MouseMove, {100 + i, 100}, Qt::NoButton, Qt::LeftButton);
    SendMouse(display, QEvent::MouseButtonRelease, {200, 100}, Qt::LeftButton, Qt::NoButton);
    QCoreApplication::processEvents();
    // A run of keys: a row once it has paused.
    display.setFocus();
    for (int i = 0; i < 5; ++i) QTest::keyClick(&display, Qt::Key_Plus);
    EXPECT_TRUE(dlg.GetDlgItem(IDC_RADIUS)->GetWindowText() != "50");
    QTest::qWait(static_cast<int>(InspectionRule::kKeyPause.count()) + 300);
    // An OK inspection keeps no picture.
    dlg.GetDlgItem(IDC_REF_DENSITY)->SetWindowText("40");
    Recalculate(dlg);
  });

  const std::vector<Row> rows = RowsOf(options.results.target);
  ASSERT_EQ(rows.size(), 5u);
  const struct {
    double centerX, radius;
    const char* verdict;
  } expected[] = {{100, 50, "NG"}, {100, 50, "NG"}, {200, 50, "NG"}, {200, 55, "NG"}, {200, 55, "OK"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].source, picture);
    EXPECT_EQ(rows[i].centerX, expected[i].centerX);
    EXPECT_EQ(rows[i].radius, expected[i].radius);
    EXPECT_EQ(rows[i].verdict, expected[i].verdict);
    if (rows[i].verdict == "NG") {
      ASSERT_TRUE(rows[i].image);
      const std::filesystem::path kept =
          std::filesystem::path(PathOf("ng")) / std::filesystem::path(*rows[i].image).filename();
      EXPECT_TRUE(std::filesystem::is_regular_file(kept)) << *rows[i].image;
      EXPECT_EQ(std::filesystem::file_size(kept), 1078u + 512u * 480u);
    } else {
      EXPECT_FALSE(rows[i].image);
    }
  }
  // The results log takes the same rows: the header and five.
  QFile csv(QString::fromStdString(options.logFile));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  EXPECT_EQ(csv.readAll().count('\n'), 6);
}

// Closing the window loses nothing of the trend: the next one starts with the station's rows.
TEST_F(ResultsWindowTest, TheTrendStartsWithTheStationsEarlierInspections) {
  const std::string picture = Picture("part.bmp", 140);
  StartupOptions options;
  options.noCamera = true;
  options.imageFile = picture;
  options.results.target = PathOf("results.sqlite");
  options.results.station = "press-7";
  Run(options, [&](CInspectionDlg& dlg, QWidget&) {
    for (int i = 0; i < 3; ++i) Recalculate(dlg);
  });
  ASSERT_EQ(RowsOf(options.results.target).size(), 4u);

  options.imageFile.clear();
  Run(options, [&](CInspectionDlg& dlg, QWidget& window) {
    dlg.SendMessage(WM_SYSCOMMAND, IDM_TREND);
    TrendWindow* trend = nullptr;
    for (QWidget* child : window.findChildren<QWidget*>())
      if (auto* found = dynamic_cast<TrendWindow*>(child)) trend = found;
    ASSERT_TRUE(trend);
    // The four earlier inspections, then what this window measured itself (its blank start-up).
    const TrendHistory& history = trend->History();
    ASSERT_GE(history.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(history[i].mean, 140.0) << i;
  });
}

TEST_F(ResultsWindowTest, AServerOutOfReachHoldsNothingAndTheRowsWaitInTheSpool) {
  const std::string picture = Picture("part.bmp", 140);
  StartupOptions options;
  options.noCamera = true;
  options.imageFile = picture;
  // A loopback port held and never listened on: every connection is refused.
  const LoopbackPort closed;
  options.results.target = "postgresql://127.0.0.1:" + std::to_string(closed.port()) + "/plant";
  options.results.station = "press-8";
  Run(options, [&](CInspectionDlg& dlg, QWidget&) {
    for (int i = 0; i < 3; ++i) Recalculate(dlg);
    // Said on the window's thread as a notice, while the window goes on.
    const std::string warning = NoticeShownOn(dlg, 10000);
    EXPECT_NE(warning.find("結果データベースに問題があります。"), std::string::npos) << warning;
    EXPECT_NE(warning.find("127.0.0.1"), std::string::npos) << warning;
    auto* waiting = Display(dlg)->findChild<QLabel*>(QStringLiteral("resultsWaiting"));
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(QTest::qWaitFor([&] { return waiting->isVisible(); }));
    EXPECT_EQ(waiting->text(), "送信待ち 4 件");
    Recalculate(dlg);
    EXPECT_EQ(dlg.GetDlgItem(IDC_MEAN)->GetWindowText(), "140.00");
  });
  // The load and four Recalculates, for the next run to ship.
  const std::vector<Row> spooled = RowsOf(PathOf("state/tarnwell/spool-press-8.sqlite"));
  EXPECT_EQ(spooled.size(), 5u);
}

TEST_F(ResultsWindowTest, TheRowsReachARunningServerByTheClose) {
  if (const std::string why = resultstest::PostgresServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  resultstest::PostgresServer server;
  ASSERT_TRUE(server.ok()) << "the test's PostgreSQL server did not start";
  ASSERT_EQ(server.Sql("postgres", "CREATE DATABASE plant").status, 0);
  StartupOptions options;
  options.noCamera = true;
  options.imageFile = Picture("part.bmp", 140);
  options.results.target = server.SocketUri("plant");
  options.results.station = "press-10";
  Run(options, [&](CInspectionDlg& dlg, QWidget&) {
    Recalculate(dlg);
    Recalculate(dlg);
  });
  const auto rows = server.Sql("plant",
                               "SELECT string_agg(seq || ':' || source || ':' || verdict, ',' ORDER BY seq) "
                               "FROM inspections WHERE station = 'press-10'");
  ASSERT_EQ(rows.status, 0) << rows.output;
  const std::string source = options.imageFile;
  EXPECT_EQ(rows.output, "1:" + source + ":OK,2:" + source + ":OK,3:" + source + ":OK\n");
}

TEST_F(ResultsWindowTest, AStoreThatCannotBeOpenedWarnsOnceAndTheWindowGoesOnMeasuring) {
  StartupOptions options;
  options.noCamera = true;
  options.imageFile = Picture("part.bmp", 140);
  options.results.target = PathOf("no/such/folder/results.sqlite");
  options.results.station = "press-9";
  Run(options, [&](CInspectionDlg& dlg, QWidget& window) {
    // A notice on the display once the window shows.
    const std::string warning = NoticeShownOn(dlg);
    EXPECT_NE(warning.find(options.results.target), std::string::npos) << warning;
    Recalculate(dlg);
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.GetDlgItem(IDC_MEAN)->GetWindowText(), "140.00");
    EXPECT_TRUE(window.isVisible());
  });
}

}  // namespace
