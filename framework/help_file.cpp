#include "framework/help_file.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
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

void OpenUrl(const QUrl& url, UrlOpened opened) {
  if (Opener()) {
    Opener()(url, std::move(opened));
    return;
  }
  const QString xdgOpen = QStandardPaths::findExecutable("xdg-open");
  if (xdgOpen.isEmpty()) {
    opened(QDesktopServices::openUrl(url));
    return;
  }
  // No parent: when the program ends first, the browser that xdg-open may still be waiting for
  // must live on, and a QProcess destroyed would kill it.
  auto* process = new QProcess;
  process->setProgram(xdgOpen);
  process->setArguments({url.toString(QUrl::FullyEncoded)});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  // What xdg-open says of a failure goes to our stderr, where a failure of ours goes.
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QObject::connect(process, &QProcess::finished, process, [process, opened](int exitCode, QProcess::ExitStatus status) {
    process->deleteLater();
    opened(status == QProcess::NormalExit && exitCode == 0);
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, opened](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    process->deleteLater();
    opened(false);
  });
  process->start();
}

void SetUrlOpener(UrlOpener opener) { Opener() = std::move(opener); }
