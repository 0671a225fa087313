/*
 * Rebuilds a URL from scheme, host, port and encoded path only; any scheme but "https" becomes
 * "http".
 */
#include "requesturl.h"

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
