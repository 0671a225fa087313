/*
 * Each test scripts a LoopbackServer with the answer or fault for a path, points a WorkerHarness
 * at its base URL, and waits until the worker reaches selection or ends. It then checks the
 * worker's atomic counters and error text, the events the harness recorded, the files left in the
 * target folder, and the raw requests the server logged. The data-driven tests get their rows from
 * the matching _data method and read them with QFETCH.
 */
#include "loopbackserver.h"
#include "testfiles.h"
#include "workerharness.h"

#include <QFile>
#include <QTcpServer>
#include <QtTest>

using Delivery = LoopbackServer::Delivery;

// Fetching "index.xml" through the real worker thread and HTTP client from a scripted loopback
// server: what each server answer or fault gives, and that nothing partial stays on the stick.
class TestFetch : public QObject
{
    Q_OBJECT
private slots:
    void serverAnswers_data();
    void serverAnswers();
    void unreachableServers_data();
    void unreachableServers();
    void targetNotAFolderIssuesNoRequest_data();
    void targetNotAFolderIssuesNoRequest();
    void existingFileKeptWhenFetchFails();
    void doubledSlashKept();
    void progressCountedInWholeMiB_data();
    void progressCountedInWholeMiB();
    void cancelDuringFetchLeavesNothing();
    void interruptedCatalogueComesWholeAgain();
};

namespace {
// Repeats the lowercase alphabet, so the content is deterministic and a misplaced or duplicated
// chunk fails a byte comparison. For example, size 28 gives "a…z" then "ab". Qt::Uninitialized
// skips zero-filling because the loop writes every byte.
QByteArray bytesOf(int size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char('a' + i % 26);
    return b;
}
} // namespace

// An empty error column means the catalogue must arrive whole; any other value is the expected
// start of the worker's error text.
void TestFetch::serverAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<int>("delivery");
    QTest::addColumn<QString>("error"); // empty: the catalogue arrives whole
    // This must match the 200000-byte body built in serverAnswers. The CutShort row expects cutAt
    // = body/2, so the message reads 100000 bytes received of 200000 announced.
    const int body = 200000;
    QTest::newRow("200 whole") << 200 << QByteArray("OK") << int(Delivery::Whole) << "";
    QTest::newRow("200 without length") << 200 << QByteArray("OK") << int(Delivery::NoLength) << "";
    QTest::newRow("200 slow trickle") << 200 << QByteArray("OK") << int(Delivery::Trickle) << "";
    QTest::newRow("404") << 404 << QByteArray("Not Found") << int(Delivery::Whole)
                         << "无法在服务器中找到文件";
    QTest::newRow("500") << 500 << QByteArray("Internal Server Error") << int(Delivery::Whole)
                         << "下载失败，原因是 Internal Server Error";
    QTest::newRow("301 not followed")
        << 301 << QByteArray("Moved Permanently") << int(Delivery::Whole)
        << "下载失败，原因是 Moved Permanently";
    QTest::newRow("302 not followed")
        << 302 << QByteArray("Found") << int(Delivery::Whole) << "下载失败，原因是 Found";
    QTest::newRow("204") << 204 << QByteArray("No Content") << int(Delivery::Whole)
                         << "下载失败，原因是 No Content";
    QTest::newRow("body shorter than announced")
        << 200 << QByteArray("OK") << int(Delivery::CutShort)
        << QString("出现错误，原因是文件不完整，只收到 %1 字节，服务器声明有 %2 字节")
               .arg(body / 2)
               .arg(body);
    // Only the common prefix is fixed here, so whatever wording follows it is accepted.
    QTest::newRow("reset mid-body")
        << 200 << QByteArray("OK") << int(Delivery::Reset) << "出现错误，原因是";
    QTest::newRow("stall") << 200 << QByteArray("OK") << int(Delivery::Stall)
                           << "出现错误，原因是连接超时：1 秒内没有收到任何数据";
    QTest::newRow("closed without a byte")
        << 200 << QByteArray("OK") << int(Delivery::CloseAtOnce) << "出现错误，原因是";
}

