#include "httpproxy.h"

#include <QNetworkProxy>
#include <QtTest>

// Which hosts go direct, and how a proxy setting is told to libcurl.
class TestHttpProxy : public QObject
{
    Q_OBJECT
private slots:
    void direct_data();
    void direct();
    void proxy_data();
    void proxy();
};

void TestHttpProxy::direct_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("direct");
    QTest::newRow("localhost") << "localhost" << true;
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
    QTest::newRow("none") << QNetworkProxy(QNetworkProxy::NoProxy) << QByteArray();
    QTest::newRow("http, credentials left out")
        << QNetworkProxy(QNetworkProxy::HttpProxy, "proxy.example", 3128, "u", "p")
        << QByteArray("http://proxy.example:3128");
    QTest::newRow("caching http") << QNetworkProxy(QNetworkProxy::HttpCachingProxy, "p", 8080)
                                  << QByteArray("http://p:8080");
    QNetworkProxy socks(QNetworkProxy::Socks5Proxy, "s", 1080);
    QTest::newRow("socks, names resolved by the proxy") << socks << QByteArray("socks5h://s:1080");
    socks.setCapabilities(socks.capabilities() & ~QNetworkProxy::HostNameLookupCapability);
    QTest::newRow("socks, names resolved here") << socks << QByteArray("socks5://s:1080");
    QTest::newRow("IPv6 address") << QNetworkProxy(QNetworkProxy::HttpProxy, "::1", 8080)
                                  << QByteArray("http://[::1]:8080");
}

void TestHttpProxy::proxy()
{
    QFETCH(QNetworkProxy, proxy);
    QFETCH(QByteArray, url);
    QCOMPARE(proxyUrl(proxy), url);
}

QTEST_GUILESS_MAIN(TestHttpProxy)
#include "tst_httpproxy.moc"
