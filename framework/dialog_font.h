#pragma once
// The dialog font and the dialog units measured from it.
#include <QFont>
#include <QRect>
#include <string_view>

#include "framework/resource_types.h"

// The font a template asks for. When the machine lacks it, the font keeps the template's family
// and Qt substitutes "IPAPGothic", then any Japanese sans font, then the default sans font, so
// that the dialog units still come from the template's font (DialogUnits).
QFont ChooseDialogFont(std::string_view family, int pointSize);

// x px = x du * base width / 4, y px = y du * base height / 8, rounded. The base width is the
// font's average width of the Latin letters and the base height its line height. A font that
// is drawn by a substitute and whose metrics are known keeps its own base units, scaled by the
// screen's logical dpi, so that a template lays out as it was drawn; any other font is measured.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);
  DialogUnits(int baseWidth, int baseHeight) : baseWidth_(baseWidth), baseHeight_(baseHeight) {}

  // The same units drawn at scale (at most 1) of their size, for a template that does not fit
  // the screen otherwise.
  DialogUnits Scaled(double scale) const;

  int BaseWidth() const { return baseWidth_; }
  int BaseHeight() const { return baseHeight_; }
  int ToPixelsX(int units) const;
  int ToPixelsY(int units) const;
  QRect ToPixels(const DialogUnitRect& rect) const;

 private:
  int baseWidth_;
  int baseHeight_;
  double scale_ = 1.0;
};
