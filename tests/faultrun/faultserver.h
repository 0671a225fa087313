#pragma once

#include "loopbackserver.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>

// One version of a served file: its bytes and the validators the server names it by. Two
// versions may share validators (a build that pins mtimes publishes new bytes under old ones).
struct FileVersion
{
    int id = 0;
    QByteArray bytes;
    QByteArray etag;         // as sent, quotes and W/ included; empty: none
    QByteArray lastModified; // empty: none
    bool sameValidators(const FileVersion &other) const
    {
        return etag == other.etag && lastModified == other.lastModified;
    }
};

// What the server does to one answer.
enum class Fault
{
    None,        // the whole answer
    CutShort,    // the announced length, part of the body, a clean close
    Reset,       // part of the body, then a reset
    Stall,       // part of the body, then silence with the connection open
    CloseAtOnce, // closed before a byte of the answer
    NoLength,    // the whole body, delimited by the close (no length, no chunks)
    NoLengthCut, // part of a close-delimited body, then a clean close
    Chunked,     // the whole body in chunks
    ChunkedCut,  // part of a chunked body, no last chunk, a clean close
    Trickle,     // the whole body in small pieces
    Status503,   // "try again later"
    Status500,
    Status404,
    HeadStall,  // part of the head, then silence with the connection open
    WrongRange, // to a range request: a part that starts elsewhere than asked
    Endless,    // a chunked body that never ends (only where the stick is a small tmpfs)
};
const char *faultName(Fault fault);

struct AnswerPlan
{
    Fault fault = Fault::None;
    double cutAt = 0.5; // where a cut, reset or stall comes, as a part of the body
};

// A file as the server holds it across runs, and what it does to the current run's requests.
struct ServedFile
{
    QList<FileVersion> history; // every version it ever held; the current one last
    // For the current run:
    QList<AnswerPlan> answers; // the n-th request gets the n-th plan, later ones the whole
    int changeBefore = -1;     // the request before which `next` becomes the current version
    FileVersion next;
    bool ignoresIfRange = false; // sends the rest of what it holds now to any range request
    bool ignoresRange = false;   // answers a range request with the whole file
    // A cut close-delimited body cannot be told from a whole one: only where the catalogue
    // gives something to check it against may the server cut one.
    bool mayCutUndelimited = false;
    int requests = 0;
    QSet<int> duringRun; // the versions that were current at some moment of this run
};

// The update server of the fault run: answers requests as a plain static file server would
// (validators, conditional requests, ranges with If-Range, 416 past the end) and applies the
// run's faults to them. Answers in the LoopbackServer's thread; the rest is called from the
// driver between runs.
class FaultServer
{
public:
    explicit FaultServer(LoopbackServer &server);
    ~FaultServer();

    void setFile(const QString &path, const ServedFile &file);
    void removeFile(const QString &path);
    ServedFile file(const QString &path) const;

private:
    LoopbackServer::Response answer(const QString &path, const QByteArray &head);

    LoopbackServer &server;
    mutable QMutex mutex; // guards files
    QHash<QString, ServedFile> files;
};
