// The line's requests on the real window, offscreen, served by its station: a trigger measures the
// picture again with files only (and fails without any picture), a grab that fails gives the
// capture's error number without a message box, a criterion box being retyped fails a trigger
// with its number instead of a box, and settings writes edit as the operator would: the criteria
// as typed (nothing measured), the circle as dragged (measured).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/inspection_dlg.h"
#include "components/register_imaging_components.h"
#include "res/resource_ids.h"
#include "tests/app/program_components.h"
#include "tests/camera/answer_video_setup.h"
#include "tests/camera/logged_video_capture.h"
#include "tests/framework/grey_bmp.h"
#include "tests/framework/modal_test_helpers.h"
#include "tests/unique_temp_folder.h"

namespace {

namespace fs = std::filesystem;

// A uniform grey frame: 0x80 in RGB is 126 in the video range grey the capture converts to.
const std::string kSolidGrey = "videotestsrc pattern=solid-color foreground-color=0xFF808080";

class LineWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModalAnswers::Reset();
    InstallProgramComponents();
    RegisterLoggedVideoCapture(log);
  }
  void TearDown() override {
    RegisterImagingComponents();
    EXPECT_EQ(ModalAnswers::UnansweredCount(), 0u);
    EXPECT_EQ(ModalAnswers::Pending(), 0u);
    fs::remove_all(folder);
  }

  void Run(CInspectionDlg& window, const std::function<void(LineRequests&)>& body) {
    RunModal(window, [&](QWidget& shown) {
      body(window.InspectionStation());
      shown.close();
    });
  }
  static std::string Text(const CInspectionDlg& window, int id) { return window.GetDlgItem(id)->GetWindowText(); }

  CaptureLog log;
  // A folder of its own: ctest runs this suite's tests side by side.
  fs::path folder = UniqueTempFolder("tarnwell-line-window");
  fs::path settings = folder / "capture.ini";
};

TEST_F(LineWindowTest, WithoutACameraATriggerMeasuresAgainAndSettingsEditAsTheOperatorWould) {
  CInspectionDlg window;
  AnswerVideoSetupFilesOnly();
  Run(window, [&](LineRequests& line) {
    // No picture has come in: nothing to inspect.
    window.GetDlgItem(IDC_TIME)->SetWindowText("-");
    EXPECT_EQ(line.Trigger({}).errorNumber, kStationNoPictureErrorNumber);
    EXPECT_EQ(Text(window, IDC_TIME), "-");
  });

  const fs::path picture = folder / "part.bmp";
  const QByteArray grey = GreyBmp(5);
  std::ofstream(picture, std::ios::binary).write(grey.constData(), grey.size());
  StartupOptions options;
  options.imageFile = picture.string();
  CInspectionDlg withPicture;
  withPicture.AnswerStartUpWith(options);
  AnswerVideoSetupFilesOnly();
  Run(withPicture, [&, &window = withPicture](LineRequests& line) {
    window.GetDlgItem(IDC_TIME)->SetWindowText("-");
    // Measured again as 再計算 does, and reported as this trigger's inspection.
    const TriggerOutcome first = line.Trigger({});
    EXPECT_EQ(first.errorNumber, 0);
    ASSERT_TRUE(first.measurement);
    EXPECT_EQ(*first.measurement->mean, 5.0);
    EXPECT_NE(Text(window, IDC_TIME), "-") << "nothing was measured";

    // The criteria as typed: the boxes show them, the verdict waits for the next measurement.
    const std::string verdict = Text(window, IDC_JUDGEMENT);
    window.m_strTime = "-";
    line.SetCriteria(Criteria{0.5, 10.0});
    EXPECT_EQ(Text(window, IDC_REF_DENSITY), "0.5");
    EXPECT_EQ(Text(window, IDC_TOLERANCE), "10");
    EXPECT_EQ(Text(window, IDC_TIME), "-");
    EXPECT_EQ(Text(window, IDC_JUDGEMENT), verdict);
    const TriggerOutcome second = line.Trigger({});
    EXPECT_EQ(second.errorNumber, 0);
    EXPECT_EQ(Text(window, IDC_JUDGEMENT), "Ｏ\u3000Ｋ");

    // A criterion box the operator has emptied to retype it: no box asks for a number (one would
    // fail the test); the trigger fails with its number and a circle write is refused as busy.
    window.GetDlgItem(IDC_TOLERANCE)->SetWindowText("");
    window.GetDlgItem(IDC_TIME)->SetWindowText("-");
    EXPECT_EQ(line.Trigger({}).errorNumber, kStationNoCriteriaErrorNumber);
    EXPECT_EQ(line.SetCircle(Circle{300, 200, 40}), RequestStatus::kBusy);
    EXPECT_EQ(Text(window, IDC_TIME), "-");
    EXPECT_EQ(Text(window, IDC_TOLERANCE), "");
    window.GetDlgItem(IDC_TOLERANCE)->SetWindowText("10");

    // The circle as dragged: the read-outs follow and it is measured.
    window.GetDlgItem(IDC_TIME)->SetWindowText("-");
    line.SetCircle(Circle{300, 200, 40});
    EXPECT_EQ(Text(window, IDC_CENTER_X), "300");
    EXPECT_EQ(Text(window, IDC_CENTER_Y), "200");
    EXPECT_EQ(Text(window, IDC_RADIUS), "40");
    EXPECT_NE(Text(window, IDC_TIME), "-");
  });
}

// The source's one frame goes to the start-up's grab; the trigger's grab finds none. (A trigger's
// good grab is the end-to-end test's.)
TEST_F(LineWindowTest, WithACameraAFailedGrabGivesItsErrorNumberWithoutAMessageBox) {
  std::ofstream(settings) << "[capture]\nsource = " << kSolidGrey << " num-buffers=1\n";
  CInspectionDlg window;
  AnswerVideoSetupWith(settings.string());
  Run(window, [&](LineRequests& line) {
    ASSERT_TRUE(window.m_bCameraActive);
    // No message box is answered: one would fail the test.
    window.GetDlgItem(IDC_TIME)->SetWindowText("-");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(line.Trigger({}).errorNumber, 42);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged.rfind("tarnwell: VideoCapture Grab failed: ", 0), 0u) << logged;
    EXPECT_EQ(Text(window, IDC_TIME), "-");
    EXPECT_TRUE(window.m_bCameraActive);
  });
}

// A camera that did not start answers no trigger with the old picture's verdict: error 19.
TEST_F(LineWindowTest, ACameraThatFailedAtStartAnswersATriggerWithItsErrorNumber) {
  CInspectionDlg window;
  AnswerVideoSetupWith((folder / "absent.ini").string());
  SeenMessageBox openFailed;
  AnswerMessageBox(openFailed);
  Run(window, [&](LineRequests& line) {
    ASSERT_TRUE(openFailed.shown);
    ASSERT_FALSE(window.m_bCameraActive);
    window.GetDlgItem(IDC_TIME)->SetWindowText("-");
    EXPECT_EQ(line.Trigger({}).errorNumber, kStationNoCameraErrorNumber);
    EXPECT_EQ(Text(window, IDC_TIME), "-") << "measured the old picture";
  });
}

}  // namespace
