/*
 * Table-driven Qt tests for the proxy helpers: goesDirect decides which hosts skip any proxy,
 * proxyUrl turns a QNetworkProxy into the URL string libcurl is given, and chooseProxy combines
 * the proxy environment variables with the Windows proxy settings for one request URL. The
 * windowsChoice rows feed the chosen proxy back through proxyUrl, so they also depend on its
 * output form, and they check the user taken over from the chosen setting. ProxyEnvironment and
 * WindowsProxySettings are declared as metatypes so QFETCH can carry them as data columns.
 */
#include "httpproxy.h"

#include <QNetworkProxy>
#include <QtTest>

Q_DECLARE_METATYPE(ProxyEnvironment)
Q_DECLARE_METATYPE(WindowsProxySettings)

// Which hosts go direct, how a proxy setting is told to libcurl, and how Windows' settings and
// the environment choose one.
class TestHttpProxy : public QObject
{
    Q_OBJECT
private slots:
    void direct_data();
    void direct();
    void proxy_data();
    void proxy();
    void windowsChoice_data();
    void windowsChoice();
};

void TestHttpProxy::direct_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("direct");
    QTest::newRow("localhost") << "localhost" << true;
    // The host name comparison ignores case.
    QTest::newRow("in capitals") << "LocalHost" << true;
    QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
    QTest::newRow("::1") << "::1" << true;
    QTest::newRow("another loopback address") << "127.0.0.2" << false;
    QTest::newRow("a name under localhost") << "a.localhost" << false;
    QTest::newRow("a server") << "updates.example" << false;
}

void TestHttpProxy::direct()
{
    QFETCH(QString, host);
    QFETCH(bool, direct);
    QCOMPARE(goesDirect(host), direct);
}

void TestHttpProxy::proxy_data()
{
    QTest::addColumn<QNetworkProxy>("proxy");
    QTest::addColumn<QByteArray>("url");
    // No proxy becomes an empty array, which the windowsChoice rows also use to mean direct.
    QTest::newRow("none") << QNetworkProxy(QNetworkProxy::NoProxy) << QByteArray();
    // User and password stay out of the URL; only scheme, host and port are written.
    QTest::newRow("http, credentials left out")
        << QNetworkProxy(QNetworkProxy::HttpProxy, "proxy.example", 3128, "u", "p")
        << QByteArray("http://proxy.example:3128");
    // A caching HTTP proxy maps to the same http scheme as a plain one.
    QTest::newRow("caching http") << QNetworkProxy(QNetworkProxy::HttpCachingProxy, "p", 8080)
                                  << QByteArray("http://p:8080");
    QNetworkProxy socks(QNetworkProxy::Socks5Proxy, "s", 1080);
    // A SOCKS5 proxy with host name lookup capability gives socks5h, so libcurl hands the name to
    // the proxy; clearing that capability gives socks5, where libcurl resolves the name itself.
    QTest::newRow("socks, names resolved by the proxy") << socks << QByteArray("socks5h://s:1080");
    socks.setCapabilities(socks.capabilities() & ~QNetworkProxy::HostNameLookupCapability);
    QTest::newRow("socks, names resolved here") << socks << QByteArray("socks5://s:1080");
    // An IPv6 literal is bracketed so its colons are not read as the port separator.
    QTest::newRow("IPv6 address") << QNetworkProxy(QNetworkProxy::HttpProxy, "::1", 8080)
                                  << QByteArray("http://[::1]:8080");
}

void TestHttpProxy::proxy()
{
    QFETCH(QNetworkProxy, proxy);
    QFETCH(QByteArray, url);
    QCOMPARE(proxyUrl(proxy), url);
}

