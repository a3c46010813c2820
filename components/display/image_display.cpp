/*
 * Turns calls on the display control into calls on its window, which holds the image, the figures
 * and the overlay colour. Each operation first asks Widget for the window and returns E_UNEXPECTED
 * when it is gone. Arguments are checked before the window is changed, so a refused call leaves
 * the picture as it was.
 */
#include "components/display/image_display.h"

#include <cstring>

ImageDisplayWidget* ImageDisplay::Widget(const char* operation) {
  // The QPointer becomes null by itself when Qt destroys the window, so a component that outlives
  // it stops here.
  if (!widget_) Fail(E_UNEXPECTED, std::string(operation) + ": the display control's window no longer exists");
  return widget_;
}

HRESULT ImageDisplay::SetOverlayColor(int color) {
  ImageDisplayWidget* widget = Widget("SetOverlayColor");
  if (!widget) return E_UNEXPECTED;
  // Red is the lowest byte: 0x000080FF gives red 255, green 128, blue 0.
  const auto bits = static_cast<unsigned>(color);
  widget->SetOverlayColor(QColor(static_cast<int>(bits & 0xFF), static_cast<int>((bits >> 8) & 0xFF),
                                 static_cast<int>((bits >> 16) & 0xFF)));
  return S_OK;
}

HRESULT ImageDisplay::SetViewMode(int mode, int) {
  ImageDisplayWidget* widget = Widget("SetViewMode");
  if (!widget) return E_UNEXPECTED;
  if (mode != kViewActualSize && mode != kViewFit) {
    return Fail(E_INVALIDARG,
                "SetViewMode: view mode " + std::to_string(mode) + " is neither 0 (actual size) nor 1 (fit)");
  }
  widget->SetViewMode(mode);
  return S_OK;
}

HRESULT ImageDisplay::SetImage(IImageBuffer* image) {
  ImageDisplayWidget* widget = Widget("SetImage");
  if (!widget) return E_UNEXPECTED;
  if (!image) return Fail(E_POINTER, "SetImage: no image was given");
  int width = 0, height = 0, depth = 0, kind = 0, bytesPerRow = 0;
  unsigned char* pixels = nullptr;
  if (Failed(image->GetWidth(&width)) || Failed(image->GetHeight(&height)) || Failed(image->GetDepth(&depth)) ||
      Failed(image->GetKind(&kind)) || Failed(image->GetBytesPerRow(&bytesPerRow)) ||
      Failed(image->GetPixels(&pixels, 0)) || !pixels) {
    return Fail(E_FAIL, "SetImage: the image did not give its format and pixels");
  }
  QImage::Format format = QImage::Format_Invalid;
  int rowBytes = 0;
  if (depth == 8 && kind == kKindGrey) {
    format = QImage::Format_Grayscale8;
    rowBytes = width;
  } else if (depth == 24 && kind == kKindColour) {
    format = QImage::Format_BGR888;
    rowBytes = width * 3;
  } else {
    return Fail(E_INVALIDARG, "SetImage: images of " + std::to_string(depth) + " bits per pixel and kind " +
                                  std::to_string(kind) + " cannot be shown");
  }
  // Rows may be padded: 5 colour pixels need 15 bytes and may occupy 16. With fewer than rowBytes,
  // the copy below would run into the next row.
  if (width <= 0 || height <= 0 || bytesPerRow < rowBytes) {
    return Fail(E_INVALIDARG, "SetImage: the image's format " + std::to_string(width) + " x " + std::to_string(height) +
                                  " with " + std::to_string(bytesPerRow) + " bytes per row is inconsistent");
  }
  QImage copy(width, height, format);
  if (copy.isNull()) return Fail(E_OUTOFMEMORY, "SetImage: out of memory for the copy of the image");
  // Copied row by row because QImage aligns its scan lines to 4 bytes, so its stride can differ
  // from the source's.
  for (int y = 0; y < height; ++y) {
    std::memcpy(copy.scanLine(y), pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(bytesPerRow),
                static_cast<std::size_t>(rowBytes));
  }
  widget->SetImage(std::move(copy));
  return S_OK;
}

HRESULT ImageDisplay::DrawShape(int kind, ICircleShape* figure, int* handle) {
  ImageDisplayWidget* widget = Widget("DrawShape");
  if (!widget) return E_UNEXPECTED;
  if (kind != 0) return Fail(E_INVALIDARG, "DrawShape: figure kind " + std::to_string(kind) + " is not 0 (circle)");
  if (!figure) return Fail(E_POINTER, "DrawShape: no figure was given");
  double centerX = 0.0, centerY = 0.0, radius = 0.0;
  if (Failed(figure->GetCenterX(&centerX)) || Failed(figure->GetCenterY(&centerY)) ||
      Failed(figure->GetRadius(&radius))) {
    return Fail(E_FAIL, "DrawShape: the figure did not give its centre and radius");
  }
  // The circle takes the overlay colour set at this moment; a later SetOverlayColor does not
  // recolour it.
  const int drawn = widget->AddCircle(centerX, centerY, radius);
  if (handle) *handle = drawn;
  return S_OK;
}

HRESULT ImageDisplay::ClearOverlay(int handle) {
  ImageDisplayWidget* widget = Widget("ClearOverlay");
  if (!widget) return E_UNEXPECTED;
  // Handles are given out from 1 upwards, which leaves -1 free to mean all. Clearing an empty
  // overlay succeeds, while a handle already removed is an error.
  if (handle == -1) {
    widget->ClearFigures();
    return S_OK;
  }
  if (!widget->RemoveFigure(handle)) {
    return Fail(E_INVALIDARG, "ClearOverlay: no figure has the handle " + std::to_string(handle));
  }
  return S_OK;
}
