#include "downloadcache.h"

#include "sha256.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>
#include <limits>

namespace {
const QString metaSuffix = QStringLiteral(".meta");
const QString dataSuffix = QStringLiteral(".data");
// An entry's names: the 64 hex digits of its key and a suffix.
constexpr int keyLength = 64;

// A metadata file is a few hundred bytes; anything much larger is not one of ours.
constexpr qint64 maxMetaBytes = 64 * 1024;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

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
    if (!ok || value < 0 || value > std::numeric_limits<qint64>::max() / unit)
        return std::nullopt;
    return value * unit;
}
} // namespace

QString defaultCacheFolder()
{
    return cacheio::defaultFolder();
}

CacheSettings cacheSettingsFromEnvironment(const QProcessEnvironment &environment,
                                           const QString &defaultFolder)
{
    CacheSettings settings;
    settings.enabled =
        environment.value(QStringLiteral("KABRINO_CACHE")).trimmed() != QLatin1String("0");
    const QString folder = environment.value(QStringLiteral("KABRINO_CACHE_DIR"));
    settings.folder = folder.isEmpty() ? defaultFolder : folder;
    if (const auto limit = parseLimit(environment.value(QStringLiteral("KABRINO_CACHE_MAX")));
        limit && environment.contains(QStringLiteral("KABRINO_CACHE_MAX")))
        settings.maxBytes = *limit;
    if (settings.folder.isEmpty())
        settings.enabled = false;
    return settings;
}

// --- the cache ---------------------------------------------------------------------------------

DownloadCache::DownloadCache(const CacheSettings &cacheSettings) : settings(cacheSettings)
{
    if (!settings.enabled)
        return;
    QString untrusted;
    folder = cacheio::openPrivateFolder(settings.folder, &untrusted);
    if (!untrusted.isEmpty())
        qWarning("kabrino: not using the download cache in %s: %s", qUtf8Printable(settings.folder),
                 qUtf8Printable(untrusted));
}

DownloadCache::~DownloadCache()
{
    if (folder != cacheio::noHandle)
        stickio::close(folder);
}

QString DownloadCache::key(const QString &url) const
{
    // The key of an entry is the hash of its URL: any URL gives a short, safe file name.
    return QString::fromLatin1(Sha256::hash(url.toUtf8()).toHex());
}

std::optional<CacheEntry> DownloadCache::readEntry(const QString &metaName) const
{
    qint64 metaSize = 0;
    const cacheio::Handle handle = cacheio::openEntryFile(folder, metaName, &metaSize);
    if (handle == cacheio::noHandle)
        return std::nullopt;
    if (metaSize > maxMetaBytes) {
        stickio::close(handle);
        return std::nullopt;
    }
    const std::unique_ptr<QFile> meta = cacheio::reader(handle);
    if (!meta)
        return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(meta->read(maxMetaBytes)).object();
    CacheEntry entry;
    entry.url = o.value(QStringLiteral("url")).toString();
    entry.etag = o.value(QStringLiteral("etag")).toString().toLatin1();
    entry.lastModified = o.value(QStringLiteral("lastModified")).toString().toLatin1();
    entry.date = o.value(QStringLiteral("date")).toString().toLatin1();
    entry.size = qint64(o.value(QStringLiteral("size")).toDouble(-1));
    entry.sha256 = o.value(QStringLiteral("sha256")).toString().toLatin1();
    entry.lastUsed = qint64(o.value(QStringLiteral("lastUsed")).toDouble(0));
    const QString dataName = metaName.chopped(metaSuffix.size()) + dataSuffix;
    // An entry is only as good as its record: anything missing or inconsistent is no entry, and
    // so are bytes that are not the user's own regular file.
    if (entry.url.isEmpty() || entry.sha256.size() != 64 || entry.size < 0 ||
        key(entry.url) + metaSuffix != metaName ||
        cacheio::entryFileSize(folder, dataName) != entry.size)
        return std::nullopt;
    return entry;
}

std::unique_ptr<QFile> DownloadCache::openData(const CacheEntry &entry) const
{
    if (folder == cacheio::noHandle)
        return nullptr;
    qint64 size = 0;
    const cacheio::Handle handle =
        cacheio::openEntryFile(folder, key(entry.url) + dataSuffix, &size);
    if (handle == cacheio::noHandle)
        return nullptr;
    if (size != entry.size) {
        stickio::close(handle);
        return nullptr;
    }
    return cacheio::reader(handle);
}

cacheio::Handle DownloadCache::createTemporary(const QString &name, QString *temporary) const
{
    // A new file or nothing: it never opens what is already there, a link included.
    for (int tries = 0; tries < 8; ++tries) {
        *temporary = name + QStringLiteral(".tmp-") +
                     QString::number(QRandomGenerator::global()->generate(), 36);
        int error = 0;
        const cacheio::Handle file = cacheio::createPrivate(folder, *temporary, &error);
        if (file != cacheio::noHandle || stickio::kindOf(error) != stickio::ErrorKind::Exists)
            return file;
    }
    return cacheio::noHandle;
}

bool DownloadCache::writeMeta(const CacheEntry &entry) const
{
    if (folder == cacheio::noHandle)
        return false;
    QJsonObject o;
    o.insert(QStringLiteral("url"), entry.url);
    o.insert(QStringLiteral("etag"), QString::fromLatin1(entry.etag));
    o.insert(QStringLiteral("lastModified"), QString::fromLatin1(entry.lastModified));
    o.insert(QStringLiteral("date"), QString::fromLatin1(entry.date));
    o.insert(QStringLiteral("size"), double(entry.size));
    o.insert(QStringLiteral("sha256"), QString::fromLatin1(entry.sha256));
    o.insert(QStringLiteral("lastUsed"), double(entry.lastUsed));
    const QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Compact);
    const QString name = key(entry.url) + metaSuffix;
    QString temporary;
    const cacheio::Handle file = createTemporary(name, &temporary);
    if (file == cacheio::noHandle)
        return false;
    if (stickio::writeAll(file, bytes.constData(), bytes.size()) != 0) {
        stickio::discard(folder, temporary, file);
        return false;
    }
    return cacheio::commit(folder, temporary, name, file) == 0;
}