// The proxy chosen on Windows, as libcurl is told it ("" for none), with its user where it has
// one.
void TestHttpProxy::windowsChoice_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<ProxyEnvironment>("environment");
    QTest::addColumn<WindowsProxySettings>("settings");
    QTest::addColumn<QByteArray>("proxy");
    QTest::addColumn<QString>("user");
    // Default-constructed: no variables set and no Windows settings.
    const ProxyEnvironment noVariables;
    const WindowsProxySettings noSettings;
    // The two URLs differ only in scheme, which selects both the per-scheme entry and the
    // environment variable.
    const QString http = QStringLiteral("http://updates.example/x");
    const QString https = QStringLiteral("https://updates.example/x");

    QTest::newRow("nothing set") << http << noVariables << noSettings << QByteArray() << QString();
    // A setting with no scheme= entries serves https as well, and libcurl is told it as an http
    // proxy.
    QTest::newRow("one proxy for every scheme")
        << https << noVariables << WindowsProxySettings{"proxy.corp:3128", ""}
        << QByteArray("http://proxy.corp:3128") << QString();
    // A host without a port gets port 80.
    QTest::newRow("no port: 80") << http << noVariables << WindowsProxySettings{"proxy.corp", ""}
                                 << QByteArray("http://proxy.corp:80") << QString();
    // Entries may be separated by semicolons or whitespace, with spaces allowed after a semicolon.
    const WindowsProxySettings perScheme{"http=p1:8080; https=p2:8443 ftp=p3:21", ""};
    QTest::newRow("per scheme, http")
        << http << noVariables << perScheme << QByteArray("http://p1:8080") << QString();
    QTest::newRow("per scheme, https")
        << https << noVariables << perScheme << QByteArray("http://p2:8443") << QString();
    // Once entries are per scheme, a scheme without its own entry goes direct, not through another
    // scheme's proxy.
    QTest::newRow("per scheme, none for https")
        << https << noVariables << WindowsProxySettings{"http=p1:8080;ftp=p3:21", ""}
        << QByteArray() << QString();
    // A scheme's own entry is preferred over an entry without a scheme, even when that entry comes
    // first in the list.
    QTest::newRow("a scheme's entry before the one for all")
        << https << noVariables << WindowsProxySettings{"all:1;https=p2:8443", ""}
        << QByteArray("http://p2:8443") << QString();
    // A socks= entry is used when the scheme has no entry of its own, and it is told as socks5,
    // with names resolved locally.
    QTest::newRow("socks only") << https << noVariables << WindowsProxySettings{"socks=s:1081", ""}
                                << QByteArray("socks5://s:1081") << QString();
    // Bypass entries are wildcard patterns, separated by semicolons and matched without regard to
    // case, so *.EXAMPLE catches updates.example.
    QTest::newRow("bypassed by wildcard")
        << https << noVariables << WindowsProxySettings{"p:3128", "*.corp;*.EXAMPLE"}
        << QByteArray() << QString();
    QTest::newRow("bypass list holds another host")
        << https << noVariables << WindowsProxySettings{"p:3128", "*.corp;intranet"}
        << QByteArray("http://p:3128") << QString();
    // <local> bypasses only host names without a dot; the next row keeps updates.example on the
    // proxy.
    QTest::newRow("<local> bypasses a name without a dot")
        << "http://intranet/x" << noVariables << WindowsProxySettings{"p:3128", "<local>"}
        << QByteArray() << QString();
    QTest::newRow("<local> keeps a dotted name on the proxy")
        << http << noVariables << WindowsProxySettings{"p:3128", "<local>"}
        << QByteArray("http://p:3128") << QString();
    // A loopback host goes direct even with a proxy set and an empty bypass list, matching
    // goesDirect.
    QTest::newRow("the loopback always goes direct")
        << "http://127.0.0.1:8080/x" << noVariables << WindowsProxySettings{"p:3128", ""}
        << QByteArray() << QString();

    // From here on the system has a proxy, so each row shows whether the environment overrides it.
    const WindowsProxySettings system{"system:3128", ""};
    // A variable beats the system setting; its credentials move into the proxy's user (u), and
    // proxyUrl still leaves them out of the URL.
    QTest::newRow("http_proxy before the system's")
        << http << ProxyEnvironment{"http://u:pw@env:8080", "", ""} << system
        << QByteArray("http://env:8080") << QString("u");
    QTest::newRow("https falls back to http_proxy")
        << https << ProxyEnvironment{"env:8080", "", ""} << system << QByteArray("http://env:8080")
        << QString();
    // The scheme written in https_proxy is kept as given.
    QTest::newRow("https_proxy for https")
        << https << ProxyEnvironment{"env:8080", "socks5h://tls:1080", ""} << system
        << QByteArray("socks5h://tls:1080") << QString();
    // https_proxy is not used for http; with http_proxy empty, the system setting applies.
    QTest::newRow("only https_proxy: http takes the system's")
        << http << ProxyEnvironment{"", "env:8080", ""} << system
        << QByteArray("http://system:3128") << QString();
    // A no_proxy match sends the request direct even though a system proxy exists; entries are
    // comma-separated, may carry spaces, and a leading-dot entry matches names inside that domain.
    QTest::newRow("no_proxy names the host's domain: direct, not the system's")
        << https << ProxyEnvironment{"env:8080", "", "other.example, .example"} << system
        << QByteArray() << QString();
    // A no_proxy name matches the host itself or names ending in it at a dot, not any host that
    // merely ends in the same characters.
    QTest::newRow("no_proxy does not match a longer name")
        << "https://notupdates.example/x" << ProxyEnvironment{"env:8080", "", "updates.example"}
        << system << QByteArray("http://env:8080") << QString();
    // no_proxy only filters the environment's proxies: even * leaves the system setting in force
    // when no proxy variable is set.
    QTest::newRow("no_proxy alone leaves the system's")
        << https << ProxyEnvironment{"", "", "*"} << system << QByteArray("http://system:3128")
        << QString();
}

void TestHttpProxy::windowsChoice()
{
    QFETCH(QString, url);
    QFETCH(ProxyEnvironment, environment);
    QFETCH(WindowsProxySettings, settings);
    QFETCH(QByteArray, proxy);
    QFETCH(QString, user);
    const QNetworkProxy chosen = chooseProxy(QUrl(url), environment, settings);
    QCOMPARE(proxyUrl(chosen), proxy);
    // user() is empty unless the chosen proxy came with credentials.
    QCOMPARE(chosen.user(), user);
}

QTEST_GUILESS_MAIN(TestHttpProxy)
#include "tst_httpproxy.moc"