void TestFetch::serverAnswers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    QFETCH(int, delivery);
    QFETCH(QString, error);

    LoopbackServer server;
    LoopbackServer::Response r;
    r.status = status;
    r.reason = reason;
    // The 204 row gets an empty body, so its cutAt is 0. Every other row gets 200000 bytes.
    r.body = status == 204 ? QByteArray() : bytesOf(200000);
    r.delivery = Delivery(delivery);
    r.cutAt = r.body.size() / 2;
    r.trickleBytes = 20000;
    r.trickleMs = 10;
    // Redirects point at /elsewhere, which really is served. The final check that /elsewhere was
    // never requested therefore shows the redirect was not followed, not merely that it failed.
    if (status == 301 || status == 302)
        r.headers << qMakePair(QByteArray("Location"), server.baseUrl("/elsewhere").toUtf8());
    server.setResponse("/srv/index.xml", r);
    server.setFile("/elsewhere", "<c/>");

    WorkerHarness h;
    h.start(server.baseUrl("/srv"), 1000);
    QVERIFY(h.waitForSelectionOrEnd());

    if (error.isEmpty()) {
        QVERIFY(h.sawEvent("analyzeFinished"));
        QFile stored(h.targetFile("index.xml"));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), r.body);
        QCOMPARE(h.targetEntries(), QStringList{"index.xml"});
    } else {
        QVERIFY(h.waitForEnd());
        QCOMPARE(h.worker.succeeded.load(), 0);
        QVERIFY2(h.worker.errorString.startsWith(error), qPrintable(h.worker.errorString));
        // The last line says where it was asked for: the server's address may be the fault.
        const QString where = h.worker.errorString.section(u'\n', -1);
        QVERIFY2(where.contains(server.baseUrl("/srv/index.xml")), qPrintable(where));
        QVERIFY(!h.sawEvent("analyzeFinished"));
        // On every failure row the target folder must be empty, so no partial index.xml may
        // remain.
        QCOMPARE(h.targetEntries(), QStringList());
    }
    QVERIFY(!server.requestedPaths().contains("/elsewhere"));
}

void TestFetch::unreachableServers_data()
{
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<QString>("error"); // the first line, all of it
    QTest::addColumn<bool>("detail");   // the transport's own words, in brackets on the second
    // Listening on port 0 lets the system choose a free port. Closing the probe leaves that port
    // with no listener, so connecting to it is refused.
    QTcpServer probe;                   // a port that was free a moment ago refuses connections
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 closedPort = probe.serverPort();
    probe.close();
    QTest::newRow("connection refused") << QString("http://127.0.0.1:%1/srv").arg(closedPort)
                                        << "出现错误，原因是服务器拒绝连接" << true;
    QTest::newRow("unknown host") << "http://no-such-host.invalid/srv"
                                  << "出现错误，原因是找不到服务器" << true;
    // No request is made without a host, so no transport text is appended and the second line has
    // no closing bracket.
    QTest::newRow("empty base url") << ""
                                    << "出现错误，原因是地址中没有服务器名" << false;
}

void TestFetch::unreachableServers()
{
    QFETCH(QString, baseUrl);
    QFETCH(QString, error);
    QFETCH(bool, detail);
    WorkerHarness h;
    h.start(baseUrl);
    QVERIFY(h.waitForEnd(60000));
    QCOMPARE(h.worker.succeeded.load(), 0);
    // The sentence stands alone on its line; the next names the file and the URL, followed by
    // libcurl's English, if any.
    const QStringList lines = h.worker.errorString.split(u'\n');
    // Exactly two lines are expected: the sentence, then the target path, a full-width colon, and
    // the URL.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(), error);
    QVERIFY2(lines.last().startsWith(h.targetFile("index.xml") + "：") &&
                 lines.last().contains("/index.xml"),
             qPrintable(lines.last()));
    // The detail column requires the second line to end with a full-width closing bracket. With
    // false, the line must not end that way.
    QVERIFY2(lines.last().endsWith("）") == detail, qPrintable(lines.last()));
    QCOMPARE(h.targetEntries(), QStringList());
}