QList<CacheEntry> DownloadCache::entries() const
{
    QList<CacheEntry> found;
    if (folder == cacheio::noHandle)
        return found;
    for (const QString &name : stickio::names(folder)) {
        if (name.size() != keyLength + metaSuffix.size() || !name.endsWith(metaSuffix))
            continue;
        if (auto entry = readEntry(name))
            found << *entry;
    }
    return found;
}

std::optional<CacheEntry> DownloadCache::findByUrl(const QString &url) const
{
    if (folder == cacheio::noHandle)
        return std::nullopt;
    return readEntry(key(url) + metaSuffix);
}

std::optional<CacheEntry> DownloadCache::findBySha256(const QByteArray &sha256Hex) const
{
    const QByteArray wanted = sha256Hex.toLower();
    for (const CacheEntry &entry : entries()) {
        if (entry.sha256 == wanted)
            return entry;
    }
    return std::nullopt;
}

void DownloadCache::touch(const CacheEntry &entry)
{
    CacheEntry used = entry;
    used.lastUsed = nowMs();
    writeMeta(used);
}

void DownloadCache::remove(const CacheEntry &entry)
{
    if (folder == cacheio::noHandle)
        return;
    // The record goes first: bytes without a record are never used.
    const QString name = key(entry.url);
    cacheio::remove(folder, name + metaSuffix);
    cacheio::remove(folder, name + dataSuffix);
}

qint64 DownloadCache::usedBytes() const
{
    qint64 total = 0;
    for (const CacheEntry &entry : entries())
        total += entry.size;
    return total;
}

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
    if (folder == cacheio::noHandle)
        return nullptr;
    const qint64 needed = qMax<qint64>(expectedSize, 0);
    if (needed > settings.maxBytes)
        return nullptr;
    // The cache never takes the last tenth of the disk's free space; a file that cannot fit
    // there evicts nothing.
    const qint64 diskRoom = cacheio::freeBytes(folder, settings.folder) / 10 * 9;
    if (needed > diskRoom)
        return nullptr;
    // The entry being replaced goes when the new one is committed, so it counts as free.
    const qint64 used = makeRoom(needed, url);
    qint64 room = qMin(settings.maxBytes - used, diskRoom);
    if (needed > room)
        return nullptr;
    // A known size is all the entry may hold: a body that runs past it is no copy of the file.
    if (expectedSize >= 0)
        room = expectedSize;
    QString temporary;
    const cacheio::Handle file = createTemporary(key(url) + dataSuffix, &temporary);
    if (file == cacheio::noHandle)
        return nullptr;
    return std::unique_ptr<CacheWriter>(new CacheWriter(this, url, file, temporary, room));
}

// --- the writer --------------------------------------------------------------------------------

CacheWriter::CacheWriter(DownloadCache *owner, const QString &entryUrl,
                         cacheio::Handle temporaryFile, const QString &temporaryName,
                         qint64 entryRoom)
    : cache(owner), url(entryUrl), file(temporaryFile), temporary(temporaryName), room(entryRoom)
{
}

CacheWriter::~CacheWriter()
{
    drop();
}

void CacheWriter::drop()
{
    if (file == cacheio::noHandle)
        return;
    stickio::discard(cache->folder, temporary, std::exchange(file, cacheio::noHandle));
}

bool CacheWriter::append(const char *data, qint64 length)
{
    if (file == cacheio::noHandle)
        return false;
    if (written + length > room || stickio::writeAll(file, data, length) != 0) {
        drop();
        return false;
    }
    // The copy is never waited for, but its write-back starts now, piece by piece: left to the
    // kernel, a whole file of dirty pages builds up, holds back the stick's own writes once the
    // system's dirty limit is reached, and is written out at the end by the stick's syncfs
    // where the cache shares its file system. (Windows writes back on its own.)
    stickio::startWriteBack(file, written, length);
    written += length;
    return true;
}

bool CacheWriter::restart()
{
    if (file == cacheio::noHandle)
        return false;
    if (stickio::truncate(file) != 0) {
        drop();
        return false;
    }
    written = 0;
    return true;
}

bool CacheWriter::commit(const QByteArray &sha256Hex, const QByteArray &etag,
                         const QByteArray &lastModified, const QByteArray &date)
{
    if (file == cacheio::noHandle)
        return false;
    CacheEntry entry;
    entry.url = url;
    entry.etag = etag;
    entry.lastModified = lastModified;
    entry.date = date;
    entry.size = written;
    entry.sha256 = sha256Hex.toLower();
    entry.lastUsed = nowMs();
    const QString name = cache->key(url);
    // The old record goes before the new bytes replace the old ones, so no record ever
    // describes other bytes than its own; then the new record is written.
    cacheio::remove(cache->folder, name + metaSuffix);
    if (cacheio::commit(cache->folder, temporary, name + dataSuffix,
                        std::exchange(file, cacheio::noHandle)) != 0)
        return false;
    if (!cache->writeMeta(entry)) {
        cacheio::remove(cache->folder, name + dataSuffix);
        return false;
    }
    return true;
}
