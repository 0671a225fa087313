#include "dwthread.h"

#include "bootconfig.h"
#include "committedfile.h"
#include "deferredclose.h"
#include "downloadcache.h"
#include "entrycheck.h"
#include "filefetch.h"
#include "httpclient.h"
#include "readback.h"
#include "resultnote.h"
#include "runfailure.h"
#include "runningreadback.h"
#include "serverurl.h"
#include "sha256.h"
#include "signedcatalogue.h"
#include "stickfile.h"
#include "stickfolder.h"
#include "sticknames.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QProcess>
#include <QProcessEnvironment>

#include <limits>

namespace {
const QString catalogueName = QStringLiteral("index.xml");
constexpr int selectionPollMs = 3000;
constexpr int answerPollMs = 1000;

// A stick file followed by the run's read-back for as long as it exists.
class FollowedFile
{
public:
    FollowedFile(RunningReadBack *run, StickFile &file)
        : run(run), id(run ? run->follow(file) : RunningReadBack::none)
    {
    }
    ~FollowedFile()
    {
        if (run)
            run->release(id);
    }
    FollowedFile(const FollowedFile &) = delete;
    FollowedFile &operator=(const FollowedFile &) = delete;
    // The file is committed: what is left of it is read back after the run's writes.
    int committed()
    {
        if (run)
            run->committed(id);
        return id;
    }

private:
    RunningReadBack *run;
    const RunningReadBack::Id id;
};
} // namespace

// A file of the waiting group: its stick file, the read-back that follows it (released before
// the file goes), and what its record needs once it is committed.
struct DWThread::PendingFile
{
    std::unique_ptr<StickFile> file;
    std::unique_ptr<FollowedFile> followed;
    QString rowName;
    QString name;
    qint64 expectedSize = -1;
};

DWThread::DWThread() : baseUrl(QStringLiteral(KABRINO_DEFAULT_BASE_URL)) {}

DWThread::~DWThread()
{
    // The owner normally stops the worker before deleting it; this is the last safety net, as
    // destroying a running QThread would abort the program.
    if (isRunning()) {
        cancel(QString());
        wait();
    }
}

void DWThread::run()
{
    HttpClient client;
    client.setStallTimeout(stallTimeoutMs);
    client.setCancelToken(stop);
    client.setRetryDelays(retryDelaysMs);
    connect(
        &client, &HttpClient::retrying, this,
        [this](int attempt) {
            emit fileStateChanged(currentRow, Retrying);
            emit retrying(currentRow, attempt + 1);
        },
        Qt::DirectConnection);
    DownloadCache downloadCache(cacheSettingsFromEnvironment(
        QProcessEnvironment::systemEnvironment(), defaultCacheFolder()));
    // The client works in this thread; its progress only tells the file's size, the figure shown
    // is what has reached the stick.
    connect(
        &client, &HttpClient::dataReadProgress, this,
        [this](qint64, qint64 total) { progressTotal(total); }, Qt::DirectConnection);
    cache = &downloadCache;
    written.clear();
    resultNote.clear();
    readBackCaveat.clear();
    downloadedFiles.clear();
    keptFiles.clear();
    folder = std::make_unique<StickFolder>(targetPath);
    readBackRun = std::make_unique<RunningReadBack>(
        earlyReadBackOnFuse ? RunningReadBack::EarlyReads::Everywhere
                            : RunningReadBack::EarlyReads::WhereAcknowledged);
    http = &client;

    const bool ok = selectBaseUrl() && fetchIndex() && analyzeIndex() && downloadFiles() &&
                    rewriteBootConfig() && syncStick() && verifyStick();
    // A run that ended early puts none of its waiting files under their names.
    dropPending();
    if (ok)
        resultNote = successNote({int(downloadedFiles.size()), keptFiles, machine}, readBackCaveat);
    // The holds on the files written end with the read-back.
    written.clear();
    readBackRun.reset();

    // However the run ended, no descriptor of it stays open on the stick: the user may unmount
    // it the moment the result shows.
    waitForBackgroundCloses();
    endProgress();
    cache = nullptr;
    folder.reset();
    http = nullptr;
    {
        QMutexLocker lock(&waitMutex);
        if (stop.isCancelled()) {
            errorString = cancelText;
            succeeded.store(0);
            return;
        }
    }
    succeeded.store(ok ? 1 : 0);
}

