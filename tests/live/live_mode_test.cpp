// Live mode on the real window with real GStreamer sources: F5 and the system menu's item, each
// new frame shown and measured as Grab does it, frames dropped rather than queued, the window
// taking drags and typing while frames arrive, a source that ends or breaks mid-live (the camera
// lost as an event), and closing the window while live.
#include <QMouseEvent>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "app/live/live_indicator.h"
#include "tests/file_dialog/file_dialog_answers.h"
#include "tests/live/live_window_fixture.h"

namespace {

const std::string kLiveItem = "ライブ表示(&L)\tF5";
const std::string kTrendItem = "推移グラフ(&T)...";
const std::string kAboutItem = "Tarnwell のﾊﾞｰｼﾞｮﾝ情報(&A)...";
const std::string kOk = "Ｏ\u3000Ｋ";
const std::string kNg = "Ｎ\u3000Ｇ";

void SendMouse(QWidget& widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
  QMouseEvent event(type, QPointF(at), QPointF(widget.mapToGlobal(at)), button, held, Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

using LiveModeTest = LiveWindowTest;

// The kinds of the station's events, as a sink that keeps changes takes them.
class ChangesSeen final : public InspectionSink {
 public:
  void Inspected(const Inspection&) override {}
  void Changed(const StationEvent& event) override { kinds.emplace_back(EventKindName(event.kind)); }
  std::vector<std::string> kinds;
};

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
    // or taken, and no box asks for a number; leaving the box takes its number.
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
      ASSERT_TRUE(WaitForGrabs(3));
      EXPECT_EQ(tolerance.text().toStdString(), k.shown);
      EXPECT_EQ(dlg.m_dTolerance, 20.0);
    }
    QTest::keyClick(&tolerance, Qt::Key_Tab);
    ASSERT_FALSE(tolerance.hasFocus());
    ASSERT_TRUE(WaitForGrabs(3));
    EXPECT_EQ(dlg.m_dTolerance, 1.5);
    EXPECT_EQ(tolerance.text().toStdString(), "1.5");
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

TEST_F(LiveModeTest, ATextInTheFocusedCriterionBoxNeverHoldsUpFramesAndIsNeitherTakenNorRewritten) {
  Run(kBall30, [&](QWidget& window) {
    PressF5(window);
    ASSERT_TRUE(WaitForFrames(3));
    // Numbers the window writes otherwise, an empty box, and texts that are no number yet.
    for (const char* typed : {"20.0", "1e1", "020", "", "1.", "-", "abc"}) {
      SCOPED_TRACE(std::string("typed \"") + typed + "\"");
      for (const int id : {IDC_TOLERANCE, IDC_REF_DENSITY}) {
        QLineEdit& box = *Control<QLineEdit>(dlg, id);
        box.setFocus();
        box.selectAll();
        QTest::keyClick(&box, Qt::Key_Backspace);
        QTest::keyClicks(&box, typed);
        const std::vector<unsigned char> before = Pixels();
        ASSERT_TRUE(WaitForGrabs(5)) << "live stopped for the box's text";
        EXPECT_NE(Pixels(), before) << "the picture froze";
        EXPECT_EQ(box.text().toStdString(), typed);
        EXPECT_TRUE(box.hasFocus());
        EXPECT_EQ(dlg.m_dRefDensity, 128.0);
        EXPECT_EQ(dlg.m_dTolerance, 20.0);
        // The read-outs belong to the frame shown, judged with the criteria taken before.
        const std::string mean = ExpectedMean(100, 100, 50);
        EXPECT_EQ(Text(IDC_MEAN), mean);
        EXPECT_EQ(Text(IDC_JUDGEMENT), std::abs(std::stod(mean) - 128.0) < 20.0 ? kOk : kNg);
        // Back as it was, without a number's being taken on the way.
        box.setText(id == IDC_TOLERANCE ? "20" : "128");
        Control<QPushButton>(dlg, IDC_RECALC)->setFocus();
      }
    }
    EXPECT_EQ(ModalAnswers::UnansweredCount(), 0u) << "a box asked for a number";
    EXPECT_TRUE(dlg.Live().IsRunning());
  });
}

TEST_F(LiveModeTest, TypingSeventeenIntoTheReferenceNeverMeasuresWithOneAndLeavingTheBoxTakesIt) {
  Run(kBall30, [&](QWidget& window) {
    PressF5(window);
    ASSERT_TRUE(WaitForFrames(3));
    QLineEdit& reference = *Control<QLineEdit>(dlg, IDC_REF_DENSITY);
    reference.setFocus();
    reference.selectAll();
    for (const auto& [key, shown] : {std::pair{Qt::Key_1, "1"}, std::pair{Qt::Key_7, "17"}}) {
      SCOPED_TRACE(shown);
      QTest::keyClick(&reference, key);
      ASSERT_TRUE(WaitForGrabs(5));
      EXPECT_EQ(dlg.m_dRefDensity, 128.0);
      EXPECT_EQ(reference.text().toStdString(), shown);
    }
    // Enter takes the number as leaving the box does, and the box keeps the focus and its text.
    QTest::keyClick(&reference, Qt::Key_Return);
    ASSERT_TRUE(WaitForGrabs(3));
    EXPECT_EQ(dlg.m_dRefDensity, 17.0);
    EXPECT_TRUE(reference.hasFocus());
    const std::string mean = ExpectedMean(100, 100, 50);
    EXPECT_EQ(Text(IDC_JUDGEMENT), std::abs(std::stod(mean) - 17.0) < 20.0 ? kOk : kNg);
    // A measurement the operator makes reads the boxes as always, and writes them back.
    QTest::keyClick(&reference, Qt::Key_Backspace);
    QTest::keyClick(&reference, Qt::Key_Tab);
    EXPECT_EQ(dlg.m_dRefDensity, 1.0);
    reference.setText("64.50");
    Control<QPushButton>(dlg, IDC_RECALC)->click();
    EXPECT_EQ(dlg.m_dRefDensity, 64.5);
    EXPECT_EQ(reference.text().toStdString(), "64.5");
  });
}

TEST_F(LiveModeTest, TheDisplayShowsThatLiveIsOnAndLoadingAPictureTurnsLiveOff) {
  Run(kBall30, [&](QWidget& window) {
    ImageDisplayWidget& display = *Display();
    // Inside the sign, on the picture's top-left corner.
    const QPoint signAt = display.ImageArea().topLeft().toPoint() + QPoint(LiveIndicator::kMargin + 2, 10);
    const auto shown = [&] { return display.grab().toImage().pixel(signAt); };
    const auto pictureAt = [&] {
      const QPoint at = display.ToImage(signAt);
      return static_cast<int>(Pixels()[at.y() * 512 + at.x()]);
    };
    EXPECT_EQ(qGray(shown()), pictureAt()) << "a sign before live started";

    PressF5(window);
    ASSERT_TRUE(WaitForFrames(3));
    // Red on the grey picture, whatever the style blends into it.
    const QColor sign = shown();
    EXPECT_GT(sign.red(), 180) << sign.name().toStdString();
    EXPECT_LT(sign.green(), 40) << sign.name().toStdString();
    EXPECT_LT(sign.blue(), 40) << sign.name().toStdString();

    PressF5(window);
    EXPECT_EQ(qGray(shown()), pictureAt()) << "the sign outlived live";

    // Loading a picture while live: live ends, with its sign, and the picture stays.
    PressF5(window);
    ASSERT_TRUE(WaitForFrames(3));
    const std::string file = (folder / "frame.bmp").string();
    Call(dlg.m_imageFile, &IImageFile::PutFileName, file);
    Call(dlg.m_imageFile, &IImageFile::Save, dlg.m_image);
    const std::vector<unsigned char> saved = Pixels();
    ASSERT_TRUE(WaitForGrabs(3));
    ASSERT_NE(Pixels(), saved);
    AnswerFileDialog([&](QFileDialog& dialog) {
      dialog.selectFile(QString::fromStdString(file));
      AcceptButton(dialog)->click();
    });
    Control<QPushButton>(dlg, IDC_LOAD_IMAGE)->click();
    EXPECT_FALSE(dlg.Live().IsRunning());
    EXPECT_EQ(Pixels(), saved);
    QTest::qWait(300);
    EXPECT_EQ(Pixels(), saved) << "a frame replaced the loaded picture";
    EXPECT_EQ(qGray(shown()), pictureAt());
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
    // Whichever way live learns it, the camera's loss is the station's one event.
    ChangesSeen changes;
    CInspectionDlg window;
    AnswerVideoSetupWith(SettingsFor(c.source));
    RunModal(window, [&](QWidget& shown) {
      window.InspectionStation().AddSink(changes);
      SeenMessageBox box;
      AnswerMessageBox(box);
      PressF5(shown);
      ASSERT_TRUE(QTest::qWaitFor([&] { return box.shown; }, kPatienceMs)) << "no message";
      EXPECT_EQ(changes.kinds, std::vector<std::string>{"camera_lost"});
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
