#include "committedfile.h"

#include <QFile>

#include <atomic>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
std::atomic<int> held{0};

FileIdentity identityAt(int folderFd, const QByteArray &name)
{
    struct stat info;
    if (::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
        return {};
    return FileIdentity::of(info);
}
} // namespace

int CommittedFile::maxHeld()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 512;
    return int(qMin<rlim_t>(limit.rlim_cur / 2, 1 << 20));
}

std::shared_ptr<const CommittedFile> CommittedFile::of(int fd, int folderFd, const QString &name)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return nullptr;
    if (held.fetch_add(1) >= maxHeld()) {
        held.fetch_sub(1);
        return nullptr;
    }
    const QByteArray encoded = QFile::encodeName(name);
    const int pathFd = ::openat(folderFd, encoded.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat pinned;
    // fd keeps the file's inode alive meanwhile, so the same identity is the same file.
    if (pathFd < 0 || ::fstat(pathFd, &pinned) != 0 ||
        FileIdentity::of(pinned) != FileIdentity::of(info)) {
        if (pathFd >= 0)
            ::close(pathFd);
        held.fetch_sub(1);
        return nullptr;
    }
    return std::shared_ptr<const CommittedFile>(new CommittedFile(pathFd, FileIdentity::of(info)));
}

CommittedFile::~CommittedFile()
{
    ::close(fd);
    held.fetch_sub(1);
}

bool CommittedFile::isUnder(int folderFd, const QString &name) const
{
    return identityAt(folderFd, QFile::encodeName(name)) == id;
}
