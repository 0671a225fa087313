/*
 * Tests the download cache. They cover its settings read from environment variables, entries
 * stored and then found by URL or by SHA-256, replacement of an entry, abandoned or restarted
 * writes, and eviction of the least recently used entries under a byte limit. They also cover the
 * refusal of folders and entry files that are not the user's own. Each test builds a DownloadCache
 * over a fresh QTemporaryDir and stores through store(), which calls beginStore, append and commit
 * in that order. entryFile() gives the on-disk names that the tests overwrite, corrupt or swap for
 * links behind the cache's back. Checks that need root, chmod or symbolic links are skipped where
 * the system cannot provide them.
 */
#include "downloadcache.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <filesystem>
#include <system_error>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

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
    void folderMustBeTheUsersAlone_data();
    void folderMustBeTheUsersAlone();
    void entriesThatAreNotTheUsersFilesAreIgnoredAndReplaced();
};

namespace {
// The default limit is 1 << 20 = 1048576 bytes, far above any test's content, so only the test
// that passes its own limit of 25 sees entries dropped.
CacheSettings settingsIn(const QString &folder, qint64 maxBytes = 1 << 20)
{
    CacheSettings s;
    s.folder = folder;
    s.maxBytes = maxBytes;
    return s;
}

// Lowercase hex of the SHA-256 digest, the form commit() receives; storedEntryIsFoundByUrlAndHash
// also looks up the uppercase form to show the hash lookup ignores letter case.
QByteArray hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Returns false if any step fails; beginStore can return no writer (size over the limit, unusable
// folder), and the && stops before that empty writer is used; the size announced up front is
// exactly bytes.size().
bool store(DownloadCache &cache, const QString &url, const QByteArray &bytes,
           const QByteArray &etag = "\"e\"")
{
    auto writer = cache.beginStore(url, bytes.size());
    return writer && writer->append(bytes.constData(), bytes.size()) &&
           writer->commit(hex(bytes), etag, "Mon, 01 Jan 2024 00:00:00 GMT",
                          "Mon, 01 Jan 2024 00:00:09 GMT");
}

// Where the cache keeps an entry's bytes (".data") or record (".meta"): named by the hash of
// its URL.
QString entryFile(const QString &folder, const QString &url, const char *suffix = ".data")
{
    return folder + '/' + QString::fromLatin1(hex(url.toUtf8())) + QLatin1String(suffix);
}

// Returns once the clock has moved on a millisecond, so that what is used next is used later.
void nextMillisecond()
{
    // Spins, yielding the thread, until the millisecond clock changes; without it two stores and a
    // touch could share one timestamp and the least-recently-used order would be a tie.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    while (QDateTime::currentMSecsSinceEpoch() == now)
        QThread::yieldCurrentThread();
}

// The platform's own link at link leading to target (a symbolic link; on Windows a reparse
// point); false where the system makes none.
bool makeLink(const QString &target, const QString &link)
{
    std::error_code failed;
    // Wide strings keep non-ASCII paths intact on Windows; the error_code overload reports failure
    // instead of throwing, so the caller can skip the test.
    std::filesystem::create_symlink(target.toStdWString(), link.toStdWString(), failed);
    return !failed;
}
} // namespace

void TestDownloadCache::settings_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<qint64>("maxBytes");
    // 20LL << 30 = 21474836480 bytes (20 GiB): the limit expected when no limit is set or the one
    // given cannot be read.
    const qint64 twentyGiB = 20LL << 30;
    QTest::newRow("nothing set") << QStringList{} << true << "/home/u/.cache/kabrino" << twentyGiB;
    // Only the value "0" turns the cache off; the next row shows "1" leaves it on.
    QTest::newRow("switched off") << QStringList{"KABRINO_CACHE=0"} << false
                                  << "/home/u/.cache/kabrino" << twentyGiB;
    QTest::newRow("other values keep it on")
        << QStringList{"KABRINO_CACHE=1"} << true << "/home/u/.cache/kabrino" << twentyGiB;
    QTest::newRow("moved, limit in bytes")
        << QStringList{"KABRINO_CACHE_DIR=/srv/c", "KABRINO_CACHE_MAX=12345"} << true << "/srv/c"
        << qint64(12345);
    // Units are binary: "3G" is 3 << 30 = 3221225472, and both "500M" and "500MiB" below are 500
    // << 20 = 524288000.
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
    // The default folder is passed in rather than taken from the running system, so every row can
    // expect a fixed path.
    const CacheSettings s = cacheSettingsFromEnvironment(env, "/home/u/.cache/kabrino");
    QCOMPARE(s.enabled, enabled);
    QCOMPARE(s.folder, folder);
    QCOMPARE(s.maxBytes, maxBytes);
}

