#include "framework/window_placement.h"

#include <QMargins>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <memory>

namespace {

// The window manager's frame of the last window seen on screen.
QMargins lastFrame;

// How long a window manager may take to frame a new window.
constexpr int kFramePollMs = 25;
constexpr int kFramePolls = 80;

QMargins FrameOf(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  const QRect client = window.geometry();
  return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                  frame.bottom() - client.bottom());
}

}  // namespace

QPoint CentredFrameCorner(const QRect& area, const QSize& frame, const QRect& available) {
  QPoint corner(area.left() + (area.width() - frame.width()) / 2, area.top() + (area.height() - frame.height()) / 2);
  corner.setX(std::max(available.left(), std::min(corner.x(), available.left() + available.width() - frame.width())));
  corner.setY(std::max(available.top(), std::min(corner.y(), available.top() + available.height() - frame.height())));
  return corner;
}

void CentreByFrame(QWidget& window, const QRect& area, const QRect& available) {
  // move() places a top-level window by its frame.
  const QPoint corner = CentredFrameCorner(area, window.size().grownBy(lastFrame), available);
  window.move(corner);
  auto polls = std::make_shared<int>(0);
  auto* timer = new QTimer(&window);
  timer->setInterval(kFramePollMs);
  QObject::connect(timer, &QTimer::timeout, &window, [&window, timer, polls, area, available, corner] {
    const QMargins frame = FrameOf(window);
    const bool framed = window.isVisible() && !frame.isNull();
    if (framed || ++*polls >= kFramePolls || !window.isVisible()) {
      timer->deleteLater();
      if (!framed) return;
      lastFrame = frame;
      // The operator may already have moved it.
      if (window.frameGeometry().topLeft() != corner) return;
      const QPoint centred = CentredFrameCorner(area, window.frameGeometry().size(), available);
      if (centred != corner) window.move(centred);
    }
  });
  timer->start();
}
