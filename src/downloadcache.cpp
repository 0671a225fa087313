/*
 * Keeps a folder cache of downloads keyed by URL. Each entry is a data file plus a small JSON
 * record, both named from the SHA-256 of the URL. A record counts only when it matches its URL's
 * name and its data file's size, so any broken or foreign file is skipped. beginStore evicts least
 * recently used entries to make room, then hands out a CacheWriter that streams into a save file
 * while hashing. commit replaces the old record and bytes, then writes the new record.
 */
#include "downloadcache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QStorageInfo>

#include <algorithm>
#include <limits>

namespace {
const QString metaSuffix = QStringLiteral(".meta");
const QString dataSuffix = QStringLiteral(".data");

// A metadata file is a few hundred bytes; anything much larger is not one of ours.
constexpr qint64 maxMetaBytes = 64 * 1024;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Reads a size with an optional binary suffix: "2G", "2GB" and "2GiB" all give 2 << 30 =
// 2147483648. The letter's index in KMGT (0 to 3) gives a shift of 10, 20, 30 or 40 bits.
std::optional<qint64> parseLimit(QString text)
{
    text = text.trimmed().toUpper();
    if (text.endsWith(QLatin1String("IB")))
        text.chop(2);
    else if (text.endsWith(u'B'))
        text.chop(1);
    qint64 unit = 1;
    if (!text.isEmpty()) {
        const QChar last = text.back();
        const QString units = QStringLiteral("KMGT");
        const qsizetype power = units.indexOf(last);
        if (power >= 0) {
            text.chop(1);
            unit = qint64(1) << (10 * (power + 1));
        }
    }
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    // Rejects text that is not a number, negatives, and any value whose product with the unit
    // would overflow. For example, with T the largest accepted value is max / 2^40 = 8388607, so
    // "9000000T" is refused.
    if (!ok || value < 0 || value > std::numeric_limits<qint64>::max() / unit)
        return std::nullopt;
    return value * unit;
}
} // namespace

QString defaultCacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/kabrino");
}

CacheSettings cacheSettingsFromEnvironment(const QProcessEnvironment &environment,
                                           const QString &defaultFolder)
{
    CacheSettings settings;
    // Only a value of exactly 0 after trimming turns the cache off; an unset variable leaves it
    // on.
    settings.enabled =
        environment.value(QStringLiteral("KABRINO_CACHE")).trimmed() != QLatin1String("0");
    const QString folder = environment.value(QStringLiteral("KABRINO_CACHE_DIR"));
    settings.folder = folder.isEmpty() ? defaultFolder : folder;
    // A limit is taken only when the variable is set and parses; otherwise the default stays.
    if (const auto limit = parseLimit(environment.value(QStringLiteral("KABRINO_CACHE_MAX")));
        limit && environment.contains(QStringLiteral("KABRINO_CACHE_MAX")))
        settings.maxBytes = *limit;
    // With neither a variable nor a default folder, the cache is switched off.
    if (settings.folder.isEmpty())
        settings.enabled = false;
    return settings;
}

// --- the cache ---------------------------------------------------------------------------------

DownloadCache::DownloadCache(const CacheSettings &cacheSettings) : settings(cacheSettings) {}

QString DownloadCache::entryBase(const QString &url) const
{
    // The key of an entry is the hash of its URL: any URL gives a short, safe file name.
    const QByteArray key = Sha256::hash(url.toUtf8()).toHex();
    return settings.folder + u'/' + QString::fromLatin1(key);
}

