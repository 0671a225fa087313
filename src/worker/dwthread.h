#pragma once

#include "canceltoken.h"
#include "catalogue.h"
#include "cataloguetrust.h"
#include "committedfile.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QWaitCondition>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class RunningReadBack;
class DownloadCache;
class StickFolder;
class HttpClient;
struct RunFailure;

// The worker that makes the restore stick. run() chains five steps in its own thread: choose
// the server directory, fetch "index.xml", read it and wait for the user's choice, download the
// chosen files, rewrite "boot.cfg". It reports through queued signals and the public members
// below; each member notes which thread writes it. Flags read across threads are atomics and a
// value is always written before the flag that releases it.
class DWThread : public QThread
{
    Q_OBJECT
public:
    DWThread();
    ~DWThread() override; // the owner stops the thread first (cancel() and wait())

    // Result of the run, 1 or 0; written by the worker when run() ends.
    std::atomic<int> succeeded{0};
    // Catalogue records; written by step 3 before analyzeFinished(), read by the GUI until
    // selectionDone is set.
    CatalogueEntries entries;
    // Files of the chosen entry; the GUI writes it while step 3 waits, step 4 then owns it.
    FileMap selectedFiles;
    // The running request's client; exists only while run() runs, and only the worker uses it
    // (the dialog stops a request through cancel()).
    HttpClient *http = nullptr;
    // Progress of the file in hand (what of it is on the stick, or read back from it): written
    // by the worker, or the stick file's write-back watcher, as the figure moves; read by the
    // GUI's speed tick, which also writes lastBytesRead.
    std::atomic<qint64> bytesRead{0};
    std::atomic<qint64> lastBytesRead{0};
    std::atomic<int> readMB{0};
    std::atomic<int> totalMB{0};
    // Overwrite hand-shake: the worker sets both; the GUI writes the answer, then clears
    // askPending.
    std::atomic<bool> askPending{false};
    std::atomic<bool> overwriteAnswer{false};
    // Set by the GUI (after machine and selectedFiles) when the user confirms the choice.
    std::atomic<bool> selectionDone{false};
    // The failure text; written by the worker, read by the GUI once the thread has finished.
    QString errorString;
    // The lines to show below the success; written by the worker, read by the GUI once the
    // thread has finished. Say what was written and verified, what was kept as it was, and what
    // the read-back could not prove on this stick.
    QString resultNote;
    // Written by the GUI before start().
    QString targetPath;
    QString machine; // written by the GUI before selectionDone
    QString fsType;
    QString baseUrl;
    // The chosen entry's files (catalogue names) fetched in this run, and those the user kept
    // with Skip; written by the worker, read by the GUI once the thread has finished.
    QStringList downloadedFiles;
    QStringList keptFiles;
    // A transfer that receives nothing for this long fails; set before start().
    int stallTimeoutMs = 60 * 1000;
    // The waits before a failed transfer is tried again; set before start().
    QList<int> retryDelaysMs{1000, 2000, 4000};
    // How long the first small file of a group waits for others before the group is committed
    // (see commitPending()); set before start().
    int groupAgeMs = 500;
    // Whether files on a FUSE file system are read back while the run still writes, as on a
    // stick's own file system; tests whose FUSE file system stands in for a faulty stick set it
    // before start().
    bool earlyReadBackOnFuse = false;
    // The keys the catalogue must be signed by (the build's) and where its serial is kept;
    // tests set their own before start().
    CatalogueTrust catalogueTrust;

    // GUI side of the hand-shakes; each writes its value first, then the flag, and wakes the
    // worker at once. Callable from any thread.
    void confirmSelection(const QString &platform);
    void answerOverwrite(bool overwrite);
    // Stop request: aborts the running request, ends every wait, and makes the run end failed
    // with the given text. The worker emits nothing after it has seen the request.
    void cancel(const QString &text);
    bool isCancelled() const { return stop.isCancelled(); }
    // Wakes a waiting worker after one of the flags above was written directly.
    void wake();

    // The steps, run by run() in the worker thread; each returns false with errorString set. The
    // last reads every file written back from the stick.
    bool selectBaseUrl();
    bool fetchIndex();
    bool analyzeIndex();
    bool downloadFiles();
    bool rewriteBootConfig();
    // Makes everything the run wrote durable on the stick: file data, names and the file
    // system's own tables.
    bool syncStick();
    bool verifyStick();
    // fetchIndex() where keys are set: the catalogue and its signature into memory, verified,
    // and only then written to the stick.
    bool fetchSignedIndex();

    // Fetches url into targetPath under localName (from the cache where it holds the file, unless
    // useCache is false: then from the server, and no copy is kept);
    // blocks until the file is on the stick. expected is the catalogue's record of the file, or
    // null; rowName names it to the dialog; a body over maxBytes (unless -1) is refused. Nothing
    // partial is ever left under the file's name,
    // and the file that was there stays until a whole, checked new copy replaces it.
    bool fetchFile(const QUrl &url, const QString &localName, const CatalogueFile *expected,
                   const QString &rowName, qint64 maxBytes = -1, bool useCache = true);

