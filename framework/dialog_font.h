#pragma once
// The dialog font and the dialog units measured from it.
#include <QFont>
#include <QRect>
#include <string_view>

#include "res/resource_types.h"

// The font a template asks for; when the machine lacks it, "IPAPGothic", then any Japanese sans
// font, then the default sans font.
QFont ChooseDialogFont(std::string_view family, int pointSize);

// x px = x du * base width / 4, y px = y du * base height / 8, rounded, where the base width is
// the font's average width of the Latin letters and the base height its line height.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  int BaseWidth() const { return baseWidth_; }
  int BaseHeight() const { return baseHeight_; }
  int ToPixelsX(int units) const;
  int ToPixelsY(int units) const;
  QRect ToPixels(const DialogUnitRect& rect) const;

 private:
  int baseWidth_;
  int baseHeight_;
};
