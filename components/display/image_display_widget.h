#pragma once
// The display control's window: shows an image, draws figures on an overlay above it, and
// reports the mouse in image coordinates whatever the scaling.
#include <QColor>
#include <QImage>
#include <QSize>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "components/display/circle_outline.h"

// Dispatch ids of the control's events.
inline constexpr int kMouseDownEvent = 1;
inline constexpr int kMouseUpEvent = 2;
inline constexpr int kMouseMoveEvent = 3;

// View modes: the image at its own size from the top-left corner, or the whole image fitted
// into the control, keeping its aspect ratio, centred: at the largest whole zoom that fits when
// it fits at its own size, so that every image pixel is a square of whole control pixels, and
// shrunk to fit otherwise.
inline constexpr int kViewActualSize = 0;
inline constexpr int kViewFit = 1;

class ImageDisplayWidget final : public QWidget {
 public:
  using EventSink = std::function<void(int dispatchId, std::span<const std::int32_t> params)>;

  // extent: the control's natural size, from its saved state.
  ImageDisplayWidget(QWidget* parent, QSize extent, EventSink sink);

  void SetViewMode(int mode);
  void SetImage(QImage image);
  void SetOverlayColor(QColor colour) { overlayColour_ = colour; }
  // Returns the new figure's handle.
  int AddCircle(double centerX, double centerY, double radius);
  // False when no figure has that handle.
  bool RemoveFigure(int handle);
  void ClearFigures();

  const QImage& image() const { return image_; }
  std::size_t FigureCount() const { return figures_.size(); }
  // Where the image lies in the control, in whole control pixels, and the image pixel that the
  // control's pixel at a position shows (outside the image, where it would lie).
  QRectF ImageArea() const;
  QPoint ToImage(QPointF position) const;

  QSize sizeHint() const override { return extent_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  struct Figure {
    int handle;
    QColor colour;
    double centerX;
    double centerY;
    double radius;
    std::vector<OutlinePixel> pixels;
  };

  QRect ImageRect() const;
  void Raise(int dispatchId, int button, const QMouseEvent& event);

  QSize extent_;
  EventSink sink_;
  int viewMode_ = kViewActualSize;
  QImage image_;
  // The image as it is shown at the current scale, made again when the image or the size changes.
  QImage shown_;
  QColor overlayColour_ = Qt::red;
  std::vector<Figure> figures_;
  int nextHandle_ = 1;
};
