// The trend window on the real inspection window: opened from the system menu beside the live
// item and closed on its own, every inspection plotted with the verdict it was given, new criteria
// starting a segment, the counts and the current value in its texts and pixels; and a window of its
// own on two products, with a segment each.
#include <QMessageBox>
#include <QMouseEvent>
#include <QWindow>
#include <cmath>
#include <fstream>
#include <sstream>

#include "app/trend/trend_plot.h"
#include "app/trend/trend_statistics.h"
#include "station/results_log.h"
#include "tests/file_dialog/file_dialog_answers.h"
#include "tests/live/live_window_fixture.h"
#include "tests/live/trend_two_products.h"

namespace {

using TrendWindowTest = LiveWindowTest;

QImage PlotPicture(TrendWindow& trend) { return trend.Plot()->grab().toImage(); }

// Pixels of the plot's area in this colour, give or take a little for the shading's blend.
int CountNear(const QImage& picture, const QRect& area, QColor colour) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor seen = picture.pixelColor(x, y);
      if (std::abs(seen.red() - colour.red()) + std::abs(seen.green() - colour.green()) +
              std::abs(seen.blue() - colour.blue()) <=
          24)
        ++count;
    }
  }
  return count;
}

const QColor kRedMark(220, 0, 0);
const QColor kLineColour(0, 0, 170);

