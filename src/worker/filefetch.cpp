#include "filefetch.h"

#include "downloadcache.h"
#include "stickfile.h"

#include <QFile>

#include <memory>

namespace {
// Pieces in which a cache entry is copied to the stick.
constexpr qint64 copyPieceBytes = 1024 * 1024;

// The stick's copy and, beside it, the cache's: the download must not fail because the cache
// could not take a piece; the cache copy is then simply dropped. Holds the body to the fetch's
// size bound as it arrives: a piece that would take the file past the limit is refused whole,
// so neither copy ever holds more than the limit.
class TeeSink : public DownloadSink
{
public:
    TeeSink(StickFile &stick, std::unique_ptr<CacheWriter> cacheCopy,
            const FileFetch::Transfer &transfer,
            const std::function<RunFailure(qint64)> &sizeCheck);
    // The server announced the file's size (-1: it did not). Every answer's announcement is
    // held to the catalogue's size; the stick's limits are asked once.
    void announce(qint64 total);
    // Why the sink refused the file; no failure while it takes it.
    const RunFailure &refused() const { return refusal; }
    std::unique_ptr<CacheWriter> takeCache() { return std::move(cacheCopy); }
    qint64 size() const override { return stick.size(); }
    bool append(const char *data, qint64 length) override;
    bool restart() override;

private:
    StickFile &stick;
    std::unique_ptr<CacheWriter> cacheCopy;
    const FileFetch::Transfer &transfer;
    const std::function<RunFailure(qint64)> &sizeCheck;
    bool checked = false;
    RunFailure refusal;
};
} // namespace

struct FileFetch::Transfer
{
    QString displayName;
    qint64 expectedSize = -1; // the catalogue's size: every announced size must be it
    qint64 limit = -1;        // the most bytes the body may have; -1: no limit
    RunFailure pastLimit;     // why a body that runs past limit fails
    HttpClient::Resume resume = HttpClient::Resume::FromStart;
};

TeeSink::TeeSink(StickFile &stick, std::unique_ptr<CacheWriter> cacheCopy,
                 const FileFetch::Transfer &transfer,
                 const std::function<RunFailure(qint64)> &sizeCheck)
    : stick(stick), cacheCopy(std::move(cacheCopy)), transfer(transfer), sizeCheck(sizeCheck)
{
}

void TeeSink::announce(qint64 total)
{
    if (total < 0 || refusal.failed())
        return;
    // A server that announces another size than the catalogue's sends another file; its body
    // must not take the stick's room first.
    if (transfer.expectedSize >= 0 && total != transfer.expectedSize) {
        refusal = RunFailure::ofServerSize(transfer.displayName, transfer.expectedSize, total);
        return;
    }
    if (checked || !sizeCheck)
        return;
    checked = true;
    refusal = sizeCheck(total);
}

bool TeeSink::append(const char *data, qint64 length)
{
    if (refusal.failed())
        return false;
    // An endless answer must not fill the stick before it is refused.
    if (transfer.limit >= 0 && stick.size() + length > transfer.limit) {
        refusal = transfer.pastLimit;
        return false;
    }
    if (!stick.append(data, length))
        return false;
    if (cacheCopy && !cacheCopy->append(data, length))
        cacheCopy.reset();
    return true;
}

bool TeeSink::restart()
{
    if (!stick.restart())
        return false;
    if (cacheCopy && !cacheCopy->restart())
        cacheCopy.reset();
    return true;
}

FileFetch::FileFetch(HttpClient &client, DownloadCache *downloadCache,
                     const CancelToken &cancelToken)
    : http(client),
      enabledCache(downloadCache && downloadCache->isEnabled() ? downloadCache : nullptr),
      cancel(cancelToken)
{
}

void FileFetch::setSizeLimit(qint64 maxBytes, const RunFailure &failure)
{
    sizeLimit = maxBytes;
    tooLarge = failure;
}

