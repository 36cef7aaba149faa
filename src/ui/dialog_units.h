#pragma once
// Dialog units: the windows are laid out in the font-relative units their
// templates use, so the arrangement scales with the font as it would there.

#include <QFont>
#include <QFontMetrics>
#include <QRect>

namespace fw {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // Average width of the Latin letters, the usual base for dialog units.
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    baseX_ = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    baseY_ = metrics.height();
  }

  int X(int units) const { return units * baseX_ / 4; }
  int Y(int units) const { return units * baseY_ / 8; }
  QRect Rect(int left, int top, int width, int height) const {
    return QRect(X(left), Y(top), X(width), Y(height));
  }

 private:
  int baseX_ = 6;
  int baseY_ = 13;
};

}  // namespace fw