void TestFetch::targetNotAFolderIssuesNoRequest_data()
{
    QTest::addColumn<QString>("target"); // below the test's folder, which holds a file plain-file
    QTest::newRow("a file") << "plain-file";
    QTest::newRow("a folder below a file") << "plain-file/sub";
}

void TestFetch::targetNotAFolderIssuesNoRequest()
{
    QFETCH(QString, target);
    LoopbackServer server;
    server.setFile("/srv/index.xml", "<c/>");
    WorkerHarness h;
    QFile blocker(h.dir.filePath("plain-file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The test sets the environment variable and targetPath itself instead of calling h.start, so
    // the target can be a path that is not a folder. qputenv stays in effect for the rest of the
    // process.
    qputenv("ZOBA_BASE_URL", server.baseUrl("/srv").toUtf8());
    h.worker.targetPath = h.dir.filePath(target);
    h.worker.start();
    QVERIFY(h.waitForEnd());
    QCOMPARE(h.worker.errorString, h.dir.filePath(target) + " 不是文件夹");
    // Zero logged requests shows the folder check happens before any network traffic.
    QCOMPARE(server.requests().size(), 0);
    // The empty blocker file shows nothing was written into it, including through the
    // "plain-file/sub" path.
    QCOMPARE(readFileBytes(h.dir.filePath("plain-file")), QByteArray());
}

void TestFetch::existingFileKeptWhenFetchFails()
{
    LoopbackServer server; // serves nothing: 404
    WorkerHarness h;
    QFile old(h.targetFile("index.xml"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old catalogue");
    old.close();
    h.start(server.baseUrl("/srv"));
    QVERIFY(h.waitForEnd());
    // Only the first line is compared; the second names the file and URL.
    QCOMPARE(h.worker.errorString.section(u'\n', 0, 0), QString("无法在服务器中找到文件"));
    QCOMPARE(readFileBytes(h.targetFile("index.xml")), QByteArray("old catalogue"));
}

void TestFetch::doubledSlashKept()
{
    LoopbackServer server;
    // A base URL ending in a slash plus "/index.xml" gives a doubled slash. The test requires it
    // to be sent as is, not collapsed.
    server.setFile("/srv//index.xml", "<c/>");
    WorkerHarness h;
    h.start(server.baseUrl("/srv/"));
    QVERIFY(h.waitForSelectionOrEnd());
    QVERIFY(h.sawEvent("analyzeFinished"));
    QCOMPARE(server.requestedPaths(), QStringList{"/srv//index.xml"});
    // Only the path goes out: no user info, no compression that would change the length.
    QVERIFY(server.requests().first().contains("Host: 127.0.0.1:"));
    // The request is lowercased first so that any capitalisation of the header name and value
    // matches.
    QVERIFY(server.requests().first().toLower().contains("accept-encoding: identity"));
}

void TestFetch::progressCountedInWholeMiB_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("totalMB");
    // Totals are whole MiB, rounded down: 5·1048576/2 = 2621440 bytes gives 2, and 1048575 bytes
    // gives 0.
    QTest::newRow("2.5 MiB") << 5 * 1048576 / 2 << 2;
    QTest::newRow("one byte short of 1 MiB") << 1048575 << 0;
}

void TestFetch::progressCountedInWholeMiB()
{
    QFETCH(int, size);
    QFETCH(int, totalMB);
    LoopbackServer server;
    server.setFile("/srv/index.xml", bytesOf(size));
    WorkerHarness h;
    h.start(server.baseUrl("/srv"));
    QVERIFY(h.waitForSelectionOrEnd());
    QVERIFY(h.sawEvent("analyzeFinished"));
    QCOMPARE(h.worker.totalMB.load(), totalMB);
    QCOMPARE(h.worker.bytesRead.load(), qint64(size));
    const QStringList progress = h.eventsStartingWith("progress:");
    // When the total is 0 MiB, no progress event is expected at all.
    if (totalMB == 0) {
        QVERIFY(progress.isEmpty());
    } else {
        QVERIFY(!progress.isEmpty());
        // The harness returns entries without the "progress:" prefix, so a finished 2 MiB fetch
        // ends with "2:2".
        QCOMPARE(progress.last(), QString("%1:%1").arg(totalMB));
    }
}

void TestFetch::cancelDuringFetchLeavesNothing()
{
    LoopbackServer server;
    LoopbackServer::Response r;
    r.body = bytesOf(300000);
    // Stall with cutAt 100000 sends part of the body and then goes silent, which keeps the worker
    // mid-fetch until it is cancelled.
    r.delivery = Delivery::Stall;
    r.cutAt = 100000;
    server.setResponse("/srv/index.xml", r);
    WorkerHarness h;
    h.start(server.baseUrl("/srv"));
    // QTRY_VERIFY polls until some bytes have arrived, so the cancel lands during the transfer and
    // not before the request.
    QTRY_VERIFY(h.worker.bytesRead.load() > 0);
    h.worker.cancel("下载被取消");
    QVERIFY(h.waitForEnd(10000));
    QCOMPARE(h.worker.succeeded.load(), 0);
    QCOMPARE(h.worker.errorString, QString("下载被取消"));
    QCOMPARE(h.targetEntries(), QStringList());
    // A cancelled fetch must leave no files and no events, including no progress.
    QVERIFY(h.events.isEmpty());
}

void TestFetch::interruptedCatalogueComesWholeAgain()
{
    // The first answer breaks off half way. Nothing checks the catalogue's bytes, so the retry
    // does not trust the server's ETag to continue it (a rebuilt catalogue may keep it): the
    // whole file comes again, and the stick ends up with it byte for byte.
    LoopbackServer server;
    // 3·1048576+123 = 3145851 bytes, so the whole file is 3 MiB rounded down and the cut falls at
    // 1572925 bytes.
    const QByteArray body = bytesOf(3 * 1048576 + 123);
    LoopbackServer::Response cut;
    cut.body = body;
    cut.delivery = Delivery::CutShort;
    cut.cutAt = body.size() / 2;
    // The server would honour Range requests here, so a resumed request could succeed; the test
    // requires the worker not to send one.
    cut.ranges = true;
    cut.headers << qMakePair(QByteArray("ETag"), QByteArray("\"e1\""));
    LoopbackServer::Response rest = cut;
    rest.delivery = Delivery::Whole;
    // The two responses answer the first and second requests in turn: the cut answer first, then
    // the whole body.
    server.setResponses("/srv/index.xml", {cut, rest});

    WorkerHarness h;
    h.start(server.baseUrl("/srv"));
    QVERIFY(h.waitForSelectionOrEnd());
    QVERIFY2(h.sawEvent("analyzeFinished"), qPrintable(h.worker.errorString));
    QFile stored(h.targetFile("index.xml"));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QVERIFY(stored.readAll() == body);
    QCOMPARE(h.targetEntries(), QStringList{"index.xml"});
    QCOMPARE(server.requests().size(), 2);
    const QByteArray retry = server.requests().last();
    // Neither Range nor If-Range may appear, so the second request asks for the whole file from
    // its first byte.
    QVERIFY2(!retry.contains("\r\nRange:") && !retry.contains("\r\nIf-Range:"), retry.constData());
    QCOMPARE(h.eventsStartingWith("retrying:"), QStringList{"index.xml"});
    // The last progress event reads "3:3" even after the restart, so progress reaches the full 3
    // MiB total.
    QCOMPARE(h.eventsStartingWith("progress:").last(), QString("3:3"));
}

QTEST_GUILESS_MAIN(TestFetch)
#include "tst_fetch.moc"
