#include "httpproxy.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QUrl>

bool goesDirect(const QString &host)
{
    const QString h = host.toLower();
    return h == QLatin1String("localhost") || h == QLatin1String("127.0.0.1") ||
           h == QLatin1String("::1");
}

QNetworkProxy systemProxyFor(const QUrl &url)
{
    const QNetworkProxy none(QNetworkProxy::NoProxy);
    if (goesDirect(url.host()))
        return none;
    return QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url)).value(0, none);
}

QByteArray proxyUrl(const QNetworkProxy &proxy)
{
    QByteArray scheme;
    switch (proxy.type()) {
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::HttpCachingProxy:
        scheme = "http";
        break;
    case QNetworkProxy::Socks5Proxy:
        // Let the proxy resolve the name when it offers to: the name may mean something only
        // on its side.
        scheme =
            proxy.capabilities() & QNetworkProxy::HostNameLookupCapability ? "socks5h" : "socks5";
        break;
    default:
        return QByteArray();
    }
    if (proxy.hostName().isEmpty())
        return QByteArray();
    QByteArray host = QUrl::toAce(proxy.hostName());
    if (host.isEmpty())
        host = proxy.hostName().toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    return scheme + "://" + host + ':' + QByteArray::number(proxy.port());
}
