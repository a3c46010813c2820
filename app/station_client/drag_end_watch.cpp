#include "app/station_client/drag_end_watch.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

void DragEndWatch::Watch(QWidget* display, std::function<void()> dragEnded) {
  if (display_) display_->removeEventFilter(this);
  display_ = display;
  dragEnded_ = std::move(dragEnded);
  if (display_) display_->installEventFilter(this);
}

bool DragEndWatch::eventFilter(QObject* watched, QEvent* event) {
  // After the display has taken the release, whatever it does with it.
  if (watched == display_ && event->type() == QEvent::MouseButtonRelease && dragEnded_)
    QTimer::singleShot(0, this, [this] { dragEnded_(); });
  return false;
}