void DWThread::confirmSelection(const QString &platform)
{
    machine = platform;
    selectionDone.store(true, std::memory_order_release);
    wake();
}

void DWThread::answerOverwrite(bool overwrite)
{
    overwriteAnswer.store(overwrite, std::memory_order_relaxed);
    askPending.store(false, std::memory_order_release);
    wake();
}

void DWThread::cancel(const QString &text)
{
    QMutexLocker lock(&waitMutex);
    cancelText = text;
    // Wakes the transfer too: the client sleeps on this token.
    stop.cancel();
    flagChanged.wakeAll();
}

void DWThread::wake()
{
    QMutexLocker lock(&waitMutex);
    flagChanged.wakeAll();
}

bool DWThread::waitForFlag(const std::atomic<bool> &flag, bool wanted, int periodMs)
{
    QMutexLocker lock(&waitMutex);
    // The period only bounds how long a change that came without wake() goes unseen.
    while (flag.load(std::memory_order_acquire) != wanted && !isCancelled())
        flagChanged.wait(&waitMutex, periodMs);
    return !isCancelled();
}

bool DWThread::fail(const RunFailure &failure)
{
    errorString = runFailureText(failure);
    return false;
}

bool DWThread::selectBaseUrl()
{
    baseUrl = ::selectBaseUrl(QProcess::systemEnvironment(), baseUrl,
                              QStringLiteral(KABRINO_TEST_BASE_URL));
    return true;
}

bool DWThread::fetchIndex()
{
    verifiedCatalogue.reset();
    if (catalogueTrust.required())
        return fetchSignedIndex();
    // The catalogue decides what is current: it always comes from the server, never the cache.
    // One past the size that is read at all is refused while it arrives, before an endless
    // answer fills the stick.
    return fetchFile(QUrl(baseUrl + QLatin1Char('/') + catalogueName), catalogueName, nullptr,
                     catalogueName, maxCatalogueBytes, false);
}

bool DWThread::fetchSignedIndex()
{
    currentRow = catalogueName;
    SignedCatalogueFetch fetch(*http, stop);
    beginProgress(-1);
    // After run()'s connection, which has set the size by then.
    const QMetaObject::Connection received = connect(
        http, &HttpClient::dataReadProgress, this,
        [this, &fetch] { progressDone(fetch.bytesReceived()); }, Qt::DirectConnection);
    const SignedCatalogueFetch::Outcome outcome =
        fetch.fetch(QUrl(baseUrl + QLatin1Char('/') + catalogueName), catalogueTrust);
    disconnect(received);
    endProgress();
    if (outcome != SignedCatalogueFetch::Outcome::Done) {
        if (outcome == SignedCatalogueFetch::Outcome::Failed)
            fail(fetch.failure());
        return false;
    }

    // Verified: now it may replace the stick's catalogue, the same way as a downloaded file.
    const QByteArray bytes = fetch.catalogue();
    emit fileStateChanged(catalogueName, Writing);
    beginProgress(bytes.size());
    RunFailure refusal;
    const bool stored = storeOnStick(catalogueName, stickName(catalogueName), bytes, &refusal);
    endProgress();
    if (!stored) {
        if (refusal.failed()) // else a cancel stopped the write
            fail(refusal);
        return false;
    }
    verifiedCatalogue = bytes;
    return true;
}

StickFolder &DWThread::stickFolder()
{
    if (!folder)
        folder = std::make_unique<StickFolder>(targetPath);
    return *folder;
}

QString DWThread::stickName(const QString &localName)
{
    const QString stored = stickFolder().storedName(localName);
    return stored.isEmpty() ? localName : stored;
}

