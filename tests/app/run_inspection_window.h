#pragma once
// The real inspection window started with these command-line answers: answers pushed before run
// first (the settings dialog, messages of the start-up), then body acts on the window, which is
// then closed as the operator closes it.
#include <gtest/gtest.h>

#include <QWidget>
#include <functional>

#include "app/command_line.h"
#include "app/inspection_dlg.h"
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
