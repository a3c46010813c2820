#pragma once
// The program's manual: an HTML file named after the executable, shown in the desktop's browser.
#include <QUrl>
#include <filesystem>
#include <functional>

// Beside the executable, else where an installation puts it (../share/doc/<name>/ from the
// executable's folder); empty when neither holds it.
std::filesystem::path FindManual(const std::filesystem::path& executable);

// Runs once, on the caller's thread, with false when nothing took the URL.
using UrlOpened = std::function<void(bool opened)>;

// Hands a URL to the desktop's browser through xdg-open, without waiting for it: xdg-open that
// cannot start or ends with a failure (no browser) took nothing. Without xdg-open, Qt's own ways.
void OpenUrl(const QUrl& url, UrlOpened opened);

// Tests put an opener of their own in place of the desktop's; an empty one puts it back.
using UrlOpener = std::function<void(const QUrl& url, UrlOpened opened)>;
void SetUrlOpener(UrlOpener opener);
