#pragma once
// The display control's component: the IImageDisplay operations on its window.
#include <QPointer>
#include <string>

#include "components/display/image_display_widget.h"
#include "components/imaging_interfaces.h"
#include "components/runtime/component_object.h"

class ImageDisplay final : public ComponentObject<IImageDisplay> {
 public:
  explicit ImageDisplay(ImageDisplayWidget* widget) : widget_(widget) {}

  // Read as 0x00BBGGRR; the top byte is ignored.
  HRESULT SetOverlayColor(int color) override;
  // Mode 0 shows the image at its own size, mode 1 fits it into the control; option is unused.
  HRESULT SetViewMode(int mode, int option) override;
  // Shows a copy of the image's current pixels: 8-bit grey or 24-bit colour.
  HRESULT SetImage(IImageBuffer* image) override;
  // Kind 0, a circle, with the figure's centre and radius as they are now; handle may be null.
  HRESULT DrawShape(int kind, ICircleShape* figure, int* handle) override;
  // One figure by its handle, or every figure for -1.
  HRESULT ClearOverlay(int handle) override;

 private:
  HRESULT Fail(HRESULT status, const std::string& description) {
    return ComponentObject::Fail(status, IImageDisplayOperations::kId, description);
  }
  // Null, with error information left, when the window has been torn down.
  ImageDisplayWidget* Widget(const char* operation);

  QPointer<ImageDisplayWidget> widget_;
};
