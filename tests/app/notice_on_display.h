#pragma once
// The notice a background warning puts on the window's display, which the operator dismisses with
// a click; no message box.
#include <QLabel>
#include <QTest>

#include "framework/wnd.h"
#include "res/resource_ids.h"
#include "tests/framework/modal_test_helpers.h"

inline QLabel* NoticeOn(const CWnd& window) {
  QWidget* display = ControlWidget(window, IDC_DISPLAY);
  return display ? display->findChild<QLabel*>(QStringLiteral("notice")) : nullptr;
}

// The notice's text once it shows, "" when none comes within the wait.
inline std::string NoticeShownOn(const CWnd& window, int waitMs = 5000) {
  QLabel* notice = NoticeOn(window);
  if (!notice || !QTest::qWaitFor([&] { return notice->isVisible(); }, waitMs)) return {};
  return notice->text().toStdString();
}

// Dismissed as the operator does, with a click.
inline void DismissNoticeOn(const CWnd& window) {
  if (QLabel* notice = NoticeOn(window)) QTest::mouseClick(notice, Qt::LeftButton);
}