FileFetch::Outcome FileFetch::fetch(const QUrl &url, const CatalogueFile *expected,
                                    const QString &displayName, StickFile &file)
{
    reason = RunFailure();
    const QByteArray expectedHash = expected ? expected->sha256 : QByteArray();
    const qint64 expectedSize = expected ? expected->size : -1;
    // Bytes kept from before (a cut transfer's first part, a cached copy) are only known to be
    // this file's where its hash will be checked.
    const bool hashChecked = !expectedHash.isEmpty();
    cache = useCache && hashChecked ? enabledCache : nullptr;

    Transfer transfer;
    transfer.displayName = displayName;
    transfer.expectedSize = expectedSize;
    transfer.limit = sizeLimit;
    transfer.pastLimit = tooLarge;
    if (expectedSize >= 0 && (sizeLimit < 0 || expectedSize <= sizeLimit)) {
        transfer.limit = expectedSize;
        transfer.pastLimit = RunFailure::ofServerSize(displayName, expectedSize, -1);
    }
    transfer.resume = hashChecked ? HttpClient::Resume::ByRange : HttpClient::Resume::FromStart;

    pendingCacheCopy.reset();
    writeFailed = false;
    refused = false;
    Outcome outcome = Outcome::Failed;
    bool done = false;
    // Content is content: an entry with the catalogue's hash needs no word from the server.
    if (cache) {
        if (const auto entry = cache->findBySha256(expectedHash);
            entry && copyFromCache(*entry, file)) {
            outcome = Outcome::Done;
            done = true;
        }
        if (writeFailed)
            return stickFailure(file, displayName);
        if (refused)
            return Outcome::Failed;
    }
    if (!done && cancel.isCancelled())
        return Outcome::Cancelled;
    if (!done) {
        auto known = cache ? cache->findByUrl(url.toString()) : std::nullopt;
        // An entry whose bytes the catalogue does not name is stale, whatever the server may
        // say of its validators: it goes, and the file comes from the server.
        if (known && known->sha256 != expectedHash) {
            cache->remove(*known);
            known.reset();
        }
        outcome = download(url, known ? &*known : nullptr, transfer, file);
        if (refused)
            return Outcome::Failed;
        if (writeFailed || (outcome != Outcome::Done && file.failure() != StickFile::Failure::None))
            return stickFailure(file, displayName);
        if (outcome == Outcome::Failed && !reason.failed())
            return failWithTransport(displayName);
    }
    if (outcome != Outcome::Done)
        return outcome;

    const QByteArray actualHash = file.sha256().toHex();
    if ((expectedSize >= 0 && file.size() != expectedSize) ||
        (hashChecked && actualHash != expectedHash)) {
        reason = RunFailure::of(RunFailure::What::Checksum, displayName);
        reason.expectedSize = expectedSize;
        reason.expectedSha256Hex = expectedHash;
        reason.actualSize = file.size();
        reason.actualSha256Hex = actualHash;
        return Outcome::Failed;
    }
    // Only a file that passed every check goes into the cache.
    if (pendingCacheCopy) {
        const HttpClient::Validators validators = http.validators();
        // The cache's copy holds the very pieces the stick file hashed.
        pendingCacheCopy->commit(actualHash, validators.etag, validators.lastModified,
                                 validators.date);
        pendingCacheCopy.reset();
    }
    return Outcome::Done;
}

FileFetch::Outcome FileFetch::stickFailure(const StickFile &file, const QString &displayName)
{
    if (file.failure() == StickFile::Failure::Cancelled || cancel.isCancelled())
        return Outcome::Cancelled;
    reason = RunFailure::of(RunFailure::What::StickWrite, displayName, file.error());
    return Outcome::Failed;
}

FileFetch::Outcome FileFetch::download(const QUrl &url, const CacheEntry *known,
                                       const Transfer &transfer, StickFile &file)
{
    TeeSink sink(file, cache ? cache->beginStore(url.toString(), transfer.expectedSize) : nullptr,
                 transfer, sizeCheck);
    HttpClient::Validators validators;
    if (known) {
        validators.etag = known->etag;
        validators.lastModified = known->lastModified;
        validators.date = known->date;
    }
    const bool conditional = known && !validators.isEmpty();
    // The answer's head announces the size before its body reaches the sink.
    const QMetaObject::Connection announced =
        QObject::connect(&http, &HttpClient::dataReadProgress,
                         [&sink](qint64, qint64 total) { sink.announce(total); });
    const bool got = http.get(url, &sink, conditional ? &validators : nullptr, transfer.resume);
    QObject::disconnect(announced);
    // Also after a success: an announced size may be refused where no body byte came.
    if (sink.refused().failed()) {
        reason = sink.refused();
        refused = true;
        return Outcome::Failed;
    }
    if (!got)
        return cancel.isCancelled() ? Outcome::Cancelled : Outcome::Failed;

    if (http.notModified()) {
        if (copyFromCache(*known, file))
            return Outcome::Done;
        if (writeFailed || refused)
            return Outcome::Failed;
        if (cancel.isCancelled())
            return Outcome::Cancelled;
        // The entry went bad on the disk: fetch the file itself after all.
        return download(url, nullptr, transfer, file);
    }
    pendingCacheCopy = sink.takeCache();
    return Outcome::Done;
}

bool FileFetch::copyFromCache(const CacheEntry &entry, StickFile &file)
{
    const std::unique_ptr<QFile> source = cache->openData(entry);
    if (!source) {
        cache->remove(entry);
        return false;
    }
    if (sizeCheck) {
        if (const RunFailure problem = sizeCheck(entry.size); problem.failed()) {
            reason = problem;
            refused = true;
            return false;
        }
    }
    if (copyingFromCache)
        copyingFromCache();
    if (sizeKnown)
        sizeKnown(entry.size);
    // The stick file hashes what it is given, and it starts empty: its hash is the one of the
    // entry's bytes, so they are hashed once, not twice.
    if (file.size() != 0 && !file.restart()) {
        writeFailed = true;
        return false;
    }
    QByteArray piece(copyPieceBytes, Qt::Uninitialized);
    while (true) {
        const qint64 n = source->read(piece.data(), piece.size());
        if (n <= 0)
            break;
        if (!file.append(piece.constData(), n)) {
            // The stick refused, or a cancel: either way this is not the cache's fault.
            writeFailed = true;
            return false;
        }
    }
    if (file.size() != entry.size || file.sha256().toHex() != entry.sha256) {
        cache->remove(entry);
        if (!file.restart())
            writeFailed = true;
        return false;
    }
    cache->touch(entry);
    return true;
}

FileFetch::Outcome FileFetch::failWithTransport(const QString &displayName)
{
    reason = RunFailure::ofRequest(RunFailure::What::Request, displayName, http.failureReport());
    return Outcome::Failed;
}
