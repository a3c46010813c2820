// The inspection window's camera on real GStreamer pipelines: the start after the settings
// dialog, its two warnings, Grab, a grab failing later, and the close when the window goes.
#include <gtest/gtest.h>

#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/inspection_dlg.h"
#include "components/display/image_display_widget.h"
#include "components/register_imaging_components.h"
#include "components/runtime/call.h"
#include "components/runtime/error_info.h"
#include "inspection/circle_mean_density.h"
#include "res/resource_ids.h"
#include "station/failure_report.h"
#include "tests/app/program_components.h"
#include "tests/camera/answer_video_setup.h"
#include "tests/camera/logged_video_capture.h"
#include "tests/file_dialog/file_dialog_answers.h"
#include "tests/framework/modal_test_helpers.h"
#include "tests/unique_temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Operations = std::vector<std::string>;

// The tests compare this text whole, so its line break and its two different full stops,
// half-width on the first line and full-width on the second, have to match the window's text
// exactly.
const std::string kOpenFailed = "ビデオデバイスのオープンに失敗しました｡\r\n画像ファイルのみの利用になります。";
const std::string kGrabFailed = "ビデオの取込に失敗しました｡\r\n画像ファイルのみの利用になります。";
// A uniform grey frame: 0x80 in RGB is 126 in the video range grey the capture converts to.
const std::string kSolidGrey = "videotestsrc pattern=solid-color foreground-color=0xFF808080";

// The fixture owns the log that the logged capture writes to, so a test can drive the real window
// and then check which capture operations it called and in what order. Windows are locals of the
// test bodies and so are gone before the log and the folder.
class CameraStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModalAnswers::Reset();
    InstallProgramComponents();
    RegisterLoggedVideoCapture(log);
    // The folder carries the running test's name, which keeps the files of different tests apart.
    folder = UniqueTempFolder("tarnwell-camera-" +
                              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  void TearDown() override {
    // Registers the ordinary components again, so that no capture created later writes to this
    // fixture's log, which is about to be destroyed.
    RegisterImagingComponents();
    EXPECT_EQ(ModalAnswers::UnansweredCount(), 0u);
    EXPECT_EQ(ModalAnswers::Pending(), 0u);
    fs::remove_all(folder);
  }

  std::string WriteSettings(const std::string& text, const std::string& name = "capture.ini") {
    const fs::path path = folder / name;
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
    // file closed before anyone gets the path.
    std::ofstream(path) << text;
    return path.string();
  }
  // Uses the default file name, so a second call in the same test overwrites the settings of the
  // first.
  std::string SettingsFor(const std::string& source) { return WriteSettings("[capture]\nsource = " + source + "\n"); }

  // Runs the window with body acting on it, then closes it as the operator does; the settings
  // dialog's answer is pushed before.
  void Run(CInspectionDlg& window, const std::function<void(QWidget&)>& body) {
    const INT_PTR result = RunModal(window, [&](QWidget& shown) {
      body(shown);
      shown.close();
    });
    EXPECT_EQ(result, IDCANCEL);
  }

  static std::string Text(const CInspectionDlg& window, int id) { return window.GetDlgItem(id)->GetWindowText(); }
  static bool GrabEnabled(const CInspectionDlg& window) { return window.GetDlgItem(IDC_GRAB)->IsWindowEnabled(); }
  static void Grab(const CInspectionDlg& window) { Control<QPushButton>(window, IDC_GRAB)->click(); }
  // Returns a copy of the 512 × 480 = 245760 bytes, so a picture taken before a grab can still be
  // compared after the buffer has changed.
  static std::vector<unsigned char> Pixels(const CInspectionDlg& window) {
    unsigned char* pixels = nullptr;
    Call(window.m_image, &IImageBuffer::GetPixels, &pixels, 0);
    return {pixels, pixels + 512 * 480};
  }
  // Computes the mean with the inspection's own function and formats it with two decimals like the
  // window. A match therefore proves which pixels and which circle were measured, not the
  // arithmetic itself.
  static std::string ExpectedMean(const std::vector<unsigned char>& pixels, int x, int y, int radius) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", CircleMeanDensity(pixels.data(), 512, 480, 8, x, y, radius));
    return text;
  }

  CaptureLog log;
  fs::path folder;
};

