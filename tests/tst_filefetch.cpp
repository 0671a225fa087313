#include "downloadcache.h"
#include "filefetch.h"
#include "loopbackserver.h"
#include "runfailure.h"
#include "sha256.h"
#include "stickfile.h"
#include "stickfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

using Delivery = LoopbackServer::Delivery;
using Responses = QList<LoopbackServer::Response>;
Q_DECLARE_METATYPE(LoopbackServer::Response)

// One file's fetch against answers a real server will not give on demand: what the catalogue's
// size and hash allow the server's bytes to do to the stick and the cache.
class TestFileFetch : public QObject
{
    Q_OBJECT
private slots:
    void catalogueSizeBoundsTheTransfer_data();
    void catalogueSizeBoundsTheTransfer();
    void onlyAHashCheckedFileIsContinued_data();
    void onlyAHashCheckedFileIsContinued();
};

namespace {
// body in chunks of 64 KiB; with the closing chunk only where `ended`.
QByteArray chunked(const QByteArray &body, bool ended)
{
    QByteArray out;
    for (qint64 at = 0; at < body.size(); at += 65536) {
        const QByteArray piece = body.mid(at, 65536);
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return ended ? out + "0\r\n\r\n" : out;
}

// A stick folder and a cache folder of the test's own, a client and the fetch between them.
struct FetchBench
{
    FetchBench()
        : folder(stickDir.path()),
          cache(CacheSettings{true, cacheDir.path(), 20LL * 1024 * 1024 * 1024})
    {
        http.setRetryDelays({10, 10, 10});
        http.setStallTimeout(20000);
    }
    // The size of the cache's temporary copies, all together.
    qint64 cacheTemporaryBytes() const
    {
        qint64 total = 0;
        const QFileInfoList entries = QDir(cacheDir.path()).entryInfoList(QDir::Files);
        for (const QFileInfo &entry : entries)
            total += entry.fileName().contains(".tmp-") ? entry.size() : 0;
        return total;
    }

    QTemporaryDir stickDir;
    QTemporaryDir cacheDir;
    StickFolder folder;
    DownloadCache cache;
    CancelToken cancel;
    HttpClient http;
};
} // namespace

void TestFileFetch::catalogueSizeBoundsTheTransfer_data()
{
    QTest::addColumn<Responses>("answers");
    QTest::addColumn<qint64>("announced"); // -1: the text says the body ran past the size

    const QByteArray file = LoopbackServer::patternBytes(3 * 1048576);
    const qint64 size = file.size();
    const QByteArray longer = file + LoopbackServer::patternBytes(8 * 1048576, 'k');
    LoopbackServer::Response whole;
    whole.body = longer;
    QTest::newRow("longer Content-Length") << Responses{whole} << qint64(longer.size());
    whole.body = file.left(size - 10);
    QTest::newRow("shorter Content-Length") << Responses{whole} << size - 10;

    // The first answer names no size and is cut; the rest, asked for by range, claims a larger
    // file than the catalogue's.
    const QByteArray ok = "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\n";
    const QByteArray firstHalf = file.left(size / 2);
    const QByteArray rest = longer.mid(size / 2);
    QTest::newRow("longer 206 total")
        << Responses{LoopbackServer::raw(ok + "Transfer-Encoding: chunked\r\n\r\n" +
                                         chunked(firstHalf, false)),
                     LoopbackServer::raw(
                         "HTTP/1.1 206 Partial Content\r\nETag: \"v1\"\r\nContent-Range: bytes " +
                         QByteArray::number(size / 2) + '-' +
                         QByteArray::number(longer.size() - 1) + '/' +
                         QByteArray::number(longer.size()) + "\r\nContent-Length: " +
                         QByteArray::number(rest.size()) + "\r\n\r\n" + rest)}
        << qint64(longer.size());
    QTest::newRow("chunked past the size")
        << Responses{LoopbackServer::raw(ok + "Transfer-Encoding: chunked\r\n\r\n" +
                                         chunked(longer, true))}
        << qint64(-1);
    QTest::newRow("close-delimited past the size")
        << Responses{LoopbackServer::raw(ok + "\r\n" + longer)} << qint64(-1);
}

void TestFileFetch::catalogueSizeBoundsTheTransfer()
{
    // Whatever the server sends, the stick and the cache take no more than the catalogue's
    // size (and the client's buffer), and the server is blamed, not the stick.
    QFETCH(Responses, answers);
    QFETCH(qint64, announced);
    const QByteArray file = LoopbackServer::patternBytes(3 * 1048576);
    LoopbackServer server;
    server.setResponses("/big.img", answers);
    FetchBench bench;
    CatalogueFile expected;
    expected.name = "big.img";
    expected.url = server.baseUrl("/big.img");
    expected.size = file.size();
    expected.sha256 = Sha256::hash(file).toHex();
    StickFile stick(bench.folder, "big.img");
    QVERIFY(stick.open());
    qint64 mostOnStick = 0;
    qint64 mostInCache = 0;
    connect(&bench.http, &HttpClient::dataReadProgress, this, [&] {
        mostOnStick = qMax(mostOnStick, stick.size());
        mostInCache = qMax(mostInCache, bench.cacheTemporaryBytes());
    });

    FileFetch fetch(bench.http, &bench.cache, bench.cancel);
    const QString shown = bench.folder.filePath("big.img");
    QCOMPARE(fetch.fetch(QUrl(expected.url), &expected, shown, stick), FileFetch::Outcome::Failed);

    const QString said =
        announced < 0
            ? QString("目录给出 %1 字节；服务器发送的内容超过了这个大小").arg(file.size())
            : QString("目录给出 %1 字节；服务器声明 %2 字节").arg(file.size()).arg(announced);
    QCOMPARE(runFailureText(fetch.failure()),
             "服务器发送的文件与目录给出的大小不符：" + shown + "\n" + said);
    QVERIFY2(mostOnStick <= file.size() + HttpClient::bufferBytes,
             qPrintable(QString::number(mostOnStick)));
    QVERIFY2(mostInCache <= file.size() + HttpClient::bufferBytes,
             qPrintable(QString::number(mostInCache)));
    QVERIFY(stick.size() <= file.size());
    QVERIFY(!bench.cache.findByUrl(expected.url));
    QCOMPARE(bench.cacheTemporaryBytes(), 0);
}

void TestFileFetch::onlyAHashCheckedFileIsContinued_data()
{
    QTest::addColumn<bool>("hashGiven");
    QTest::addColumn<Responses>("answers");
    QTest::addColumn<bool>("ranged"); // the retry asked for the rest
    QTest::addColumn<QByteArray>("stored");

    const QByteArray v1 = LoopbackServer::patternBytes(300000, 'a');
    // Rebuilt with the same size and time: a server that derives its ETag from them keeps it.
    const QByteArray v2 = LoopbackServer::patternBytes(300000, 'q');
    LoopbackServer::Response cut;
    cut.body = v1;
    cut.delivery = Delivery::CutShort;
    cut.cutAt = v1.size() / 2;
    cut.ranges = true;
    cut.headers << qMakePair(QByteArray("ETag"), QByteArray("\"pinned\""));
    LoopbackServer::Response sameWhole = cut;
    sameWhole.delivery = Delivery::Whole;
    LoopbackServer::Response rebuiltWhole = sameWhole;
    rebuiltWhole.body = v2;

    QTest::newRow("hash given: the rest by range")
        << true << Responses{cut, sameWhole} << true << v1;
    QTest::newRow("no hash: whole again") << false << Responses{cut, sameWhole} << false << v1;
    // Continued, this would be v1's first half and v2's second, with nothing to tell.
    QTest::newRow("no hash, rebuilt under the same ETag: the new file whole")
        << false << Responses{cut, rebuiltWhole} << false << v2;
}

void TestFileFetch::onlyAHashCheckedFileIsContinued()
{
    QFETCH(bool, hashGiven);
    QFETCH(Responses, answers);
    QFETCH(bool, ranged);
    QFETCH(QByteArray, stored);
    LoopbackServer server;
    server.setResponses("/a.img", answers);
    FetchBench bench;
    CatalogueFile expected;
    expected.name = "a.img";
    expected.url = server.baseUrl("/a.img");
    expected.size = stored.size();
    if (hashGiven)
        expected.sha256 = Sha256::hash(stored).toHex();
    StickFile stick(bench.folder, "a.img");
    QVERIFY(stick.open());
    FileFetch fetch(bench.http, &bench.cache, bench.cancel);
    const FileFetch::Outcome outcome =
        fetch.fetch(QUrl(expected.url), &expected, bench.folder.filePath("a.img"), stick);
    QVERIFY2(outcome == FileFetch::Outcome::Done, qPrintable(runFailureText(fetch.failure())));
    QVERIFY(stick.commit());
    QFile result(bench.folder.filePath("a.img"));
    QVERIFY(result.open(QIODevice::ReadOnly));
    QVERIFY(result.readAll() == stored);

    const QList<QByteArray> requests = server.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.last().contains("\r\nRange: bytes=150000-"), ranged);
    QCOMPARE(requests.last().contains("\r\nIf-Range: "), ranged);
    // Nor is a file without a hash kept in the cache for a later stick.
    QCOMPARE(bool(bench.cache.findByUrl(expected.url)), hashGiven);
}

QTEST_GUILESS_MAIN(TestFileFetch)
#include "tst_filefetch.moc"
