#include "downloadcache.h"

#include "sha256.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
const QByteArray metaSuffix = ".meta";
const QByteArray dataSuffix = ".data";
// An entry's names: the 64 hex digits of its key and a suffix.
constexpr int keyLength = 64;

// A metadata file is a few hundred bytes; anything much larger is not one of ours.
constexpr qint64 maxMetaBytes = 64 * 1024;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// A file of the cache's may be used only when it is the user's own regular file: nobody else
// can have put it there or changed it.
bool isOwnRegularFile(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// Opens a name in the cache's folder for reading without following a link, and only when it is
// the user's own regular file (a planted pipe must not block the open either); -1 otherwise.
int openOwnFile(int folder, const QByteArray &name, struct stat *st)
{
    const int fd =
        ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, st) != 0 || !isOwnRegularFile(*st)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const char *data, qint64 length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, size_t(qMin<qint64>(length, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= n;
    }
    return true;
}

// Opens the cache's folder, making it private to the user where it does not exist yet; -1 when
// it cannot be made or opened, or cannot be trusted (*untrusted then says why).
int openFolder(const QString &path, QString *untrusted)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno == ENOENT) {
        // The folders above it are ordinary ones (~/.cache, say); only the cache's is private.
        QDir().mkpath(QFileInfo(path).absolutePath());
        ::mkdir(name.constData(), 0700);
    }
    // A link to the folder is followed (a cache moved to another disk): what is checked below is
    // the folder the descriptor names, and every later use goes through that descriptor.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    if (st.st_uid != geteuid())
        *untrusted = QStringLiteral("it belongs to another user");
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        *untrusted = QStringLiteral("others may write to it");
    if (!untrusted->isEmpty()) {
        ::close(fd);
        return -1;
    }
    return fd;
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
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/kabrino");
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
    folder = openFolder(settings.folder, &untrusted);
    if (!untrusted.isEmpty())
        qWarning("kabrino: not using the download cache in %s: %s", qUtf8Printable(settings.folder),
                 qUtf8Printable(untrusted));
}

DownloadCache::~DownloadCache()
{
    if (folder >= 0)
        ::close(folder);
}

QByteArray DownloadCache::key(const QString &url) const
{
    // The key of an entry is the hash of its URL: any URL gives a short, safe file name.
    return Sha256::hash(url.toUtf8()).toHex();
}

