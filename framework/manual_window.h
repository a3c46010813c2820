#pragma once
// The manual in a window of the program's own, for a desktop where no browser takes it: a text
// browser on the HTML file, its links followed inside it. It neither blocks the window it opens
// over nor waits for anything, and a second request raises the one already open.
#include <QPointer>
#include <QTextBrowser>
#include <filesystem>

class QWidget;

// Shows the manual over owner (its transient window, closed with it; may be null) and returns
// the window.
QTextBrowser* ShowManualWindow(QWidget* owner, const std::filesystem::path& manual);
