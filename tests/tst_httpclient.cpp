#include "downloadsink.h"
#include "httpclient.h"
#include "loopbackserver.h"
#include "runfailure.h"
#include "scratchtree.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

#include <unistd.h>

using Delivery = LoopbackServer::Delivery;
using Failure = HttpClient::Failure;
using Responses = QList<LoopbackServer::Response>;
Q_DECLARE_METATYPE(LoopbackServer::Response)

// The client against answers a real server will not give on demand, against the local nginx
// over TLS, and through a real proxy.
class TestHttpClient : public QObject
{
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void endlessTrailersEnd();
    void headMustBeWholeWithinTheStallTime_data();
    void headMustBeWholeWithinTheStallTime();
    void timeInsideTheSinkIsNoStall();
    void refusedWriteIsNotRetried();
    void retries_data();
    void retries();
    void cancelEndsTheRetryWait();
    void cancelEndsASilentTransfer();
    void cancelIsSticky();
    void conditionalGet_data();
    void conditionalGet();
    void noConditionOnceAnotherVersionArrives();
    void oneConnectionForSuccessiveFiles();
    void slowSinkKeepsMemoryFlat();
    void httpsVerifiesThePeer();
    void plainHttpGoesThroughTheSystemProxy();
    void localHostsGoDirect();
    void throughTinyproxy_data();
    void throughTinyproxy();
};

namespace {
// The body in memory; optionally slow or refusing, like a stick.
class MemorySink : public DownloadSink
{
public:
    QByteArray data;
    int restarts = 0;
    int appends = 0;
    int appendDelayMs = 0;
    bool refuse = false;

