#pragma once

#include "downloadsink.h"

#include "sha256.h"
#include <QByteArray>
#include <QProcessEnvironment>
#include <QSaveFile>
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
    QByteArray sha256;   // lower-case hex, computed as it was stored
    qint64 lastUsed = 0; // ms since the epoch; the least recently used go first
    QString dataPath;    // the bytes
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
// The default folder: "kabrino" in the user's cache location (on Linux ~/.cache/kabrino).
QString defaultCacheFolder();

class DownloadCache;

// The body of a download on its way into the cache, beside the stick's copy. Written through a
// save file: an entry is never half-written and replaces the older one only on commit().
class CacheWriter : public DownloadSink
{
public:
    qint64 size() const override { return written; }
    bool append(const char *data, qint64 length) override;
    bool restart() override;
    // Stores the entry once the download passed every check; false when it could not be stored
    // (the run goes on without it).
    bool commit(const QByteArray &etag, const QByteArray &lastModified, const QByteArray &date);

private:
    friend class DownloadCache;
    CacheWriter(DownloadCache *cache, const QString &url, const QString &dataPath, qint64 room);

    DownloadCache *cache;
    QString url;
    QSaveFile file;
    Sha256 hash;
    qint64 written = 0;
    qint64 room; // the most this entry may take
    bool failed = false;
};

// The local cache of downloaded files: one entry per URL, checked before each use. A cache that
// cannot be read or written only means no cache: every method then finds nothing or stores
// nothing, and never fails the run. Worker thread only.
class DownloadCache
{
public:
    explicit DownloadCache(const CacheSettings &settings);

    bool isEnabled() const { return settings.enabled; }
    const CacheSettings &cacheSettings() const { return settings; }

    std::optional<CacheEntry> findByUrl(const QString &url) const;
    std::optional<CacheEntry> findBySha256(const QByteArray &sha256Hex) const;
    // Marks an entry as just used.
    void touch(const CacheEntry &entry);
    void remove(const CacheEntry &entry);

    // Starts storing a download of url; expectedSize is -1 when unknown. Makes room by dropping
    // the least recently used entries; nullptr when the entry would not fit (the limit, or the
    // last 10 % of the disk's free space) or the folder cannot be written.
    std::unique_ptr<CacheWriter> beginStore(const QString &url, qint64 expectedSize);

    // Total bytes of all entries.
    qint64 usedBytes() const;

private:
    friend class CacheWriter;
    QString entryBase(const QString &url) const; // folder + key, without extension
    QList<CacheEntry> entries() const;
    std::optional<CacheEntry> readEntry(const QString &metaPath) const;
    bool writeMeta(const CacheEntry &entry) const;
    // Drops least recently used entries (never keep) until `needed` more bytes fit the limit;
    // returns the bytes the other entries then take.
    qint64 makeRoom(qint64 needed, const QString &keep);

    CacheSettings settings;
};
