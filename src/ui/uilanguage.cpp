#include "uilanguage.h"

ProgramCatalogue programCatalogue(const QLocale &locale)
{
    if (locale.language() == QLocale::English)
        return {QStringLiteral("kabrino_en"), QStringLiteral("/usr/share/locale/en/LC_MESSAGES")};
    return {QStringLiteral("kabrino_") + locale.name(),
            QStringLiteral("/usr/share/locale/zh_CN/LC_MESSAGES")};
}
