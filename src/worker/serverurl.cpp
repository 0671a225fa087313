#include "serverurl.h"

QString selectBaseUrl(const QStringList &environment, const QString &defaultUrl,
                      const QString &testUrl)
{
    QString baseUrl = defaultUrl;
    // No early exit: the last matching entry of the environment decides.
    for (const QString &entry : environment) {
        if (entry.contains(QLatin1String("ZOBA_BASE_URL")))
            baseUrl = entry.section(QLatin1Char('='), 1, 1).trimmed();
        else if (entry.contains(QLatin1String("ZOBA_DEBUG")))
            baseUrl = testUrl;
    }
    return baseUrl;
}
