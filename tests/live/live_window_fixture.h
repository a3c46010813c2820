#pragma once
// The real inspection window on the offscreen platform with a real GStreamer source as its camera,
// behind the probed capture component, for the live mode and trend tests.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/inspection_dlg.h"
#include "app/trend/trend_window.h"
#include "components/display/image_display_widget.h"
#include "components/register_imaging_components.h"
#include "components/runtime/call.h"
#include "inspection/circle_mean_density.h"
#include "res/resource_ids.h"
#include "tests/app/program_components.h"
#include "tests/camera/answer_video_setup.h"
#include "tests/framework/grey_bmp.h"
#include "tests/framework/modal_test_helpers.h"
#include "tests/live/probed_video_capture.h"
#include "tests/unique_temp_folder.h"

inline constexpr const char* kBall30 = "videotestsrc pattern=ball is-live=true";
inline constexpr const char* kBallUnpaced = "videotestsrc pattern=ball is-live=false";
// Generous: the sanitizers and a shared machine slow everything down.
inline constexpr int kPatienceMs = 10000;

class LiveWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModalAnswers::Reset();
    InstallProgramComponents();
    RegisterProbedVideoCapture(probe);
    folder = UniqueTempFolder("tarnwell-live-" +
                              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  void TearDown() override {
    RegisterImagingComponents();
    EXPECT_EQ(ModalAnswers::UnansweredCount(), 0u);
    EXPECT_EQ(ModalAnswers::Pending(), 0u);
    std::filesystem::remove_all(folder);
  }

  // A black picture loaded once the window is up: what is measured on it is an inspection, which
  // the blank picture of a start without camera is not.
  std::string StartWithBlackPicture() {
    const std::filesystem::path path = folder / "black.bmp";
    const QByteArray black = GreyBmp(0);
    std::ofstream(path, std::ios::binary).write(black.constData(), black.size());
    StartupOptions options;
    options.imageFile = path.string();
    dlg.AnswerStartUpWith(options);
    return path.string();
  }

  std::string SettingsFor(const std::string& source) {
    const std::filesystem::path path = folder / "capture.ini";
    std::ofstream(path) << "[capture]\nsource = " << source << "\n";
    return path.string();
  }

  // Runs the window with this source as its camera (files only when empty), body acting on it,
  // then closes it as the operator does.
  void Run(const std::string& source, const std::function<void(QWidget& window)>& body) {
    if (source.empty()) {
      AnswerVideoSetupFilesOnly();
    } else {
      AnswerVideoSetupWith(SettingsFor(source));
    }
    const INT_PTR result = RunModal(dlg, [&](QWidget& window) {
      body(window);
      window.close();
    });
    EXPECT_EQ(result, IDCANCEL);
  }

  static bool WaitFor(const std::function<bool()>& condition, int ms = kPatienceMs) {
    return QTest::qWaitFor(condition, ms);
  }
  // The trend window, once the operator has opened it; it stays (hidden) when closed.
  TrendWindow* TrendWindowOf() const {
    if (!dlg.GetSafeHwnd()) return nullptr;
    for (QWidget* child : dlg.GetSafeHwnd()->findChildren<QWidget*>())
      if (auto* trend = dynamic_cast<TrendWindow*>(child)) return trend;
    return nullptr;
  }
  static bool AnyTrendWindow() {
    for (const QWidget* widget : QApplication::allWidgets())
      if (dynamic_cast<const TrendWindow*>(widget)) return true;
    return false;
  }
  // Frames live mode has measured so far.
  std::uint64_t Frames() const { return dlg.Live().FramesHandled(); }
  bool WaitForFrames(std::uint64_t more) {
    const std::uint64_t target = Frames() + more;
    return WaitFor([&] { return Frames() >= target; });
  }

  // Frames live mode has grabbed and measured, whatever it handed over.
  bool WaitForGrabs(int more) {
    const int target = probe.grabs + more;
    return WaitFor([&] { return probe.grabs >= target; });
  }

  void PressF5(QWidget& window) {
    QWidget* focus = window.focusWidget() ? window.focusWidget() : &window;
    QTest::keyClick(focus, Qt::Key_F5);
  }

  struct MenuItem {
    bool separator;
    std::string text;
    qulonglong id;
    bool enabled;
    bool checked;
  };
  // The system menu as the operator sees it (Alt+Space); choose, when given, is triggered.
  std::vector<MenuItem> SystemMenu(QWidget& window, int choose = -1) {
    std::vector<MenuItem> items;
    ModalAnswers::Push([&](QWidget& popup) {
      auto& menu = dynamic_cast<QMenu&>(popup);
      QAction* chosen = nullptr;
      for (QAction* action : menu.actions()) {
        items.push_back({action->isSeparator(), action->text().toStdString(), action->data().toULongLong(),
                         action->isEnabled(), action->isChecked()});
        if (choose >= 0 && action->data().toULongLong() == static_cast<qulonglong>(choose)) chosen = action;
      }
      if (chosen) {
        menu.setActiveAction(chosen);
        QTest::keyClick(&menu, Qt::Key_Return);
      } else {
        menu.close();
      }
    });
    QTest::keyClick(&window, Qt::Key_Space, Qt::AltModifier);
    return items;
  }

  std::string Text(int id) const { return dlg.GetDlgItem(id)->GetWindowText(); }
  ImageDisplayWidget* Display() const { return dynamic_cast<ImageDisplayWidget*>(ControlWidget(dlg, IDC_DISPLAY)); }
  std::vector<unsigned char> Pixels() const {
    unsigned char* pixels = nullptr;
    Call(dlg.m_image, &IImageBuffer::GetPixels, &pixels, 0);
    return {pixels, pixels + 512 * 480};
  }
  std::string ExpectedMean(int x, int y, int radius) const {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", CircleMeanDensity(Pixels().data(), 512, 480, 8, x, y, radius));
    return text;
  }

  CaptureProbe probe;
  std::filesystem::path folder;
  CInspectionDlg dlg;
};