const DWThread::WrittenFile *DWThread::writtenAs(const QString &name) const
{
    const QString key = stickNameKey(name);
    for (const WrittenFile &file : written) {
        if (stickNameKey(file.name) == key)
            return &file;
    }
    return nullptr;
}

void DWThread::recordWritten(const WrittenFile &file)
{
    const QString key = stickNameKey(file.name);
    for (WrittenFile &earlier : written) {
        if (stickNameKey(earlier.name) == key) {
            if (readBackRun)
                readBackRun->forget(earlier.readBackId);
            earlier = file;
            return;
        }
    }
    written << file;
}

void DWThread::releaseHold(const QString &name)
{
    // The copy this run wrote earlier under the name is about to be replaced: nothing of it is
    // kept open. Windows refuses to rename over a file its hold keeps, and wine over any open
    // file, the read-back's own among them.
    const QString key = stickNameKey(name);
    for (WrittenFile &earlier : written) {
        if (stickNameKey(earlier.name) == key) {
            earlier.committed.reset();
            if (readBackRun)
                readBackRun->forget(earlier.readBackId);
            earlier.readBackId = RunningReadBack::none;
        }
    }
}

bool DWThread::fetchFile(const QUrl &url, const QString &localName, const CatalogueFile *expected,
                         const QString &rowName, qint64 maxBytes, bool useCache)
{
    // A file already there under another letter case is that file: it is replaced under its
    // own name, so the stick never holds both.
    const QString name = stickName(localName);
    const QString localPath = stickFolder().filePath(name);

    // A small file waits for the group's sync; a larger one (or one of unknown size) does not
    // wait behind the group, which is committed first.
    const qint64 expectedSize = expected && expected->size >= 0 ? expected->size : -1;
    const bool grouped = expectedSize >= 0 && expectedSize <= groupFileBytes;
    const bool groupAged = !pending.empty() && std::chrono::steady_clock::now() - pendingSince >=
                                                   std::chrono::milliseconds(groupAgeMs);
    if ((!grouped || groupAged) && !commitPending())
        return false;

    // The body goes to a temporary file beside the target that only a complete, checked and
    // synced download renames to the file's name.
    auto owned = std::make_unique<StickFile>(stickFolder(), name);
    StickFile &file = *owned;
    if (!file.open())
        return fail(RunFailure::of(RunFailure::What::StickCreate, localPath, file.error()));
    if (isCancelled() || !http)
        return false;
    auto followed = std::make_unique<FollowedFile>(readBackRun.get(), file);
    file.setCancelToken(&stop);
    currentRow = rowName;
    lastBytesRead.store(0);
    bytesRead.store(0);
    beginProgress(expected && expected->size >= 0 ? expected->size : -1);
    file.setProgress([this](qint64 onStick) { progressDone(onStick); });

    FileFetch fetch(*http, cache, stop);
    fetch.useCache = useCache;
    fetch.copyingFromCache = [this, &rowName] { emit fileStateChanged(rowName, CopyingFromCache); };
    fetch.sizeKnown = [this](qint64 size) { progressTotal(size); };
    fetch.setSizeLimit(maxBytes, RunFailure::of(RunFailure::What::CatalogueTooLarge));
    // A size first known from the server's answer (or the cache) is checked before its body is
    // written: the file system's limit, then the room left now.
    fetch.sizeCheck = [this, &rowName](qint64 size) {
        const StickFileSystem fs = stickFolder().fileSystem();
        const StickLimitProblem tooLarge = fileSizeProblem(rowName, size, fs);
        return RunFailure::stickLimit(tooLarge.refused() ? tooLarge
                                                         : fileRoomProblem(rowName, size, fs));
    };
    const FileFetch::Outcome outcome = fetch.fetch(url, expected, localPath, file);
    if (outcome != FileFetch::Outcome::Done) {
        endProgress();
        file.discard();
        if (outcome == FileFetch::Outcome::Failed)
            fail(fetch.failure());
        return false;
    }
    // What is not on the stick yet is synced now; the row says so until it is.
    emit fileStateChanged(rowName, Writing);
    releaseHold(name);
    // The catalogue's size is a promise of the server's; a body past it does not wait.
    if (grouped && file.size() <= groupFileBytes) {
        const bool handedOver = file.finishWriting();
        endProgress();
        if (!handedOver) {
            if (file.failure() != StickFile::Failure::Cancelled)
                fail(RunFailure::of(RunFailure::What::StickWrite, localPath, file.error()));
            return false;
        }
        if (pending.empty())
            pendingSince = std::chrono::steady_clock::now();
        pendingBytes += file.size();
        pending.push_back(std::make_unique<PendingFile>(
            PendingFile{std::move(owned), std::move(followed), rowName, name, expectedSize}));
        if (pendingBytes >= groupBytes || pending.size() >= std::size_t(groupFiles) ||
            std::chrono::steady_clock::now() - pendingSince >=
                std::chrono::milliseconds(groupAgeMs))
            return commitPending();
        return true;
    }
    if (!commitPending())
        return false;
    const bool committed = file.commit();
    endProgress();
    if (!committed) {
        if (file.failure() != StickFile::Failure::Cancelled)
            fail(RunFailure::of(RunFailure::What::StickWrite, localPath, file.error()));
        return false;
    }
    recordWritten({rowName, name, file.sha256(), file.size(), expectedSize, file.committedFile(),
                   file.committedStamp(), followed->committed()});
    return true;
}

