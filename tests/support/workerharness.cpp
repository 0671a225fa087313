/*
 * Relays every worker signal into `events` as text over queued connections whose context is this
 * object, so records are appended in the test's thread only while its event loop turns; that is
 * why each wait helper polls with `QTest::qWait` and `waitForEnd` finishes with `processEvents`. A
 * run takes the order `start`, `waitForSelectionOrEnd`, a choice of `selectedFiles` with
 * `confirmSelection`, then `waitForEnd`, which `runFirstEntry` follows in one call. Overwrite
 * questions are answered inside the relay, from `answers` first and then from `autoAnswer`.
 */
#include "workerharness.h"

#include "testfiles.h"

#include <QDeadlineTimer>

#include <QDir>
#include <QTest>
#include <iterator>

WorkerHarness::WorkerHarness()
{
    // Each relay below goes through this one recorder, so `events` keeps the order in which the
    // queued signals were delivered.
    auto record = [this](const QString &event) { events << event; };
    connect(
        &worker, &DWThread::analyzeFinished, this, [record] { record("analyzeFinished"); },
        Qt::QueuedConnection);
    connect(
        &worker, &DWThread::toDownloadFileList, this,
        [record](const QStringList &names) { record("list:" + names.join(',')); },
        Qt::QueuedConnection);
    connect(
        &worker, &DWThread::downloadFileStarted, this,
        [record](const QString &name) { record("started:" + name); }, Qt::QueuedConnection);
    connect(
        &worker, &DWThread::downloadFileFinished, this,
        [record](const QString &name) { record("finished:" + name); }, Qt::QueuedConnection);
    connect(
        &worker, &DWThread::updateDownloadProgress, this,
        [record](int readMB, int totalMB) {
            // Total comes before read: readMB 2 of totalMB 5 is recorded as "progress:5:2".
            record(QStringLiteral("progress:%1:%2").arg(totalMB).arg(readMB));
        },
        Qt::QueuedConnection);
    connect(
        &worker, &DWThread::fileExists, this,
        [this, record](const QString &name) {
            record("exists:" + name);
            questions << name;
            // The local `autoAnswer` shadows the member, hence `this->autoAnswer`. With the
            // default -1 and no queued answers, neither answerOverwrite nor cancel is called.
            const int autoAnswer = answers.isEmpty() ? this->autoAnswer : answers.takeFirst();
            if (autoAnswer == 0 || autoAnswer == 1)
                worker.answerOverwrite(autoAnswer == 0);
            else if (autoAnswer == 2)
                worker.cancel(QStringLiteral("Download process is canceled"));
        },
        Qt::QueuedConnection);
    connect(
        &worker, &DWThread::fileStateChanged, this,
        [record](const QString &name, int state) {
            // The state indexes this table, so state 4 for "a" records "verified:a"; a negative or
            // too large state is not recorded at all.
            static const char *const names[] = {"retrying",  "cached",   "writing",
                                                "verifying", "verified", "unchecked",
                                                "failed",    "removed",  "mismatched"};
            if (state >= 0 && state < int(std::size(names)))
                record(QString::fromLatin1(names[state]) + u':' + name);
        },
        Qt::QueuedConnection);
    // Counted apart from `events`, so a test can check how often the thread reported its end.
    connect(&worker, &QThread::finished, this, [this] { ++finishedSignals; });
}

WorkerHarness::~WorkerHarness()
{
    // A QThread destroyed while running aborts the program, so a worker still busy when a test
    // fails is cancelled and joined here.
    if (worker.isRunning()) {
        worker.cancel(QString());
        worker.wait();
    }
}

void WorkerHarness::start(const QString &baseUrl, int stallTimeoutMs)
{
    qputenv("ZOBA_BASE_URL", baseUrl.toUtf8());
    // Removed so that a value set in the calling environment cannot change how the worker runs
    // under test.
    qunsetenv("ZOBA_DEBUG");
    worker.targetPath = dir.path();
    worker.fsType = QStringLiteral("fat");
    worker.stallTimeoutMs = stallTimeoutMs;
    // Retries still happen, only without the user's waits: the waits are the client's tests.
    worker.retryDelaysMs = {20, 20, 20};
    worker.start();
}

bool WorkerHarness::waitForSelectionOrEnd(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Returns true as soon as the catalogue was analysed or the thread has ended; false only when
    // the deadline passes first.
    while (!deadline.hasExpired()) {
        if (sawEvent("analyzeFinished") || worker.isFinished())
            return true;
        QTest::qWait(5);
    }
    return false;
}

bool WorkerHarness::waitForEnd(int timeoutMs)
{
    // A zero deadline only checks whether the thread has ended, without blocking; when it has not
    // and `timeoutMs` is 0 or less, the function gives up at once.
    if (!worker.wait(QDeadlineTimer(0)) && timeoutMs > 0) {
        QDeadlineTimer deadline(timeoutMs);
        while (!worker.isFinished() && !deadline.hasExpired())
            QTest::qWait(5);
    }
    if (!worker.isFinished())
        return false;
    worker.wait();
    QCoreApplication::processEvents(); // deliver the relayed signals still queued
    return true;
}

bool WorkerHarness::runFirstEntry(const QString &baseUrl, int timeoutMs)
{
    start(baseUrl);
    // False also when the run ended without analyzeFinished or the catalogue gave no entries,
    // since there is then nothing to select.
    if (!waitForSelectionOrEnd() || !sawEvent("analyzeFinished") || worker.entries.isEmpty())
        return false;
    // All files of the first entry are chosen before `confirmSelection`, the order the dialog
    // uses.
    worker.selectedFiles = worker.entries.first().files;
    worker.confirmSelection(QStringLiteral("m"));
    return waitForEnd(timeoutMs);
}

QStringList WorkerHarness::eventsStartingWith(const QString &prefix) const
{
    // The prefix is cut off each match: prefix "started:" over "started:a" yields "a".
    QStringList found;
    for (const QString &e : events)
        if (e.startsWith(prefix))
            found << e.mid(prefix.size());
    return found;
}

QStringList WorkerHarness::targetEntries() const
{
    return folderEntries(dir.path());
}
