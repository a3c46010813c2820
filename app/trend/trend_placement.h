#pragma once
// Where the trend window opens: beside its owner where the screen has room for it, so that it
// covers neither the picture nor the read-outs; where no side has room, where it covers the
// owner least.
#include <QMargins>
#include <QRect>
#include <QSize>

// The trend window's frame: on the right of the owner's frame, else on its left, below, above,
// each at least minimum (plus the frame) and at most preferred, within available; otherwise
// preferred, fitted to available, where it overlaps the owner least. frame: the decoration
// around a client area, as the owner has it.
QRect TrendFrameBeside(const QRect& ownerFrame, const QRect& available, QSize preferred, QSize minimum,
                       const QMargins& frame);
