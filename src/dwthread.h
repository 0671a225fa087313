#pragma once

#include "catalogue.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QWaitCondition>

#include <atomic>

class HttpClient;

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
    // The running request's client; exists only while run() runs and lives in the worker thread.
    HttpClient *http = nullptr;
    // Progress of the current file: written by the worker, read by the GUI's displays. The GUI's
    // speed tick also writes lastBytesRead.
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
    // Written by the GUI before start().
    QString targetPath;
    QString machine; // written by the GUI before selectionDone
    QString fsType;
    QString baseUrl;
    QStringList downloadedFiles;
    // A transfer that receives nothing for this long fails; set before start().
    int stallTimeoutMs = 60 * 1000;
    // The waits before a failed transfer is tried again; set before start().
    QList<int> retryDelaysMs{1000, 2000, 4000};

    // GUI side of the hand-shakes; each writes its value first, then the flag, and wakes the
    // worker at once. Callable from any thread.
    void confirmSelection(const QString &platform);
    void answerOverwrite(bool overwrite);
    // Stop request: aborts the running request, ends every wait, and makes the run end failed
    // with the given text. The worker emits nothing after it has seen the request.
    void cancel(const QString &text);
    bool isCancelled() const { return stopRequested.load(std::memory_order_acquire); }
    // Wakes a waiting worker after one of the flags above was written directly.
    void wake();

    // The five steps, run by run() in the worker thread; each returns false with errorString set.
    bool selectBaseUrl();
    bool fetchIndex();
    bool analyzeIndex();
    bool downloadFiles();
    bool rewriteBootConfig();

    // Fetches url into targetPath under localName; blocks until the request has ended. Nothing
    // partial is ever left under the file's name, and the file that was there stays until a
    // whole new copy replaces it.
    bool fetchFile(const QUrl &url, const QString &localName);

signals:
    void analyzeFinished();
    void downloadFileStarted(QString fileName);
    void downloadFileFinished(QString filename);
    void toDownloadFileList(QStringList fileList);
    // Whole MiB of the current file: done so far and its size.
    void updateDownloadProgress(int readMB, int totalMB);
    void fileExists(QString path);
    // A transfer failed for a reason that may pass and is tried again shortly; emitted in the
    // worker thread.
    void downloadRetrying(QString fileName);

public slots:
    // The client's progress; it runs in the worker thread, where the client lives.
    void updateDataReadProgress(qint64 bytesRead, qint64 totalBytes);

protected:
    void run() override;

private:
    // Sleeps until flag holds wanted or a stop is requested, testing at least every periodMs.
    // Returns false on a stop request.
    bool waitForFlag(const std::atomic<bool> &flag, bool wanted, int periodMs);

    mutable QMutex waitMutex; // guards the wait condition, http's lifetime and cancelText
    QWaitCondition flagChanged;
    std::atomic<bool> stopRequested{false};
    QString cancelText;
    int reportedReadMB = -1; // last whole MiB announced for the current file
    QString currentFileName; // the catalogue name of the file being downloaded; worker only
};
