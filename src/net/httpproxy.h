#pragma once

#include <QByteArray>
#include <QString>

class QNetworkProxy;
class QUrl;

// Which proxy a request goes through: the system's settings as Qt reads them, told to libcurl.

// Hosts that are always reached directly, whatever the proxy settings say.
bool goesDirect(const QString &host);

// The proxy of the system's settings for url (on Linux the environment as Qt reads it; on
// Windows chooseProxy() below); NoProxy for a host that goes direct or where the settings name
// none. Each system has its own (posix/, win32/); on Windows it may ask the network's automatic
// proxy configuration, which waits: call it where the request is made, off the GUI thread.
QNetworkProxy systemProxyFor(const QUrl &url);

// The proxy variables of the environment.
struct ProxyEnvironment
{
    QString httpProxy;  // http_proxy
    QString httpsProxy; // https_proxy
    QString noProxy;    // no_proxy
};

// Windows' proxy settings for the current user, or what its automatic configuration chose for
// a URL: the proxies ("host:port" for every scheme, or "http=host:port;https=host:port", space-
// or semicolon-separated, a scheme such as "socks=" or "http://" allowed), and the hosts reached
// directly ("<local>" for names without a dot, "*.example.com", "10.*").
struct WindowsProxySettings
{
    QString proxy;
    QString bypass;
};

// The proxy of url from the environment: https_proxy for https (else http_proxy), http_proxy for
// http; "http://", "socks5://" and "socks5h://" proxies, with user and password; no_proxy's
// comma-separated names match the host and the names under it ("*" all). Empty (a default
// QNetworkProxy, DefaultProxy) when no variable names a proxy for the url's scheme; NoProxy when
// one does but no_proxy excludes the host.
QNetworkProxy proxyFromEnvironment(const QUrl &url, const ProxyEnvironment &environment);

// The proxy of url from Windows' settings: the entry for the url's scheme, else the one for
// every scheme, else a SOCKS entry; NoProxy where none applies or the bypass list holds the host.
QNetworkProxy proxyFromWindowsSettings(const QUrl &url, const WindowsProxySettings &settings);

// The choice on Windows: a proxy variable of the environment decides where one is set for the
// url's scheme (as on Linux, for users and scripts that set one); otherwise the system's
// settings. Hosts that go direct always do.
QNetworkProxy chooseProxy(const QUrl &url, const ProxyEnvironment &environment,
                          const WindowsProxySettings &settings);

// The proxy as libcurl names it ("http://host:port", "socks5h://host:port"), without user and
// password; empty for no proxy.
QByteArray proxyUrl(const QNetworkProxy &proxy);
