#include "readback.h"

#include "sha256.h"
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint64 pieceBytes = 2 * 1024 * 1024;
// O_DIRECT wants buffer, offset and length aligned to the device's block; no stick has a
// block larger than a page.
constexpr size_t alignment = 4096;

class Descriptor
{
public:
    ~Descriptor() { close(); }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int fd = -1;
};

// Opens the file to read its bytes from the medium itself. direct tells which way it worked.
bool openUncached(int folder, const QByteArray &name, Descriptor *file, bool *direct)
{
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
    file->close();
    if (*direct) {
        file->fd = ::openat(folder, name.constData(), flags | O_DIRECT);
        if (file->fd >= 0)
            return true;
        // tmpfs, FUSE and others may refuse direct reads; anything else is a real failure.
        if (errno != EINVAL)
            return false;
        *direct = false;
    }
    file->fd = ::openat(folder, name.constData(), flags);
    if (file->fd < 0)
        return false;
    // Clean pages of the file still in memory (from its writing) would otherwise be read
    // instead of the stick.
    ::posix_fadvise(file->fd, 0, 0, POSIX_FADV_DONTNEED);
    return true;
}
} // namespace

ReadBackResult readBack(const QString &path, const QByteArray &expectedSha256,
                        const ReadBackProgress &progress, const CancelToken *cancel,
                        ReadBackDetail *detail)
{
    ReadBackDetail ignored;
    ReadBackDetail &found = detail ? *detail : ignored;
    found = ReadBackDetail();
    const QFileInfo info(path);
    Descriptor folder;
    folder.fd =
        ::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd < 0) {
        found.error = errno;
        return ReadBackResult::Unreadable;
    }
    return readBack(folder.fd, info.fileName(), expectedSha256, progress, cancel, detail);
}

ReadBackResult readBack(int folderFd, const QString &fileName, const QByteArray &expectedSha256,
                        const ReadBackProgress &progress, const CancelToken *cancel,
                        ReadBackDetail *detail)
{
    ReadBackDetail ignored;
    ReadBackDetail &found = detail ? *detail : ignored;
    found = ReadBackDetail();
    const auto unreadable = [&found](int error) {
        found.error = error;
        return ReadBackResult::Unreadable;
    };
    const QByteArray name = QFile::encodeName(fileName);
    Descriptor file;
    bool direct = true;
    if (!openUncached(folderFd, name, &file, &direct))
        return unreadable(errno);
    struct stat info;
    if (::fstat(file.fd, &info) != 0)
        return unreadable(errno);
    found.identity = FileIdentity::of(info);
    if (!S_ISREG(info.st_mode))
        return unreadable(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    const qint64 total = info.st_size;

    void *memory = nullptr;
    if (const int error = ::posix_memalign(&memory, alignment, pieceBytes); error != 0)
        return unreadable(error);
    const std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char *>(memory),
                                                             &std::free);
    Sha256 hash;
    qint64 done = 0;
    for (;;) {
        // No more than what is left, rounded up to the alignment: a direct read past the end
        // fills the rest of the request with zeros, which for a small file in a 2 MiB buffer
        // means faulting in and clearing all of it, milliseconds per file.
        const qint64 left = qMax<qint64>(total - done, 1);
        const qint64 wanted =
            qMin<qint64>(pieceBytes, (left + alignment - 1) / alignment * alignment);
        const ssize_t n = ::pread(file.fd, buffer.get(), size_t(wanted), done);
        if (n < 0 && errno == EINTR)
            continue;
        // Some file systems accept O_DIRECT at open and refuse it at the read.
        if (n < 0 && errno == EINVAL && direct) {
            direct = false;
            if (!openUncached(folderFd, name, &file, &direct))
                return unreadable(errno);
            // Reopened by name: it must still be the file that was being read.
            struct stat again;
            if (::fstat(file.fd, &again) != 0)
                return unreadable(errno);
            if (FileIdentity::of(again) != found.identity)
                return unreadable(ESTALE);
            continue;
        }
        if (n < 0)
            return unreadable(errno);
        if (n == 0)
            break;
        hash.addData(QByteArrayView(buffer.get(), n));
        // What was read stays out of the cache too: the check does not fill memory with a
        // file that nobody reads again.
        if (!direct)
            ::posix_fadvise(file.fd, done, n, POSIX_FADV_DONTNEED);
        done += n;
        if (progress)
            progress(done, total);
        if (cancel && cancel->isCancelled())
            return ReadBackResult::Cancelled;
    }
    found.bytesRead = done;
    struct stat after;
    if (::fstat(file.fd, &after) != 0)
        return unreadable(errno);
    found.stamp = FileStamp::of(after);
    return hash.result() == expectedSha256 ? ReadBackResult::Match : ReadBackResult::Mismatch;
}
