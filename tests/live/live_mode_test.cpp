// Live mode on the real window with real GStreamer sources: F5 and the system menu's item, each
// new frame shown and measured as Grab does it, frames dropped rather than queued, the window
// taking drags and typing while frames arrive, a source that ends or breaks mid-live, and closing
// the window while live.
#include <QMouseEvent>
#include <chrono>
#include <thread>

#include "tests/live/live_window_fixture.h"

namespace {

const std::string kLiveItem = "ライブ表示(&L)\tF5";
const std::string kTrendItem = "推移グラフ(&T)...";
const std::string kAboutItem = "Tarnwell のﾊﾞｰｼﾞｮﾝ情報(&A)...";

void SendMouse(QWidget& widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
  QMouseEvent event(type, QPointF(at), QPointF(widget.mapToGlobal(at)), button, held, Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

using LiveModeTest = LiveWindowTest;

TEST_F(LiveModeTest, TheMenuItemsSitBeforeTheAboutGroupAndTheLiveItemFollowsTheCameraAndLiveState) {
  const struct {
    const char* name;
    const char* source;
    bool enabled;
  } cases[] = {{"files only", "", false}, {"camera", kBall30, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CInspectionDlg window;
    if (*c.source) {
      AnswerVideoSetupWith(SettingsFor(c.source));
    } else {
      AnswerVideoSetupFilesOnly();
    }
    RunModal(window, [&](QWidget& shown) {
      std::vector<MenuItem> items;
      ModalAnswers::Push([&](QWidget& popup) {
        for (QAction* action : dynamic_cast<QMenu&>(popup).actions()) {
          items.push_back({action->isSeparator(), action->text().toStdString(), action->data().toULongLong(),
                           action->isEnabled(), action->isChecked()});
        }
        popup.close();
      });
      QTest::keyClick(&shown, Qt::Key_Space, Qt::AltModifier);
      ASSERT_GE(items.size(), 9u);
      // Before the recipes' group: a separator, their two items.
      const std::size_t n = items.size() - 3;
      EXPECT_EQ(items[n - 6].text, "閉じる(&C)\tAlt+F4");
      EXPECT_TRUE(items[n - 5].separator);
      EXPECT_EQ(items[n - 4].text, kLiveItem);
      EXPECT_EQ(items[n - 4].id, static_cast<qulonglong>(IDM_LIVE));
      EXPECT_EQ(items[n - 4].enabled, c.enabled);
      EXPECT_FALSE(items[n - 4].checked) << "live is off at start";
      EXPECT_EQ(items[n - 3].text, kTrendItem);
      EXPECT_EQ(items[n - 3].id, static_cast<qulonglong>(IDM_TREND));
      EXPECT_TRUE(items[n - 3].enabled);
      EXPECT_TRUE(items[n - 2].separator);
      EXPECT_EQ(items.back().text, kAboutItem);

      // Neither the key nor the command starts live without a camera.
      QTest::keyClick(&shown, Qt::Key_F5);
      EXPECT_EQ(window.Live().IsRunning(), c.enabled);
      window.SendMessage(WM_SYSCOMMAND, IDM_LIVE);
      EXPECT_FALSE(window.Live().IsRunning());
      shown.close();
    });
  }
}

TEST_F(LiveModeTest, F5AndTheMenuItemToggleLiveAndTheItemShowsItsState) {
  Run(kBall30, [&](QWidget& window) {
    EXPECT_FALSE(dlg.Live().IsRunning());
    PressF5(window);
    EXPECT_TRUE(dlg.Live().IsRunning());
    std::vector<MenuItem> items = SystemMenu(window, IDM_LIVE);  // chosen: off again
    const auto live = [](const std::vector<MenuItem>& seen) {
      for (const MenuItem& item : seen) {
        if (item.id == static_cast<qulonglong>(IDM_LIVE)) return item;
      }
      return MenuItem{};
    };
    EXPECT_TRUE(live(items).checked);
    EXPECT_FALSE(dlg.Live().IsRunning());
    items = SystemMenu(window, IDM_LIVE);  // on again
    EXPECT_FALSE(live(items).checked);
    EXPECT_TRUE(dlg.Live().IsRunning());
    // F5 works whatever control has the focus.
    Control<QLineEdit>(dlg, IDC_TOLERANCE)->setFocus();
    QTest::keyClick(Control<QLineEdit>(dlg, IDC_TOLERANCE), Qt::Key_F5);
    EXPECT_FALSE(dlg.Live().IsRunning());
    EXPECT_EQ(Text(IDC_TOLERANCE), "20");
  });
}

TEST_F(LiveModeTest, EachNewFrameIsShownAndMeasuredAsGrabDoesWithTheCircleWhereTheOperatorLeftIt) {
  Run(kBall30, [&](QWidget& window) {
    Call(dlg.m_circle, &ICircleShape::PutCenterX, 300.0);
    Call(dlg.m_circle, &ICircleShape::PutCenterY, 200.0);
    Call(dlg.m_circle, &ICircleShape::PutRadius, 180.0);
    const std::vector<unsigned char> startFrame = Pixels();
    QTest::qWait(300);
    EXPECT_EQ(Pixels(), startFrame) << "live must be off at start";
    const int grabsBefore = probe.grabs;

    PressF5(window);
    ASSERT_TRUE(WaitForFrames(10));
    // Between two events nothing else runs: the read-outs belong to the image now shown.
    const std::vector<unsigned char> frame = Pixels();
    EXPECT_NE(frame, startFrame);
    EXPECT_EQ(Text(IDC_MEAN), ExpectedMean(300, 200, 180));
    EXPECT_EQ(Text(IDC_CENTER_X), "300");
    EXPECT_EQ(Text(IDC_RADIUS), "180");
    const QImage& shown = Display()->image();
    for (const QPoint at : {QPoint(0, 0), QPoint(300, 200), QPoint(511, 479), QPoint(137, 411)})
      EXPECT_EQ(qGray(shown.pixel(at)), frame[at.y() * 512 + at.x()]);
    dlg.SendMessage(WM_SYSCOMMAND, IDM_TREND);
    ASSERT_TRUE(TrendWindowOf());
    ASSERT_FALSE(TrendWindowOf()->History().empty());
    char mean[32];
    std::snprintf(mean, sizeof mean, "%.2f", TrendWindowOf()->History().Newest().mean);
    EXPECT_EQ(mean, Text(IDC_MEAN));
    // Every live frame went through PrepareImage and Grab, in pairs.
    const std::vector<std::string> operations = probe.Operations();
    const int grabs = probe.grabs - grabsBefore;
    EXPECT_GE(grabs, 10);
    for (std::size_t i = operations.size() - 2 * static_cast<std::size_t>(grabs); i < operations.size(); i += 2) {
      EXPECT_EQ(operations[i], "PrepareImage");
      EXPECT_EQ(operations[i + 1], "Grab");
    }

    PressF5(window);
    const std::uint64_t handled = Frames();
    const std::vector<unsigned char> last = Pixels();
    QTest::qWait(300);
    EXPECT_EQ(Frames(), handled);
    EXPECT_EQ(Pixels(), last);
    EXPECT_TRUE(dlg.GetDlgItem(IDC_GRAB)->IsWindowEnabled());
  });
}

TEST_F(LiveModeTest, FramesThatComeWhileTheWindowIsBusyAreDroppedNotQueued) {
  // A live camera goes on sending while the window is busy; a source that is not live makes its
  // frames only as they are asked for, so nothing of it waits or is dropped.
  const struct {
    const char* name;
    const char* source;
    bool live;
  } sources[] = {{"30 fps", kBall30, true}, {"unpaced, faster than any measurement", kBallUnpaced, false}};
  for (const auto& s : sources) {
    SCOPED_TRACE(s.name);
    CInspectionDlg window;
    AnswerVideoSetupWith(SettingsFor(s.source));
    RunModal(window, [&](QWidget& shown) {
      PressF5(shown);
      ASSERT_TRUE(QTest::qWaitFor([&] { return window.Live().FramesHandled() >= 3; }, kPatienceMs));
      // The window's thread is held up for half a second, as a slow repaint would.
      const std::uint64_t arrived = probe.real->FramesArrived();
      const std::uint64_t handled = window.Live().FramesHandled();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (s.live) {
        EXPECT_GE(probe.real->FramesArrived() - arrived, 10u);
      }
      // Everything that waits is handled now: one frame, the newest, never the backlog. The frame
      // made right after it may come in the same turn of the event loop, as a new one.
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      EXPECT_LE(window.Live().FramesHandled() - handled, 2u);
      ASSERT_TRUE(QTest::qWaitFor([&] { return window.Live().FramesHandled() >= handled + 3; }, kPatienceMs));
      if (s.live) {
        EXPECT_GT(probe.real->FramesArrived() - arrived, window.Live().FramesHandled() - handled);
      }
      shown.close();
    });
  }
}

TEST_F(LiveModeTest, DragsTypingRecalculateAndTheAboutBoxWorkWhileFramesArrive) {
  Run(kBallUnpaced, [&](QWidget& window) {
    PressF5(window);
    ASSERT_TRUE(WaitForFrames(3));

    // A drag with the left button, the events posted as the window system delivers them.
    ImageDisplayWidget& display = *Display();
    const QPoint from = display.ImageArea().center().toPoint();
    const QPoint to = from + QPoint(-40, 25);
    SendMouse(display, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    QCoreApplication::postEvent(
        &display, new QMouseEvent(QEvent::MouseMove, QPointF(to), QPointF(display.mapToGlobal(to)), Qt::NoButton,
                                  Qt::LeftButton, Qt::NoModifier));
    const QPoint image = display.ToImage(to);
    EXPECT_TRUE(WaitFor([&] { return Text(IDC_CENTER_X) == std::to_string(image.x()); }, 2000));
    EXPECT_EQ(Text(IDC_CENTER_Y), std::to_string(image.y()));
    SendMouse(display, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(WaitForFrames(3));
    EXPECT_EQ(Text(IDC_MEAN), ExpectedMean(image.x(), image.y(), 50));

    // Typing a criterion, with frames measured between the keys: nothing half typed is replaced
    // and no box asks for a number.
    QLineEdit& tolerance = *Control<QLineEdit>(dlg, IDC_TOLERANCE);
    tolerance.setFocus();
    tolerance.selectAll();
    const struct {
      Qt::Key key;
      const char* shown;
    } keys[] = {{Qt::Key_Backspace, ""}, {Qt::Key_1, "1"}, {Qt::Key_Period, "1."}, {Qt::Key_5, "1.5"}};
    for (const auto& k : keys) {
      SCOPED_TRACE(k.shown);
      QTest::keyClick(&tolerance, k.key);
      QTest::qWait(150);
      EXPECT_EQ(tolerance.text().toStdString(), k.shown);
    }
    ASSERT_TRUE(WaitForFrames(3));
    EXPECT_EQ(dlg.m_dTolerance, 1.5);
    EXPECT_EQ(ModalAnswers::UnansweredCount(), 0u) << "a box asked for a number while typing";

    // Recalculate, and the About box: frames go on being measured while it is open.
    Control<QPushButton>(dlg, IDC_RECALC)->click();
    std::uint64_t duringAbout = 0;
    ModalAnswers::Push([&](QWidget& box) {
      const std::uint64_t before = Frames();
      EXPECT_TRUE(QTest::qWaitFor([&] { return Frames() >= before + 3; }, kPatienceMs));
      duringAbout = Frames() - before;
      box.close();
    });
    dlg.SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX);
    EXPECT_GE(duringAbout, 3u);
    EXPECT_TRUE(dlg.Live().IsRunning());
  });
}

TEST_F(LiveModeTest, ASourceThatEndsOrBreaksMidLiveEndsLiveWithOneMessage) {
  const struct {
    const char* name;
    const char* source;
    int failGrabAfter;
    int failWaitAfter;
    const char* text;
  } cases[] = {
      {"source ends", "videotestsrc pattern=ball is-live=true num-buffers=40", -1, -1, "0x80004005\n"},
      {"grab fails", kBall30, 12, -1, "0x80004005\nGrab: the camera was unplugged"},
      {"no frame within the timeout", kBall30, -1, 8, "0x800705B4\nWaitForFrame: no new frame came within 2000 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    probe.grabs = 0;
    probe.readyWaits = 0;
    probe.failGrabAfter = c.failGrabAfter;
    probe.failWaitAfter = c.failWaitAfter;
    CInspectionDlg window;
    AnswerVideoSetupWith(SettingsFor(c.source));
    RunModal(window, [&](QWidget& shown) {
      SeenMessageBox box;
      AnswerMessageBox(box);
      PressF5(shown);
      ASSERT_TRUE(QTest::qWaitFor([&] { return box.shown; }, kPatienceMs)) << "no message";
      EXPECT_EQ(box.caption, "エラー");
      EXPECT_EQ(box.icon, QMessageBox::Warning);
      EXPECT_EQ(box.text.rfind(c.text, 0), 0u) << box.text;
      EXPECT_FALSE(window.Live().IsRunning());
      const int grabs = probe.grabs;
      // A second message would be closed and counted as unanswered.
      QTest::qWait(300);
      EXPECT_EQ(probe.grabs, grabs);
      EXPECT_EQ(ModalAnswers::UnansweredCount(), 0u);
      EXPECT_TRUE(window.GetDlgItem(IDC_GRAB)->IsWindowEnabled());
      shown.close();
    });
  }
}

TEST_F(LiveModeTest, ClosingTheWindowWhileLiveStopsLiveBeforeTheCameraCloses) {
  Run(kBallUnpaced, [&](QWidget& window) {
    dlg.SendMessage(WM_SYSCOMMAND, IDM_TREND);
    ASSERT_TRUE(TrendWindowOf());
    PressF5(window);
    ASSERT_TRUE(WaitForFrames(5));
  });
  EXPECT_FALSE(dlg.Live().IsRunning());
  EXPECT_FALSE(AnyTrendWindow()) << "the trend window outlived the inspection window";
  const std::vector<std::string> operations = probe.Operations();
  ASSERT_FALSE(operations.empty());
  EXPECT_EQ(operations.back(), "Close");
  EXPECT_EQ(probe.Count("Close"), 1);
  EXPECT_FALSE(probe.waitedAfterClose) << "the waiting thread outlived the camera";
}

}  // namespace
