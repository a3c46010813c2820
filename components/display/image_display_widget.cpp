#include "components/display/image_display_widget.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "components/runtime/saturating_int.h"

namespace {

// Buttons as the events carry them: 1 left, 2 right, 4 middle, added up while several are held.
int ButtonCode(Qt::MouseButtons buttons) {
  return ((buttons & Qt::LeftButton) ? 1 : 0) | ((buttons & Qt::RightButton) ? 2 : 0) |
         ((buttons & Qt::MiddleButton) ? 4 : 0);
}

// 1 Shift, 2 Ctrl, 4 Alt.
int ShiftCode(Qt::KeyboardModifiers modifiers) {
  return ((modifiers & Qt::ShiftModifier) ? 1 : 0) | ((modifiers & Qt::ControlModifier) ? 2 : 0) |
         ((modifiers & Qt::AltModifier) ? 4 : 0);
}

long long FloorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// The image pixel that the control pixel `offset` columns (or rows) into the shown image shows,
// when `length` image pixels are shown as `shown` control pixels: the one under its centre.
long long ImageIndex(long long offset, long long length, long long shown) {
  return FloorDiv((2 * offset + 1) * length, 2 * shown);
}

// The first control pixel that shows image pixel `index`; the inverse of ImageIndex.
long long FirstShowing(long long index, long long length, long long shown) {
  return -FloorDiv(-(2 * index * shown - length), 2 * length);
}

}  // namespace