TEST_F(CameraStartTest, FilesOnlyCallsNoCaptureOperation) {
  CInspectionDlg window;
  AnswerVideoSetupFilesOnly();
  Run(window, [&](QWidget&) {
    EXPECT_FALSE(GrabEnabled(window));
    EXPECT_FALSE(window.m_bCameraActive);
    EXPECT_TRUE(window.m_video);
    EXPECT_EQ(Text(window, IDC_CENTER_X), "100");
    EXPECT_EQ(Text(window, IDC_MEAN), "0.00");
  });
  EXPECT_EQ(log.Operations(), Operations{});
}

TEST_F(CameraStartTest, AStartShowsAndMeasuresTheFirstFrameAndTheCameraClosesOnceAfterTheTeardown) {
  const std::string settings = SettingsFor(kSolidGrey);
  CInspectionDlg window;
  AnswerVideoSetupWith(settings);
  Run(window, [&](QWidget&) {
    // Set while the window is up, so that the later Close records whether the display control
    // still existed at that moment. It refers to the window, which outlives Run because the test
    // body declares it.
    log.probe = [&window] { return ControlWidget(window, IDC_DISPLAY) != nullptr; };
    EXPECT_TRUE(GrabEnabled(window));
    EXPECT_TRUE(window.m_bCameraActive);
    // The frame is uniformly 126, so the mean is 126.00 wherever the circle lies; that is 2 below
    // the start-up reference of 128 and within its tolerance of 20, hence OK.
    EXPECT_EQ(Text(window, IDC_MEAN), "126.00");
    EXPECT_EQ(Text(window, IDC_JUDGEMENT), "Ｏ\u3000Ｋ");
    EXPECT_EQ(Text(window, IDC_CENTER_X), "100");
    EXPECT_EQ(Text(window, IDC_CENTER_Y), "100");
    EXPECT_EQ(Text(window, IDC_RADIUS), "50");
    const QImage& shown = dynamic_cast<ImageDisplayWidget*>(ControlWidget(window, IDC_DISPLAY))->image();
    ASSERT_EQ(shown.size(), QSize(512, 480));
    EXPECT_EQ(qGray(shown.pixel(0, 0)), 126);
    EXPECT_EQ(qGray(shown.pixel(511, 479)), 126);
    EXPECT_EQ(log.Operations(), (Operations{"PutSettingsFile", "Open", "PrepareImage", "Grab"}));
  });
  // The window object is still alive here, so Close came from the dialog's end and not from its
  // destructor. The assertion also guards the indexed reads of the calls below.
  ASSERT_EQ(log.Operations(), (Operations{"PutSettingsFile", "Open", "PrepareImage", "Grab", "Close"}));
  EXPECT_EQ(log.calls[0].detail, settings);
  // The device settles before its first frame is taken.
  EXPECT_GE(log.calls[2].at - log.calls[1].at, std::chrono::milliseconds(350));
  EXPECT_FALSE(log.calls[4].probe) << "the camera closed before the display control was torn down";
}

