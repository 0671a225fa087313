#pragma once

#include "desktoptext.h"
#include "udisksstate.h"

#include <QObject>
#include <QStringList>

// Makes the stick holding a folder safe to pull out through the storage service: lists the
// service's objects afresh, unmounts every mounted file system of the stick, then powers the
// drive off, ejects it, or deletes the loop of a disk image (see removalPlan()). Every call is
// asynchronous; the first refusal ends it, and finished() says how it went.
class SafeRemoval : public QObject
{
    Q_OBJECT
public:
    explicit SafeRemoval(QObject *parent = nullptr);

    void start(quint64 folderDevice);

signals:
    void finished(const RemovalOutcome &outcome);

private:
    void planned(const StorageState &state);
    void nextStep();
    void call(const QString &path, const QString &interface, const QString &method);
    void end(const RemovalOutcome &outcome);

    quint64 device = 0;
    RemovalPlan plan;
    QStringList toUnmount;
    bool finishing = false;
};