ImageDisplayWidget::ImageDisplayWidget(QWidget* parent, QSize extent, EventSink sink)
    : QWidget(parent), extent_(extent), sink_(std::move(sink)) {
  setMouseTracking(true);
  // Tab or a click gives it the keyboard, for moving the circle by keys; a window whose template
  // does not mark it a tab stop takes Tab away.
  setFocusPolicy(Qt::StrongFocus);
  // The right button drags the circle's radius; it opens no menu, here or in the window.
  setContextMenuPolicy(Qt::PreventContextMenu);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void ImageDisplayWidget::SetViewMode(int mode) {
  viewMode_ = mode;
  update();
}

void ImageDisplayWidget::SetImage(QImage image) {
  const bool resized = image.size() != image_.size();
  image_ = std::move(image);
  shown_ = QImage();
  if (resized) {
    for (Figure& figure : figures_) {
      figure.pixels = CircleOutline(figure.centerX, figure.centerY, figure.radius, image_.width(), image_.height());
    }
  }
  update();
}

int ImageDisplayWidget::AddCircle(double centerX, double centerY, double radius) {
  const int handle = nextHandle_++;
  figures_.push_back({handle, overlayColour_, centerX, centerY, radius,
                      CircleOutline(centerX, centerY, radius, image_.width(), image_.height())});
  update();
  return handle;
}

bool ImageDisplayWidget::RemoveFigure(int handle) {
  const auto found =
      std::find_if(figures_.begin(), figures_.end(), [handle](const Figure& f) { return f.handle == handle; });
  if (found == figures_.end()) return false;
  figures_.erase(found);
  update();
  return true;
}

void ImageDisplayWidget::ClearFigures() {
  figures_.clear();
  update();
}

QRect ImageDisplayWidget::ImageRect() const {
  if (image_.isNull()) return {};
  const long long imageWidth = image_.width();
  const long long imageHeight = image_.height();
  if (viewMode_ != kViewFit) return QRect(0, 0, image_.width(), image_.height());
  const long long width = std::max(0, this->width());
  const long long height = std::max(0, this->height());
  long long shownWidth = 0;
  long long shownHeight = 0;
  if (width >= imageWidth && height >= imageHeight) {
    // Never a fraction of a per cent of resampling: whole zooms only.
    const long long zoom = std::min(width / imageWidth, height / imageHeight);
    shownWidth = imageWidth * zoom;
    shownHeight = imageHeight * zoom;
  } else if (width * imageHeight <= height * imageWidth) {
    shownWidth = width;
    shownHeight = (2 * imageHeight * width + imageWidth) / (2 * imageWidth);
  } else {
    shownHeight = height;
    shownWidth = (2 * imageWidth * height + imageHeight) / (2 * imageHeight);
  }
  if (shownWidth <= 0 || shownHeight <= 0)
    return QRect(static_cast<int>(width / 2), static_cast<int>(height / 2), 0, 0);
  return QRect(static_cast<int>((width - shownWidth) / 2), static_cast<int>((height - shownHeight) / 2),
               static_cast<int>(shownWidth), static_cast<int>(shownHeight));
}

QRectF ImageDisplayWidget::ImageArea() const { return QRectF(ImageRect()); }

QPoint ImageDisplayWidget::ToImage(QPointF position) const {
  const QRect area = ImageRect();
  if (area.isEmpty()) return QPoint(0, 0);
  // The centre of the control's pixel decides which image pixel it shows.
  const long long x = FloorToInt(position.x());
  const long long y = FloorToInt(position.y());
  return QPoint(SaturateToInt(ImageIndex(x - area.left(), image_.width(), area.width())),
                SaturateToInt(ImageIndex(y - area.top(), image_.height(), area.height())));
}

void ImageDisplayWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The background shows when the control has the keyboard.
  painter.fillRect(rect(), hasFocus() ? palette().highlight() : palette().dark());
  const QRect area = ImageRect();
  if (area.isEmpty()) return;
  const long long imageWidth = image_.width();
  const long long imageHeight = image_.height();
  if (shown_.size() != area.size()) {
    // Each control pixel shows the image pixel under its centre, exactly the one the mouse
    // reports there: pixels stay pixels, an inspection image is never smoothed.
    const QImage source = image_.convertToFormat(QImage::Format_RGB32);
    std::vector<int> columns(static_cast<std::size_t>(area.width()));
    for (int x = 0; x < area.width(); ++x) {
      columns[static_cast<std::size_t>(x)] = static_cast<int>(ImageIndex(x, imageWidth, area.width()));
    }
    shown_ = QImage(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y) {
      const auto* from = reinterpret_cast<const QRgb*>(
          source.constScanLine(static_cast<int>(ImageIndex(y, imageHeight, area.height()))));
      auto* to = reinterpret_cast<QRgb*>(shown_.scanLine(y));
      for (int x = 0; x < area.width(); ++x) to[x] = from[columns[static_cast<std::size_t>(x)]];
    }
  }
  painter.drawImage(area.topLeft(), shown_);

  // Each outline pixel covers the control pixels that show its image pixel, at least one, so
  // the outline is one image pixel wide and crisp at every zoom.
  const auto first = [](long long origin, int index, long long length, long long shown) {
    return SaturateToInt(origin + FirstShowing(index, length, shown));
  };
  for (const Figure& figure : figures_) {
    for (const OutlinePixel& pixel : figure.pixels) {
      const int left = first(area.left(), pixel.x, imageWidth, area.width());
      const int top = first(area.top(), pixel.y, imageHeight, area.height());
      const int right = std::max(left + 1, first(area.left(), pixel.x + 1, imageWidth, area.width()));
      const int bottom = std::max(top + 1, first(area.top(), pixel.y + 1, imageHeight, area.height()));
      painter.fillRect(left, top, right - left, bottom - top, figure.colour);
    }
  }
}

void ImageDisplayWidget::Raise(int dispatchId, int button, const QMouseEvent& event) {
  if (!sink_) return;
  const QPoint at = ToImage(event.position());
  const std::array<std::int32_t, 5> params = {button, ShiftCode(event.modifiers()), at.x(), at.y(), 0};
  sink_(dispatchId, params);
}

void ImageDisplayWidget::mousePressEvent(QMouseEvent* event) {
  Raise(kMouseDownEvent, ButtonCode(event->button()), *event);
}

void ImageDisplayWidget::mouseReleaseEvent(QMouseEvent* event) {
  Raise(kMouseUpEvent, ButtonCode(event->button()), *event);
}

void ImageDisplayWidget::mouseMoveEvent(QMouseEvent* event) {
  Raise(kMouseMoveEvent, ButtonCode(event->buttons()), *event);
}

void ImageDisplayWidget::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void ImageDisplayWidget::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}
