#include "systemencodings.h"

std::optional<QString> decodeBySystem(const QByteArray &, const QString &)
{
    // Qt's converters, through ICU, already know every encoding the system has.
    return std::nullopt;
}