std::optional<CacheEntry> DownloadCache::readEntry(const QByteArray &metaName) const
{
    struct stat st;
    const int fd = openOwnFile(folder, metaName, &st);
    if (fd < 0)
        return std::nullopt;
    QFile meta;
    if (st.st_size > maxMetaBytes || !meta.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    const QJsonObject o = QJsonDocument::fromJson(meta.read(maxMetaBytes)).object();
    CacheEntry entry;
    entry.url = o.value(QStringLiteral("url")).toString();
    entry.etag = o.value(QStringLiteral("etag")).toString().toLatin1();
    entry.lastModified = o.value(QStringLiteral("lastModified")).toString().toLatin1();
    entry.date = o.value(QStringLiteral("date")).toString().toLatin1();
    entry.size = qint64(o.value(QStringLiteral("size")).toDouble(-1));
    entry.sha256 = o.value(QStringLiteral("sha256")).toString().toLatin1();
    entry.lastUsed = qint64(o.value(QStringLiteral("lastUsed")).toDouble(0));
    const QByteArray dataName = metaName.chopped(metaSuffix.size()) + dataSuffix;
    // An entry is only as good as its record: anything missing or inconsistent is no entry, and
    // so are bytes that are not the user's own regular file.
    struct stat data;
    if (entry.url.isEmpty() || entry.sha256.size() != 64 || entry.size < 0 ||
        key(entry.url) + metaSuffix != metaName ||
        ::fstatat(folder, dataName.constData(), &data, AT_SYMLINK_NOFOLLOW) != 0 ||
        !isOwnRegularFile(data) || data.st_size != entry.size)
        return std::nullopt;
    return entry;
}

std::unique_ptr<QFile> DownloadCache::openData(const CacheEntry &entry) const
{
    if (folder < 0)
        return nullptr;
    struct stat st;
    const int fd = openOwnFile(folder, key(entry.url) + dataSuffix, &st);
    if (fd < 0)
        return nullptr;
    auto file = std::make_unique<QFile>();
    if (st.st_size != entry.size || !file->open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

int DownloadCache::createTemporary(const QByteArray &name, QByteArray *temporary) const
{
    // O_EXCL makes a new file or fails: it never opens what is already there, a link included.
    for (int tries = 0; tries < 8; ++tries) {
        *temporary =
            name + ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        const int fd = ::openat(folder, temporary->constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool DownloadCache::writeMeta(const CacheEntry &entry) const
{
    if (folder < 0)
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
    const QByteArray name = key(entry.url) + metaSuffix;
    QByteArray temporary;
    const int fd = createTemporary(name, &temporary);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, bytes.constData(), bytes.size());
    // Renamed over whatever has the name, a link included, which is replaced, not followed.
    if (::close(fd) != 0 || !written ||
        ::renameat(folder, temporary.constData(), folder, name.constData()) != 0) {
        ::unlinkat(folder, temporary.constData(), 0);
        return false;
    }
    return true;
}

QList<CacheEntry> DownloadCache::entries() const
{
    QList<CacheEntry> found;
    if (folder < 0)
        return found;
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return found;
    }
    QList<QByteArray> metas;
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name.size() == keyLength + metaSuffix.size() && name.endsWith(metaSuffix))
            metas << name;
    }
    ::closedir(dir);
    for (const QByteArray &name : metas) {
        if (auto entry = readEntry(name))
            found << *entry;
    }
    return found;
}

std::optional<CacheEntry> DownloadCache::findByUrl(const QString &url) const
{
    if (folder < 0)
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
    if (folder < 0)
        return;
    // The record goes first: bytes without a record are never used.
    const QByteArray name = key(entry.url);
    ::unlinkat(folder, (name + metaSuffix).constData(), 0);
    ::unlinkat(folder, (name + dataSuffix).constData(), 0);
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
    if (folder < 0)
        return nullptr;
    const qint64 needed = qMax<qint64>(expectedSize, 0);
    if (needed > settings.maxBytes)
        return nullptr;
    // The cache never takes the last tenth of the disk's free space; a file that cannot fit
    // there evicts nothing.
    struct statvfs disk;
    const qint64 diskRoom =
        ::fstatvfs(folder, &disk) == 0 ? qint64(disk.f_bavail) * qint64(disk.f_frsize) / 10 * 9 : 0;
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
    QByteArray temporary;
    const int fd = createTemporary(key(url) + dataSuffix, &temporary);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<CacheWriter>(new CacheWriter(this, url, fd, temporary, room));
}

// --- the writer --------------------------------------------------------------------------------

CacheWriter::CacheWriter(DownloadCache *owner, const QString &entryUrl, int file,
                         const QByteArray &temporaryName, qint64 entryRoom)
    : cache(owner), url(entryUrl), fd(file), temporary(temporaryName), room(entryRoom)
{
}

CacheWriter::~CacheWriter()
{
    drop();
}

void CacheWriter::drop()
{
    if (fd < 0)
        return;
    ::close(fd);
    fd = -1;
    ::unlinkat(cache->folder, temporary.constData(), 0);
}

bool CacheWriter::append(const char *data, qint64 length)
{
    if (fd < 0)
        return false;
    if (written + length > room || !writeAll(fd, data, length)) {
        drop();
        return false;
    }
    // The copy is never waited for, but its write-back starts now, piece by piece: left to the
    // kernel, a whole file of dirty pages builds up, holds back the stick's own writes once the
    // system's dirty limit is reached, and is written out at the end by the stick's syncfs
    // where the cache shares its file system.
    ::sync_file_range(fd, written, length, SYNC_FILE_RANGE_WRITE);
    written += length;
    return true;
}

bool CacheWriter::restart()
{
    if (fd < 0)
        return false;
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        drop();
        return false;
    }
    written = 0;
    return true;
}

bool CacheWriter::commit(const QByteArray &sha256Hex, const QByteArray &etag,
                         const QByteArray &lastModified, const QByteArray &date)
{
    if (fd < 0)
        return false;
    CacheEntry entry;
    entry.url = url;
    entry.etag = etag;
    entry.lastModified = lastModified;
    entry.date = date;
    entry.size = written;
    entry.sha256 = sha256Hex.toLower();
    entry.lastUsed = nowMs();
    const QByteArray name = cache->key(url);
    const int file = std::exchange(fd, -1);
    // The old record goes before the new bytes replace the old ones, so no record ever
    // describes other bytes than its own; then the new record is written.
    ::unlinkat(cache->folder, (name + metaSuffix).constData(), 0);
    if (::close(file) != 0 || ::renameat(cache->folder, temporary.constData(), cache->folder,
                                         (name + dataSuffix).constData()) != 0) {
        ::unlinkat(cache->folder, temporary.constData(), 0);
        return false;
    }
    if (!cache->writeMeta(entry)) {
        ::unlinkat(cache->folder, (name + dataSuffix).constData(), 0);
        return false;
    }
    return true;
}