    qint64 size() const override { return data.size(); }
    bool append(const char *bytes, qint64 length) override
    {
        ++appends;
        if (appendDelayMs > 0)
            QThread::msleep(appendDelayMs);
        if (refuse)
            return false;
        data.append(bytes, length);
        return true;
    }
    bool restart() override
    {
        ++restarts;
        data.clear();
        return true;
    }
};

LoopbackServer::Response file(const QByteArray &body, Delivery delivery = Delivery::Whole,
                              const QByteArray &etag = QByteArray())
{
    LoopbackServer::Response r;
    r.body = body;
    r.delivery = delivery;
    r.cutAt = body.size() / 2;
    r.ranges = true;
    if (!etag.isEmpty())
        r.headers << qMakePair(QByteArray("ETag"), etag);
    return r;
}

// A 206 whatever the request asked: bytes first..last of body, with the given header lines.
LoopbackServer::Response part(const QByteArray &body, qint64 first, qint64 last,
                              const QByteArray &headers = QByteArray())
{
    const QByteArray bytes = body.mid(first, last - first + 1);
    return LoopbackServer::raw("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                               QByteArray::number(first) + '-' + QByteArray::number(last) + '/' +
                               QByteArray::number(body.size()) +
                               "\r\nContent-Length: " + QByteArray::number(bytes.size()) + "\r\n" +
                               headers + "\r\n" + bytes);
}

LoopbackServer::Response status(int code, const QByteArray &reason)
{
    LoopbackServer::Response r;
    r.status = code;
    r.reason = reason;
    r.body = "an error page that must never reach the sink";
    return r;
}

QByteArray headerOf(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

// Sets an environment variable for the life of the object.
class EnvGuard
{
public:
    EnvGuard(const char *name, const QByteArray &value) : name(name) { qputenv(name, value); }
    ~EnvGuard() { qunsetenv(name); }

private:
    const char *name;
};

// A tinyproxy of the test's own on a free port of 127.0.0.1, with a log the test can read.
class Tinyproxy
{
public:
    Tinyproxy(const QByteArray &basicAuth, int connectPort)
    {
        const QString program = QStandardPaths::findExecutable(
            "tinyproxy", {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin"});
        if (program.isEmpty() || !dir.isValid())
            return;
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        probe.close();
        QByteArray conf = "Port " + QByteArray::number(port) +
                          "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Info\n"
                          "LogFile \"" +
                          QFile::encodeName(dir.filePath("log")) +
                          "\"\nAllow 127.0.0.1\nDisableViaHeader Yes\nConnectPort " +
                          QByteArray::number(connectPort) + "\n";
        if (!basicAuth.isEmpty())
            conf += "BasicAuth " + basicAuth + "\n";
        // tinyproxy gives up root for this user; it must be able to write its log.
        if (geteuid() == 0) {
            conf += "User nobody\nGroup nogroup\n";
            QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                  QFileDevice::WriteOther | QFileDevice::ExeOther);
        }
        QFile confFile(dir.filePath("tinyproxy.conf"));
        confFile.open(QIODevice::WriteOnly);
        confFile.write(conf);
        confFile.close();
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, {"-d", "-c", confFile.fileName()});
        if (!process.waitForStarted(5000))
            return;
        for (int i = 0; i < 100 && !ready; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            ready = socket.waitForConnected(100);
            if (!ready)
                QThread::msleep(50);
        }
    }
    ~Tinyproxy()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(5000);
        }
    }
    bool isReady() const { return ready; }
    QByteArray url(const QByteArray &credentials = QByteArray()) const
    {
        return "http://" + (credentials.isEmpty() ? QByteArray() : credentials + '@') +
               "127.0.0.1:" + QByteArray::number(port);
    }
    QByteArray log() const
    {
        QFile f(dir.filePath("log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;
    bool ready = false;
};
} // namespace

void TestHttpClient::answers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QByteArray>("body"); // compared after a success

    const int none = int(Failure::None);
    const int shortBody = int(Failure::ShortBody);
    const int network = int(Failure::Network);
    const int status = int(Failure::Status);
    const int coding = int(Failure::Coding);
    const int protocol = int(Failure::Protocol);
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";

    QTest::newRow("chunked, with extension and trailer")
        << ok + "Transfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n7\r\n, world\r\n0\r\n"
                "X-Sum: 1\r\n\r\n"
        << none << QByteArray("hello, world");
    QTest::newRow("chunked wins over a length")
        << ok + "Content-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
        << none << QByteArray("abc");
    QTest::newRow("chunked, cut before the last chunk")
        << ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"
        << shortBody << QByteArray();
    QTest::newRow("chunk data longer than its size")
        << ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n"
        << protocol << QByteArray();
    QTest::newRow("HTTP/1.0, body ends with the connection")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\nall of it") << none << QByteArray("all of it");
    QTest::newRow("header names in any case, bare line feeds")
        << QByteArray("HTTP/1.1 200 OK\ncontent-LENGTH: 3\n\nabc") << none << QByteArray("abc");
    QTest::newRow("two equal lengths")
        << ok + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nok" << none << QByteArray("ok");
    QTest::newRow("two different lengths")
        << ok + "Content-Length: 2\r\nContent-Length: 5\r\n\r\nok123" << protocol << QByteArray();
    // libcurl does not take a name with a blank before its colon for the length; the bytes
    // must still be the ones announced.
    QTest::newRow("blank before the colon, body longer")
        << ok + "Content-Length : 5\r\n\r\nhelloworld" << protocol << QByteArray();
    QTest::newRow("blank before the colon, body shorter")
        << ok + "Content-Length : 10\r\n\r\nhello" << shortBody << QByteArray();
    QTest::newRow("negative length")
        << ok + "Content-Length: -1\r\n\r\nx" << protocol << QByteArray();
    QTest::newRow("interim answer first")
        << "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nok" << none
        << QByteArray("ok");
    QTest::newRow("two interim answers")
        << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n" + ok +
               "Content-Length: 2\r\n\r\nok"
        << none << QByteArray("ok");
    QTest::newRow("length on an interim answer")
        << "HTTP/1.1 100 Continue\r\nContent-Length: 5\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nok"
        << none << QByteArray("ok");
    QTest::newRow("chunked on an interim answer")
        << "HTTP/1.1 100 Continue\r\nTransfer-Encoding: chunked\r\n\r\n" + ok +
               "Content-Length: 2\r\n\r\nok"
        << none << QByteArray("ok");
    QTest::newRow("gzip, chunked") << ok + "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\nok\r\n"
                                           "0\r\n\r\n"
                                   << coding << QByteArray();
    QTest::newRow("xchunkedx") << ok + "Transfer-Encoding: xchunkedx\r\n\r\n2\r\nok\r\n0\r\n\r\n"
                               << coding << QByteArray();
    // libcurl itself refuses a coding it does not know, but passes these two through.
    QTest::newRow("identity transfer coding")
        << ok + "Transfer-Encoding: identity\r\nContent-Length: 2\r\n\r\nok" << coding
        << QByteArray();
    QTest::newRow("two transfer codings")
        << ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n"
                "0\r\n\r\n"
        << coding << QByteArray();
    QTest::newRow("compressed content")
        << ok + "Content-Encoding: gzip\r\nContent-Length: 2\r\n\r\nok" << coding << QByteArray();
    QTest::newRow("a line of blanks in the head")
        << ok + "   \r\nContent-Length: 2\r\n\r\nok" << protocol << QByteArray();
    QTest::newRow("header line of 16 KiB")
        << ok + "X-Pad: " + QByteArray(16 * 1024 - 9, 'p') + "\r\nContent-Length: 2\r\n\r\nok"
        << none << QByteArray("ok");
    QTest::newRow("header line beyond 100 KiB")
        << ok + "X-Pad: " + QByteArray(101 * 1024, 'p') + "\r\nContent-Length: 2\r\n\r\nok"
        << protocol << QByteArray();
    QByteArray padded = ok;
    const QByteArray padLine = "X-Pad: " + QByteArray(1000, 'p') + "\r\n";
    while (padded.size() < 64 * 1024 * 1024)
        padded += padLine;
    QTest::newRow("64 MiB head") << padded + "Content-Length: 2\r\n\r\nok" << protocol
                                 << QByteArray();
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-something\r\n\r\n") << protocol
                              << QByteArray();
    QTest::newRow("closed in the middle of the head")
        << ok + "Content-Len" << network << QByteArray();
    QTest::newRow("404") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope")
                         << status << QByteArray();
    QTest::newRow("304 not asked for")
        << QByteArray("HTTP/1.1 304 Not Modified\r\n\r\n") << status << QByteArray();
}

void TestHttpClient::answers()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, failure);
    QFETCH(QByteArray, body);

    LoopbackServer server;
    server.setResponse("/f", LoopbackServer::raw(answer));
    HttpClient client;
    client.setRetryDelays({});
    client.setStallTimeout(20000);
    MemorySink sink;
    const bool ok = client.get(QUrl(server.baseUrl("/f")), &sink);
    QVERIFY2(int(client.failure()) == failure,
             qPrintable(transferFailureText(client.failureReport())));
    QCOMPARE(ok, failure == int(Failure::None));
    if (ok)
        QCOMPARE(sink.data, body);
    else
        QVERIFY(!transferFailureText(client.failureReport()).isEmpty() ||
                failure == int(Failure::Status));
    if (failure == int(Failure::Status))
        QCOMPARE(sink.data, QByteArray());
}

