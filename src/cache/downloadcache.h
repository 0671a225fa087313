#pragma once

#include "cacheio.h"
#include "downloadsink.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include <memory>
#include <optional>

// One file kept in the cache: its bytes and what is known of them.
struct CacheEntry
{
    QString url;
    QByteArray etag;         // the server's validators when it was stored
    QByteArray lastModified; //
    QByteArray date;         // the Date of that answer: whether Last-Modified names one version
    qint64 size = 0;
    QByteArray sha256;   // lower-case hex, of the bytes as they were stored
    qint64 lastUsed = 0; // ms since the epoch; the least recently used go first
};

// Where the cache lives and how much it may hold.
struct CacheSettings
{
    bool enabled = true;
    QString folder;
    qint64 maxBytes = 20LL * 1024 * 1024 * 1024;
};

// Reads KABRINO_CACHE (0 switches the cache off), KABRINO_CACHE_DIR (the folder; by default
// "kabrino" in the user's cache folder) and KABRINO_CACHE_MAX (the limit in bytes, or with a
// K, M, G or T suffix in binary units). A limit that cannot be read keeps the default. Pure.
CacheSettings cacheSettingsFromEnvironment(const QProcessEnvironment &environment,
                                           const QString &defaultFolder);
// The default folder: "kabrino" in the user's cache location (on Linux ~/.cache/kabrino, on
// Windows %LOCALAPPDATA%\kabrino\cache).
QString defaultCacheFolder();

class DownloadCache;
class QFile;

// The body of a download on its way into the cache, beside the stick's copy: a temporary of the
// cache's own that only commit() renames over the entry, so an entry is never half-written and
// replaces the older one only on commit().
class CacheWriter : public DownloadSink
{
public:
    ~CacheWriter() override; // an uncommitted entry is dropped
    qint64 size() const override { return written; }
    bool append(const char *data, qint64 length) override;
    bool restart() override;
    // Stores the entry once the download passed every check; false when it could not be stored
    // (the run goes on without it). sha256Hex is the hash of the bytes appended since the start
    // or the last restart(), as the stick's copy computed it from the same pieces: they are not
    // hashed a second time. The entry is not synced: it reaches the disk in the background, and
    // an entry torn by a crash fails its hash check when it is next used and is dropped.
    bool commit(const QByteArray &sha256Hex, const QByteArray &etag, const QByteArray &lastModified,
                const QByteArray &date);

private:
    friend class DownloadCache;
    CacheWriter(DownloadCache *cache, const QString &url, cacheio::Handle file,
                const QString &temporary, qint64 room);
    void drop();

    DownloadCache *cache;
    QString url;
    cacheio::Handle file; // the temporary, open for writing; noHandle once dropped or committed
    QString temporary;    // its name in the cache's folder
    qint64 written = 0;
    qint64 room; // the most this entry may take
};

// The local cache of downloaded files: one entry per URL, checked before each use. A cache that
// cannot be read or written only means no cache: every method then finds nothing or stores
// nothing, and never fails the run. Worker thread only.
//
// The folder is the user's alone: made 0700, opened once, and used only when it belongs to the
// user and no one else may write to it (otherwise no cache, and one line on stderr); on Windows
// it is private by the default ACL of the user's local application data. Every name in it is
// opened, made, renamed and removed relative to that folder's handle, without following links,
// and only the user's own regular files count as entries; anything else under an entry's name
// is ignored and replaced when the entry is stored again. The system calls are cacheio's.
class DownloadCache
{
public:
    explicit DownloadCache(const CacheSettings &settings);
    ~DownloadCache();
    DownloadCache(const DownloadCache &) = delete;
    DownloadCache &operator=(const DownloadCache &) = delete;

    // False when switched off or when the folder cannot be made, opened or trusted.
    bool isEnabled() const { return folder != cacheio::noHandle; }

    std::optional<CacheEntry> findByUrl(const QString &url) const;
    std::optional<CacheEntry> findBySha256(const QByteArray &sha256Hex) const;
    // The entry's bytes, open for reading; nullptr when they are no longer what its record
    // describes (then the entry is of no use).
    std::unique_ptr<QFile> openData(const CacheEntry &entry) const;
    // Marks an entry as just used.
    void touch(const CacheEntry &entry);
    void remove(const CacheEntry &entry);

    // Starts storing a download of url; expectedSize is -1 when unknown, otherwise the most
    // the entry takes (more drops it). Makes room by dropping the least recently used entries;
    // nullptr when the entry would not fit (the limit, or the last 10 % of the disk's free
    // space) or the folder cannot be written.
    std::unique_ptr<CacheWriter> beginStore(const QString &url, qint64 expectedSize);

    // Total bytes of all entries.
    qint64 usedBytes() const;

private:
    friend class CacheWriter;
    QString key(const QString &url) const; // the entry's file names, without extension
    QList<CacheEntry> entries() const;
    std::optional<CacheEntry> readEntry(const QString &metaName) const;
    bool writeMeta(const CacheEntry &entry) const;
    // A new temporary for the file `name` in the folder, open for writing; noHandle on failure.
    cacheio::Handle createTemporary(const QString &name, QString *temporary) const;
    // Drops least recently used entries (never keep) until `needed` more bytes fit the limit;
    // returns the bytes the other entries then take.
    qint64 makeRoom(qint64 needed, const QString &keep);

    CacheSettings settings;
    cacheio::Handle folder = cacheio::noHandle; // the cache's folder, opened once
};
