#pragma once

#include "stickio.h"

#include <QtGlobal>

// Memory aligned for reads past the system's cache (readbackplan::alignmentBytes); data() is
// null when none was had.
class AlignedBuffer
{
public:
    explicit AlignedBuffer(qint64 bytes);
    ~AlignedBuffer();
    AlignedBuffer(const AlignedBuffer &) = delete;
    AlignedBuffer &operator=(const AlignedBuffer &) = delete;
    char *data() const { return memory; }

private:
    char *memory = nullptr;
};

// A file read from the medium itself: past the system's cache where the file system allows it,
// else through the cache with the file's pages dropped before each read and after, so that
// what comes back is what the stick holds.
class UncachedFile
{
public:
    UncachedFile() = default;
    // Takes over handle, open as stickio::openToRead opened it.
    UncachedFile(stickio::Handle handle, bool direct) : file(handle), direct(direct) {}
    ~UncachedFile() { close(); }
    UncachedFile(const UncachedFile &) = delete;
    UncachedFile &operator=(const UncachedFile &) = delete;

    // name in folder, never through a link; false with *error.
    bool open(stickio::Handle folder, const QString &name, int *error);
    void close();
    // Gives the handle up without closing it.
    stickio::Handle release()
    {
        const stickio::Handle handle = file;
        file = stickio::noHandle;
        return handle;
    }
    bool isOpen() const { return file != stickio::noHandle; }
    stickio::Handle handle() const { return file; }
    bool readsDirectly() const { return direct; }

    // Reads length bytes at offset (whole blocks, into an AlignedBuffer); where the file system
    // refuses that at the read, the file is read through the cache from then on. The count, 0
    // at the end, or -1 with *error.
    qint64 read(char *buffer, qint64 length, qint64 offset, int *error);

private:
    stickio::Handle file = stickio::noHandle;
    bool direct = false;
};
