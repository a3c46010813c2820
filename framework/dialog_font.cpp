#include "framework/dialog_font.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>

namespace {

// a * b / c rounded half away from zero.
int MulDiv(int a, int b, int c) {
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

}  // namespace

QFont ChooseDialogFont(std::string_view family, int pointSize) {
  QString chosen = FirstInstalled(
      {QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size())), QStringLiteral("IPAPGothic")});
  if (chosen.isEmpty()) chosen = AnyJapaneseSans();
  QFont font;
  font.setStyleHint(QFont::SansSerif);
  if (!chosen.isEmpty()) font.setFamily(chosen);
  font.setPointSize(pointSize);
  return font;
}

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  baseWidth_ = (letters / 26 + 1) / 2;
  baseHeight_ = metrics.height();
}

int DialogUnits::ToPixelsX(int units) const { return MulDiv(units, baseWidth_, 4); }

int DialogUnits::ToPixelsY(int units) const { return MulDiv(units, baseHeight_, 8); }

QRect DialogUnits::ToPixels(const DialogUnitRect& rect) const {
  return QRect(ToPixelsX(rect.x), ToPixelsY(rect.y), ToPixelsX(rect.cx), ToPixelsY(rect.cy));
}
