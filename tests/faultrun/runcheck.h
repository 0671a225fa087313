#pragma once

#include "faultserver.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

// What a folder held: every file by its stick name key (see stickNameKey), with its name and
// bytes, and the left-over temporaries apart.
struct StickSnapshot
{
    struct File
    {
        QString name;
        QByteArray bytes;
    };
    QMap<QString, File> files;
    QStringList temporaries;
    QStringList unreadable; // names that could not be read (or are no regular file)
};
// Files under the keys in skipped are listed with no bytes (a filler of the stick's whole room).
StickSnapshot takeSnapshot(const QString &folder, const QSet<QString> &skipped = {});

// One file of the chosen entry, and what the run may leave under its name.
struct ExpectedFile
{
    QString catalogueName;
    QString key;           // its stick name key
    bool writable = false; // not on the stick before the run, or answered OverWrite
    bool withSha256 = false;
    bool withSize = false;
    // Whole contents the run may store: with the catalogue's sha256 the version it names, else
    // the versions the server held during the run (of the catalogue's size, where it gives one).
    QList<QByteArray> acceptable;
    // Lands as the stick's boot.cfg: a success stores it rewritten for the machine.
    bool bootConfig = false;
    // For telling the faults that open work on other branches mends apart: every version the
    // server ever held under this name, and which were current during the run.
    QList<FileVersion> history;
    QSet<int> duringRun;
};

struct RunExpectation
{
    QByteArray catalogue; // index.xml as served
    QList<ExpectedFile> files;
    bool cacheOn = false;
    QByteArray machine;
    QByteArray fsType;
    QSet<QString> ignoredKeys; // files of other programs (a filler)
    // Files another program replaced during the run, by key, with the bytes it put there.
    QMap<QString, QByteArray> intruded;
    // Why the run must end without success (empty: it may succeed), and the keys of the files
    // it may change all the same: every other file stays as it was, and none is added.
    QString mustBeRefused;
    QSet<QString> mayChangeWhenRefused;
};

struct RunOutcome
{
    bool ended = true; // within the bound
    bool succeeded = false;
    QString errorString;
};

// A broken invariant, and the fault that most likely made it where the check can tell (empty
// otherwise): a hint for whoever replays it.
struct Violation
{
    QString what;
    QString cause;
};

// Every invariant of a run, exactly (bytes compared): no wrong success, no lost file, nothing
// half-written under a file's name or left beside it, no failure without a text. Pure.
QList<Violation> checkRun(const StickSnapshot &before, const StickSnapshot &after,
                          const RunExpectation &expected, const RunOutcome &outcome);

// The causes the check can tell.
extern const char *const causeUncheckedSplice; // new bytes resumed onto an old version's head
extern const char *const causeUncheckedCache;  // an old cached copy served on a 304
extern const char *const causeBootName;        // boot.cfg under another name left unrewritten
extern const char *const causeReadBackDeletes; // the read-back deleted another program's file
extern const char *const causeRefusalWrites;   // a run that had to be refused wrote to the stick
