#include "ui/elide_text.h"

namespace fw {

QString ElideAtWord(const QFontMetrics& metrics, const QString& text, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  const QString ellipsis(QChar(0x2026));
  // Cut before a blank, from the longest start down, dropping the blanks before the cut.
  for (qsizetype blank = text.lastIndexOf(QLatin1Char(' ')); blank > 0;
       blank = text.lastIndexOf(QLatin1Char(' '), blank - 1)) {
    const QString start = text.left(blank).trimmed();
    if (start.isEmpty()) break;
    if (metrics.horizontalAdvance(start + ellipsis) <= width) return start + ellipsis;
  }
  return metrics.elidedText(text, Qt::ElideRight, width);
}

}  // namespace fw
