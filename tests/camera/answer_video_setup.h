#pragma once
// Answering the video settings dialog that every start of the inspection window shows. It runs
// inside the window's initialisation, before the window itself is on screen, so its answer is
// pushed before the window's own:
//
//   AnswerVideoSetupFilesOnly();
//   RunModal(dlg, [&](QWidget& window) { ... });
//
// Without test framework, so that benchmarks of the window can use it too.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <string>

#include "framework/dialog_window.h"
#include "framework/modal_answers.h"
#include "framework/wnd.h"
#include "res/resource_ids.h"

namespace video_setup_answer {

// The settings dialog behind this window; any other window is named on stderr and closed, which
// leaves the answers meant for later windows to the wrong ones, so the caller's checks fail.
inline CWnd* SettingsDialogOf(QWidget& window) {
  auto* dialogWindow = dynamic_cast<DialogWindow*>(&window);
  CWnd* dialog = dialogWindow ? dialogWindow->owner() : nullptr;
  if (!dialog || !dialog->GetDlgItem(IDC_NO_CAMERA) || !dialog->GetDlgItem(IDC_SETTINGS_PATH)) {
    std::fprintf(stderr, "expected the video settings dialog, got \"%s\"\n", window.windowTitle().toUtf8().constData());
    window.close();
    return nullptr;
  }
  return dialog;
}

template <class Widget>
Widget* Item(CWnd& dialog, int id) {
  return qobject_cast<Widget*>(dialog.GetDlgItem(id)->GetSafeHwnd());
}

}  // namespace video_setup_answer

// Ticks "files only" and presses OK: the window starts without a camera.
inline void AnswerVideoSetupFilesOnly() {
  ModalAnswers::Push([](QWidget& window) {
    CWnd* dialog = video_setup_answer::SettingsDialogOf(window);
    if (!dialog) return;
    video_setup_answer::Item<QCheckBox>(*dialog, IDC_NO_CAMERA)->click();
    video_setup_answer::Item<QPushButton>(*dialog, IDOK)->click();
  });
}

// Enters this settings file and presses OK: the window starts the camera with it.
inline void AnswerVideoSetupWith(const std::string& settingsFile) {
  ModalAnswers::Push([settingsFile](QWidget& window) {
    CWnd* dialog = video_setup_answer::SettingsDialogOf(window);
    if (!dialog) return;
    video_setup_answer::Item<QLineEdit>(*dialog, IDC_SETTINGS_PATH)->setText(QString::fromStdString(settingsFile));
    video_setup_answer::Item<QPushButton>(*dialog, IDOK)->click();
  });
}