void TestHttpClient::endlessTrailersEnd()
{
    // The body is whole, then trailer lines come without end, fast enough never to stall.
    LoopbackServer server;
    LoopbackServer::Response r = LoopbackServer::raw(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n");
    r.delivery = Delivery::RawEndless;
    r.repeat = QByteArray("X-Trailer: " + QByteArray(1000, 't') + "\r\n").repeated(16);
    r.trickleMs = 1;
    server.setResponse("/f", r);
    HttpClient client;
    client.setRetryDelays({});
    client.setStallTimeout(600000);
    MemorySink sink;
    QVERIFY(!client.get(QUrl(server.baseUrl("/f")), &sink));
    QCOMPARE(client.failure(), Failure::Protocol);
}

void TestHttpClient::headMustBeWholeWithinTheStallTime_data()
{
    QTest::addColumn<int>("pieceMs");
    QTest::addColumn<int>("failure");
    // A head of about 60 bytes, a byte at a time, against a stall time of 2 s: each byte is
    // data, yet only a head that is whole in time counts.
    QTest::newRow("head whole in time") << 5 << int(Failure::None);
    QTest::newRow("head trickles past the stall time") << 100 << int(Failure::Stalled);
}

void TestHttpClient::headMustBeWholeWithinTheStallTime()
{
    QFETCH(int, pieceMs);
    QFETCH(int, failure);
    LoopbackServer server;
    LoopbackServer::Response r =
        LoopbackServer::raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-A: 12345678\r\n"
                            "X-B: 1\r\n\r\nok");
    r.delivery = Delivery::RawTrickle;
    r.trickleBytes = 1;
    r.trickleMs = pieceMs;
    server.setResponse("/f", r);
    HttpClient client;
    client.setRetryDelays({});
    client.setStallTimeout(2000);
    MemorySink sink;
    client.get(QUrl(server.baseUrl("/f")), &sink);
    QCOMPARE(int(client.failure()), failure);
    if (failure == int(Failure::Stalled))
        QCOMPARE(transferFailureText(client.failureReport()),
                 QString("连接超时：2 秒内没有收到任何数据"));
    else
        QCOMPARE(sink.data, QByteArray("ok"));
}

void TestHttpClient::timeInsideTheSinkIsNoStall()
{
    // Every write to the medium takes longer than the stall time; the server is never silent
    // on its own account, so the transfer must complete.
    LoopbackServer server;
    const QByteArray body = LoopbackServer::patternBytes(int(HttpClient::bufferBytes) * 2 + 1000);
    server.setResponse("/f", file(body));
    HttpClient client;
    client.setRetryDelays({});
    client.setStallTimeout(1000);
    MemorySink sink;
    sink.appendDelayMs = 1500;
    QVERIFY2(client.get(QUrl(server.baseUrl("/f")), &sink),
             qPrintable(transferFailureText(client.failureReport())));
    QCOMPARE(sink.data, body);
}

void TestHttpClient::refusedWriteIsNotRetried()
{
    LoopbackServer server;
    server.setResponse("/f", file(LoopbackServer::patternBytes(5000)));
    HttpClient client;
    client.setRetryDelays({10, 10, 10});
    MemorySink sink;
    sink.refuse = true;
    QVERIFY(!client.get(QUrl(server.baseUrl("/f")), &sink));
    QCOMPARE(client.failure(), Failure::WriteFailed);
    QCOMPARE(server.requests().size(), 1);
}

