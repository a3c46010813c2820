#include "app/live/live_indicator.h"

#include <QPalette>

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
}