TEST_F(CameraStartTest, AFailedOpenWarnsOnceLeavesGrabDisabledAndNeverCloses) {
  const fs::path written = folder / "written";
  // The operator types a path and then cancels: the typed text counts for nothing.
  const auto typeThenCancel = [](const std::string& typed) {
    // The path is captured by value because the answer runs only once the dialog opens, when the
    // caller's temporary string is gone.
    ModalAnswers::Push([typed](QWidget& shown) {
      CWnd* dialog = video_setup_answer::SettingsDialogOf(shown);
      ASSERT_NE(dialog, nullptr);
      video_setup_answer::Item<QLineEdit>(*dialog, IDC_SETTINGS_PATH)->setText(QString::fromStdString(typed));
      shown.close();
    });
  };
  // Answers are functions so that each case writes its settings file only when its turn comes;
  // they share one file name. Cancelling after typing a working path expects the same number, 10,
  // as pressing OK with nothing entered.
  const struct {
    const char* name;
    std::function<void()> answer;
    int errorNumber;
  } cases[] = {
      {"missing file", [&] { AnswerVideoSetupWith((folder / "absent.ini").string()); }, 11},
      {"file writer as source", [&] { AnswerVideoSetupWith(SettingsFor("filesink location=" + written.string())); },
       24},
      {"broken INI", [&] { AnswerVideoSetupWith(WriteSettings("[capture\nsource = videotestsrc\n")); }, 13},
      {"OK with nothing entered", [] { AnswerVideoSetupWith(""); }, 10},
      {"cancelled after typing", [&] { typeThenCancel(SettingsFor(kSolidGrey)); }, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log belongs to the fixture and would otherwise still hold the calls of the previous
    // case.
    log.calls.clear();
    SeenMessageBox box;
    CInspectionDlg window;
    c.answer();
    // Answers are taken in the order they were pushed: the settings dialog's first, then this one
    // for the warning, then the body that Run pushes.
    AnswerMessageBox(box);
    ::testing::internal::CaptureStderr();
    Run(window, [&](QWidget&) {
      EXPECT_FALSE(GrabEnabled(window));
      EXPECT_FALSE(window.m_bCameraActive);
      EXPECT_EQ(Text(window, IDC_MEAN), "0.00");
    });
    // The reason, which the box does not give, goes to stderr as one line.
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("tarnwell: VideoCapture Open failed: error " + std::to_string(c.errorNumber) + ", status "),
              std::string::npos)
        << logged;
    EXPECT_EQ(box.caption, "エラー");
    EXPECT_EQ(box.text, kOpenFailed);
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    ASSERT_EQ(log.Operations(), (Operations{"PutSettingsFile", "Open", "GetErrorNumber"}));
    EXPECT_EQ(log.calls[2].detail, std::to_string(c.errorNumber));
  }
  // The file writer's settings named this path as its target; refusing them must leave no file
  // behind.
  EXPECT_FALSE(fs::exists(written));
}

TEST_F(CameraStartTest, AFailedFirstGrabWarnsOnceLeavesGrabDisabledAndNeverCloses) {
  CInspectionDlg window;
  // With no buffers the stream ends before its first frame, so Open succeeds and the first Grab is
  // what fails.
  AnswerVideoSetupWith(SettingsFor("videotestsrc num-buffers=0"));
  SeenMessageBox box;
  AnswerMessageBox(box);
  Run(window, [&](QWidget&) {
    EXPECT_FALSE(GrabEnabled(window));
    EXPECT_FALSE(window.m_bCameraActive);
    EXPECT_EQ(Text(window, IDC_MEAN), "0.00");
  });
  EXPECT_EQ(box.caption, "エラー");
  EXPECT_EQ(box.text, kGrabFailed);
  EXPECT_EQ(box.icon, QMessageBox::Warning);
  ASSERT_EQ(log.Operations(), (Operations{"PutSettingsFile", "Open", "PrepareImage", "Grab", "GetErrorNumber"}));
  EXPECT_EQ(log.calls[4].detail, "42");  // end of stream
}

TEST_F(CameraStartTest, GrabMeasuresEachNewFrameWithTheCircleWhereTheOperatorLeftIt) {
  CInspectionDlg window;
  AnswerVideoSetupWith(SettingsFor("videotestsrc pattern=ball"));
  Run(window, [&](QWidget&) {
    // The circle spans x 120 to 480 and y 20 to 380, so it lies wholly inside the 512 × 480
    // picture.
    Call(window.m_circle, &ICircleShape::PutCenterX, 300.0);
    Call(window.m_circle, &ICircleShape::PutCenterY, 200.0);
    Call(window.m_circle, &ICircleShape::PutRadius, 180.0);
    std::vector<unsigned char> previous = Pixels(window);
    for (int grab = 0; grab < 3; ++grab) {
      SCOPED_TRACE(grab);
      Grab(window);
      const std::vector<unsigned char> frame = Pixels(window);
      EXPECT_NE(frame, previous) << "no new frame";
      EXPECT_EQ(Text(window, IDC_MEAN), ExpectedMean(frame, 300, 200, 180));
      EXPECT_EQ(Text(window, IDC_CENTER_X), "300");
      EXPECT_EQ(Text(window, IDC_CENTER_Y), "200");
      EXPECT_EQ(Text(window, IDC_RADIUS), "180");
      previous = frame;
    }
  });
  // Four pairs of PrepareImage and Grab: one from the start-up and three from the button.
  EXPECT_EQ(log.Operations(), (Operations{"PutSettingsFile", "Open", "PrepareImage", "Grab", "PrepareImage", "Grab",
                                          "PrepareImage", "Grab", "PrepareImage", "Grab", "Close"}));
}

