/*
 * Builds the display control for the control host: the saved state is decoded, its extent turned
 * into pixels for the parent's screen, and a widget paired with the component that wraps it. The
 * widget's events leave through the host's site.
 */
#include "app/register_image_display.h"

#include <QScreen>

#include "components/display/display_state.h"
#include "components/display/image_display.h"
#include "framework/control_host.h"

namespace {

constexpr double kHundredthsOfMillimetrePerInch = 2540.0;

QSize ExtentInPixels(const DisplayState& state, const QWidget& parent) {
  const QScreen* screen = parent.screen();
  const double dpiX = screen ? screen->logicalDotsPerInchX() : 96.0;
  const double dpiY = screen ? screen->logicalDotsPerInchY() : 96.0;
  // Adding a half before the cast rounds to the nearest pixel: 1000 at 96 dpi is 37.8, plus 0.5 is
  // 38.3, cut to 38.
  return QSize(static_cast<int>(state.extentWidth * dpiX / kHundredthsOfMillimetrePerInch + 0.5),
               static_cast<int>(state.extentHeight * dpiY / kHundredthsOfMillimetrePerInch + 0.5));
}

HostedControl CreateImageDisplay(QWidget& parent, std::span<const std::uint8_t> savedState, ControlSite& site) {
  const std::optional<DisplayState> state = ReadDisplayState(savedState);
  if (!state) return {};
  // The callback keeps site by reference, so site has to outlive the widget.
  auto* widget = new ImageDisplayWidget(
      &parent, ExtentInPixels(*state, parent),
      [&site](int dispatchId, std::span<const std::int32_t> params) { site.FireEvent(dispatchId, params); });
  auto* component = new ImageDisplay(widget);
  return {widget, ComponentRef<IUnknown>::Adopt(component->NewReference())};
}

}  // namespace

void RegisterImageDisplayControl() { ControlHost::Register(CLSID_ImageDisplay, CreateImageDisplay); }
