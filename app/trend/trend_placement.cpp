#include "app/trend/trend_placement.h"

#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <array>
#include <limits>
#include <optional>
namespace {

// Between the two frames, so that their edges stay apart.
constexpr int kGap = 8;

enum class Side { kRight, kLeft, kBelow, kAbove };
constexpr std::array kSides{Side::kRight, Side::kLeft, Side::kBelow, Side::kAbove};

// The room on one side of clear within available.
QRect RoomOn(Side side, const QRect& clear, const QRect& available) {
  switch (side) {
    case Side::kRight: return QRect(QPoint(clear.right() + 1 + kGap, available.top()), available.bottomRight());
    case Side::kLeft: return QRect(available.topLeft(), QPoint(clear.left() - 1 - kGap, available.bottom()));
    case Side::kBelow: return QRect(QPoint(available.left(), clear.bottom() + 1 + kGap), available.bottomRight());
    case Side::kAbove: return QRect(available.topLeft(), QPoint(available.right(), clear.top() - 1 - kGap));
  }
  return {};
}

// The largest frame up to the preferred client size, no wider than widest, that fits room; none
// when the narrowest does not.
std::optional<QSize> FrameIn(const QRect& room, const TrendSize& size, const QSize& decoration, int widest) {
  const int width = std::min({size.preferred.width(), widest, room.width() - decoration.width()});
  if (width < size.minimumWidth || width <= 0) return std::nullopt;
  const auto leastFor = [&](int w) { return size.leastHeightFor ? size.leastHeightFor(w) : 0; };
  const int least = leastFor(width);
  // Narrower, the texts take more lines: the window grows by them, so that the plot keeps its height.
  const int wrapped = std::max(0, least - leastFor(size.preferred.width()));
  const int height = std::min(std::max(size.preferred.height() + wrapped, least), room.height() - decoration.height());
  if (height < least || height <= 0) return std::nullopt;
  return QSize(width, height) + decoration;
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

long long Covered(const QRect& placed, const QRect& owner) {
  const QRect covered = placed.intersected(owner);
  return covered.isEmpty() ? 0 : static_cast<long long>(covered.width()) * covered.height();
}

// In the room's corner where the frame covers the owner least: the narrowest frame or the
// largest, whichever covers less.
std::optional<QRect> LeastCovering(const QRect& room, const TrendSize& size, const QSize& decoration,
                                   const QRect& owner) {
  std::optional<QRect> best;
  long long least = std::numeric_limits<long long>::max();
  for (const int widest : {std::numeric_limits<int>::max(), size.minimumWidth}) {
    const std::optional<QSize> frame = FrameIn(room, size, decoration, widest);
    if (!frame) continue;
    for (const QPoint corner : {room.topRight(), room.bottomRight(), room.topLeft(), room.bottomLeft()}) {
      QRect placed(QPoint(), *frame);
      if (corner.x() == room.right())
        placed.moveRight(corner.x());
      else
        placed.moveLeft(corner.x());
      if (corner.y() == room.bottom())
        placed.moveBottom(corner.y());
      else
        placed.moveTop(corner.y());
      if (const long long area = Covered(placed, owner); area < least) {
        least = area;
        best = placed;
      }
    }
  }
  return best;
}

}  // namespace

QRect TrendFrameBeside(const QRect& ownerFrame, const QRect& keepClear, const QRect& available, const TrendSize& size,
                       const QMargins& frame) {
  const QSize decoration(frame.left() + frame.right(), frame.top() + frame.bottom());
  const auto shown = [&](const QSize& frameSize) {
    const QSize client = (frameSize - decoration).boundedTo(size.preferred);
    return static_cast<long long>(client.width()) * client.height();
  };
  // Beside the owner: the side where the most of the preferred size is shown, the first on a tie.
  std::optional<QRect> beside;
  for (const Side side : kSides) {
    const QRect room = RoomOn(side, ownerFrame, available);
    const std::optional<QSize> fitted = FrameIn(room, size, decoration, std::numeric_limits<int>::max());
    if (fitted && (!beside || shown(*fitted) > shown(beside->size())))
      beside = PlaceIn(side, room, *fitted, ownerFrame);
  }
  if (beside) return *beside;
  // Over the owner, but beside what it must keep clear.
  std::optional<QRect> best;
  long long least = std::numeric_limits<long long>::max();
  for (const Side side : kSides) {
    const std::optional<QRect> placed = LeastCovering(RoomOn(side, keepClear, available), size, decoration, ownerFrame);
    if (placed && Covered(*placed, ownerFrame) < least) {
      least = Covered(*placed, ownerFrame);
      best = placed;
    }
  }
  if (best) return *best;
  // The screen is too small for that: anywhere on it, fitted to it.
  if (const std::optional<QRect> anywhere = LeastCovering(available, size, decoration, ownerFrame)) return *anywhere;
  return QRect(available.topLeft(), (size.preferred + decoration).boundedTo(available.size()));
}

void PlaceTrendWindow(QWidget& trend, const QWidget& owner) {
  QLayout* layout = trend.layout();
  TrendSize size;
  size.preferred = trend.sizeHint().expandedTo(QSize(520, 420));
  const QSize least = layout ? layout->totalMinimumSize() : trend.minimumSizeHint();
  size.minimumWidth = least.width();
  size.leastHeightFor = [layout, least](int width) {
    return layout && layout->hasHeightForWidth() ? std::max(least.height(), layout->totalHeightForWidth(width))
                                                 : least.height();
  };
  const QScreen* screen = owner.screen();
  if (!screen) {
    trend.resize(size.preferred);
    return;
  }
  const QRect outer = owner.frameGeometry();
  const QRect inner = owner.geometry();
  const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                       outer.bottom() - inner.bottom());
  // What lies left of the picture, the largest of its controls: the read-outs, the criteria,
  // 判定 and the buttons.
  const QWidget* picture = nullptr;
  for (const QWidget* child : owner.findChildren<const QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isWindow() || !child->isVisible()) continue;
    if (!picture || child->width() * child->height() > picture->width() * picture->height()) picture = child;
  }
  QRect keepClear = outer;
  if (picture) keepClear.setRight(picture->mapToGlobal(QPoint(0, 0)).x() - 1);
  const QRect placed = TrendFrameBeside(outer, keepClear, screen->availableGeometry(), size, frame);
  trend.setGeometry(placed.marginsRemoved(frame));
}
