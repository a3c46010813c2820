#pragma once
// The program's manual: an HTML file named after the executable, shown in the desktop's browser.
#include <QUrl>
#include <filesystem>
#include <functional>

// Beside the executable, else where an installation puts it (../share/doc/<name>/ from the
// executable's folder); empty when neither holds it.
std::filesystem::path FindManual(const std::filesystem::path& executable);

// Hands a URL to the desktop's browser; false when nothing took it.
bool OpenUrl(const QUrl& url);

// Tests put an opener of their own in place of the desktop's; an empty one puts it back.
using UrlOpener = std::function<bool(const QUrl& url)>;
void SetUrlOpener(UrlOpener opener);