void TestHttpClient::retries_data()
{
    QTest::addColumn<Responses>("answers");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QByteArray>("body");      // what the sink holds after a success
    QTest::addColumn<int>("requests");         // requests the server saw
    QTest::addColumn<QByteArray>("lastRange"); // Range and If-Range of the last request, * any
    QTest::addColumn<int>("restarts");

    const QByteArray v1 = LoopbackServer::patternBytes(300000, 'a');
    const QByteArray v2 = LoopbackServer::patternBytes(280000, 'k');
    const QByteArray half = QByteArray::number(v1.size() / 2);
    const int none = int(Failure::None);
    // Another version of the same size: only the validators tell them apart.
    const QByteArray v1b = LoopbackServer::patternBytes(v1.size(), 'q');
    LoopbackServer::Response lastModifiedOnly = file(v1, Delivery::CutShort);
    lastModifiedOnly.headers << qMakePair(QByteArray("Last-Modified"),
                                          QByteArray("Tue, 02 Jan 2024 10:00:00 GMT"))
                             << qMakePair(QByteArray("Date"),
                                          QByteArray("Tue, 02 Jan 2024 10:00:05 GMT"));
    LoopbackServer::Response lastModifiedWhole = lastModifiedOnly;
    lastModifiedWhole.delivery = Delivery::Whole;
    LoopbackServer::Response lastModifiedOther = lastModifiedWhole;
    lastModifiedOther.body = v1b;
    lastModifiedOther.headers[0].second = "Wed, 03 Jan 2024 10:00:00 GMT";

    QTest::newRow("cut, rest by range")
        << Responses{file(v1, Delivery::CutShort, "\"v1\""), file(v1, Delivery::Whole, "\"v1\"")}
        << none << v1 << 2 << "bytes=" + half + "- \"v1\"" << 0;
    // A reset may drop bytes that were on their way: the rest starts where the sink ends.
    QTest::newRow("reset, rest by range")
        << Responses{file(v1, Delivery::Reset, "\"v1\""), file(v1, Delivery::Whole, "\"v1\"")}
        << none << v1 << 2 << QByteArray("bytes=*- \"v1\"") << 0;
    QTest::newRow("stall, rest by range")
        << Responses{file(v1, Delivery::Stall, "\"v1\""), file(v1, Delivery::Whole, "\"v1\"")}
        << none << v1 << 2 << "bytes=" + half + "- \"v1\"" << 0;
    // A part that ends before the file does is no end: the rest is asked for again.
    QTest::newRow("cut, short part, then the rest")
        << Responses{file(v1, Delivery::CutShort, "\"v1\""),
                     part(v1, v1.size() / 2, v1.size() / 2 + 999, "ETag: \"v1\"\r\n"),
                     file(v1, Delivery::Whole, "\"v1\"")}
        << none << v1 << 3 << "bytes=" + QByteArray::number(v1.size() / 2 + 1000) + "- \"v1\"" << 0;
    // Neither answer tells the file's size: only the part's own range says what must come.
    QTest::newRow("size never told, part shorter than its range")
        << Responses{LoopbackServer::raw(
                         "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "5\r\nhello\r\n"),
                     LoopbackServer::raw("HTTP/1.1 206 Partial Content\r\nETag: \"v1\"\r\n"
                                         "Content-Range: bytes 5-14/*\r\n\r\nworld"),
                     LoopbackServer::raw(
                         "HTTP/1.1 206 Partial Content\r\nETag: \"v1\"\r\n"
                         "Content-Range: bytes 10-14/*\r\nContent-Length: 5\r\n\r\n12345")}
        << none << QByteArray("helloworld12345") << 3 << QByteArray("bytes=10- \"v1\"") << 0;
    // The whole file came, but its end was not seen: a range at its end finds nothing left.
    const QByteArray chunkedHello =
        "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n";
    QTest::newRow("end of a chunked body not seen, 416 at the end: whole")
        << Responses{LoopbackServer::raw(chunkedHello), file("hello", Delivery::Whole, "\"v1\"")}
        << none << QByteArray("hello") << 2 << QByteArray("bytes=5- \"v1\"") << 0;
    const auto unsatisfied = [](const QByteArray &headers) {
        return LoopbackServer::raw("HTTP/1.1 416 Range Not Satisfiable\r\n" + headers +
                                   "Content-Length: 0\r\n\r\n");
    };
    // Any other 416: the file changed under a server that ignores If-Range.
    QTest::newRow("416 of another version: whole again")
        << Responses{LoopbackServer::raw(chunkedHello),
                     unsatisfied("ETag: \"v2\"\r\nContent-Range: bytes */3\r\n"),
                     file("new", Delivery::Whole, "\"v2\"")}
        << none << QByteArray("new") << 3 << QByteArray(" ") << 1;
    const LoopbackServer::Response elsewhere =
        unsatisfied("ETag: \"v1\"\r\nContent-Range: bytes */9\r\n");
    QTest::newRow("416 that puts the end elsewhere, twice: fails")
        << Responses{LoopbackServer::raw(chunkedHello), elsewhere,
                     LoopbackServer::raw(chunkedHello), elsewhere}
        << int(Failure::Status) << QByteArray() << 4 << QByteArray("bytes=5- \"v1\"") << 1;
    // A part that is not the one asked for: the file starts again, once.
    const LoopbackServer::Response fromZero = part(v1, 0, v1.size() - 1, "ETag: \"v1\"\r\n");
    QTest::newRow("part not asked for: whole again")
        << Responses{file(v1, Delivery::CutShort, "\"v1\""), fromZero,
                     file(v1, Delivery::Whole, "\"v1\"")}
        << none << v1 << 3 << QByteArray(" ") << 1;
    QTest::newRow("part not asked for, twice: fails")
        << Responses{file(v1, Delivery::CutShort, "\"v1\""), fromZero,
                     file(v1, Delivery::CutShort, "\"v1\""), fromZero}
        << int(Failure::Protocol) << QByteArray() << 4 << "bytes=" + half + "- \"v1\"" << 1;
    QTest::newRow("cut, guarded by Last-Modified")
        << Responses{lastModifiedOnly, lastModifiedWhole} << none << v1 << 2
        << "bytes=" + half + "- Tue, 02 Jan 2024 10:00:00 GMT" << 0;
    // A part must carry the validator If-Range named; any other is the rest of another version.
    QTest::newRow("part without the ETag asked for: whole again")
        << Responses{file(v1, Delivery::CutShort, "\"v1\""),
                     part(v1b, v1.size() / 2, v1.size() - 1), file(v1b, Delivery::Whole, "\"v1b\"")}
        << none << v1b << 3 << QByteArray(" ") << 1;
    QTest::newRow("part with another ETag: whole again")
        << Responses{file(v1, Delivery::CutShort, "\"v1\""),
                     part(v1b, v1.size() / 2, v1.size() - 1, "ETag: \"v1b\"\r\n"),
                     file(v1b, Delivery::Whole, "\"v1b\"")}
        << none << v1b << 3 << QByteArray(" ") << 1;
    QTest::newRow("part with another Last-Modified: whole again")
        << Responses{lastModifiedOnly,
                     part(v1b, v1.size() / 2, v1.size() - 1,
                          "Last-Modified: Wed, 03 Jan 2024 10:00:00 GMT\r\n"),
                     lastModifiedOther}
        << none << v1b << 3 << QByteArray(" ") << 1;
    QTest::newRow("cut, then another version whole")
        << Responses{file(v1, Delivery::CutShort, "\"v1\""), file(v2, Delivery::Whole, "\"v2\"")}
        << none << v2 << 2 << "bytes=" + half + "- \"v1\"" << 1;
    QTest::newRow("cut without a validator: whole again")
        << Responses{file(v1, Delivery::CutShort), file(v1, Delivery::Whole)} << none << v1 << 2
        << QByteArray(" ") << 1;
    QTest::newRow("weak ETag: whole again") << Responses{file(v1, Delivery::CutShort, "W/\"v1\""),
                                                         file(v1, Delivery::Whole, "W/\"v1\"")}
                                            << none << v1 << 2 << QByteArray(" ") << 1;
    // Validators that do not name one version: no resume.
    LoopbackServer::Response weakBesideDate = lastModifiedOnly;
    weakBesideDate.headers << qMakePair(QByteArray("ETag"), QByteArray("W/\"v1\""));
    QTest::newRow("weak ETag beside Last-Modified: whole again")
        << Responses{weakBesideDate, file(v1)} << none << v1 << 2 << QByteArray(" ") << 1;
    LoopbackServer::Response modifiedAsSent = lastModifiedOnly;
    modifiedAsSent.headers[1].second = modifiedAsSent.headers[0].second;
    QTest::newRow("Last-Modified in the second of Date: whole again")
        << Responses{modifiedAsSent, file(v1)} << none << v1 << 2 << QByteArray(" ") << 1;
    QTest::newRow("503, then the file") << Responses{status(503, "Service Unavailable"), file(v1)}
                                        << none << v1 << 2 << QByteArray(" ") << 0;
    QTest::newRow("closed without a byte, then the file")
        << Responses{LoopbackServer::raw(QByteArray()), file(v1)} << none << v1 << 2
        << QByteArray(" ") << 0;
    QTest::newRow("404 is not tried again")
        << Responses{status(404, "Not Found"), file(v1)} << int(Failure::Status) << QByteArray()
        << 1 << QByteArray(" ") << 0;
    QTest::newRow("403 is not tried again")
        << Responses{status(403, "Forbidden"), file(v1)} << int(Failure::Status) << QByteArray()
        << 1 << QByteArray(" ") << 0;
    LoopbackServer::Response alwaysCut = file(v1, Delivery::CutShort, "\"v1\"");
    alwaysCut.ranges = false;
    QTest::newRow("always cut: three retries, then the short body")
        << Responses{alwaysCut} << int(Failure::ShortBody) << QByteArray() << 4
        << "bytes=" + half + "- \"v1\"" << 3;
    QTest::newRow("compressed is not tried again")
        << Responses{LoopbackServer::raw(
                         "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nContent-Length: 2\r\n\r\nok"),
                     file(v1)}
        << int(Failure::Coding) << QByteArray() << 1 << QByteArray(" ") << 0;
}

void TestHttpClient::retries()
{
    QFETCH(Responses, answers);
    QFETCH(int, failure);
    QFETCH(QByteArray, body);
    QFETCH(int, requests);
    QFETCH(QByteArray, lastRange);
    QFETCH(int, restarts);

    LoopbackServer server;
    server.setResponses("/f", answers);
    HttpClient client;
    client.setRetryDelays({20, 20, 20});
    client.setStallTimeout(1000);
    QList<int> attempts;
    connect(&client, &HttpClient::retrying, this,
            [&attempts](int attempt, int) { attempts << attempt; });
    MemorySink sink;
    const bool ok = client.get(QUrl(server.baseUrl("/f")), &sink);
    QCOMPARE(int(client.failure()), failure);
    if (ok)
        QVERIFY(sink.data == body); // not QCOMPARE: a mismatch would print 300 kB
    QCOMPARE(server.requests().size(), requests);
    QCOMPARE(attempts.size(), requests - 1);
    const QByteArray last = server.requests().last();
    const QString sent = headerOf(last, "Range") + ' ' + headerOf(last, "If-Range");
    const QRegularExpression wanted(
        QRegularExpression::wildcardToRegularExpression(QString::fromLatin1(lastRange)));
    QVERIFY2(wanted.match(sent).hasMatch(), qPrintable(sent));
    QCOMPARE(sink.restarts, restarts);
    if (failure == int(Failure::ShortBody))
        QCOMPARE(transferFailureText(client.failureReport()),
                 QString("文件不完整，只收到 150000 字节，服务器声明有 300000 字节"));
}

void TestHttpClient::cancelEndsTheRetryWait()
{
    LoopbackServer server;
    server.setResponse("/f", status(503, "Service Unavailable"));
    CancelToken stop;
    HttpClient client;
    client.setCancelToken(stop);
    // A wait far longer than the test's own time limit: only the cancel can end it.
    client.setRetryDelays({600000});
    std::thread other;
    connect(&client, &HttpClient::retrying, this,
            [&] { other = std::thread([&stop] { stop.cancel(); }); });
    MemorySink sink;
    QVERIFY(!client.get(QUrl(server.baseUrl("/f")), &sink));
    other.join();
    QCOMPARE(client.failure(), Failure::Aborted);
    QCOMPARE(server.requests().size(), 1);
}

void TestHttpClient::cancelEndsASilentTransfer()
{
    LoopbackServer server;
    server.setResponse("/f", file(LoopbackServer::patternBytes(100000), Delivery::Stall));
    CancelToken stop;
    HttpClient client;
    client.setCancelToken(stop);
    client.setStallTimeout(600000);
    std::thread other;
    bool started = false;
    connect(&client, &HttpClient::dataReadProgress, this, [&] {
        if (!std::exchange(started, true))
            other = std::thread([&stop] { stop.cancel(); });
    });
    MemorySink sink;
    QVERIFY(!client.get(QUrl(server.baseUrl("/f")), &sink));
    other.join();
    QCOMPARE(client.failure(), Failure::Aborted);
}

void TestHttpClient::cancelIsSticky()
{
    LoopbackServer server;
    server.setFile("/f", "x");
    CancelToken stop;
    stop.cancel();
    HttpClient client;
    client.setCancelToken(stop);
    MemorySink sink;
    QVERIFY(!client.get(QUrl(server.baseUrl("/f")), &sink));
    QCOMPARE(client.failure(), Failure::Aborted);
    QCOMPARE(server.connections(), 0);
}

void TestHttpClient::conditionalGet_data()
{
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("lastModified");
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QByteArray>("header"); // empty: the request is not conditional
    const QByteArray modified = "Mon, 01 Jan 2024 10:00:00 GMT";
    const QByteArray sent = "Mon, 01 Jan 2024 10:00:01 GMT";
    QTest::newRow("strong ETag known")
        << QByteArray("\"v1\"") << modified << sent << QByteArray("If-None-Match: \"v1\"");
    QTest::newRow("only Last-Modified known")
        << QByteArray() << modified << sent << "If-Modified-Since: " + modified;
    // Validators that may stay while the bytes change: a 304 would not name the bytes kept.
    QTest::newRow("weak ETag known") << QByteArray("W/\"v1\"") << modified << sent << QByteArray();
    QTest::newRow("Last-Modified in the second of Date")
        << QByteArray() << modified << modified << QByteArray();
    QTest::newRow("Last-Modified without Date")
        << QByteArray() << modified << QByteArray() << QByteArray();
}

void TestHttpClient::conditionalGet()
{
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, lastModified);
    QFETCH(QByteArray, date);
    QFETCH(QByteArray, header);
    LoopbackServer server;
    LoopbackServer::Response changed = file("new", Delivery::Whole, "\"v2\"");
    LoopbackServer::Response same = status(304, "Not Modified");
    same.body.clear();
    if (header.isEmpty())
        server.setResponse("/f", changed);
    else
        server.setResponses("/f", {same, changed});

    HttpClient client;
    const HttpClient::Validators known{etag, lastModified, date};
    MemorySink sink;
    if (!header.isEmpty()) {
        QVERIFY(client.get(QUrl(server.baseUrl("/f")), &sink, &known));
        QVERIFY(client.notModified());
        QCOMPARE(sink.data, QByteArray());
        QVERIFY(server.requests().first().contains(header));
    }

    QVERIFY(client.get(QUrl(server.baseUrl("/f")), &sink, &known));
    QVERIFY(!client.notModified());
    QCOMPARE(sink.data, QByteArray("new"));
    QCOMPARE(client.validators().etag, QByteArray("\"v2\""));
    if (header.isEmpty()) {
        const QByteArray request = server.requests().first().toLower();
        QVERIFY2(!request.contains("if-none-match") && !request.contains("if-modified-since"),
                 request.constData());
    }
}

