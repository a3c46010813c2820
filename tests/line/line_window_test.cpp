// The window's side of the line links on the real window, offscreen: a trigger measures the
// picture again without a camera, a grab that fails gives the capture's error number without a
// message box, and settings writes edit as the operator would: the criteria
// as typed (nothing measured), the circle as dragged (measured).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/inspection_dlg.h"
#include "app/line/line_window.h"
#include "components/register_imaging_components.h"
#include "res/resource_ids.h"
#include "tests/app/program_components.h"
#include "tests/camera/answer_video_setup.h"
#include "tests/camera/logged_video_capture.h"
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

  void Run(CInspectionDlg& window, const std::function<void(LineWindow&)>& body) {
    RunModal(window, [&](QWidget& shown) {
      LineWindow line(window);
      body(line);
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
  Run(window, [&](LineWindow& line) {
    window.GetDlgItem(IDC_TIME)->SetWindowText("-");
    // No picture came in: measured as 再計算 does, but no part was seen, so no result.
    EXPECT_EQ(line.Trigger({}).errorNumber, kLineFailureErrorNumber);
    EXPECT_NE(Text(window, IDC_TIME), "-") << "nothing was measured";

    // The criteria as typed: the boxes show them, the verdict waits for the next measurement.
    const std::string verdict = Text(window, IDC_JUDGEMENT);
    window.m_strTime = "-";
    line.SetCriteria(Criteria{0.5, 10.0});
    EXPECT_EQ(Text(window, IDC_REF_DENSITY), "0.5");
    EXPECT_EQ(Text(window, IDC_TOLERANCE), "10");
    EXPECT_EQ(Text(window, IDC_TIME), "-");
    EXPECT_EQ(Text(window, IDC_JUDGEMENT), verdict);
    EXPECT_EQ(line.Trigger({}).errorNumber, kLineFailureErrorNumber);
    EXPECT_EQ(Text(window, IDC_JUDGEMENT), "Ｏ\u3000Ｋ");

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
  Run(window, [&](LineWindow& line) {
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

}  // namespace
