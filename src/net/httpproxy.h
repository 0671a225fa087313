#pragma once

#include <QByteArray>
#include <QString>

class QNetworkProxy;
class QUrl;

// Which proxy a request goes through: the system's settings as Qt reads them, told to libcurl.

// Hosts that are always reached directly, whatever the proxy settings say.
bool goesDirect(const QString &host);

// The proxy of the system's settings for url (environment on Linux, system settings elsewhere);
// NoProxy for a host that goes direct or where the settings name none.
QNetworkProxy systemProxyFor(const QUrl &url);

// The proxy as libcurl names it ("http://host:port", "socks5h://host:port"), without user and
// password; empty for no proxy.
QByteArray proxyUrl(const QNetworkProxy &proxy);
