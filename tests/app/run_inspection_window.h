#pragma once
// The real inspection window started with these command-line answers: answers pushed before run
// first (the settings dialog, messages of the start-up), then body acts on the window, which is
// then closed as the operator closes it.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <string>

#include "app/inspection_dlg.h"
#include "options/command_line.h"
#include "tests/app/program_components.h"
#include "tests/framework/modal_test_helpers.h"

inline void RunInspectionWindow(const StartupOptions& options,
                                const std::function<void(CInspectionDlg& dlg, QWidget& window)>& body) {
  CInspectionDlg dlg;
  dlg.AnswerStartUpWith(options);
  const INT_PTR result = RunModal(dlg, [&](QWidget& window) {
    body(dlg, window);
    window.close();
  });
  EXPECT_EQ(result, IDCANCEL);
}

// Suites of the real window started from the command line: the program's components and no
// answer left from a test before, a temporary folder of the test's own that also holds the user's
// config (where the window remembers its folders and its last recipe), and every answer taken by
// the end.
class InspectionWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModalAnswers::Reset();
    InstallProgramComponents();
    ASSERT_TRUE(folder.isValid());
    qputenv("XDG_CONFIG_HOME", folder.filePath("config").toUtf8());
  }
  void TearDown() override {
    EXPECT_EQ(ModalAnswers::UnansweredCount(), 0u);
    EXPECT_EQ(ModalAnswers::Pending(), 0u);
  }

  void Run(const StartupOptions& options, const std::function<void(CInspectionDlg& dlg, QWidget& window)>& body) {
    RunInspectionWindow(options, body);
  }
  std::string PathOf(const std::string& name) const {
    return folder.filePath(QString::fromStdString(name)).toStdString();
  }

  QTemporaryDir folder;
};
