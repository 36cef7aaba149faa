/*
 * Converts between std::wstring and QString, walking the QString's UTF-16 units by hand on the way
 * back so that a lone surrogate accepted by HoldsRawBytes survives.
 */
#include "ui/qt_text.h"

#include "common/text.h"

namespace fw {

QString QStringFromWide(const std::wstring& text) { return QString::fromStdWString(text); }

std::wstring WideFromQString(const QString& text) {
  std::wstring wide;
  wide.reserve(static_cast<std::size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    // Both units of a valid pair are converted together through Qt and skipped as one.
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      wide += QString(text.mid(i, 2)).toStdWString();
      ++i;
    } else if (c.isSurrogate()) {
      const std::wstring unit(1, static_cast<wchar_t>(c.unicode()));
      wide += HoldsRawBytes(unit) ? unit : std::wstring(1, L'\uFFFD');
    } else {
      wide += static_cast<wchar_t>(c.unicode());
    }
  }
  return wide;
}

}  // namespace fw
