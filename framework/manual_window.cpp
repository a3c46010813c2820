/*
 * Keeps at most one manual window alive and reuses it while the owner stays the same. A request
 * from another owner replaces the window, while one for another page only changes its source.
 * Either way the window is then shown, raised and activated.
 */
#include "framework/manual_window.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>
#include <QWidget>

#include "framework/window_placement.h"

namespace {

// Qt clears this pointer when the window is destroyed, by closing or with its owner, so the next
// request builds a new one.
QPointer<QTextBrowser>& OpenWindow() {
  static QPointer<QTextBrowser> window;
  return window;
}

}  // namespace

QTextBrowser* ShowManualWindow(QWidget* owner, const std::filesystem::path& manual) {
  const QUrl source = QUrl::fromLocalFile(QString::fromStdString(manual.string()));
  QPointer<QTextBrowser>& window = OpenWindow();
  if (!window || window->parentWidget() != owner) {
    delete window;
    window = new QTextBrowser(owner);
    window->setWindowFlag(Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setOpenLinks(true);
    // Links that lead off the manual go where no browser went before: they stay unopened.
    window->setOpenExternalLinks(false);
    window->setSource(source);
    window->setWindowTitle(window->documentTitle().isEmpty() ? source.fileName() : window->documentTitle());
    // About 90 characters by 40 lines of the window's font, within the screen.
    QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QFontMetrics metrics(window->font());
    window->resize(
        QSize(metrics.averageCharWidth() * 90, metrics.lineSpacing() * 40).boundedTo(available.size() * 9 / 10));
    CentreByFrame(*window, owner ? owner->frameGeometry() : available, available);
  } else if (window->source() != source) {
    // Followed links change the source, so a new request leads back to the manual's page; already
    // there, nothing is reloaded.
    window->setSource(source);
  }
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}
