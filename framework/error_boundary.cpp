/*
 * Puts the status text first and a non-empty description on the next line of one warning box.
 */
#include "framework/error_boundary.h"

#include "framework/message_box.h"

void ReportUncaughtComponentError(HWND owner, const ComponentError& error) {
  std::string text = error.StatusText();
  if (!error.description().empty()) text += "\n" + error.description();
  ShowMessageBox(owner, text, "エラー", MB_OK | MB_ICONWARNING);
}
