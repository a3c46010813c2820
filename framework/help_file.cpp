#include "framework/help_file.h"

#include <QDesktopServices>
#include <system_error>

namespace {

UrlOpener& Opener() {
  static UrlOpener opener;
  return opener;
}

bool IsFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::filesystem::path FindManual(const std::filesystem::path& executable) {
  const std::filesystem::path name = executable.stem();
  if (name.empty()) return {};
  std::filesystem::path manualName = name;
  manualName += ".html";
  const std::filesystem::path folder = executable.parent_path();
  for (const std::filesystem::path& candidate :
       {folder / manualName, (folder / ".." / "share" / "doc" / name / manualName).lexically_normal()}) {
    if (IsFile(candidate)) return candidate;
  }
  return {};
}

bool OpenUrl(const QUrl& url) {
  if (Opener()) return Opener()(url);
  return QDesktopServices::openUrl(url);
}

void SetUrlOpener(UrlOpener opener) { Opener() = std::move(opener); }
