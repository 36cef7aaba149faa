#pragma once
// Fitting a line of text into a label without cutting a word in half.

#include <QFontMetrics>
#include <QString>

namespace fw {

// The text when it fits the width; otherwise its longest start that ends
// after a whole word and fits with "…" after it. A first word too long on
// its own is cut where it must be. GUI thread only (font metrics).
QString ElideAtWord(const QFontMetrics& metrics, const QString& text, int width);

}  // namespace fw
