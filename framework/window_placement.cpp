#include "framework/window_placement.h"

#include <QEvent>
#include <QMargins>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace {

// The window manager's frame of the last window seen on screen.
QMargins lastFrame;

// A window manager's frame in screen pixels, taken before the first window shows the real one.
constexpr double kGuessedBorder = 4;
constexpr double kGuessedTitleBar = 28;

// How long a window manager may take to frame a new window.
constexpr int kFramePollMs = 25;
constexpr int kFramePolls = 80;

QMargins FrameOf(const QWidget& window) {
  const QWindow* handle = window.windowHandle();
  return handle ? handle->frameMargins() : QMargins();
}

// Calls `shown` once, when the window it watches is shown.
class ShowWatcher final : public QObject {
 public:
  ShowWatcher(QObject* parent, std::function<void()> shown) : QObject(parent), shown_(std::move(shown)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && shown_) {
      watched->removeEventFilter(this);
      const std::function<void()> shown = std::move(shown_);
      shown_ = nullptr;
      deleteLater();
      shown();
    }
    return false;
  }

 private:
  std::function<void()> shown_;
};

}  // namespace

QPoint CentredFrameCorner(const QRect& area, const QSize& frame, const QRect& available) {
  QPoint corner(area.left() + (area.width() - frame.width()) / 2, area.top() + (area.height() - frame.height()) / 2);
  corner.setX(std::max(available.left(), std::min(corner.x(), available.left() + available.width() - frame.width())));
  corner.setY(std::max(available.top(), std::min(corner.y(), available.top() + available.height() - frame.height())));
  return corner;
}

double FittingScale(const QSizeF& client, const QRect& available, qreal devicePixelRatio) {
  QMargins frame = lastFrame;
  if (frame.isNull()) {
    // Before any window is seen, a frame as window managers draw it, in the screen's own pixels
    // whatever the program's scale.
    const int border = static_cast<int>(std::ceil(kGuessedBorder / devicePixelRatio));
    const int title = static_cast<int>(std::ceil(kGuessedTitleBar / devicePixelRatio));
    frame = QMargins(border, title + border, border, border);
  }
  const QSize room = available.size().shrunkBy(frame);
  if (client.isEmpty() || room.isEmpty()) return 1.0;
  return std::min({1.0, room.width() / client.width(), room.height() / client.height()});
}

void CentreByFrame(QWidget& window, const QRect& area, const QRect& available) {
  // move() places a top-level window by its frame.
  const QPoint corner = CentredFrameCorner(area, window.size().grownBy(lastFrame), available);
  window.move(corner);
  auto* timer = new QTimer(&window);
  timer->setInterval(kFramePollMs);
  auto polls = std::make_shared<int>(0);
  // True once the frame is known or the window manager is given up on.
  const auto check = [&window, timer, polls, area, available, corner]() -> bool {
    const QMargins frame = FrameOf(window);
    const bool framed = window.isVisible() && !frame.isNull();
    if (!framed && ++*polls < kFramePolls && window.isVisible()) return false;
    timer->stop();
    timer->deleteLater();
    if (!framed) return true;
    lastFrame = frame;
    // The operator may already have moved it.
    if (window.frameGeometry().topLeft() != corner) return true;
    const QPoint centred = CentredFrameCorner(area, window.frameGeometry().size(), available);
    if (centred != corner) window.move(centred);
    return true;
  };
  QObject::connect(timer, &QTimer::timeout, &window, [check] { check(); });
  // The first look is right after the window is shown, where a platform frames it at once.
  window.installEventFilter(new ShowWatcher(&window, [timer, check] {
    QTimer::singleShot(0, timer, [timer, check] {
      if (!check()) timer->start();
    });
  }));
}
