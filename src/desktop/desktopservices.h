#pragma once

#include "endnoticetext.h"
#include "removablestick.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class QWidget;

// What the window asks of the desktop, the same on every system; each system has its side in a
// folder of its own (linux/: D-Bus, win32/: the Windows API), and the build takes one of them.
// Every call returns at once: what may wait on a dead stick or a stuck service runs elsewhere.
// Where the desktop offers none of it, nothing shows and the window works as before.

// The sticks offered on the first page, and their changes.
class StickList : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts following the system's sticks; a second call does nothing.
    virtual void start() = 0;
    // The mounted, writable file systems of removable drives, in mount-point order.
    virtual QList<OfferedStick> sticks() const = 0;
    // The free bytes of an offered stick's file system, once read.
    virtual std::optional<quint64> freeBytesAt(const QString &mountPoint) const = 0;

signals:
    // A new listing, or the free space of the sticks, arrived.
    void changed();
};

// Makes the stick a run wrote to safe to pull out. Only that stick is ever removed: one pulled
// out, or another put in its place since, is left alone.
class StickRemoval : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The run writes into folder (called once, at Next): which stick holds it is found off the
    // GUI thread.
    virtual void noteFolder(const QString &folder) = 0;
    // What the success box offers, asked once the run has ended: the stick is the one found
    // until then.
    virtual RemovalOffer offer() = 0;
    // Removes that stick; finished() says how it went.
    virtual void remove() = 0;

signals:
    void finished(const RemovalOutcome &outcome);
};

// The run's progress on the program's dock or taskbar entry.
class TaskbarProgress : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The run's progress so far, 0..1: shows the entry's progress bar.
    virtual void showProgress(double fraction) = 0;
    // The run has ended: the bar goes, if it was shown.
    virtual void clear() = 0;
};

// The end of a run told outside the window.
class EndNotifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void tell(const EndNoticeText &text) = 0;
};

struct DesktopServices
{
    StickList *sticks = nullptr;
    StickRemoval *removal = nullptr;
    TaskbarProgress *progress = nullptr;
    EndNotifier *notice = nullptr;
};

// This system's services for window, made as its children.
DesktopServices makeDesktopServices(QWidget *window);
