#pragma once
// Started where there is no display, the program says so in one line and ends with status 1:
// without this, Qt's platform start aborts the process.
#include <string>

// Before the Qt application exists: why there is surely no display (neither DISPLAY nor
// WAYLAND_DISPLAY is set and no platform is forced with QT_QPA_PLATFORM), or empty when one is
// there to try.
std::string MissingDisplay();

// From here until EndDisplayWatch, a failure of Qt's platform start (a display that is set but
// cannot be reached) prints one line naming it and ends the process with status 1. Qt's own
// messages of that time are held back and passed on once the start has succeeded.
void BeginDisplayWatch();
void EndDisplayWatch();

// The one line that both cases print, without its line feed.
std::string NoDisplayLine(const std::string& reason);