bool DWThread::commitPending()
{
    if (pending.empty())
        return true;
    std::vector<StickFile *> files;
    for (const auto &waiting : pending)
        files.push_back(waiting->file.get());
    const int failedAt = StickFile::commitGroup(files);
    if (failedAt >= 0) {
        const StickFile &file = *pending[std::size_t(failedAt)]->file;
        if (file.failure() != StickFile::Failure::Cancelled && !isCancelled())
            fail(RunFailure::of(RunFailure::What::StickWrite,
                                stickFolder().filePath(pending[std::size_t(failedAt)]->name),
                                file.error()));
        if (!isCancelled()) {
            for (const auto &waiting : pending) {
                if (!waiting->file->underName())
                    emit fileStateChanged(waiting->rowName, Failed);
            }
        }
        dropPending();
        return false;
    }
    // In the catalogue's order, as they were written.
    for (const auto &waiting : pending) {
        const StickFile &file = *waiting->file;
        recordWritten({waiting->rowName, waiting->name, file.sha256(), file.size(),
                       waiting->expectedSize, file.committedFile(), file.committedStamp(),
                       waiting->followed->committed()});
    }
    dropPending();
    return !isCancelled();
}

void DWThread::dropPending()
{
    // Each followed file is released before its stick file discards what it has not committed.
    for (auto &waiting : pending)
        waiting->followed.reset();
    pending.clear();
    pendingBytes = 0;
}

void DWThread::beginProgress(qint64 total)
{
    const std::lock_guard<std::mutex> lock(progressMutex);
    progress = {true, 0, total};
    reportProgress();
}

void DWThread::progressDone(qint64 done)
{
    const std::lock_guard<std::mutex> lock(progressMutex);
    if (!progress.following)
        return;
    progress.done = done;
    reportProgress();
}

void DWThread::progressTotal(qint64 total)
{
    const std::lock_guard<std::mutex> lock(progressMutex);
    if (progress.total == total)
        return;
    progress.total = total;
    if (progress.following)
        reportProgress();
}

void DWThread::endProgress()
{
    const std::lock_guard<std::mutex> lock(progressMutex);
    progress.following = false;
}

