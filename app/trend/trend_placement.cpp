/*
 * Takes the first side, in the order of kSides, whose room holds the minimum frame, and fits the
 * preferred size into it. RoomOn measures that room and PlaceIn sets the frame against the edge
 * facing the owner. When no side is large enough, a second pass places the frame once per side
 * within the whole screen and keeps the one that overlaps the owner least. QRect's right() and
 * bottom() are the last pixel inside, hence the ones added and subtracted throughout.
 */
#include "app/trend/trend_placement.h"

#include <algorithm>
#include <array>
#include <limits>

namespace {

// Between the two frames, so that their edges stay apart.
constexpr int kGap = 8;

enum class Side { kRight, kLeft, kBelow, kAbove };

// The room on one side of owner within available.
QRect RoomOn(Side side, const QRect& owner, const QRect& available) {
  switch (side) {
    // With the owner's right() at 799 the room starts at 808, leaving pixels 800 to 807 free.
    case Side::kRight: return QRect(QPoint(owner.right() + 1 + kGap, available.top()), available.bottomRight());
    case Side::kLeft: return QRect(available.topLeft(), QPoint(owner.left() - 1 - kGap, available.bottom()));
    case Side::kBelow: return QRect(QPoint(available.left(), owner.bottom() + 1 + kGap), available.bottomRight());
    case Side::kAbove: return QRect(available.topLeft(), QPoint(available.right(), owner.top() - 1 - kGap));
  }
  return {};
}

// A frame of this size in room, on the side of owner, lined up with it where room allows.
QRect PlaceIn(Side side, const QRect& room, QSize size, const QRect& owner) {
  const auto along = [](int start, int low, int high, int length) {
    // The last start at which length still fits is high - length + 1: for high 1079 and length
    // 400, a start of 900 becomes 680. The max keeps clamp's bounds in order when length does not
    // fit, and low wins.
    return std::clamp(start, low, std::max(low, high - length + 1));
  };
  QRect placed(QPoint(), size);
  switch (side) {
    case Side::kRight:
      placed.moveTopLeft({room.left(), along(owner.top(), room.top(), room.bottom(), size.height())});
      break;
    case Side::kLeft:
      placed.moveTopRight({room.right(), along(owner.top(), room.top(), room.bottom(), size.height())});
      break;
    case Side::kBelow:
      placed.moveTopLeft({along(owner.left(), room.left(), room.right(), size.width()), room.top()});
      break;
    case Side::kAbove:
      placed.moveBottomLeft({along(owner.left(), room.left(), room.right(), size.width()), room.bottom()});
      break;
  }
  return placed;
}

}  // namespace

QRect TrendFrameBeside(const QRect& ownerFrame, const QRect& available, QSize preferred, QSize minimum,
                       const QMargins& frame) {
  const QSize decoration(frame.left() + frame.right(), frame.top() + frame.bottom());
  // A preferred size below the minimum is raised to it, so most is never smaller than least.
  const QSize most = preferred.expandedTo(minimum) + decoration;
  const QSize least = minimum + decoration;
  constexpr std::array kSides{Side::kRight, Side::kLeft, Side::kBelow, Side::kAbove};
  for (const Side side : kSides) {
    const QRect room = RoomOn(side, ownerFrame, available);
    if (room.width() >= least.width() && room.height() >= least.height())
      return PlaceIn(side, room, most.boundedTo(room.size()), ownerFrame);
  }
  // No side has room: the whole screen as room, and the side that covers the owner least.
  const QSize size = most.boundedTo(available.size());
  QRect best;
  long long leastCovered = std::numeric_limits<long long>::max();
  for (const Side side : kSides) {
    QRect room = available;
    // The room begins past the gap, or further back over the owner when size would not fit
    // otherwise: with the screen's right() at 1919, a width of 560 and the owner's right() at
    // 1500, it begins at 1360 instead of 1509.
    if (side == Side::kRight)
      room.setLeft(std::min(ownerFrame.right() + 1 + kGap, available.right() - size.width() + 1));
    if (side == Side::kLeft) room.setRight(std::max(ownerFrame.left() - 1 - kGap, available.left() + size.width() - 1));
    if (side == Side::kBelow)
      room.setTop(std::min(ownerFrame.bottom() + 1 + kGap, available.bottom() - size.height() + 1));
    if (side == Side::kAbove)
      room.setBottom(std::max(ownerFrame.top() - 1 - kGap, available.top() + size.height() - 1));
    const QRect placed = PlaceIn(side, room, size, ownerFrame);
    const QRect covered = placed.intersected(ownerFrame);
    const long long area = covered.isEmpty() ? 0 : static_cast<long long>(covered.width()) * covered.height();
    // Strictly less, so that on a tie the side earlier in kSides stays.
    if (area < leastCovered) {
      leastCovered = area;
      best = placed;
    }
  }
  return best;
}
