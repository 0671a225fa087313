#include "uncachedread.h"

#include "readbackplan.h"

#include <new>

AlignedBuffer::AlignedBuffer(qint64 bytes)
    : memory(static_cast<char *>(::operator new(
          std::size_t(bytes), std::align_val_t(readbackplan::alignmentBytes), std::nothrow)))
{
}

AlignedBuffer::~AlignedBuffer()
{
    if (memory)
        ::operator delete(memory, std::align_val_t(readbackplan::alignmentBytes));
}

bool UncachedFile::open(stickio::Handle folder, const QString &name, int *error)
{
    close();
    file = stickio::openToRead(folder, name, true, error);
    direct = file != stickio::noHandle;
    // tmpfs, FUSE and others may refuse direct reads; anything else is a real failure.
    if (direct || stickio::kindOf(*error) != stickio::ErrorKind::Invalid)
        return direct;
    file = stickio::openToRead(folder, name, false, error);
    return file != stickio::noHandle;
}

void UncachedFile::close()
{
    if (file != stickio::noHandle)
        stickio::close(file);
    file = stickio::noHandle;
}

qint64 UncachedFile::read(char *buffer, qint64 length, qint64 offset, int *error)
{
    for (;;) {
        // Clean pages of the file still in memory (from its writing) would otherwise be read
        // instead of the stick.
        if (!direct)
            stickio::dropCached(file, offset, length);
        const qint64 n = stickio::readAt(file, buffer, length, offset, error);
        // Some file systems accept direct reads at the open and refuse them at the read.
        if (n < 0 && direct && stickio::kindOf(*error) == stickio::ErrorKind::Invalid) {
            const stickio::Handle cached = stickio::stopUncached(file, error);
            if (cached == stickio::noHandle)
                return -1;
            file = cached;
            direct = false;
            continue;
        }
        // What was read stays out of the cache too: the check does not fill memory with a
        // file that nobody reads again.
        if (n > 0 && !direct)
            stickio::dropCached(file, offset, n);
        return n;
    }
}