void TestHttpClient::noConditionOnceAnotherVersionArrives()
{
    // Asked whether v1 changed, the server sends v2 and is cut short. The retry continues v2 by
    // range and no longer asks about v1: a 304 to it would report success over part of v2.
    const QByteArray v2 = LoopbackServer::patternBytes(300000, 'k');
    LoopbackServer::Response notModified = status(304, "Not Modified");
    notModified.body.clear();
    LoopbackServer server;
    server.setResponses("/f", {file(v2, Delivery::CutShort, "\"v2\""), notModified});
    HttpClient client;
    client.setRetryDelays({20});
    const HttpClient::Validators known{"\"v1\"", QByteArray(), QByteArray()};
    MemorySink sink;
    QVERIFY(!client.get(QUrl(server.baseUrl("/f")), &sink, &known));
    QVERIFY(!client.notModified());
    QCOMPARE(client.failure(), Failure::Status);
    const QList<QByteArray> requests = server.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(headerOf(requests.first(), "If-None-Match"), QByteArray("\"v1\""));
    QCOMPARE(headerOf(requests.last(), "If-None-Match"), QByteArray());
    QCOMPARE(headerOf(requests.last(), "If-Range"), QByteArray("\"v2\""));
}

void TestHttpClient::oneConnectionForSuccessiveFiles()
{
    LoopbackServer server;
    for (const char *path : {"/index.xml", "/a", "/b"}) {
        LoopbackServer::Response r = file(LoopbackServer::patternBytes(70000));
        r.keepAlive = true;
        server.setResponse(path, r);
    }
    HttpClient client;
    for (const char *path : {"/index.xml", "/a", "/b"}) {
        MemorySink sink;
        QVERIFY2(client.get(QUrl(server.baseUrl(path)), &sink),
                 qPrintable(transferFailureText(client.failureReport())));
        QCOMPARE(sink.size(), 70000);
    }
    QCOMPARE(server.requests().size(), 3);
    QCOMPARE(server.connections(), 1);
}

