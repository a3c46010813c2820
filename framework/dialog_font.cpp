/*
 * Picks a dialog's font and converts template units into pixels. ChooseDialogFont returns a font
 * that carries the requested family name even when a substitute draws it. DialogUnits relies on
 * this: it compares that name with the family really drawn to decide between tabled and measured
 * base units. The ToPixels methods then apply the base units and the scale.
 */
#include "framework/dialog_font.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <array>
#include <cmath>

namespace {

// a * b / c rounded half away from zero.
int MulDiv(int a, int b, int c) {
  // The product is widened to 64 bits so that it cannot overflow; c must be positive. 10 * 7 / 4
  // gives (70 + 2) / 4 = 18, and -70 gives -72 / 4 = -18.
  const long long product = static_cast<long long>(a) * b;
  const long long half = c / 2;
  return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

QString FirstInstalled(const QStringList& candidates) {
  for (const QString& family : candidates) {
    if (QFontDatabase::hasFamily(family)) return family;
  }
  return {};
}

// Prefers a proportional family, then takes the first Japanese one of any style; empty when there
// is none.
QString AnyJapaneseSans() {
  const QStringList japanese = QFontDatabase::families(QFontDatabase::Japanese);
  for (const QString& family : japanese) {
    if (!QFontDatabase::isFixedPitch(family) &&
        (family.contains("Gothic", Qt::CaseInsensitive) || family.contains("Sans", Qt::CaseInsensitive))) {
      return family;
    }
  }
  return japanese.isEmpty() ? QString() : japanese.front();
}

// Base units at 96 dpi of the template fonts this machine may lack, as their own metrics give them.
struct KnownFont {
  const char* family;
  int pointSize;
  int baseWidth;
  int baseHeight;
};
constexpr std::array<KnownFont, 2> kKnownFonts = {{
    {"ＭＳ Ｐゴシック", 9, 7, 12},
    {"MS PGothic", 9, 7, 12},
}};

const KnownFont* KnownFontOf(const QFont& font) {
  for (const KnownFont& known : kKnownFonts) {
    if (font.family() == QString::fromUtf8(known.family) && font.pointSize() == known.pointSize) return &known;
  }
  return nullptr;
}

int LogicalDpi() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int dpi = screen ? static_cast<int>(std::lround(screen->logicalDotsPerInchY())) : 96;
  return dpi > 0 ? dpi : 96;
}

}  // namespace

QFont ChooseDialogFont(std::string_view family, int pointSize) {
  const QString asked = QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size()));
  QFont font;
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(pointSize);
  if (asked.isEmpty() || QFontDatabase::hasFamily(asked)) {
    if (!asked.isEmpty()) font.setFamily(asked);
    return font;
  }
  QString substitute = FirstInstalled({QStringLiteral("IPAPGothic")});
  if (substitute.isEmpty()) substitute = AnyJapaneseSans();
  if (substitute.isEmpty()) substitute = QFontInfo(font).family();
  // The substitution is registered for the whole application, so it outlives this font.
  QFont::insertSubstitution(asked, substitute);
  font.setFamily(asked);
  return font;
}

DialogUnits::DialogUnits(const QFont& font) {
  const QFontInfo drawn(font);
  if (const KnownFont* known = KnownFontOf(font); known && drawn.family() != font.family()) {
    const int dpi = LogicalDpi();
    // At 120 dpi a base width of 7 becomes 8.75, rounded to 9, and a height of 12 becomes 15.
    baseWidth_ = MulDiv(known->baseWidth, dpi, 96);
    baseHeight_ = MulDiv(known->baseHeight, dpi, 96);
    return;
  }
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Rounds the average of the 52 letters to the nearest pixel: 350 / 26 = 13, then (13 + 1) / 2 =
  // 7.
  baseWidth_ = (letters / 26 + 1) / 2;
  baseHeight_ = metrics.height();
}

DialogUnits DialogUnits::Scaled(double scale) const {
  DialogUnits scaled = *this;
  // Multiplying lets repeated scaling accumulate: 0.8 and then 0.5 gives 0.4.
  scaled.scale_ = scale_ * scale;
  return scaled;
}

int DialogUnits::ToPixelsX(int units) const {
  // With a base width of 7, 50 units are 87.5, so 88 px; at scale 0.5 they are 43.75, so 44 px.
  if (scale_ == 1.0) return MulDiv(units, baseWidth_, 4);
  return static_cast<int>(std::lround(units * baseWidth_ * scale_ / 4.0));
}

int DialogUnits::ToPixelsY(int units) const {
  if (scale_ == 1.0) return MulDiv(units, baseHeight_, 8);
  return static_cast<int>(std::lround(units * baseHeight_ * scale_ / 8.0));
}

// Position and size are rounded separately, so edges can shift by a pixel: at base width 7, x = 2
// and cx = 2 end at 4 + 4 = 8, while 4 units alone give 7.
QRect DialogUnits::ToPixels(const DialogUnitRect& rect) const {
  return QRect(ToPixelsX(rect.x), ToPixelsY(rect.y), ToPixelsX(rect.cx), ToPixelsY(rect.cy));
}
