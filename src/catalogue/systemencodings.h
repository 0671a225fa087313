#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Text in an encoding that Qt's own converters do not know, decoded by the system where it
// knows it. A Qt built with ICU (the Linux one) knows every encoding the system does; the
// Windows build's Qt has no ICU and knows only the Unicode encodings and Latin-1, so there
// Windows' code pages decode the rest (GBK, Big5, Shift_JIS, UTF-7...), found by the names of
// Windows' own list of charsets (MLang). nullopt where the system knows no such encoding, or
// the bytes are no text in it.
std::optional<QString> decodeBySystem(const QByteArray &bytes, const QString &encodingName);
