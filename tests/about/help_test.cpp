// F1 in the inspection window: the program's help entry shows the manual named after the
// executable in the desktop's browser, or says that it is missing. Built twice: with a copy of
// the manual beside the test program, which TARNWELL_MANUAL names, and without one.
#include <gtest/gtest.h>

#include <QTest>
#include <QUrl>
#include <vector>

#include "app/inspection_app.h"
#include "app/inspection_dlg.h"
#include "framework/control_host.h"
#include "framework/help_file.h"
#include "res/resource_ids.h"
#include "tests/camera/answer_video_setup.h"
#include "tests/framework/modal_test_helpers.h"

namespace {

class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModalAnswers::Reset();
    AfxEnableControlContainer();
    app.m_pMainWnd = &dlg;
    SetUrlOpener([this](const QUrl& url) {
      opened.push_back(url);
      return browserTakesIt;
    });
  }
  void TearDown() override {
    SetUrlOpener({});
    EXPECT_EQ(ModalAnswers::UnansweredCount(), 0u);
    EXPECT_EQ(ModalAnswers::Pending(), 0u);
  }

  // Presses F1 in a criterion box of the running window, as the operator does; a message box
  // that follows is recorded in `seen` and answered.
  void PressF1(SeenMessageBox* seen = nullptr) {
    AnswerVideoSetupFilesOnly();
    RunModal(dlg, [&](QWidget& window) {
      if (seen) AnswerMessageBox(*seen);
      QTest::keyClick(ControlWidget(dlg, IDC_REF_DENSITY), Qt::Key_F1);
      window.close();
    });
  }

  // The program's own application object, whose message map holds the help entry.
  CInspectionApp app;
  CInspectionDlg dlg;
  std::vector<QUrl> opened;
  bool browserTakesIt = true;
};

#ifdef TARNWELL_MANUAL

TEST_F(HelpTest, F1ShowsTheManualBesideTheProgramInTheBrowser) {
  PressF1();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(TARNWELL_MANUAL));
}

TEST_F(HelpTest, AManualNoBrowserTakesIsReported) {
  browserTakesIt = false;
  SeenMessageBox seen;
  PressF1(&seen);
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(seen.text, "ヘルプ ファイル " TARNWELL_MANUAL " をブラウザで開けませんでした。");
}

#else

TEST_F(HelpTest, F1WithoutTheManualNamesTheMissingFile) {
  SeenMessageBox seen;
  PressF1(&seen);
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(seen.shown);
  EXPECT_EQ(seen.text, "ヘルプ ファイル about_help_missing_tests.html が見つかりません。");
  EXPECT_EQ(seen.caption, "about_help_missing_tests");
  EXPECT_EQ(seen.icon, QMessageBox::Warning);
}

#endif

}  // namespace
