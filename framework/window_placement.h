#pragma once
// Where a framework window first opens: centred by its frame, as the window manager draws it,
// over an area, with its title bar on the screen's available area.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSizeF>

class QWidget;

// The frame's top-left corner that centres a frame of this size over the area, moved into the
// available area where the frame fits it, and never above or left of it, so that the title bar
// stays where the operator can take it.
QPoint CentredFrameCorner(const QRect& area, const QSize& frame, const QRect& available);

// The largest scale, at most 1, at which a window whose client area is this large fits the
// available area inside the frame the window manager draws: the last one seen or, before any, a
// usual one on a screen of that device pixel ratio.
double FittingScale(const QSizeF& client, const QRect& available, qreal devicePixelRatio);

// Places a top-level window that is about to be shown. The window manager's frame is known only
// once the window is mapped: until then the frame is taken to be as large as the last one seen,
// and when it turns out otherwise the window is centred again, unless it has been moved meanwhile.
void CentreByFrame(QWidget& window, const QRect& area, const QRect& available);
