/*
 * Shows a bold white-on-red label over the display, hidden until its owner makes it visible. The
 * label follows the picture by being placed again on each resize of the display and on each show.
 */
#include "app/live/live_indicator.h"

#include <QEvent>
#include <QPalette>

#include "components/display/image_display_widget.h"

namespace {

constexpr const char* kLiveText = "ライブ";
// White on red, as a camera's recording sign, readable on any grey level.
const QColor kBackground(200, 0, 0);
const QColor kText(255, 255, 255);

}  // namespace

LiveIndicator::LiveIndicator(QWidget* display) : QLabel(QString::fromUtf8(kLiveText), display) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setAutoFillBackground(true);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, kBackground);
  colours.setColor(QPalette::WindowText, kText);
  setPalette(colours);
  QFont bold = font();
  bold.setBold(true);
  setFont(bold);
  setMargin(2);
  hide();
  // A child gets no event of its own when its parent changes size, so the display's resizes are
  // picked up here.
  display->installEventFilter(this);
  Place();
}

bool LiveIndicator::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) Place();
  return QLabel::eventFilter(watched, event);
}

void LiveIndicator::showEvent(QShowEvent* event) {
  Place();
  QLabel::showEvent(event);
}

void LiveIndicator::Place() {
  adjustSize();
  QPoint corner(0, 0);
  // With the picture's corner at (10, 20) the label goes to (14, 24); a parent of another type
  // counts as a corner at (0, 0).
  if (const auto* display = dynamic_cast<const ImageDisplayWidget*>(parentWidget())) {
    corner = display->ImageArea().topLeft().toPoint();
  }
  move(corner + QPoint(kMargin, kMargin));
}