void TestHttpClient::slowSinkKeepsMemoryFlat()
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

    // Counts the bytes only, and samples resident memory on every write.
    class SlowSink : public DownloadSink
    {
    public:
        qint64 written = 0;
        qint64 most = 0;
        qint64 size() const override { return written; }
        bool append(const char *, qint64 length) override
        {
            QThread::msleep(20);
            written += length;
            most = qMax(most, residentMiB());
            return true;
        }
        bool restart() override
        {
            written = 0;
            return true;
        }
        static qint64 residentMiB()
        {
            QFile status("/proc/self/status");
            if (!status.open(QIODevice::ReadOnly))
                return -1;
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("VmRSS:"))
                    return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
            return -1;
        }
    };

    HttpClient client;
    SlowSink medium;
    const qint64 before = SlowSink::residentMiB();
    if (before < 0)
        QSKIP("this system does not report the memory of a process");
    medium.most = before;
    QVERIFY2(client.get(QUrl(tree.url() + "/big"), &medium),
             qPrintable(transferFailureText(client.failureReport())));
    QCOMPARE(medium.written, size);
    const qint64 growth = medium.most - before;
    QVERIFY2(growth < 16, qPrintable(QString("memory grew by %1 MiB").arg(growth)));
}

void TestHttpClient::httpsVerifiesThePeer()
{
    const QString url = qEnvironmentVariable("KABRINO_TEST_TLS_URL");
    const QString caPath = qEnvironmentVariable("KABRINO_TEST_TLS_CA");
    if (url.isEmpty() || caPath.isEmpty())
        QSKIP("needs the local nginx that scripts/test starts");
    MemorySink sink;
    {
        // The local server's own certificate is trusted by no one: the download is refused.
        HttpClient client;
        QVERIFY(!client.get(QUrl(url + "/index.xml"), &sink));
        QCOMPARE(client.failure(), Failure::Untrusted);
        QCOMPARE(transferFailureText(client.failureReport()), QString("服务器的证书不可信"));
        QVERIFY(!client.failureReport().detail.isEmpty());
    }
    HttpClient client;
    client.setCaFile(caPath);
    {
        // Trusted, but the certificate does not name this address.
        QString other = url;
        other.replace("127.0.0.1", "127.0.0.3");
        QVERIFY(!client.get(QUrl(other + "/index.xml"), &sink));
        QCOMPARE(client.failure(), Failure::Untrusted);
        QCOMPARE(transferFailureText(client.failureReport()),
                 QString("服务器的证书不属于这个地址"));
    }
    QCOMPARE(sink.data, QByteArray());
    // Once trusted, the same URL comes over TLS whole.
    QVERIFY2(client.get(QUrl(url + "/index.xml"), &sink),
             qPrintable(transferFailureText(client.failureReport())));
    QVERIFY(sink.data.contains("<recovery>"));
}

