#pragma once

#include "desktoptext.h"
#include "udisksstate.h"

#include <QObject>
#include <QString>

// Makes a stick safe to pull out through the storage service, one step at a time, each taken
// from a fresh listing of the service's objects (see removalPlan()): every mounted file system
// of the stick comes off (one mounted in several places once per place), its encrypted
// partitions are locked, then the drive is powered off, ejected, or the loop of a disk image
// deleted. Before every step the stick must still be the one given: one pulled out, or another
// put in its place, is left alone. Every call is asynchronous; the first refusal ends it, as
// does a step that changes nothing, and finished() says how it went.
class SafeRemoval : public QObject
{
    Q_OBJECT
public:
    explicit SafeRemoval(QObject *parent = nullptr);

    void start(const StickIdentity &stick);

signals:
    void finished(const RemovalOutcome &outcome);

private:
    void list();
    void nextStep(const StorageState &state);
    void lookAgain();
    void call(const QString &path, const QString &interface, const QString &method);
    void end(const RemovalOutcome &outcome);

    StickIdentity stick;
    QString lastStep;         // the step called last, to see that it changed something
    bool lookedAgain = false; // the step that changed nothing was looked at once more
    int steps = 0;
};