std::string Read(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST_F(TrendWindowTest, OpensOnItsOwnFromTheSystemMenuLeavesTheWindowWorkingAndClosesAlone) {
  StartWithBlackPicture();
  Run("", [&](QWidget& window) {
    SystemMenu(window, IDM_TREND);
    ASSERT_TRUE(TrendWindowOf());
    TrendWindow* trend = TrendWindowOf();
    EXPECT_TRUE(trend->isVisible());
    EXPECT_EQ(trend->windowTitle().toStdString(), "推移");
    EXPECT_FALSE(trend->isModal());
    EXPECT_NE(QApplication::activeModalWidget(), trend) << "the trend window is not modal";
    EXPECT_EQ(trend->font().family(), window.font().family());
    // A second choice brings the same window forward.
    dlg.SendMessage(WM_SYSCOMMAND, IDM_TREND);
    EXPECT_EQ(TrendWindowOf(), trend);
    int trendWindows = 0;
    for (const QWidget* child : window.findChildren<QWidget*>())
      trendWindows += dynamic_cast<const TrendWindow*>(child) != nullptr;
    EXPECT_EQ(trendWindows, 1);

    // The inspection window goes on: Recalculate measures, and the trend shows it at once.
    const std::size_t before = TrendWindowOf()->History().size();
    Control<QPushButton>(dlg, IDC_RECALC)->click();
    EXPECT_EQ(TrendWindowOf()->History().size(), before + 1);
    EXPECT_NE(trend->CountsText().indexOf(QStringLiteral("直近 %1 件").arg(before + 1)), -1)
        << trend->CountsText().toStdString();

    trend->close();
    EXPECT_FALSE(trend->isVisible());
    EXPECT_TRUE(window.isVisible());
    // Measured while closed, shown when opened again.
    Control<QPushButton>(dlg, IDC_RECALC)->click();
    dlg.SendMessage(WM_SYSCOMMAND, IDM_TREND);
    ASSERT_EQ(TrendWindowOf(), trend);
    EXPECT_TRUE(trend->isVisible());
    EXPECT_NE(trend->CountsText().indexOf(QStringLiteral("直近 %1 件").arg(before + 2)), -1)
        << trend->CountsText().toStdString();
  });
}

TEST_F(TrendWindowTest, PlotsEveryInspectionWithTheVerdictItWasGivenAndNewCriteriaStartASegment) {
  StartWithBlackPicture();
  Run("", [&](QWidget&) {
    dlg.SendMessage(WM_SYSCOMMAND, IDM_TREND);
    TrendWindow& trend = *TrendWindowOf();
    trend.ResetButton()->click();
    // A black picture: each inspection 0.00, NG against 128 ± 20.
    Control<QPushButton>(dlg, IDC_RECALC)->click();
    // An edit with the mouse measures too.
    ImageDisplayWidget& display = *Display();
    const QPoint at = display.ImageArea().center().toPoint();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(display.mapToGlobal(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&display, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(display.mapToGlobal(at)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&display, &release);
    EXPECT_TRUE(WaitFor([&] { return trend.History().size() == 2u; })) << trend.History().size();
    EXPECT_EQ(trend.CurrentText().toStdString(), "現在値: 0.00　Ｎ\u3000Ｇ");
    EXPECT_EQ(trend.CountsText().toStdString(), "OK: 0　NG（赤）: 2　測定なし（灰）: 0　（直近 2 件、最大 1000 件）");
    EXPECT_EQ(trend.BandText().toStdString(), "OK範囲（緑）: 108 < 平均濃度値 < 148　境界の値は NG");
    EXPECT_GT(CountNear(PlotPicture(trend), trend.Plot()->NgLane(), kRedMark), 0) << "NG points are marked";

    // Criteria typed judge nothing already inspected.
    QLineEdit& reference = *Control<QLineEdit>(dlg, IDC_REF_DENSITY);
    QLineEdit& tolerance = *Control<QLineEdit>(dlg, IDC_TOLERANCE);
    reference.setText("10");
    tolerance.setText("20");
    EXPECT_EQ(trend.CountsText().toStdString(), "OK: 0　NG（赤）: 2　測定なし（灰）: 0　（直近 2 件、最大 1000 件）");
    EXPECT_EQ(trend.BandText().toStdString(), "OK範囲（緑）: 108 < 平均濃度値 < 148　境界の値は NG");
    EXPECT_EQ(dlg.m_dRefDensity, 128.0) << "the window itself takes the criteria only when it measures";

    // Inspected with them: a segment of its own with its own band; the old points stay NG.
    Control<QPushButton>(dlg, IDC_RECALC)->click();
    EXPECT_EQ(trend.CurrentText().toStdString(), "現在値: 0.00　Ｏ\u3000Ｋ");
    EXPECT_EQ(trend.CountsText().toStdString(), "OK: 1　NG（赤）: 2　測定なし（灰）: 0　（直近 3 件、最大 1000 件）");
    EXPECT_EQ(trend.BandText().toStdString(), "OK範囲（緑）: -10 < 平均濃度値 < 30　境界の値は NG");
    EXPECT_EQ(trend.History().Segments().size(), 2u);
    EXPECT_TRUE(
        trend.StatisticsText().startsWith(QStringLiteral("区間: レシピなし（基準濃度値 10、許容差 ±20）\n件数: 1　")))
        << trend.StatisticsText().toStdString();
    // The bounds are not OK themselves; no band at all without a tolerance.
    for (const auto& [typed, band] : {std::pair{"10", "OK範囲（緑）: 0 < 平均濃度値 < 20　境界の値は NG"},
                                      std::pair{"0", "OK範囲: なし（許容差が 0 以下のため、すべて NG）"}}) {
      tolerance.setText(typed);
      Control<QPushButton>(dlg, IDC_RECALC)->click();
      EXPECT_EQ(trend.BandText().toStdString(), band);
      EXPECT_EQ(trend.CurrentText().toStdString(), "現在値: 0.00　Ｎ\u3000Ｇ");
    }
    EXPECT_EQ(trend.History().Segments().size(), 4u);

    // A circle off the image measures nothing: counted and shown as no measurement.
    Call(dlg.m_circle, &ICircleShape::PutCenterX, -500.0);
    Control<QPushButton>(dlg, IDC_RECALC)->click();
    EXPECT_EQ(trend.CurrentText().toStdString(), "現在値: エラー（測定なし）");
    EXPECT_NE(trend.CountsText().indexOf(QStringLiteral("測定なし（灰）: 1")), -1) << trend.CountsText().toStdString();
  });
}

// The two products of the fixture in a trend window of its own: each segment with its band, its
// control limits, its name at the changeover and its figures.
TEST_F(TrendWindowTest, AChangeoverShowsTwoSegmentsWithTheirOwnLimitsAndFigures) {
  TrendHistory history;
  const auto wallNow = std::chrono::system_clock::now();
  const TrendHistory::Clock::time_point now = TrendHistory::Clock::now();
  const std::vector<Measurement> rows = RowsOf(TwoProducts(), wallNow);
  history.Seed(rows, now, wallNow);
  TrendWindow trend(nullptr, history, nullptr, nullptr, 128, 20, {});
  trend.resize(700, 760);
  trend.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&trend));
  EXPECT_TRUE(trend.StatisticsText().startsWith(QStringLiteral("区間: B22（基準濃度値 150、許容差 ±15）\n件数: 30　")))
      << trend.StatisticsText().toStdString();
  EXPECT_EQ(trend.BandText().toStdString(), "OK範囲（緑）: 135 < 平均濃度値 < 165　境界の値は NG");
  EXPECT_TRUE(trend.CountsText().startsWith(QStringLiteral("OK: 68　NG（赤）: 1　測定なし（灰）: 1")))
      << trend.CountsText().toStdString();
  EXPECT_NE(trend.LegendText().indexOf(QStringLiteral("管理限界")), -1);
  EXPECT_NE(trend.LegendText().indexOf(QStringLiteral("中心線の片側に 9 点連続")), -1);
  EXPECT_NE(trend.LegendText().indexOf(QStringLiteral("6 点連続の上昇・下降")), -1);

  TrendPlot& plot = *trend.Plot();
  const QImage picture = plot.grab().toImage();
  const QRect area = plot.PlotArea();
  const double span = std::chrono::duration<double>(history.Newest().at - history[0].at).count();
  const auto xOf = [&](std::size_t i) {
    const double age = std::chrono::duration<double>(history.Newest().at - history[i].at).count();
    return area.right() - static_cast<int>(std::lround(age / span * area.width()));
  };
  const auto green = [&](int x, double mean) {
    const QColor seen = picture.pixelColor(x, plot.YOf(mean));
    return seen.green() > seen.red() + 20;
  };
  // A17's band (90–110) over A17's points only, B22's (135–165) over B22's.
  const int inA17 = (xOf(2) + xOf(3)) / 2;
  const int inB22 = (xOf(60) + xOf(61)) / 2;
  EXPECT_TRUE(green(inA17, 92));
  EXPECT_FALSE(green(inA17, 140));
  EXPECT_TRUE(green(inB22, 140));
  EXPECT_FALSE(green(inB22, 92));
  // Each segment's control limits, dotted in its own stretch.
  const QColor control(160, 0, 160);
  for (const TrendHistory::Segment& segment : history.Segments()) {
    SCOPED_TRACE(segment.recipe);
    const TrendStatistics statistics = StatisticsOf(history, segment);
    ASSERT_TRUE(statistics.upperControl);
    const int y = plot.YOf(*statistics.upperControl);
    const QRect stretch(QPoint(xOf(segment.first) + 4, y - 1), QPoint(xOf(segment.end - 1) - 4, y + 1));
    EXPECT_GT(CountNear(picture, stretch, control), stretch.width() / 4);
  }
  // The changeover: a dark dashed line just before B22's first point, and its name beside it.
  const QRect changeover(QPoint(xOf(40) - 3, area.top() + 20), QPoint(xOf(40) - 1, area.bottom() - 20));
  EXPECT_GT(CountNear(picture, changeover, QColor(60, 60, 60)), 20);
  const QRect name(QPoint(xOf(40), area.top() + 1), QPoint(xOf(40) + 30, area.top() + 14));
  EXPECT_GT(CountNear(picture, name, QColor(60, 60, 60)), 10) << "no name at the changeover";
  // The spike at A17's point 10 is ringed as beyond its limits.
  EXPECT_GT(CountNear(picture, QRect(xOf(10) - 7, plot.YOf(118) - 7, 15, 15), QColor(230, 120, 0)), 6);
}

TEST_F(TrendWindowTest, LiveFramesAreFollowedAndTheWindowOpenedBeforeTheCameraStartsEmpty) {
  Run(kBall30, [&](QWidget& window) {
    dlg.SendMessage(WM_SYSCOMMAND, IDM_TREND);
    TrendWindow& trend = *TrendWindowOf();
    const std::size_t before = TrendWindowOf()->History().size();
    PressF5(window);
    ASSERT_TRUE(WaitForFrames(15));
    PressF5(window);
    // Live frames are inspections at each change of verdict and once a second.
    EXPECT_GE(TrendWindowOf()->History().size(), before + 1);
    char mean[32];
    std::snprintf(mean, sizeof mean, "%.2f", TrendWindowOf()->History().Newest().mean);
    EXPECT_TRUE(trend.CurrentText().startsWith(QStringLiteral("現在値: %1").arg(mean)))
        << trend.CurrentText().toStdString();
    // F5 in the trend window toggles live as in the inspection window.
    QTest::keyClick(&trend, Qt::Key_F5);
    EXPECT_TRUE(dlg.Live().IsRunning());
  });
}

TEST_F(TrendWindowTest, IsAToolWindowOfTheInspectionWindowOpenedBesideIt) {
  Run("", [&](QWidget& window) {
    SystemMenu(window, IDM_TREND);
    TrendWindow& trend = *TrendWindowOf();
    // The window manager keeps a tool window above the window it belongs to.
    EXPECT_EQ(trend.windowType(), Qt::Tool);
    EXPECT_EQ(trend.parentWidget(), &window);
    ASSERT_TRUE(trend.windowHandle());
    EXPECT_EQ(trend.windowHandle()->transientParent(), window.windowHandle());
    // Beside it where the screen has room, else never over what lies left of the picture.
    const QRect trendFrame = trend.frameGeometry();
    const QRect owner = window.frameGeometry();
    const int pictureLeft = Display()->mapToGlobal(QPoint(0, 0)).x();
    EXPECT_TRUE(trendFrame.left() >= pictureLeft || trendFrame.right() < owner.left())
        << trendFrame.x() << "," << trendFrame.y() << " " << trendFrame.width() << "x" << trendFrame.height();
    EXPECT_TRUE(window.screen()->availableGeometry().contains(trendFrame));
  });
}

TEST_F(TrendWindowTest, ShowsTheRangesStatisticsResetsItAndSavesItsRowsAsCsv) {
  StartWithBlackPicture();
  Run("", [&](QWidget& window) {
    SystemMenu(window, IDM_TREND);
    TrendWindow& trend = *TrendWindowOf();
    // Two inspections of the black picture, NG against 128 ± 20.
    trend.ResetButton()->click();
    Control<QPushButton>(dlg, IDC_RECALC)->click();
    Control<QPushButton>(dlg, IDC_RECALC)->click();
    EXPECT_EQ(trend.StatisticsText().toStdString(),
              "区間: レシピなし（基準濃度値 128、許容差 ±20）\n"
              "件数: 2　平均: 0.00　最小: 0.00　最大: 0.00　NG: 2（100.0%）\n"
              "群内σ（MR/1.128）: 0.00　Cp: ―　Cpk: ―（σ が 0）\n"
              "全体σ（n−1）: 0.00　Pp: ―　Ppk: ―（σ が 0）\n"
              "管理限界（平均 ± 3 群内σ）: ―（σ が 0）　ルール違反: 0 点");

    // Saved through the program's save dialog: the log's header and one row per measurement.
    const std::filesystem::path file = folder / "推移.csv";
    AnswerByTyping(file.string());
    trend.ExportButton()->click();
    const std::string saved = Read(file);
    EXPECT_EQ(saved.rfind(ResultsLog::kHeader, 0), 0u) << saved;
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 3) << saved;
    EXPECT_NE(saved.find(",100,100,50,128,20,0.00,NG,"), std::string::npos) << saved;

    trend.ResetButton()->click();
    EXPECT_TRUE(trend.History().empty());
    EXPECT_NE(trend.StatisticsText().indexOf(QStringLiteral("件数: 0　平均: ―")), -1)
        << trend.StatisticsText().toStdString();
    EXPECT_TRUE(trend.CountsText().startsWith(QStringLiteral("OK: 0　NG（赤）: 0")))
        << trend.CountsText().toStdString();
    Control<QPushButton>(dlg, IDC_RECALC)->click();
    EXPECT_NE(trend.StatisticsText().indexOf(QStringLiteral("件数: 1　平均: 0.00")), -1)
        << trend.StatisticsText().toStdString();

    // A file that cannot be written is said so, and the window goes on.
    std::string message;
    ModalAnswers::Push([&](QWidget& box) {
      if (auto* messageBox = qobject_cast<QMessageBox*>(&box)) message = messageBox->text().toStdString();
      box.close();
    });
    EXPECT_FALSE(trend.ExportTo((folder / "missing" / "a.csv").string()));
    EXPECT_NE(message.find("推移を保存できませんでした。"), std::string::npos) << message;
  });
}

