/*
 * Draws on a window or another paint device through a QPainter, which CDC borrows from its caller
 * and CPaintDC makes and owns. Without a window there is no painter, and the drawing calls then do
 * nothing.
 */
#include "framework/paint_dc.h"

#include <QIcon>
#include <QPainter>
#include <QWidget>

#include "framework/wnd.h"

namespace {
constexpr int kIconSize = 32;
constexpr int kSmallIconSize = 16;
}  // namespace

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXICON:
    case SM_CYICON: return kIconSize;
    case SM_CXSMICON:
    case SM_CYSMICON: return kSmallIconSize;
    default: return 0;
  }
}

BOOL CDC::DrawIcon(int x, int y, HICON icon) {
  if (!painter_ || !icon) return FALSE;
  painter_->drawPixmap(x, y, icon->pixmap(kIconSize, kIconSize));
  return TRUE;
}

void CDC::FillBackground(const CRect& rect) {
  if (!painter_) return;
  // A painter may work on something other than a widget, such as a pixmap, which has no palette;
  // light grey serves there.
  const QWidget* widget = dynamic_cast<QWidget*>(painter_->device());
  const QBrush brush = widget ? widget->palette().window() : QBrush(Qt::lightGray);
  painter_->fillRect(QRect(rect.left, rect.top, rect.Width(), rect.Height()), brush);
}

CPaintDC::CPaintDC(CWnd* window) : widget_(window ? window->GetSafeHwnd() : nullptr) {
  if (widget_) {
    ownPainter_ = std::make_unique<QPainter>(widget_);
    painter_ = ownPainter_.get();
  }
}

// Defined here because unique_ptr needs the complete QPainter to delete it.
CPaintDC::~CPaintDC() = default;
