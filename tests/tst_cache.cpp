#include "downloadcache.h"
#include "mount.h"
#include "scratchtree.h"
#include "sha256.h"
#include "testfiles.h"
#include "workerharness.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUrl>
#include <QtTest>

// The local cache through the real worker against the local nginx: a second stick is a copy
// of the first where the catalogue's hash names the bytes; a file without one is neither
// served nor kept; changed or damaged entries are fetched anew; a cache that cannot be used is
// no reason to fail.
class TestCache : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void secondStickIsCopiedFromTheCache();
    void fileWithoutHashIsNeitherServedNorStored();
    void damagedEntryIsRemovedAndFetchedAgain();
    void catalogueHashNeedsNoWordFromTheServer();
    void entryTheCatalogueDisownsIsReplacedFromTheServer();
    void unusableCacheDoesNotFailTheRun();
};

namespace {
// A catalogue of a.img and b.img with the given sha256 attributes (none where empty).
QByteArray twoFiles(const QByteArray &aHash = QByteArray(), const QByteArray &bHash = QByteArray())
{
    const auto file = [](const char *name, const QByteArray &hash) {
        return "<file" + (hash.isEmpty() ? QByteArray() : " sha256='" + hash + "'") + ">" + name +
               "</file>";
    };
    return "<c><os id='s'><version id='v'><customization id='c'><machine id='m'>" +
           file("a.img", aHash) + file("b.img", bHash) +
           "</machine></customization></version></os></c>";
}

QByteArray hashOf(const QByteArray &bytes)
{
    return Sha256::hash(bytes).toHex();
}

// One run of the worker with the cache in folder; the harness is left for the test to read.
bool runOnce(WorkerHarness &h, const ScratchTree &tree, const QString &folder)
{
    qputenv("KABRINO_CACHE", "1");
    qputenv("KABRINO_CACHE_DIR", folder.toUtf8());
    h.autoAnswer = 0;
    return h.runFirstEntry(tree.url());
}

// The status codes nginx gave to requests for the tree's file `name`, in order, from `since`
// (a size of the log).
QStringList answersFor(const ScratchTree &tree, const QString &name, qint64 since)
{
    QFile log(qEnvironmentVariable("KABRINO_TEST_ACCESS_LOG"));
    if (!log.open(QIODevice::ReadOnly) || !log.seek(since))
        return {"<no log>"};
    const QByteArray path = QUrl(tree.url() + "/s/v/c/m/" + name).path(QUrl::FullyEncoded).toUtf8();
    QStringList statuses;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const int request = line.indexOf("\"GET " + path + " ");
        if (request < 0)
            continue;
        // ... "GET /path HTTP/1.1" 304 0 ...
        const int after = line.indexOf('"', request + 1);
        statuses << QString::fromLatin1(line.mid(after + 2, 3));
    }
    return statuses;
}

// Where the cache in folder keeps the bytes of url's entry: named by the hash of the URL.
QString entryData(const QString &folder, const QString &url)
{
    return folder + '/' + QString::fromLatin1(Sha256::hash(url.toUtf8()).toHex()) + ".data";
}

qint64 logSize()
{
    return QFileInfo(qEnvironmentVariable("KABRINO_TEST_ACCESS_LOG")).size();
}
} // namespace

void TestCache::init()
{
    if (!ScratchTree::available() || qEnvironmentVariableIsEmpty("KABRINO_TEST_ACCESS_LOG"))
        QSKIP("needs the local nginx that scripts/test starts");
}

void TestCache::cleanup()
{
    qputenv("KABRINO_CACHE", "0");
    qunsetenv("KABRINO_CACHE_DIR");
}

void TestCache::secondStickIsCopiedFromTheCache()
{
    ScratchTree tree;
    const QByteArray a(3 * 1048576 + 1, 'a');
    tree.write("index.xml", twoFiles(hashOf(a), hashOf("b")));
    tree.write("s/v/c/m/a.img", a);
    tree.write("s/v/c/m/b.img", "b");
    QTemporaryDir cache;

    WorkerHarness first;
    QVERIFY(runOnce(first, tree, cache.path()));
    QCOMPARE(first.worker.errorString, QString());
    QVERIFY(first.eventsStartingWith("cached:").isEmpty());

    const qint64 mark = logSize();
    WorkerHarness second;
    QVERIFY(runOnce(second, tree, cache.path()));
    QCOMPARE(second.worker.errorString, QString());
    QCOMPARE(second.eventsStartingWith("cached:"), (QStringList{"a.img", "b.img"}));
    QCOMPARE(answersFor(tree, "a.img", mark), QStringList());
    QCOMPARE(answersFor(tree, "b.img", mark), QStringList());
    for (const char *name : {"a.img", "b.img", "index.xml"})
        QVERIFY2(readFileBytes(second.targetFile(name)) == readFileBytes(first.targetFile(name)),
                 name);
    QCOMPARE(second.targetEntries(), first.targetEntries());
    QCOMPARE(second.eventsStartingWith("verified:"), (QStringList{"index.xml", "a.img", "b.img"}));
}