// A plot of its own history: 30 frames a second, a pause, and live again.
TEST_F(TrendWindowTest, APauseIsAGapWithoutTheLineAndNgAtTheLiveRateIsALaneAboveThePlot) {
  TrendHistory history;
  TrendHistory::Clock::time_point at = TrendHistory::Clock::now() - std::chrono::seconds(20);
  std::vector<TrendHistory::Clock::time_point> times;
  for (int i = 0; i < 300; ++i) {
    at += i == 150 ? std::chrono::milliseconds(8000) : std::chrono::milliseconds(33);
    // Every other run of ten NG (below the band).
    history.Add(at, (i / 10) % 2 ? 60.0 + i % 7 : 128.0 + i % 5);
    times.push_back(at);
  }
  TrendPlot plot(history, nullptr);
  plot.resize(600, 300);
  plot.SetCriteria({128, 20});
  const QImage picture = plot.grab().toImage();
  const QRect area = plot.PlotArea();
  // The x of a time as the plot places it: the newest at the right edge.
  const double span = std::chrono::duration<double>(times.back() - times.front()).count();
  const auto xOf = [&](TrendHistory::Clock::time_point t) {
    return area.right() -
           static_cast<int>(std::lround(std::chrono::duration<double>(times.back() - t).count() / span * area.width()));
  };
  const QRect gap(QPoint(xOf(times[149]) + 3, area.top() + 1), QPoint(xOf(times[150]) - 3, area.bottom() - 1));
  ASSERT_GT(gap.width(), 100);
  EXPECT_EQ(CountNear(picture, gap, kLineColour), 0) << "the line crosses the pause";
  EXPECT_GT(
      CountNear(picture, QRect(QPoint(xOf(times[0]), area.top()), QPoint(xOf(times[149]), area.bottom())), kLineColour),
      100)
      << "no line before the pause";
  EXPECT_GT(
      CountNear(picture, QRect(QPoint(xOf(times[150]), area.top()), QPoint(area.right(), area.bottom())), kLineColour),
      100)
      << "no line after the pause";

  // The lane: red where the NG runs are, white between them and across the pause.
  const QRect lane = plot.NgLane();
  const int middle = lane.center().y();
  const auto redAt = [&](int x) { return CountNear(picture, QRect(x, middle, 1, 1), kRedMark) == 1; };
  EXPECT_TRUE(redAt((xOf(times[12]) + xOf(times[17])) / 2)) << "an NG run";
  EXPECT_FALSE(redAt((xOf(times[22]) + xOf(times[27])) / 2)) << "an OK run";
  EXPECT_FALSE(redAt((gap.left() + gap.right()) / 2)) << "the pause";
  // Within a run, a solid bar.
  for (int x = xOf(times[31]); x <= xOf(times[38]); ++x) EXPECT_TRUE(redAt(x)) << x;
}

// Inspections seconds apart: each NG point is a dot on the line as well as a tick in the lane.
TEST_F(TrendWindowTest, NgPointsThatStandApartAreDotsOnTheLine) {
  TrendHistory history;
  const TrendHistory::Clock::time_point start = TrendHistory::Clock::now() - std::chrono::seconds(40);
  const double means[] = {128, 60, 128, 60, 128};
  for (int i = 0; i < 5; ++i) history.Add(start + std::chrono::seconds(10 * i), means[i]);
  TrendPlot plot(history, nullptr);
  plot.resize(600, 300);
  plot.SetCriteria({128, 20});
  const QImage picture = plot.grab().toImage();
  const QRect area = plot.PlotArea();
  const int x = area.right() - static_cast<int>(std::lround(30.0 / 40.0 * area.width()));
  EXPECT_GT(CountNear(picture, QRect(x - 3, plot.YOf(60) - 3, 7, 7), kRedMark), 4) << "no dot on the NG point";
  EXPECT_EQ(CountNear(picture, QRect(x - 3, plot.YOf(128) - 3, 7, 7), kRedMark), 0);
}

}  // namespace
