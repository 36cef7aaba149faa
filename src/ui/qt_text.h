#pragma once
// Wide text into Qt and back. QString holds a byte kept from a name that is
// not valid UTF-8 (SystemBytesToWide) as a lone surrogate, but
// QString::toStdWString turns that into U+FFFD, which would name another
// folder; WideFromQString keeps it.

#include <QString>
#include <string>

namespace fw {

QString QStringFromWide(const std::wstring& text);
// Surrogate pairs become their character; a lone surrogate that stands for a
// kept byte stays; any other lone surrogate becomes U+FFFD, as in Qt.
std::wstring WideFromQString(const QString& text);

}  // namespace fw
