#include "httpproxy.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QUrl>

// Qt reads the environment's proxy variables here (http_proxy, https_proxy, no_proxy).
QNetworkProxy systemProxyFor(const QUrl &url)
{
    const QNetworkProxy none(QNetworkProxy::NoProxy);
    if (goesDirect(url.host()))
        return none;
    return QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url)).value(0, none);
}