void DWThread::reportProgress()
{
    const qint64 done = progress.done;
    const qint64 total = progress.total;
    bytesRead.store(done);
    const int totalWhole = static_cast<int>(qMax<qint64>(total, 0) / 1048576);
    const int doneWhole = static_cast<int>(done / 1048576);
    totalMB.store(totalWhole);
    readMB.store(doneWhole);
    // The display shows whole MiB, so only a new MiB is worth a (queued) notification. The
    // figures travel with it: by the time the dialog handles it, the counters may already
    // belong to the next file.
    // Nothing is announced once a stop was asked for.
    if (totalWhole != 0 && !isCancelled() &&
        (doneWhole != reportedReadMB || totalWhole != reportedTotalMB)) {
        reportedReadMB = doneWhole;
        reportedTotalMB = totalWhole;
        emit updateDownloadProgress(doneWhole, totalWhole);
    }
}

bool DWThread::analyzeIndex()
{
    entries.clear();
    if (verifiedCatalogue) {
        entries = readCatalogue(*verifiedCatalogue, baseUrl);
    } else {
        // An oversized catalogue is not even read into memory.
        const std::optional<QByteArray> bytes =
            stickFolder().readFile(stickName(catalogueName), maxCatalogueBytes);
        if (!bytes)
            return fail(RunFailure::of(RunFailure::What::CatalogueUnreadable, catalogueName));
        entries = readCatalogue(*bytes, baseUrl);
    }
    if (!entries.isEmpty())
        selectedFiles = entries.last().files;

    selectionDone.store(false, std::memory_order_release);
    if (isCancelled())
        return false;
    emit analyzeFinished();
    if (!waitForFlag(selectionDone, true, selectionPollMs))
        return false;
    // With nothing to choose from, nothing would be downloaded: that is no restore stick, and
    // must not end in a success.
    if (entries.isEmpty())
        return fail(RunFailure::of(RunFailure::What::NoSystems));
    return true;
}

bool DWThread::downloadFiles()
{
    const FileMap choice = selectedFiles;
    // Names that cannot be stored, or two that would land on one file, stop the run before
    // anything on the stick is looked at or written.
    RunFailure problem = entryProblem(choice, stickFolder().fileSystem());
    // The signature covers the stick's files only through their checksums.
    if (!problem.failed() && catalogueTrust.required())
        problem = uncheckedFileProblem(choice);
    if (problem.failed())
        return fail(problem);

    // The stick's names are read once for the questions and the plan: nothing is written
    // between them.
    const StickListing onStick = stickFolder().listing();
    QStringList toDownload;
    for (const CatalogueFile &file : choice) {
        overwriteAnswer.store(true);
        // A symbolic link, even one that points nowhere, is something the user had there; so
        // is a file whose name differs only in letter case.
        if (onStick.storedName(localFileName(file.name)).isEmpty()) {
            toDownload << file.name;
            continue;
        }
        askPending.store(true, std::memory_order_release);
        emit fileExists(file.name);
        if (!waitForFlag(askPending, false, answerPollMs))
            return false;
        // Nothing is deleted ahead: a replaced file stays until its whole new copy is committed.
        if (overwriteAnswer.load()) {
            toDownload << file.name;
        } else {
            selectedFiles.remove(file.name);
            keptFiles << file.name;
        }
    }
    if (isCancelled())
        return false;
    // Before the first byte: the files must fit, each file's old copy staying until its new
    // one is whole. A size the catalogue does not give is checked when the server announces it.
    const StickFileSystem fs = stickFolder().fileSystem();
    QList<PlannedFile> plan;
    for (const CatalogueFile &file : qAsConst(selectedFiles)) {
        const QString stored = onStick.storedName(localFileName(file.name));
        plan << PlannedFile{file.name, file.size,
                            stored.isEmpty() ? 0 : stickFolder().allocatedBytes(stored)};
    }
    if (const StickLimitProblem problem = entryRoomProblem(plan, fs); problem.refused())
        return fail(RunFailure::stickLimit(problem));
    emit toDownloadFileList(toDownload);

    const FileMap remaining = selectedFiles;
    for (const CatalogueFile &file : remaining) {
        if (isCancelled())
            return false;
        emit downloadFileStarted(file.name);
        if (!fetchFile(QUrl(file.url), localFileName(file.name), &file, file.name)) {
            if (!isCancelled()) {
                emit fileStateChanged(file.name, Failed);
                // The files downloaded before it are whole: they go onto the stick as they
                // would have one by one. The failure that ended the run is the one told.
                const QString failure = errorString;
                commitPending();
                errorString = failure;
            }
            return false;
        }
        emit downloadFileFinished(file.name);
        downloadedFiles << file.name;
    }
    // boot.cfg's rewrite and the read-back find every file under its name.
    return commitPending();
}

