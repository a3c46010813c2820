#pragma once
// The Qt edit behind a dialog control, for the classes of ours written in plain Qt that follow
// the window's criterion boxes; null when there is no such edit.
#include <QLineEdit>

#include "framework/wnd.h"

inline QLineEdit* EditBoxOf(const CWnd* control) {
  return control ? qobject_cast<QLineEdit*>(control->GetSafeHwnd()) : nullptr;
}
