#pragma once

#include "canceltoken.h"
#include "catalogue.h"
#include "httpclient.h"
#include "runfailure.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class CacheWriter;
class DownloadCache;
struct CacheEntry;
class StickFile;

// Brings one file's bytes into its StickFile: from the local cache where an entry is known to
// be current (the catalogue's hash names it, or the server answers 304 to a conditional
// request), otherwise from the server, keeping a copy in the cache on the way. Checks what
// arrived against the catalogue's size and hash. Never commits the file: that is the caller's.
// Worker thread only.
//
// A server's validators may name two versions alike (a file rebuilt with its old time and
// size), so only the catalogue's hash can show that bytes kept from before belong to the file
// now served: a file without one is neither continued after a cut nor served from the cache
// nor stored there, it comes whole from the server every time.
class FileFetch
{
public:
    enum class Outcome
    {
        Done,
        Failed,    // failure() says why
        Cancelled, // the cancel token was seen
    };

    // cache may be null (no cache).
    FileFetch(HttpClient &http, DownloadCache *cache, const CancelToken &cancel);

    // False: the file comes from the server whatever the cache holds, and no copy is kept.
    bool useCache = true;

    // Called when the bytes start to come from the cache instead of the network, and with the
    // size of the file whenever it becomes known.
    std::function<void()> copyingFromCache;
    std::function<void(qint64 size)> sizeKnown;
    // Asked with the file's size once it is known (the answer's head, or the cache's entry),
    // before the first byte is written: a failure refuses the file, and the fetch fails with it.
    std::function<RunFailure(qint64 size)> sizeCheck;

    // A body longer than maxBytes ends the fetch with failure, whatever the server announced;
    // -1 (the default) sets no limit. Where the catalogue gives the file's size, that size is
    // the limit (the smaller one where both are set), and an answer that announces another
    // size is refused before its body is written.
    void setSizeLimit(qint64 maxBytes, const RunFailure &failure);

    // expected: the catalogue's record of the file (its sha256 and size may be empty); null for
    // a file the catalogue does not describe. displayName names the file in texts.
    Outcome fetch(const QUrl &url, const CatalogueFile *expected, const QString &displayName,
                  StickFile &file);
    const RunFailure &failure() const { return reason; }

    // What one fetch holds the server's answers to (its size bound, whether a cut may be
    // continued); the fetch's own.
    struct Transfer;

private:
    // Copies a cache entry into the file; false (and the file emptied again) when the entry's
    // bytes no longer match its record, which then is removed.
    bool copyFromCache(const CacheEntry &entry, StickFile &file);
    Outcome download(const QUrl &url, const CacheEntry *known, const Transfer &transfer,
                     StickFile &file);
    Outcome failWithTransport(const QString &displayName);
    Outcome stickFailure(const StickFile &file, const QString &displayName);

    HttpClient &http;
    DownloadCache *const enabledCache; // null where there is none or it is off
    DownloadCache *cache = nullptr;    // the one of the fetch in hand: null unless useCache
    const CancelToken &cancel;
    RunFailure reason;
    bool writeFailed = false; // the stick refused a piece copied from the cache
    bool refused = false;     // sizeCheck refused the file: reason says why
    qint64 sizeLimit = -1;
    RunFailure tooLarge;
    // The cache's copy of a download, stored once the file passed its checks.
    std::unique_ptr<CacheWriter> pendingCacheCopy;
};