bool DWThread::rewriteBootConfig()
{
    // Whatever the catalogue calls it, the file fetched that landed as the stick's boot.cfg is
    // the one the boot loader reads: it is found where that download put it.
    const QString fetched = bootConfigAmong(downloadedFiles);
    if (fetched.isEmpty())
        return true;
    const QString name = stickName(localFileName(fetched));

    // Read and written relative to the folder like every download, never through a link
    // someone put in its place meanwhile.
    const std::optional<QByteArray> original =
        stickFolder().readFile(name, std::numeric_limits<qint64>::max());
    if (!original)
        return fail(RunFailure::of(RunFailure::What::BootConfigUnreadable, bootConfigName));
    // What is rewritten must be what was downloaded. A stick that gives back other bytes (one
    // that wraps later writes onto earlier data) would otherwise have its fault taken for a
    // catalogue whose boot.cfg lacks its lines, and the rewrite checked against itself.
    // (A run always has the download's record; the step called on its own has none to check.)
    const WrittenFile *download = writtenAs(name);
    if (download && Sha256::hash(*original) != download->sha256) {
        // The read-back says what is wrong with it, and removes it where it is ours.
        if (!verifyWritten(*download))
            return false;
        return fail(RunFailure::of(RunFailure::What::BootConfigUnreadable, bootConfigName));
    }

    const BootConfigRewrite rewrite = rewriteBootText(*original, machine.toUtf8(), fsType.toUtf8());
    if (!rewrite.markersFound)
        return fail(RunFailure::of(RunFailure::What::BootConfigMarkers, bootConfigName));

    // Written beside the file and renamed over it only when whole: a stick never holds a
    // boot.cfg cut in half.
    RunFailure refusal;
    if (!storeOnStick(fetched, name, rewrite.text, &refusal)) {
        if (!refusal.failed())
            return false;
        return fail(
            RunFailure::of(RunFailure::What::BootConfigWrite, bootConfigName, refusal.error));
    }
    return true;
}

bool DWThread::storeOnStick(const QString &rowName, const QString &name, const QByteArray &bytes,
                            RunFailure *refusal)
{
    const QString localPath = stickFolder().filePath(name);
    StickFile file(stickFolder(), name);
    if (!file.open()) {
        *refusal = RunFailure::of(RunFailure::What::StickCreate, localPath, file.error());
        return false;
    }
    file.setCancelToken(&stop);
    file.setProgress([this](qint64 onStick) { progressDone(onStick); });
    FollowedFile followed(readBackRun.get(), file);
    // In the pieces a download hands over, so the stick's write-back keeps its pace.
    bool stored = true;
    for (qint64 at = 0; stored && at < bytes.size(); at += HttpClient::bufferBytes)
        stored = file.append(bytes.constData() + at,
                             qMin<qint64>(HttpClient::bufferBytes, bytes.size() - at));
    // The copy this replaces was written by the run; its record goes with the replacement.
    if (stored)
        releaseHold(name);
    if (!stored || !file.commit()) {
        if (file.failure() != StickFile::Failure::Cancelled && !isCancelled())
            *refusal = RunFailure::of(RunFailure::What::StickWrite, localPath, file.error());
        return false;
    }
    // What the stick now holds is what its read-back must find.
    recordWritten({rowName, name, file.sha256(), file.size(), bytes.size(), file.committedFile(),
                   file.committedStamp(), followed.committed()});
    return true;
}