std::optional<CacheEntry> DownloadCache::readEntry(const QString &metaPath) const
{
    QFile meta(metaPath);
    // Checking the size before opening rejects an oversized file without reading it; a missing
    // file fails to open.
    if (meta.size() > maxMetaBytes || !meta.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(meta.readAll()).object();
    CacheEntry entry;
    entry.url = o.value(QStringLiteral("url")).toString();
    entry.etag = o.value(QStringLiteral("etag")).toString().toLatin1();
    entry.lastModified = o.value(QStringLiteral("lastModified")).toString().toLatin1();
    entry.date = o.value(QStringLiteral("date")).toString().toLatin1();
    // Numbers are stored as JSON doubles. A missing size reads as -1 and fails the check below.
    entry.size = qint64(o.value(QStringLiteral("size")).toDouble(-1));
    entry.sha256 = o.value(QStringLiteral("sha256")).toString().toLatin1();
    entry.lastUsed = qint64(o.value(QStringLiteral("lastUsed")).toDouble(0));
    entry.dataPath = metaPath.chopped(metaSuffix.size()) + dataSuffix;
    // An entry is only as good as its record: anything missing or inconsistent is no entry.
    if (entry.url.isEmpty() || entry.sha256.size() != 64 || entry.size < 0 ||
        entryBase(entry.url) + metaSuffix != metaPath ||
        QFileInfo(entry.dataPath).size() != entry.size)
        return std::nullopt;
    return entry;
}

bool DownloadCache::writeMeta(const CacheEntry &entry) const
{
    QJsonObject o;
    o.insert(QStringLiteral("url"), entry.url);
    o.insert(QStringLiteral("etag"), QString::fromLatin1(entry.etag));
    o.insert(QStringLiteral("lastModified"), QString::fromLatin1(entry.lastModified));
    o.insert(QStringLiteral("date"), QString::fromLatin1(entry.date));
    o.insert(QStringLiteral("size"), double(entry.size));
    o.insert(QStringLiteral("sha256"), QString::fromLatin1(entry.sha256));
    o.insert(QStringLiteral("lastUsed"), double(entry.lastUsed));
    // The save file is only renamed into place on commit, so a reader never sees half a record.
    QSaveFile meta(entryBase(entry.url) + metaSuffix);
    if (!meta.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Compact);
    if (meta.write(bytes) != bytes.size()) {
        meta.cancelWriting();
        return false;
    }
    return meta.commit();
}

QList<CacheEntry> DownloadCache::entries() const
{
    QList<CacheEntry> found;
    if (!settings.enabled)
        return found;
    const QStringList metas =
        QDir(settings.folder).entryList({QStringLiteral("*") + metaSuffix}, QDir::Files);
    for (const QString &name : metas) {
        if (auto entry = readEntry(settings.folder + u'/' + name))
            found << *entry;
    }
    return found;
}

std::optional<CacheEntry> DownloadCache::findByUrl(const QString &url) const
{
    if (!settings.enabled)
        return std::nullopt;
    return readEntry(entryBase(url) + metaSuffix);
}

std::optional<CacheEntry> DownloadCache::findBySha256(const QByteArray &sha256Hex) const
{
    // Stored hashes are lower-case hex, as toHex gives them, so the wanted value is lowered to
    // match. Every record is read on each call.
    const QByteArray wanted = sha256Hex.toLower();
    for (const CacheEntry &entry : entries()) {
        if (entry.sha256 == wanted)
            return entry;
    }
    return std::nullopt;
}

void DownloadCache::touch(const CacheEntry &entry)
{
    // Rewrites the whole record from this copy with only lastUsed changed; a failed write is
    // ignored.
    CacheEntry used = entry;
    used.lastUsed = nowMs();
    writeMeta(used);
}

void DownloadCache::remove(const CacheEntry &entry)
{
    // The record goes first: bytes without a record are never used.
    QFile::remove(entryBase(entry.url) + metaSuffix);
    QFile::remove(entry.dataPath);
}

qint64 DownloadCache::usedBytes() const
{
    qint64 total = 0;
    for (const CacheEntry &entry : entries())
        total += entry.size;
    return total;
}

// Example: limit 100, entries A (30, oldest), B (50) and keep's entry C (40), needed 40. used
// starts at 80, without C. 80 + 40 > 100 removes A and leaves 50, then 90 fits, so 50 is returned.
qint64 DownloadCache::makeRoom(qint64 needed, const QString &keep)
{
    QList<CacheEntry> all = entries();
    std::sort(all.begin(), all.end(),
              [](const CacheEntry &a, const CacheEntry &b) { return a.lastUsed < b.lastUsed; });
    qint64 used = 0;
    for (const CacheEntry &entry : all)
        used += entry.url == keep ? 0 : entry.size;
    for (const CacheEntry &entry : all) {
        if (used + needed <= settings.maxBytes)
            break;
        if (entry.url == keep)
            continue;
        remove(entry);
        used -= entry.size;
    }
    return used;
}

std::unique_ptr<CacheWriter> DownloadCache::beginStore(const QString &url, qint64 expectedSize)
{
    if (!settings.enabled || !QDir().mkpath(settings.folder))
        return nullptr;
    // An unknown size (-1) counts as zero here; the writer's room still caps what it may write.
    const qint64 needed = qMax<qint64>(expectedSize, 0);
    if (needed > settings.maxBytes)
        return nullptr;
    // The entry being replaced goes when the new one is committed, so it counts as free.
    const qint64 used = makeRoom(needed, url);
    // The cache never takes the last tenth of the disk's free space.
    const QStorageInfo disk(settings.folder);
    // Example: with 1000 bytes available, 1000 / 10 * 9 = 900 may go to the cache. An invalid
    // volume gives no room, so nothing is stored.
    const qint64 diskRoom = disk.isValid() ? disk.bytesAvailable() / 10 * 9 : 0;
    // room caps this writer, so a download that turns out larger than announced fails its append
    // instead of overrunning the limit or the disk.
    const qint64 room = qMin(settings.maxBytes - used, diskRoom);
    if (needed > room)
        return nullptr;
    std::unique_ptr<CacheWriter> writer(
        new CacheWriter(this, url, entryBase(url) + dataSuffix, room));
    // The file fails to open when the folder cannot be written, and the writer is then dropped.
    if (!writer->file.open(QIODevice::WriteOnly))
        return nullptr;
    return writer;
}

// --- the writer --------------------------------------------------------------------------------

CacheWriter::CacheWriter(DownloadCache *owner, const QString &entryUrl, const QString &dataPath,
                         qint64 entryRoom)
    : cache(owner), url(entryUrl), file(dataPath), room(entryRoom)
{
}

bool CacheWriter::append(const char *data, qint64 length)
{
    if (failed)
        return false;
    // Writing past room, or a short write, cancels the save file for good. Every later append,
    // restart and commit then returns false.
    if (written + length > room || file.write(data, length) != length) {
        failed = true;
        file.cancelWriting();
        return false;
    }
    hash.addData(QByteArrayView(data, length));
    written += length;
    return true;
}

bool CacheWriter::restart()
{
    if (failed)
        return false;
    // Empties the file and the hash, so a download that starts over is stored from its first byte.
    if (!file.seek(0) || !file.resize(0)) {
        failed = true;
        file.cancelWriting();
        return false;
    }
    hash.reset();
    written = 0;
    return true;
}

bool CacheWriter::commit(const QByteArray &etag, const QByteArray &lastModified,
                         const QByteArray &date)
{
    if (failed)
        return false;
    CacheEntry entry;
    entry.url = url;
    entry.etag = etag;
    entry.lastModified = lastModified;
    entry.date = date;
    entry.size = written;
    // The hash covers exactly the bytes appended since the last restart.
    entry.sha256 = hash.result().toHex();
    entry.lastUsed = nowMs();
    entry.dataPath = file.fileName();
    // The old record goes before the new bytes replace the old ones, so no record ever
    // describes other bytes than its own; then the new record is written.
    QFile::remove(cache->entryBase(url) + metaSuffix);
    // If the commit fails here, the old record is already gone, so the old entry stops counting
    // instead of describing other bytes.
    if (!file.commit())
        return false;
    if (!cache->writeMeta(entry)) {
        // Bytes without a record would never be used; removing them frees their space.
        QFile::remove(entry.dataPath);
        return false;
    }
    return true;
}
