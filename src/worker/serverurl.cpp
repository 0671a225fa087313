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

QUrl requestUrl(const QUrl &url)
{
    QUrl sent;
    sent.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("https")
                                                          : QStringLiteral("http"));
    sent.setHost(url.host());
    sent.setPort(url.port());
    sent.setPath(url.path(QUrl::FullyEncoded), QUrl::TolerantMode);
    return sent;
}