bool DWThread::syncStick()
{
    // Each file was synced before its rename and its folder after it; what the file system
    // still holds in memory beyond that (FAT's table, a journal) goes now, so that a stick
    // pulled the moment the run says it is done holds every file whole, and the read-back below
    // reads what the device holds.
    // A close can fail where the file system writes on close what its sync did not (FUSE).
    const int closeError = waitForBackgroundCloses();
    const int syncError = stickFolder().syncFileSystem();
    const int error = closeError != 0 ? closeError : syncError;
    readBackCaveat = readBackNote(stickFolder().fileSystem());
    if (error != 0)
        return fail(RunFailure::of(RunFailure::What::StickWrite,
                                   QDir::toNativeSeparators(targetPath), error));
    return true;
}

bool DWThread::verifyStick()
{
    // Only now, with every file on the stick, is a file's check finished: most of it was read
    // back while the run went on, and a stick that reports more space than it has wraps later
    // writes over earlier files, which those reads missed; what is left is read now, and what
    // was read before is sampled again (RunningReadBack::finish).
    for (const WrittenFile &file : qAsConst(written)) {
        if (isCancelled() || !verifyWritten(file))
            return false;
    }
    return true;
}

bool DWThread::verifyWritten(const WrittenFile &file)
{
    using What = RunFailure::What;
    emit fileStateChanged(file.rowName, Verifying);
    const stickio::Handle dir = stickFolder().descriptor();
    const QString path = stickFolder().filePath(file.name);
    beginProgress(file.size);
    ReadBackDetail detail;
    const ReadBackProgress progress = [this](qint64 done, qint64) { progressDone(done); };
    const ReadBackResult result =
        readBackRun ? readBackRun->finish(file.readBackId, dir, file.name, file.sha256, progress,
                                          &stop, &detail)
                    : readBack(dir, file.name, file.sha256, progress, &stop, &detail);
    endProgress();
    if (result == ReadBackResult::Cancelled)
        return false;

    // Whether the name still holds the file this run committed, and what was read was that
    // file. Without a hold on it, that is not known: the file is treated as not ours to delete.
    const bool holdsOurs = file.committed && file.committed->isUnder(dir, file.name);
    const bool readOurs = file.committed && detail.identity == file.committed->identity();
    // The hold keeps the file's record in memory, so its change time is the one the commit
    // left unless something wrote to it since; without one, the size is all there is to go by.
    const bool unchangedSinceCommit =
        file.committed ? detail.stamp == file.stamp : detail.stamp.size == file.stamp.size;
    // Another program put something under the name (or took it away), or wrote to the file
    // itself: it is not ours to delete, and nothing tells whether it is what was downloaded.
    if (file.committed && (!holdsOurs || (detail.identity.known && !readOurs) ||
                           (detail.stamp.known && !unchangedSinceCommit))) {
        emit fileStateChanged(file.rowName, Unchecked);
        return fail(RunFailure::of(What::StickReplaced, path));
    }
    if (result == ReadBackResult::Unreadable) {
        // Unread is not wrong: the file stays, and the run says it could not be checked.
        emit fileStateChanged(file.rowName, Unchecked);
        return fail(RunFailure::of(What::StickUnreadable, path, detail.error));
    }
    // All of it, at the size written (and the catalogue's), came back as it was written.
    const bool whole =
        detail.bytesRead == file.size && (file.expectedSize < 0 || file.expectedSize == file.size);
    if (result == ReadBackResult::Match && whole && unchangedSinceCommit) {
        emit fileStateChanged(file.rowName, Verified);
        return true;
    }
    // Read, and its bytes differ: a wrong file must not look like a good one. The name is
    // looked at again right before the removal, so a file put there or changed meanwhile stays.
    const bool removed = readOurs && file.committed->removeIfUnchanged(dir, file.name, file.stamp);
    emit fileStateChanged(file.rowName, removed ? Removed : Mismatched);
    return fail(RunFailure::of(
        detail.changedSinceRead ? What::StickOverwritten : What::StickMismatch, path));
}
