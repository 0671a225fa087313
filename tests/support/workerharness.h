#pragma once

#include "dwthread.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

// Drives a real worker thread the way the dialog does, with a fresh target directory. Every
// worker signal is recorded through a queued relay in the test's thread, as a text:
// "analyzeFinished", "list:a,b", "exists:a", "started:a", "finished:a", "progress:<total>:<read>",
// "retrying:a", "cached:a", "writing:a", "verifying:a", "verified:a", "unchecked:a", "failed:a",
// "removed:a", "mismatched:a".
class WorkerHarness : public QObject
{
    Q_OBJECT
public:
    WorkerHarness();
    ~WorkerHarness() override;

    // Points the worker at baseUrl through ZOBA_BASE_URL and starts it.
    void start(const QString &baseUrl, int stallTimeoutMs = 60 * 1000);
    // Keeps the event loop turning until the worker waits for the selection or has ended.
    bool waitForSelectionOrEnd(int timeoutMs = 30000);
    bool waitForEnd(int timeoutMs = 30000);
    // Starts on baseUrl, chooses the catalogue's first entry for machine "m" with all its files,
    // as the dialog does, and waits for the end; false when the selection or the end never came.
    bool runFirstEntry(const QString &baseUrl, int timeoutMs = 60000);

    bool sawEvent(const QString &event) const { return events.contains(event); }
    QStringList eventsStartingWith(const QString &prefix) const;
    // Everything in the target directory, hidden files included (left-over temporaries show).
    QStringList targetEntries() const;
    QString targetFile(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    DWThread worker;
    QStringList events;
    int finishedSignals = 0;
    // Answers every overwrite question with this, when set (0 OverWrite, 1 Skip, 2 Cancel).
    int autoAnswer = -1;
    // Answers for the next questions, in order, before autoAnswer applies.
    QList<int> answers;
    QStringList questions;
};
