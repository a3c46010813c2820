#pragma once
// The one place where a ComponentError that no handler caught reaches the operator: a message
// box captioned "エラー", owned by the window, with the status in hex and the component's
// description when it gave one. The window then goes on working.
#include <utility>

#include "components/runtime/component_error.h"
#include "framework/window_types.h"

void ReportUncaughtComponentError(HWND owner, const ComponentError& error);

// Runs a handler the framework dispatches; true when it ended without a ComponentError.
template <class Handler>
bool RunInErrorBoundary(HWND owner, Handler&& handler) {
  try {
    std::forward<Handler>(handler)();
    return true;
  } catch (const ComponentError& error) {
    ReportUncaughtComponentError(owner, error);
    return false;
  }
}
