#include "components/display/image_display_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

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

int SaturatedFloor(double value) {
  if (!(value > -2147483648.0)) return std::numeric_limits<int>::min();
  if (value >= 2147483647.0) return std::numeric_limits<int>::max();
  return static_cast<int>(std::floor(value));
}

}  // namespace

ImageDisplayWidget::ImageDisplayWidget(QWidget* parent, QSize extent, EventSink sink)
    : QWidget(parent), extent_(extent), sink_(std::move(sink)) {
  setMouseTracking(true);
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

double ImageDisplayWidget::Scale() const {
  if (viewMode_ != kViewFit || image_.isNull()) return 1.0;
  return std::min(static_cast<double>(width()) / image_.width(), static_cast<double>(height()) / image_.height());
}

QRectF ImageDisplayWidget::ImageArea() const {
  const double scale = Scale();
  const QSizeF shown(image_.width() * scale, image_.height() * scale);
  if (viewMode_ != kViewFit) return QRectF(QPointF(0, 0), shown);
  return QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

QPoint ImageDisplayWidget::ToImage(QPointF position) const {
  const QRectF area = ImageArea();
  const double scale = Scale();
  // The centre of the control's pixel decides which image pixel it shows.
  return QPoint(SaturatedFloor((std::floor(position.x()) + 0.5 - area.left()) / scale),
                SaturatedFloor((std::floor(position.y()) + 0.5 - area.top()) / scale));
}

void ImageDisplayWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().dark());
  if (image_.isNull()) return;
  const QRectF area = ImageArea();
  const QPoint corner(static_cast<int>(std::floor(area.left())), static_cast<int>(std::floor(area.top())));
  const QSize size(static_cast<int>(std::floor(area.right())) - corner.x(),
                   static_cast<int>(std::floor(area.bottom())) - corner.y());
  if (shown_.size() != size) {
    // Pixels stay pixels: an inspection image is never smoothed.
    shown_ = image_.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation).convertToFormat(QImage::Format_RGB32);
  }
  painter.drawImage(corner, shown_);

  // Each outline pixel covers the control pixels its image pixel covers, at least one, so the
  // outline is one image pixel wide and crisp at every scale.
  const double scale = Scale();
  const auto edge = [](double origin, int index, double scale) {
    return static_cast<int>(std::floor(origin + index * scale));
  };
  for (const Figure& figure : figures_) {
    for (const OutlinePixel& pixel : figure.pixels) {
      const int left = edge(area.left(), pixel.x, scale);
      const int top = edge(area.top(), pixel.y, scale);
      const int right = std::max(left + 1, edge(area.left(), pixel.x + 1, scale));
      const int bottom = std::max(top + 1, edge(area.top(), pixel.y + 1, scale));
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