void TestHttpClient::plainHttpGoesThroughTheSystemProxy()
{
    // The loopback server plays the proxy: it must be asked for the whole URL, without the
    // query, and be given the proxy's user and password.
    LoopbackServer proxy;
    proxy.setResponse("http://updates.example/dir/a.img",
                      LoopbackServer::raw("HTTP/1.1 200 OK\r\n"
                                          "Content-Length: 5\r\n\r\nproxy"));
    const EnvGuard env("http_proxy",
                       "http://kab:s%40cret@127.0.0.1:" + QByteArray::number(proxy.port()));
    HttpClient client;
    MemorySink sink;
    QVERIFY2(client.get(QUrl("http://updates.example/dir/a.img?secret=1"), &sink),
             qPrintable(transferFailureText(client.failureReport())));
    QCOMPARE(sink.data, QByteArray("proxy"));
    QCOMPARE(proxy.requestedPaths(), QStringList{"http://updates.example/dir/a.img"});
    const QByteArray head = proxy.requests().first();
    QCOMPARE(headerOf(head, "Host"), QByteArray("updates.example"));
    QCOMPARE(headerOf(head, "Proxy-Authorization"), "Basic " + QByteArray("kab:s@cret").toBase64());
}

void TestHttpClient::localHostsGoDirect()
{
    LoopbackServer server;
    server.setFile("/f", "direct");
    QTcpServer probe; // a proxy address where nothing listens
    probe.listen(QHostAddress::LocalHost, 0);
    const QByteArray deadProxy = "http://127.0.0.1:" + QByteArray::number(probe.serverPort());
    probe.close();
    const EnvGuard env("http_proxy", deadProxy);
    HttpClient client;
    for (const char *host : {"127.0.0.1", "localhost"}) {
        MemorySink sink;
        const QUrl url(QString("http://%1:%2/f").arg(host).arg(server.port()));
        QVERIFY2(client.get(url, &sink),
                 qPrintable(QString(host) + ": " + transferFailureText(client.failureReport())));
        QCOMPARE(sink.data, QByteArray("direct"));
    }
}