TEST_F(CameraStartTest, AGrabFailingLaterIsReportedLosesNoPixelAndTheWindowGoesOn) {
  CInspectionDlg window;
  // The start-up takes the only buffer, so the first press of Grab meets the end of the stream.
  AnswerVideoSetupWith(SettingsFor(kSolidGrey + " num-buffers=1"));
  const fs::path saved = folder / "after-the-failed-grab.bmp";
  Run(window, [&](QWidget& shown) {
    ASSERT_TRUE(GrabEnabled(window));
    const std::vector<unsigned char> good = Pixels(window);
    ASSERT_EQ(std::count(good.begin(), good.end(), 126), 512 * 480);
    // A marker that any measurement overwrites: still "-" after the failed grab means nothing was
    // measured, and Recalculate must replace it.
    window.GetDlgItem(IDC_TIME)->SetWindowText("-");
    SeenMessageBox box;
    AnswerMessageBox(box);
    ::testing::internal::CaptureStderr();
    Grab(window);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(box.caption, "エラー");
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    // Searching backwards from position 0 can only match at the start, so this checks the prefix.
    EXPECT_EQ(box.text.rfind("0x80004005\n", 0), 0u) << box.text;
    EXPECT_NE(box.text.find("（エラー番号 42）"), std::string::npos) << box.text;
    EXPECT_EQ(logged.rfind("tarnwell: VideoCapture Grab failed: status 0x80004005: ", 0), 0u) << logged;
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    // Nothing was measured; the window still works, on the frame it had.
    EXPECT_EQ(Text(window, IDC_TIME), "-");
    EXPECT_TRUE(shown.isVisible());
    EXPECT_TRUE(GrabEnabled(window));
    EXPECT_EQ(Pixels(window), good) << "the failed grab changed the image";
    Control<QPushButton>(window, IDC_RECALC)->click();
    EXPECT_EQ(Text(window, IDC_MEAN), "126.00");
    EXPECT_NE(Text(window, IDC_TIME), "-");
    // Pushed before the click, because the click does not return until the file dialog has been
    // answered.
    AnswerByTyping(saved.string());
    Control<QPushButton>(window, IDC_SAVE_IMAGE)->click();
  });
  EXPECT_EQ(log.Operations(),
            (Operations{"PutSettingsFile", "Open", "PrepareImage", "Grab", "PrepareImage", "Grab", "Close"}));
  // The saved file holds the good frame: an 8-bit BMP whose pixel rows are all 126.
  std::ifstream file(saved, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 14u + 512 * 480);
  // The pixel offset is a little-endian field at byte 10. For a 40-byte header and 256 palette
  // entries it is 14 + 40 + 1024 = 1078, stored as 36 04 00 00 in hex.
  const std::size_t offset = bytes[10] | bytes[11] << 8 | bytes[12] << 16 | bytes[13] << 24;
  // A row of 512 bytes is already a multiple of 4, so there is no padding and exactly the pixels
  // follow the offset.
  ASSERT_EQ(bytes.size() - offset, 512u * 480);
  EXPECT_EQ(std::count(bytes.begin() + offset, bytes.end(), 126), 512 * 480);
}

// The stderr line of a reported failure stays one line, whatever the description holds.
TEST(CameraFailureReport, IsOneLineWithTheComponentTheNumberAndTheDescription) {
  // Each line-break character becomes one space, so "\n" gives one and "\r\n" gives the two before
  // "more".
  const ComponentError error(E_FAIL, CreateErrorInfo(IVideoCaptureOperations::kId, "要約\nOpen: detail\r\nmore"));
  EXPECT_EQ(FailureLine("VideoCapture", "Open", error, 22),
            "tarnwell: VideoCapture Open failed: error 22, status 0x80004005: 要約 Open: detail  more");
  // Without an error number that part is left out, and an error without information gets a fixed
  // remark instead of a description.
  EXPECT_EQ(FailureLine("ImageFile", "Save", ComponentError(E_FAIL)),
            "tarnwell: ImageFile Save failed: status 0x80004005 (no description)");
  // A description of 100000 characters must be cut, keeping the whole line under 2100 bytes.
  const ComponentError huge(E_FAIL, CreateErrorInfo(IVideoCaptureOperations::kId, std::string(100000, 'x')));
  EXPECT_LT(FailureLine("VideoCapture", "Grab", huge).size(), 2100u);
}

}  // namespace
