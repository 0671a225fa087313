#include "downloadcache.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <unistd.h>

// The local cache's storage: settings, entries, the bounds and a folder it cannot use.
class TestDownloadCache : public QObject
{
    Q_OBJECT
private slots:
    void settings_data();
    void settings();
    void storedEntryIsFoundByUrlAndHash();
    void uncommittedOrRestartedWriteStoresWhatCameLast();
    void leastRecentlyUsedGoFirst();
    void unusableFolderMeansNoCache();
    void brokenRecordIsNoEntry();
};

namespace {
CacheSettings settingsIn(const QString &folder, qint64 maxBytes = 1 << 20)
{
    CacheSettings s;
    s.folder = folder;
    s.maxBytes = maxBytes;
    return s;
}

bool store(DownloadCache &cache, const QString &url, const QByteArray &bytes,
           const QByteArray &etag = "\"e\"")
{
    auto writer = cache.beginStore(url, bytes.size());
    return writer && writer->append(bytes.constData(), bytes.size()) &&
           writer->commit(etag, "Mon, 01 Jan 2024 00:00:00 GMT", "Mon, 01 Jan 2024 00:00:09 GMT");
}

QByteArray hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}
} // namespace

void TestDownloadCache::settings_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<qint64>("maxBytes");
    const qint64 twentyGiB = 20LL << 30;
    QTest::newRow("nothing set") << QStringList{} << true << "/home/u/.cache/kabrino" << twentyGiB;
    QTest::newRow("switched off") << QStringList{"KABRINO_CACHE=0"} << false
                                  << "/home/u/.cache/kabrino" << twentyGiB;
    QTest::newRow("other values keep it on")
        << QStringList{"KABRINO_CACHE=1"} << true << "/home/u/.cache/kabrino" << twentyGiB;
    QTest::newRow("moved, limit in bytes")
        << QStringList{"KABRINO_CACHE_DIR=/srv/c", "KABRINO_CACHE_MAX=12345"} << true << "/srv/c"
        << qint64(12345);
    QTest::newRow("limit with a unit") << QStringList{"KABRINO_CACHE_MAX=3G"} << true
                                       << "/home/u/.cache/kabrino" << (qint64(3) << 30);
    QTest::newRow("limit 500MiB") << QStringList{"KABRINO_CACHE_MAX=500MiB"} << true
                                  << "/home/u/.cache/kabrino" << (qint64(500) << 20);
    QTest::newRow("limit 500M") << QStringList{"KABRINO_CACHE_MAX=500M"} << true
                                << "/home/u/.cache/kabrino" << (qint64(500) << 20);
    QTest::newRow("unreadable limit keeps the default")
        << QStringList{"KABRINO_CACHE_MAX=lots"} << true << "/home/u/.cache/kabrino" << twentyGiB;
}