void TestHttpClient::throughTinyproxy_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QByteArray>("proxyAuth");   // tinyproxy's BasicAuth, empty for none
    QTest::addColumn<QByteArray>("credentials"); // in the proxy variable
    QTest::addColumn<int>("failure");
    for (bool tls : {false, true}) {
        const QByteArray kind = tls ? "tunnel" : "plain";
        QTest::newRow(kind + ", open proxy")
            << tls << QByteArray() << QByteArray() << int(Failure::None);
        QTest::newRow(kind + ", password given")
            << tls << QByteArray("kab s3cret") << QByteArray("kab:s3cret") << int(Failure::None);
        QTest::newRow(kind + ", password missing")
            << tls << QByteArray("kab s3cret") << QByteArray() << int(Failure::Proxy);
        // tinyproxy answers a wrong password with 401, which for plain http cannot be told
        // from the server's own answer.
        QTest::newRow(kind + ", wrong password")
            << tls << QByteArray("kab s3cret") << QByteArray("kab:nope")
            << int(tls ? Failure::Proxy : Failure::Status);
    }
}

void TestHttpClient::throughTinyproxy()
{
    QFETCH(bool, tls);
    QFETCH(QByteArray, proxyAuth);
    QFETCH(QByteArray, credentials);
    QFETCH(int, failure);
    const QString plainUrl = qEnvironmentVariable("KABRINO_TEST_SERVER_URL");
    const QString tlsUrl = qEnvironmentVariable("KABRINO_TEST_TLS_URL");
    if (plainUrl.isEmpty() || tlsUrl.isEmpty())
        QSKIP("needs the local nginx that scripts/test starts");
    // 127.0.0.2 is local to this machine but not to the client's rule, so it goes through
    // the proxy; the local nginx listens there too.
    QUrl url((tls ? tlsUrl : plainUrl) + "/index.xml");
    url.setHost("127.0.0.2");
    Tinyproxy proxy(proxyAuth, url.port());
    if (!proxy.isReady())
        QSKIP("tinyproxy is not installed or did not start");
    const EnvGuard httpProxy("http_proxy", proxy.url(credentials));
    const EnvGuard httpsProxy("https_proxy", proxy.url(credentials));

    HttpClient client;
    client.setCaFile(qEnvironmentVariable("KABRINO_TEST_TLS_CA"));
    MemorySink sink;
    const bool ok = client.get(url, &sink);
    QCOMPARE(int(client.failure()), failure);
    if (ok) {
        QVERIFY(sink.data.contains("<recovery>"));
        QVERIFY2(proxy.log().contains("127.0.0.2"), proxy.log().constData());
    } else {
        if (failure == int(Failure::Proxy))
            QCOMPARE(transferFailureText(client.failureReport()), QString("代理服务器要求密码"));
        QCOMPARE(sink.data, QByteArray());
    }
}

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