void TestCache::fileWithoutHashIsNeitherServedNorStored()
{
    // The server's file is rebuilt with the same size and modification time: nginx keeps its
    // ETag and Last-Modified, and would answer 304 for the old bytes. Without the catalogue's
    // hash nothing can tell the two apart, so the cache stays out of it.
    const QByteArray oldBytes(150000, 'o');
    const QByteArray newBytes(150000, 'n');
    ScratchTree tree;
    tree.write("index.xml", twoFiles());
    tree.write("s/v/c/m/a.img", oldBytes);
    tree.write("s/v/c/m/b.img", "b");
    QTemporaryDir cache;
    WorkerHarness unchecked;
    QVERIFY(runOnce(unchecked, tree, cache.path()));
    QCOMPARE(unchecked.worker.errorString, QString());
    DownloadCache entries(cacheSettingsFromEnvironment({}, cache.path()));
    QCOMPARE(entries.usedBytes(), 0);

    // An entry kept by a run whose catalogue named the old bytes.
    tree.write("index.xml", twoFiles(hashOf(oldBytes)));
    WorkerHarness checked;
    QVERIFY(runOnce(checked, tree, cache.path()));
    const QString url = tree.url() + "/s/v/c/m/a.img";
    QVERIFY(entries.findByUrl(url));

    const QDateTime modified = QFileInfo(tree.path("s/v/c/m/a.img")).lastModified();
    tree.write("s/v/c/m/a.img", newBytes);
    {
        QFile rebuilt(tree.path("s/v/c/m/a.img"));
        QVERIFY(rebuilt.open(QIODevice::ReadWrite));
        QVERIFY(rebuilt.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    tree.write("index.xml", twoFiles());
    const qint64 mark = logSize();
    WorkerHarness next;
    QVERIFY(runOnce(next, tree, cache.path()));
    QCOMPARE(next.worker.errorString, QString());
    QVERIFY(next.eventsStartingWith("cached:").isEmpty());
    QCOMPARE(answersFor(tree, "a.img", mark), QStringList{"200"});
    QCOMPARE(readFileBytes(next.targetFile("a.img")), newBytes);
    QCOMPARE(readFileBytes(entryData(cache.path(), url)), oldBytes);
}

void TestCache::damagedEntryIsRemovedAndFetchedAgain()
{
    ScratchTree tree;
    tree.write("index.xml", twoFiles(hashOf(QByteArray(100000, 'a')), hashOf("b")));
    tree.write("s/v/c/m/a.img", QByteArray(100000, 'a'));
    tree.write("s/v/c/m/b.img", "b");
    QTemporaryDir cache;
    WorkerHarness first;
    QVERIFY(runOnce(first, tree, cache.path()));

    // One byte changed on the disk, the length the same: only the hash can tell.
    const DownloadCache entries(cacheSettingsFromEnvironment({}, cache.path()));
    const auto entry = entries.findByUrl(tree.url() + "/s/v/c/m/a.img");
    QVERIFY(entry);
    const QString data = entryData(cache.path(), tree.url() + "/s/v/c/m/a.img");
    QByteArray damaged = readFileBytes(data);
    damaged[5000] = 'X';
    QVERIFY(writeFileBytes(data, damaged));

    const qint64 mark = logSize();
    WorkerHarness second;
    QVERIFY(runOnce(second, tree, cache.path()));
    QCOMPARE(second.worker.errorString, QString());
    QCOMPARE(answersFor(tree, "a.img", mark), QStringList{"200"});
    QCOMPARE(readFileBytes(second.targetFile("a.img")), QByteArray(100000, 'a'));
    QVERIFY(entries.findByUrl(tree.url() + "/s/v/c/m/a.img"));
    QCOMPARE(readFileBytes(data), QByteArray(100000, 'a'));
}

void TestCache::catalogueHashNeedsNoWordFromTheServer()
{
    // The same bytes under another URL (another version's folder): the catalogue's hash names
    // them, so the cache serves them without a request.
    const QByteArray body(200000, 'z');
    const QByteArray hash = Sha256::hash(body).toHex();
    ScratchTree tree;
    tree.write("index.xml", "<c><os id='s'><version id='v'><customization id='c'><machine id='m'>"
                            "<file sha256='" +
                                hash +
                                "'>a.img</file><file>b.img</file>"
                                "</machine></customization></version></os></c>");
    tree.write("s/v/c/m/a.img", body);
    tree.write("s/v/c/m/b.img", "b");
    QTemporaryDir cache;
    WorkerHarness first;
    QVERIFY(runOnce(first, tree, cache.path()));
    QCOMPARE(first.worker.errorString, QString());

    const qint64 mark = logSize();
    WorkerHarness second;
    QVERIFY(runOnce(second, tree, cache.path()));
    QCOMPARE(second.worker.errorString, QString());
    QCOMPARE(answersFor(tree, "a.img", mark), QStringList());
    QCOMPARE(readFileBytes(second.targetFile("a.img")), body);
}

void TestCache::entryTheCatalogueDisownsIsReplacedFromTheServer()
{
    // The server's file is rebuilt with the same size and modification time: nginx keeps its
    // ETag and would answer 304 for the old bytes. The catalogue's hash names the new ones.
    const QByteArray oldBytes(150000, 'o');
    const QByteArray newBytes(150000, 'n');
    const auto catalogue = [](const QByteArray &sha256) {
        return "<c><os id='s'><version id='v'><customization id='c'><machine id='m'><file" +
               (sha256.isEmpty() ? QByteArray() : " sha256='" + sha256 + "'") +
               ">a.img</file><file>b.img</file></machine></customization></version></os></c>";
    };
    ScratchTree tree;
    tree.write("index.xml", catalogue(Sha256::hash(oldBytes).toHex()));
    tree.write("s/v/c/m/a.img", oldBytes);
    tree.write("s/v/c/m/b.img", "b");
    QTemporaryDir cache;
    WorkerHarness first;
    QVERIFY(runOnce(first, tree, cache.path()));

    const QDateTime modified = QFileInfo(tree.path("s/v/c/m/a.img")).lastModified();
    tree.write("s/v/c/m/a.img", newBytes);
    tree.write("index.xml", catalogue(Sha256::hash(newBytes).toHex()));
    {
        QFile rebuilt(tree.path("s/v/c/m/a.img"));
        QVERIFY(rebuilt.open(QIODevice::ReadWrite));
        QVERIFY(rebuilt.setFileTime(modified, QFileDevice::FileModificationTime));
    }

    for (int run = 0; run < 2; ++run) {
        const qint64 mark = logSize();
        WorkerHarness next;
        QVERIFY(runOnce(next, tree, cache.path()));
        QCOMPARE(next.worker.errorString, QString());
        QCOMPARE(readFileBytes(next.targetFile("a.img")), newBytes);
        // The first run asks the server for the whole file; the next finds it by its hash.
        QCOMPARE(answersFor(tree, "a.img", mark), run == 0 ? QStringList{"200"} : QStringList());
    }
}

void TestCache::unusableCacheDoesNotFailTheRun()
{
    ScratchTree tree;
    tree.write("index.xml", twoFiles(hashOf(QByteArray(2 * 1048576, 'a')), hashOf("b")));
    tree.write("s/v/c/m/a.img", QByteArray(2 * 1048576, 'a'));
    tree.write("s/v/c/m/b.img", "b");

    // A cache folder that cannot be made: a file stands where it would be.
    QTemporaryDir home;
    QVERIFY(writeFileBytes(home.filePath("cache"), "not a folder"));
    WorkerHarness blocked;
    QVERIFY(runOnce(blocked, tree, home.filePath("cache/kabrino")));
    QCOMPARE(blocked.worker.errorString, QString());
    QCOMPARE(readFileBytes(blocked.targetFile("a.img")), QByteArray(2 * 1048576, 'a'));

    // A full disk: a small file system of its own, too small for the file.
    QTemporaryDir small;
    Mount disk(small.path(), {QStringLiteral("umount"), small.path()});
    const QString failure =
        disk.mount(QStringLiteral("mount"),
                   {"-t", "tmpfs", "-o", "size=512k,mode=0700", "tmpfs", small.path()});
    if (!failure.isEmpty())
        QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here: ") + failure));
    WorkerHarness full;
    QVERIFY(runOnce(full, tree, small.path()));
    QCOMPARE(full.worker.errorString, QString());
    QCOMPARE(readFileBytes(full.targetFile("a.img")), QByteArray(2 * 1048576, 'a'));
    // What fitted was kept: the small file.
    DownloadCache entries(cacheSettingsFromEnvironment({}, small.path()));
    QVERIFY(entries.findByUrl(tree.url() + "/s/v/c/m/b.img"));
    QVERIFY(!entries.findByUrl(tree.url() + "/s/v/c/m/a.img"));

    // The same disk read-only, with an entry on it: it is still read, nothing is written.
    QCOMPARE(QProcess::execute("mount", {"-o", "remount,ro", small.path()}), 0);
    WorkerHarness readOnly;
    QVERIFY(runOnce(readOnly, tree, small.path()));
    QCOMPARE(readOnly.worker.errorString, QString());
    QCOMPARE(readOnly.eventsStartingWith("cached:"), QStringList{"b.img"});
    QCOMPARE(readFileBytes(readOnly.targetFile("a.img")), QByteArray(2 * 1048576, 'a'));
}

QTEST_GUILESS_MAIN(TestCache)
#include "tst_cache.moc"
