#pragma once
// Where the trend window opens: beside its owner where the screen has room for it, so that it
// covers none of it; where no side has room, over the owner's picture, never over its read-outs,
// criteria and buttons (the column left of the picture, with 判定); where even that has no room,
// where it covers the owner least.
#include <QMargins>
#include <QRect>
#include <QSize>
#include <functional>

class QWidget;

// The trend window's client area: preferred, at least minimumWidth wide, and at a width w at
// least leastHeightFor(w) high (its texts wrap when narrow).
struct TrendSize {
  QSize preferred;
  int minimumWidth = 0;
  std::function<int(int)> leastHeightFor;
};

// The trend window's frame within available: on the side of ownerFrame (right, left, below,
// above) where it is shown the largest, up to preferred; otherwise beside keepClear (a part of
// the owner's frame it must not cover) where it covers the owner least; otherwise fitted to
// available where it covers the owner least. frame: the decoration around a client area.
QRect TrendFrameBeside(const QRect& ownerFrame, const QRect& keepClear, const QRect& available, const TrendSize& size,
                       const QMargins& frame);

// Places trend (a window of its own) by TrendFrameBeside against owner on owner's screen; the part
// of owner that may be covered is its picture, the largest of its controls, and what lies right
// of it.
void PlaceTrendWindow(QWidget& trend, const QWidget& owner);