void TestDownloadCache::storedEntryIsFoundByUrlAndHash()
{
    QTemporaryDir dir;
    DownloadCache cache(settingsIn(dir.path()));
    // The entry is keyed on the whole URL string, query and fragment included; before the store
    // nothing is found.
    QVERIFY(!cache.findByUrl("http://h/a?b#c"));
    QVERIFY(store(cache, "http://h/a?b#c", "content"));
    const auto entry = cache.findByUrl("http://h/a?b#c");
    QVERIFY(entry);
    QCOMPARE(entry->etag, QByteArray("\"e\""));
    QCOMPARE(entry->lastModified, QByteArray("Mon, 01 Jan 2024 00:00:00 GMT"));
    QCOMPARE(entry->date, QByteArray("Mon, 01 Jan 2024 00:00:09 GMT"));
    // 7 is the length of "content".
    QCOMPARE(entry->size, 7);
    QCOMPARE(entry->sha256, hex("content"));
    QCOMPARE(readFileBytes(entryFile(dir.path(), "http://h/a?b#c")), QByteArray("content"));
    QVERIFY(cache.findBySha256(hex("content").toUpper()));
    QVERIFY(!cache.findBySha256(hex("other")));

    // A new download of the same URL replaces the entry.
    QVERIFY(store(cache, "http://h/a?b#c", "newer", "\"f\""));
    QVERIFY(cache.findByUrl("http://h/a?b#c"));
    QCOMPARE(readFileBytes(entryFile(dir.path(), "http://h/a?b#c")), QByteArray("newer"));
    QCOMPARE(cache.findByUrl("http://h/a?b#c")->etag, QByteArray("\"f\""));
    // After the replacement the folder holds exactly two files, the .data and .meta of the one
    // URL: no older copy or temporary survives; QDir::Hidden makes dot-files count too.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void TestDownloadCache::uncommittedOrRestartedWriteStoresWhatCameLast()
{
    QTemporaryDir dir;
    DownloadCache cache(settingsIn(dir.path()));
    QVERIFY(store(cache, "u", "old"));
    {
        // -1 announces an unknown size; leaving the block destroys the writer without commit.
        auto writer = cache.beginStore("u", -1);
        QVERIFY(writer->append("half", 4));
    } // abandoned: the old entry stays whole
    QVERIFY(cache.findByUrl("u"));
    QCOMPARE(readFileBytes(entryFile(dir.path(), "u")), QByteArray("old"));

    auto writer = cache.beginStore("u", -1);
    QVERIFY(writer->append("first version", 13));
    // restart() drops the 13 bytes already appended, so the hash passed to commit is that of
    // "second" alone, and the stored file holds only those 6 bytes.
    QVERIFY(writer->restart());
    QVERIFY(writer->append("second", 6));
    // Empty validators (etag, last-modified, date) are accepted by commit.
    QVERIFY(writer->commit(hex("second"), "", "", ""));
    QVERIFY(cache.findByUrl("u"));
    QCOMPARE(readFileBytes(entryFile(dir.path(), "u")), QByteArray("second"));
}

void TestDownloadCache::leastRecentlyUsedGoFirst()
{
    QTemporaryDir dir;
    // A limit of 25 bytes: two 10-byte entries fit (20), a third would make 30, so one has to go.
    DownloadCache cache(settingsIn(dir.path(), 25));
    QVERIFY(store(cache, "a", QByteArray(10, 'a')));
    nextMillisecond();
    QVERIFY(store(cache, "b", QByteArray(10, 'b')));
    nextMillisecond();
    // Marks "a" as used now, later than "b" was stored, so "b" becomes the least recently used.
    cache.touch(*cache.findByUrl("a"));
    nextMillisecond();
    QVERIFY(store(cache, "c", QByteArray(10, 'c'))); // b is the least recently used
    QVERIFY(cache.findByUrl("a"));
    QVERIFY(!cache.findByUrl("b"));
    QVERIFY(cache.findByUrl("c"));
    // 20 = "a" and "c", 10 bytes each.
    QCOMPARE(cache.usedBytes(), 20);
    // Larger than the whole limit: not stored, nothing dropped for it.
    QVERIFY(!cache.beginStore("d", 26));
    // Unknown in advance and then too large: the entry is dropped, the others stay.
    auto writer = cache.beginStore("e", -1);
    QVERIFY(writer);
    // Appending 26 bytes passes the 25-byte limit, so the append fails and the commit after it is
    // refused; usedBytes staying at 20 shows that "a" and "c" were not evicted to make room for
    // it.
    QVERIFY(!writer->append(QByteArray(26, 'e').constData(), 26));
    QVERIFY(!writer->commit(hex(QByteArray(26, 'e')), "", "", ""));
    QVERIFY(!cache.findByUrl("e"));
    QCOMPARE(cache.usedBytes(), 20);
}

void TestDownloadCache::unusableFolderMeansNoCache()
{
    QTemporaryDir dir;
    QVERIFY(writeFileBytes(dir.filePath("file"), "x"));
    // A regular file named "file" makes the folder "file/cache" impossible to create, so storing
    // and lookup both come back empty.
    DownloadCache underFile(settingsIn(dir.filePath("file/cache")));
    QVERIFY(!underFile.beginStore("u", 1));
    QVERIFY(!underFile.findByUrl("u"));

#ifdef Q_OS_WIN
    QSKIP("a read-only attribute does not keep a folder from being written to on Windows");
#else
    // Root is not held back by directory permission bits, so the read-only case would not fail for
    // it.
    if (geteuid() == 0)
        QSKIP("root writes into a read-only folder");
    QVERIFY(QDir(dir.path()).mkdir("ro"));
    // Owner read and search only, no write: the cache cannot create its entry files there.
    QFile::setPermissions(dir.filePath("ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    DownloadCache readOnly(settingsIn(dir.filePath("ro")));
    QVERIFY(!readOnly.beginStore("u", 1));
#endif
}

void TestDownloadCache::brokenRecordIsNoEntry()
{
    QTemporaryDir dir;
    DownloadCache cache(settingsIn(dir.path()));
    QVERIFY(store(cache, "u", "content"));
    QVERIFY(cache.findByUrl("u"));
    // Bytes cut short: the record no longer describes them.
    QVERIFY(writeFileBytes(entryFile(dir.path(), "u"), "cont"));
    QVERIFY(!cache.findByUrl("u"));
    QVERIFY(store(cache, "u", "content"));
    // An unparseable record makes the entry unreachable by URL and by hash alike.
    QVERIFY(writeFileBytes(entryFile(dir.path(), "u", ".meta"), "{not json"));
    QVERIFY(!cache.findByUrl("u"));
    QVERIFY(!cache.findBySha256(hex("content")));
}

void TestDownloadCache::folderMustBeTheUsersAlone_data()
{
    QTest::addColumn<int>("mode");   // of an existing folder; -1: the cache makes it
    QTest::addColumn<bool>("other"); // the folder belongs to another user
    QTest::addColumn<bool>("usable");
    // When the cache makes the folder itself it must be usable, and the check below expects mode
    // 0700.
    QTest::newRow("made by the cache") << -1 << false << true;
#ifdef Q_OS_WIN
    // Private by the ACL it inherits from the user's own folders: nothing more to check.
#else
    QTest::newRow("the user's, others may read") << 0755 << false << true;
    QTest::newRow("others may write") << 0777 << false << false;
    // The sticky bit does not make a folder that others may write into acceptable.
    QTest::newRow("others may write, sticky") << 01777 << false << false;
    QTest::newRow("the group may write") << 0770 << false << false;
    // Mode 0700, but owned by a user other than the one running the test.
    QTest::newRow("another user's") << 0700 << true << false;
#endif
}

void TestDownloadCache::folderMustBeTheUsersAlone()
{
    QFETCH(int, mode);
    QFETCH(bool, other);
    QFETCH(bool, usable);
    QTemporaryDir dir;
    const QString folder = dir.filePath("parent/cache");
#ifdef Q_OS_WIN
    Q_UNUSED(other);
#else
    if (mode >= 0) {
        // An entry someone put there, with its own bytes and the hash of them.
        QVERIFY(QDir().mkpath(folder));
        {
            // The planter stores "planted" while the folder is still writable and is destroyed
            // before the mode changes, so a cache that trusted the folder would find this entry.
            DownloadCache planter(settingsIn(folder));
            QVERIFY(store(planter, "u", "planted"));
        }
        // The mode is applied only after planting, since the planter needed to write into the
        // folder.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)) == 0);
        if (other) {
            if (geteuid() != 0)
                QSKIP("only root can give a folder to another user");
            // Hands the folder to a uid and gid other than the test's own.
            QVERIFY(::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);
        }
    }
#endif
    // ignoreMessage also fails the test if the warning never comes, so a refused folder must be
    // logged with this prefix.
    if (!usable)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^kabrino: not using the download cache in .*"));
    DownloadCache cache(settingsIn(folder));
    QCOMPARE(cache.isEnabled(), usable);
#ifdef Q_OS_WIN
    Q_UNUSED(mode);
#else
    if (mode < 0) {
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(folder).constData(), &st) == 0);
        // Masks in the setuid, setgid and sticky bits too, so exactly 0700 is required.
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
    }
#endif
    if (!usable) {
        // A refused cache neither serves the planted entry by URL or hash nor accepts a new one.
        QVERIFY(!cache.findByUrl("u"));
        QVERIFY(!cache.findBySha256(hex("planted")));
        QVERIFY(!cache.beginStore("w", 1));
    }
}

void TestDownloadCache::entriesThatAreNotTheUsersFilesAreIgnoredAndReplaced()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("cache");
    DownloadCache cache(settingsIn(folder));
    QVERIFY(store(cache, "u", "content"));
    QVERIFY(cache.findByUrl("u"));
    const QString dataPath = entryFile(folder, "u");

    // The bytes made a link to a file elsewhere, of the same size.
    const QString elsewhere = dir.filePath("elsewhere");
    // "victim!" is 7 bytes, the same size as "content", so the link cannot be told apart from the
    // real file by size.
    QVERIFY(writeFileBytes(elsewhere, "victim!"));
    QVERIFY(QFile::remove(dataPath));
    if (!makeLink(elsewhere, dataPath))
        QSKIP("this system makes no symbolic links");
    // The link is refused although its target has the recorded size.
    QVERIFY(!cache.findByUrl("u"));
    QVERIFY(!cache.findBySha256(hex("content")));
    // Stored again: the link is replaced, the file it named untouched.
    QVERIFY(store(cache, "u", "changed"));
    QCOMPARE(readFileBytes(elsewhere), QByteArray("victim!"));
    QVERIFY(!std::filesystem::is_symlink(dataPath.toStdWString()));
    QVERIFY(cache.findByUrl("u"));
    QCOMPARE(readFileBytes(dataPath), QByteArray("changed"));
    // Reading through openData gives the new bytes too, not only reading the path directly.
    QCOMPARE(cache.openData(*cache.findByUrl("u"))->readAll(), QByteArray("changed"));

    // A record or bytes of another user's are no entry.
#ifdef Q_OS_WIN
    QSKIP("on Windows the folder's ACL keeps others out; no owner is checked");
#else
    if (geteuid() != 0)
        QSKIP("only root can give a file to another user");
    const QString metaPath = entryFile(folder, "u", ".meta");
    // Each of the record and the data file in turn; store first writes the entry anew so that it
    // is found again before that one file is given to another user.
    for (const QString &path : {metaPath, dataPath}) {
        QVERIFY(store(cache, "u", "content"));
        QVERIFY(cache.findByUrl("u"));
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
        // The path is printed so that a failure shows which of the two files was not refused.
        QVERIFY2(!cache.findByUrl("u"), qPrintable(path));
        QVERIFY(!cache.findBySha256(hex("content")));
    }
#endif
}

QTEST_GUILESS_MAIN(TestDownloadCache)
#include "tst_downloadcache.moc"
