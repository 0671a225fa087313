#pragma once

#include <QtGlobal>

// Where the body of a transfer goes. The transport calls it in the thread that runs the
// transfer, piece by piece as data arrives, and never keeps more than one piece in memory.
class DownloadSink
{
public:
    virtual ~DownloadSink() = default;

    // Bytes already held; a resumed transfer asks the server only for what follows them.
    virtual qint64 size() const = 0;
    // Appends one piece of the body. False when the medium refused it (full, read-only, pulled
    // out): the transfer then ends as a failed write and is not tried again.
    virtual bool append(const char *data, qint64 length) = 0;
    // Drops everything held: the server sends the whole body again from its first byte.
    virtual bool restart() = 0;
};
