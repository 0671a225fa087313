/*
 * Derives a file's stick name from a catalogue name or path, and the case-folded key names are
 * compared by.
 */
#include "sticknames.h"

QString localFileName(const QString &nameOrPath)
{
    // Without any separator, cut is -1, so the whole string is kept.
    const int cut =
        qMax(nameOrPath.lastIndexOf(QLatin1Char('/')), nameOrPath.lastIndexOf(QLatin1Char('\\')));
    return nameOrPath.mid(cut + 1);
}

bool isValidLocalName(const QString &localName)
{
    return !localName.isEmpty() && localName != QLatin1String(".") &&
           localName != QLatin1String("..");
}

QString stickNameKey(const QString &localName)
{
    return localName.toCaseFolded();
}