void TestDownloadCache::settings()
{
    QFETCH(QStringList, environment);
    QFETCH(bool, enabled);
    QFETCH(QString, folder);
    QFETCH(qint64, maxBytes);
    QProcessEnvironment env;
    for (const QString &entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    const CacheSettings s = cacheSettingsFromEnvironment(env, "/home/u/.cache/kabrino");
    QCOMPARE(s.enabled, enabled);
    QCOMPARE(s.folder, folder);
    QCOMPARE(s.maxBytes, maxBytes);
}

void TestDownloadCache::storedEntryIsFoundByUrlAndHash()
{
    QTemporaryDir dir;
    DownloadCache cache(settingsIn(dir.path()));
    QVERIFY(!cache.findByUrl("http://h/a?b#c"));
    QVERIFY(store(cache, "http://h/a?b#c", "content"));
    const auto entry = cache.findByUrl("http://h/a?b#c");
    QVERIFY(entry);
    QCOMPARE(entry->etag, QByteArray("\"e\""));
    QCOMPARE(entry->lastModified, QByteArray("Mon, 01 Jan 2024 00:00:00 GMT"));
    QCOMPARE(entry->date, QByteArray("Mon, 01 Jan 2024 00:00:09 GMT"));
    QCOMPARE(entry->size, 7);
    QCOMPARE(entry->sha256, hex("content"));
    QCOMPARE(readFileBytes(entry->dataPath), QByteArray("content"));
    QVERIFY(cache.findBySha256(hex("content").toUpper()));
    QVERIFY(!cache.findBySha256(hex("other")));

    // A new download of the same URL replaces the entry.
    QVERIFY(store(cache, "http://h/a?b#c", "newer", "\"f\""));
    QCOMPARE(readFileBytes(cache.findByUrl("http://h/a?b#c")->dataPath), QByteArray("newer"));
    QCOMPARE(cache.findByUrl("http://h/a?b#c")->etag, QByteArray("\"f\""));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void TestDownloadCache::uncommittedOrRestartedWriteStoresWhatCameLast()
{
    QTemporaryDir dir;
    DownloadCache cache(settingsIn(dir.path()));
    QVERIFY(store(cache, "u", "old"));
    {
        auto writer = cache.beginStore("u", -1);
        QVERIFY(writer->append("half", 4));
    } // abandoned: the old entry stays whole
    QCOMPARE(readFileBytes(cache.findByUrl("u")->dataPath), QByteArray("old"));

    auto writer = cache.beginStore("u", -1);
    QVERIFY(writer->append("first version", 13));
    QVERIFY(writer->restart());
    QVERIFY(writer->append("second", 6));
    QVERIFY(writer->commit("", "", ""));
    QCOMPARE(cache.findByUrl("u")->sha256, hex("second"));
}

void TestDownloadCache::leastRecentlyUsedGoFirst()
{
    QTemporaryDir dir;
    DownloadCache cache(settingsIn(dir.path(), 25));
    QVERIFY(store(cache, "a", QByteArray(10, 'a')));
    QThread::msleep(5);
    QVERIFY(store(cache, "b", QByteArray(10, 'b')));
    QThread::msleep(5);
    cache.touch(*cache.findByUrl("a"));
    QThread::msleep(5);
    QVERIFY(store(cache, "c", QByteArray(10, 'c'))); // b is the least recently used
    QVERIFY(cache.findByUrl("a"));
    QVERIFY(!cache.findByUrl("b"));
    QVERIFY(cache.findByUrl("c"));
    QCOMPARE(cache.usedBytes(), 20);
    // Larger than the whole limit: not stored, nothing dropped for it.
    QVERIFY(!cache.beginStore("d", 26));
    // Unknown in advance and then too large: the entry is dropped, the others stay.
    auto writer = cache.beginStore("e", -1);
    QVERIFY(writer);
    QVERIFY(!writer->append(QByteArray(26, 'e').constData(), 26));
    QVERIFY(!writer->commit("", "", ""));
    QVERIFY(!cache.findByUrl("e"));
    QCOMPARE(cache.usedBytes(), 20);
}

void TestDownloadCache::unusableFolderMeansNoCache()
{
    QTemporaryDir dir;
    QVERIFY(writeFileBytes(dir.filePath("file"), "x"));
    DownloadCache underFile(settingsIn(dir.filePath("file/cache")));
    QVERIFY(!underFile.beginStore("u", 1));
    QVERIFY(!underFile.findByUrl("u"));

    if (geteuid() == 0)
        QSKIP("root writes into a read-only folder");
    QVERIFY(QDir(dir.path()).mkdir("ro"));
    QFile::setPermissions(dir.filePath("ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    DownloadCache readOnly(settingsIn(dir.filePath("ro")));
    QVERIFY(!readOnly.beginStore("u", 1));
}

void TestDownloadCache::brokenRecordIsNoEntry()
{
    QTemporaryDir dir;
    DownloadCache cache(settingsIn(dir.path()));
    QVERIFY(store(cache, "u", "content"));
    const CacheEntry entry = *cache.findByUrl("u");
    // Bytes cut short: the record no longer describes them.
    QVERIFY(writeFileBytes(entry.dataPath, "cont"));
    QVERIFY(!cache.findByUrl("u"));
    QVERIFY(store(cache, "u", "content"));
    const QString meta = entry.dataPath.chopped(5) + ".meta";
    QVERIFY(writeFileBytes(meta, "{not json"));
    QVERIFY(!cache.findByUrl("u"));
    QVERIFY(!cache.findBySha256(hex("content")));
}

QTEST_GUILESS_MAIN(TestDownloadCache)
#include "tst_downloadcache.moc"
