#pragma once

#include "canceltoken.h"
#include "committedfile.h"
#include "readback.h"
#include "sha256.h"
#include "uncachedread.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class StickFile;

// Reads the files of a run back from the stick while the run is still writing, in a thread of
// its own, so that little is left to read once the last byte has arrived.
//
// A range is read only once the stick has acknowledged its write-back and a margin more after
// it (readbackplan::readableEnd), and only while the stick waits on the network: where the
// stick is the slower end, reading would take its time from the writes, and nothing is read
// before the writes are over. Finished files are read while the next one is written.
//
// What is read goes into a running SHA-256 of the file. finish(), once the run has written
// everything and made it durable, checks that the file's name still leads to the file that was
// read and reads the rest; what was read early is sampled once more, as later writes could
// have landed on it. So a match means what it meant when the whole file was read at the end:
// these bytes, under this name, came back from the stick after it said they were written.
//
// follow(), committed(), release(), stop() and finish() are the worker's; the reading thread
// is the object's own.
class RunningReadBack
{
public:
    using Id = int;
    static constexpr Id none = -1;

    // Which files are read while the run still writes.
    enum class EarlyReads
    {
        // Where the stick's acknowledgement means the stick has the bytes. On a file system run
        // by a program (FUSE: exFAT or NTFS on many desktops) a write is acknowledged once the
        // program has it, and reads come back from the program's own cache: there nothing is
        // read before the run's last sync, and every file is read whole after it.
        WhereAcknowledged,
        // Everywhere, FUSE too: for tests whose FUSE file system stands in for a stick's own
        // faults.
        Everywhere
    };

    explicit RunningReadBack(EarlyReads early = EarlyReads::WhereAcknowledged);
    ~RunningReadBack(); // stops the reading

    // Follows file, opened and still empty: it is read as the stick acknowledges it. none when
    // it cannot be opened for reading, or is not to be read early; finish() then reads it whole
    // by its name.
    Id follow(StickFile &file);
    // The file is committed: its size is final, and the StickFile is no longer looked at.
    void committed(Id id);
    // The StickFile goes away: a file that was not committed is forgotten. Afterwards, nothing
    // of it is looked at.
    void release(Id id);
    // The file's record was replaced by a later write of the same name: its early reads are
    // of no use.
    void forget(Id id);
    // Ends the reading in the background: the run has written everything. Waits for the piece
    // being read, if any.
    void stop();

    // After stop(): checks file id, which must have been committed under name in folder, as
    // readBack() does: the name must lead to the very file that was read, and the whole of it,
    // read back from the stick, must have expectedSha256; a file now shorter than what was read
    // of it does not match. progress follows the rest (with the part read before). A file of
    // which nothing was read yet is read whole through the handle it was followed with, where
    // it kept one, after the same check of its name. One without an id (none, or forgotten) or
    // without a handle, and one whose early read failed (a passing hiccup of the stick must not
    // decide), is read whole by its name, whichever file that leads to. detail's stamp is the
    // file's once the last byte was read.
    ReadBackResult finish(Id id, stickio::Handle folder, const QString &name,
                          const QByteArray &expectedSha256, const ReadBackProgress &progress = {},
                          const CancelToken *cancel = nullptr, ReadBackDetail *detail = nullptr);
    // How much of file id has been read back so far (for tests and benchmarks).
    qint64 readSoFar(Id id) const;
    // What the reading counts as acknowledged by the stick in the whole run (for tests).
    qint64 acknowledgedOnStick() const;
    // The errno of a failed read of file id while the run wrote, or 0 (for tests).
    int earlyReadError(Id id) const;

private:
    struct Sample
    {
        qint64 offset;
        qint64 length;
        QByteArray sha256;
    };
    struct Entry
    {
        Id id = none;
        StickFile *file = nullptr;              // while it is written
        stickio::Handle fd = stickio::noHandle; // the handle reading it
        bool direct = false;                    // fd reads past the page cache
        FileIdentity identity;
        int body = 0;                  // the body of the file that is read
        qint64 acknowledged = 0;       // of that body, as last seen
        qint64 acknowledgedBefore = 0; // the stick's, when the body started
        bool committed = false;
        bool reading = false; // by the thread, outside the lock
        bool forgotten = false;
        bool early = true; // still read in the background
        qint64 position = 0;
        Sha256 hash;
        QList<Sample> samples;
        int error = 0; // a read failed
    };

    void run();
    // Takes in what the files being written have had acknowledged since; mutex held.
    void followAcknowledged();
    // Starts the file's body `body` anew; mutex held.
    void restartEntry(Entry &entry, int body);
    Entry *find(Id id);
    const Entry *find(Id id) const;
    void closeEntry(Entry &entry);
    // How many files at most keep a descriptor for reading: past that, a file that was
    // committed before anything of it was read is read at the end, opened again by its name.
    static int maxOpen();

    const EarlyReads earlyReads;
    const int maxOpenDescriptors;
    std::unique_ptr<AlignedBuffer> finishBuffer; // finish()'s, aligned for uncached reads
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable pieceDone;
    std::list<Entry> entries; // in the order written; guarded by mutex
    qint64 stickAcknowledged = 0;
    Id nextId = 0;
    int openDescriptors = 0; // of the entries
    bool stopping = false;
    std::thread reader;
};
