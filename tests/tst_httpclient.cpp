#include "httpclient.h"
#include "loopbackserver.h"
#include "scratchtree.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QtTest>

using Delivery = LoopbackServer::Delivery;

// The client's reading of HTTP/1.1 answers that the worker's tests do not reach: chunked bodies,
// interim answers, answers that are not HTTP, and memory that stays flat behind a slow medium.
class TestHttpClient : public QObject
{
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void slowMediumKeepsMemoryFlat();
    void httpsVerifiesThePeer();
    void plainHttpGoesThroughTheSystemProxy();
};

void TestHttpClient::answers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QByteArray>("body");
    const int none = int(HttpClient::Failure::None);
    const int network = int(HttpClient::Failure::Network);
    const int shortBody = int(HttpClient::Failure::ShortBody);
    QTest::newRow("chunked, with extension and trailer")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "5;x=y\r\nhello\r\n7\r\n, world\r\n0\r\nX-Sum: 1\r\n\r\n")
        << none << QByteArray("hello, world");
    QTest::newRow("chunked wins over a length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n"
                      "\r\n3\r\nabc\r\n0\r\n\r\n")
        << none << QByteArray("abc");
    QTest::newRow("chunked, cut before the last chunk")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n")
        << shortBody << QByteArray("abc");
    QTest::newRow("interim answer first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        << none << QByteArray("ok");
    QTest::newRow("HTTP/1.0, body ends with the connection")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\nall of it") << none << QByteArray("all of it");
    QTest::newRow("header names in any case, bare line feeds")
        << QByteArray("HTTP/1.1 200 OK\ncontent-LENGTH: 3\n\nabcdef") << none << QByteArray("abc");
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-something\r\n\r\n") << network << QByteArray();
    QTest::newRow("bad length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nx")
                                << network << QByteArray();
    QTest::newRow("header line beyond 16 KiB")
        << QByteArray("HTTP/1.1 200 OK\r\nX-Pad: " + QByteArray(20000, 'p') +
                      "\r\nContent-Length: 2\r\n\r\nok")
        << network << QByteArray();
    QTest::newRow("closed in the middle of the head")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Len") << network << QByteArray();
}

void TestHttpClient::answers()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, failure);
    QFETCH(QByteArray, body);

    LoopbackServer server;
    LoopbackServer::Response r;
    r.delivery = Delivery::Raw;
    r.body = answer;
    server.setResponse("/f", r);

    HttpClient client;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSignalSpy finished(&client, &HttpClient::requestFinished);
    const int id = client.get(QUrl(server.baseUrl("/f")), &buffer);
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().at(0).toInt(), id);
    QCOMPARE(int(client.failure()), failure);
    QCOMPARE(finished.first().at(1).toBool(), failure != int(HttpClient::Failure::None));
    if (failure == int(HttpClient::Failure::Network))
        QVERIFY(!client.errorString().isEmpty());
    QCOMPARE(buffer.data(), body);
}

namespace {
// A medium that takes its time over every write, like a slow stick behind a fast network.
class SlowDevice : public QIODevice
{
public:
    SlowDevice() { open(QIODevice::WriteOnly); }
    qint64 written = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 size) override
    {
        QThread::msleep(5);
        written += size;
        return size;
    }
};

// Resident memory of this process now, in MiB; -1 where it cannot be read.
qint64 residentMiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
    return -1;
}
} // namespace

void TestHttpClient::slowMediumKeepsMemoryFlat()
{
    // A real server in another process pushes 64 MiB as fast as it can while every write to the
    // medium takes its time: the file must not pile up in this process meanwhile.
#ifdef __SANITIZE_ADDRESS__
    QSKIP("AddressSanitizer keeps freed memory in quarantine: resident memory says nothing here");
#endif
    ScratchTree tree;
    if (!tree.isValid())
        QSKIP("needs the local nginx that scripts/test starts");
    const qint64 size = 64 * 1024 * 1024;
    tree.write("big", QByteArray(size, 'b'));
    const qint64 before = residentMiB();
    if (before < 0)
        QSKIP("this system does not report the memory of a process");

    HttpClient client;
    SlowDevice medium;
    QSignalSpy finished(&client, &HttpClient::requestFinished);
    qint64 most = before;
    // Sampled while the file streams through: what the client holds shows here at once.
    connect(&client, &HttpClient::dataReadProgress, this,
            [&most] { most = qMax(most, residentMiB()); });
    client.get(QUrl(tree.url() + "/big"), &medium);
    QVERIFY(finished.wait(120000));
    QCOMPARE(client.failure(), HttpClient::Failure::None);
    QCOMPARE(medium.written, size);
    const qint64 growth = most - before;
    QVERIFY2(growth < 16, qPrintable(QString("memory grew by %1 MiB").arg(growth)));
}

void TestHttpClient::httpsVerifiesThePeer()
{
    const QString url = qEnvironmentVariable("KABRINO_TEST_TLS_URL");
    const QString caPath = qEnvironmentVariable("KABRINO_TEST_TLS_CA");
    if (url.isEmpty() || caPath.isEmpty())
        QSKIP("needs the local nginx that scripts/test starts");
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend here");

    // The local server's own certificate is trusted by no one: the download must be refused.
    const QSslConfiguration system = QSslConfiguration::defaultConfiguration();
    {
        HttpClient client;
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QSignalSpy finished(&client, &HttpClient::requestFinished);
        client.get(QUrl(url + "/index.xml"), &buffer);
        QVERIFY(finished.wait(20000));
        QCOMPARE(client.failure(), HttpClient::Failure::Network);
        QVERIFY(buffer.data().isEmpty());
    }

    // Once trusted, the same URL comes over TLS whole.
    QSslConfiguration trusting = system;
    trusting.addCaCertificates(caPath);
    QSslConfiguration::setDefaultConfiguration(trusting);
    HttpClient client;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSignalSpy finished(&client, &HttpClient::requestFinished);
    client.get(QUrl(url + "/index.xml"), &buffer);
    const bool done = finished.wait(20000);
    QSslConfiguration::setDefaultConfiguration(system);
    QVERIFY(done);
    QCOMPARE(client.errorString(), QString());
    QVERIFY(buffer.data().contains("<recovery>"));
}

void TestHttpClient::plainHttpGoesThroughTheSystemProxy()
{
    // The loopback server plays the proxy: it must be asked for the whole URL.
    LoopbackServer proxy;
    LoopbackServer::Response r;
    r.delivery = Delivery::Raw;
    r.body = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nproxy";
    proxy.setResponse("http://updates.example/dir/a.img", r);
    qputenv("http_proxy", proxy.baseUrl().toUtf8());
    HttpClient client;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSignalSpy finished(&client, &HttpClient::requestFinished);
    client.get(QUrl("http://updates.example/dir/a.img?secret=1"), &buffer);
    const bool done = finished.wait(10000);
    qunsetenv("http_proxy");
    QVERIFY(done);
    QCOMPARE(client.failure(), HttpClient::Failure::None);
    QCOMPARE(buffer.data(), QByteArray("proxy"));
    QCOMPARE(proxy.requestedPaths(), QStringList{"http://updates.example/dir/a.img"});
    QVERIFY(proxy.requests().first().contains("Host: updates.example\r\n"));
}

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