    // What a file's row shows besides the start and the end of its download.
    enum FileState
    {
        Retrying,         // a failed transfer is tried again shortly
        CopyingFromCache, // the bytes come from the local cache
        Writing,          // the last of the file is synced to the stick
        Verifying,        // read back from the stick
        Verified,         // written and read back: done
        Unchecked,        // stays on the stick, but its read-back could not check it
        Failed,           // its fetch failed: nothing new of it is under its name
        Removed,          // read back, it differed from what was written, and was deleted
        Mismatched        // read back, it differed, and stays: not known to be the file written
    };

signals:
    void analyzeFinished();
    void downloadFileStarted(QString fileName);
    void downloadFileFinished(QString filename);
    void toDownloadFileList(QStringList fileList);
    // Whole MiB of the current file: done so far and its size.
    void updateDownloadProgress(int readMB, int totalMB);
    void fileExists(QString path);
    // A file's row changes its state (a FileState); emitted in the worker thread.
    void fileStateChanged(QString fileName, int state);
    // A transfer of the row's file failed for a reason that may pass: try number nextTry (2 for
    // the first retry) follows shortly. Emitted in the worker thread, after fileStateChanged(
    // fileName, Retrying).
    void retrying(QString fileName, int nextTry);

protected:
    void run() override;

private:
    // Ends a step: errorString says what failure means for the user. Returns false.
    bool fail(const RunFailure &failure);
    // Sleeps until flag holds wanted or a stop is requested, testing at least every periodMs.
    // Returns false on a stop request.
    bool waitForFlag(const std::atomic<bool> &flag, bool wanted, int periodMs);

    mutable QMutex waitMutex; // guards the wait condition and cancelText
    QWaitCondition flagChanged;
    CancelToken stop; // handed down to every part of the run that can wait
    QString cancelText;

    // The figure of the file in hand, reported as it moves: beginProgress() starts a file (its
    // size, or -1 while unknown), progressDone() and progressTotal() move it, endProgress()
    // ends it, after which nothing of that file is reported. Callable from the worker and from
    // a stick file's watcher; serialised by progressMutex.
    void beginProgress(qint64 total);
    void progressDone(qint64 done);
    void progressTotal(qint64 total);
    void endProgress();
    void reportProgress(); // progressMutex held
    std::mutex progressMutex;
    struct Progress
    {
        bool following = false;
        qint64 done = 0;
        qint64 total = -1;
    } progress; // guarded by progressMutex

    // The target folder, opened once for the run (or for a step called on its own): every file
    // of the run is created, renamed, read and read back relative to it. Worker only.
    StickFolder &stickFolder();
    std::unique_ptr<StickFolder> folder;
    // The name under which the stick holds (or will hold) localName: an existing file whose
    // name differs only in letter case is that file.
    QString stickName(const QString &localName);
    // Writes bytes as the whole new content of name in the target folder, the way a download is
    // written (renamed over the old file only once whole and synced), and records it for the
    // read-back under rowName. False when it is not on the stick: *refusal says what the stick
    // refused, and stays no failure when a cancel stopped the write.
    bool storeOnStick(const QString &rowName, const QString &name, const QByteArray &bytes,
                      RunFailure *refusal);

    // A file this run wrote, with the SHA-256 of what it wrote; read back at the end. One
    // record per file: a later write of the same file replaces the record.
    struct WrittenFile
    {
        QString rowName;
        QString name; // in the target folder
        QByteArray sha256;
        qint64 size = 0;          // what was written, and hashed
        qint64 expectedSize = -1; // the catalogue's, where it gives one
        // The file committed under the name, to tell it from one another program put there
        // since; none where no hold could be made.
        std::shared_ptr<const CommittedFile> committed;
        // Its size and change time at the commit: only another program moves them since.
        FileStamp stamp;
        // Its read-back while the run went on (RunningReadBack::none: none).
        int readBackId = -1;
    };
    // Reads one file back; false with errorString set (or on a cancel). A file counts as
    // verified only when it is, still under its name, the very file written, unchanged since
    // the commit (size and change time), read whole at the size written and the catalogue's,
    // with the hash written. The file is removed only when it is the very file written,
    // unchanged by any other program, and its bytes differ.
    bool verifyWritten(const WrittenFile &file);
    void recordWritten(const WrittenFile &file);
    // Lets go of everything kept open of a file the run wrote under name: it is about to be
    // replaced.
    void releaseHold(const QString &name);
    // The record of the file the stick holds as name, or null.
    const WrittenFile *writtenAs(const QString &name) const;
    QList<WrittenFile> written; // worker only

    // Small files whose bytes are on their way to the stick and that are committed together,
    // one sync for all of them (StickFile::commitGroup): files whose size the catalogue gives
    // as at most groupFileBytes, until the group holds groupBytes or groupFiles files (each
    // keeps a descriptor and a thread until then) or its first file waited groupAgeMs, and
    // always before a larger file or anything that reads a file by its name.
    static constexpr qint64 groupFileBytes = 1024 * 1024;
    static constexpr int groupFiles = 64;
    static constexpr qint64 groupBytes = 8 * 1024 * 1024;
    struct PendingFile;
    // Commits the waiting group; false with errorString set (or on a cancel), the group's
    // files that are not on the stick then marked Failed. Worker only.
    bool commitPending();
    // Drops the waiting group: none of its files is put under its name.
    void dropPending();
    std::vector<std::unique_ptr<PendingFile>> pending; // worker only
    qint64 pendingBytes = 0;
    std::chrono::steady_clock::time_point pendingSince;
    // What the read-back cannot prove on this stick, or empty; set by syncStick(). Worker only.
    QString readBackCaveat;
    // The catalogue's bytes whose signature was verified; what analyzeIndex() reads where keys
    // are set, so nothing read from the stick replaces them. Worker only.
    std::optional<QByteArray> verifiedCatalogue;
    // Exists only while run() runs; worker only.
    DownloadCache *cache = nullptr;
    // Reads back what is on the stick while the run goes on; exists only while run() runs
    // (steps called on their own read everything back at the end). Worker only.
    std::unique_ptr<RunningReadBack> readBackRun;
    QString currentRow;       // the row of the file in hand, for the client's retry notice
    int reportedReadMB = -1;  // the figures last announced; guarded by progressMutex
    int reportedTotalMB = -1; //
};
