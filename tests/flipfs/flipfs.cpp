// A stick that hands back different bytes than it was given: a FUSE file system that passes
// everything through to a backing folder, except that reading one named file flips the lowest
// bit of the byte at one offset. What is stored stays right; only what is read back is wrong,
// as with a stick whose cells or controller fail on reading. An offset of -1 makes every read of
// that file fail with EIO instead, as a stick does that can no longer read its cells; -2 fails
// only the first read of it, as a passing hiccup of a busy stick does.
//
//   kabrino_flipfs <backing folder> <file name> <offset> <mount point> [FUSE options]
//
// The process puts itself in the background once the file system is mounted, so its exit
// status says whether mounting worked; `fusermount3 -u <mount point>` ends it.

#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
std::string backing;
std::string flipName;
off_t flipOffset = 0;
std::atomic<bool> failedOnce{false};

std::string real(const char *path)
{
    return backing + path;
}

int result(int value)
{
    return value < 0 ? -errno : value;
}

void *init(fuse_conn_info *connection, fuse_config *config)
{
    // Like a disk, the kernel keeps what it cached of a file across opens and changes: a
    // read-back that trusts the page cache then sees the bytes it wrote, not the ones the stick
    // gives back.
    config->kernel_cache = 1;
    connection->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
    return nullptr;
}

int getAttributes(const char *path, struct stat *info, fuse_file_info *open)
{
    if (open)
        return result(::fstat(int(open->fh), info));
    return result(::lstat(real(path).c_str(), info));
}

int readFolder(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *,
               fuse_readdir_flags)
{
    DIR *folder = ::opendir(real(path).c_str());
    if (!folder)
        return -errno;
    while (const dirent *entry = ::readdir(folder))
        fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags(0));
    ::closedir(folder);
    return 0;
}

int openFile(const char *path, fuse_file_info *open)
{
    // The backing file is read through the cache of the folder below; direct reads there would
    // need aligned buffers for nothing.
    const int fd = ::open(real(path).c_str(), open->flags & ~O_DIRECT);
    if (fd < 0)
        return -errno;
    open->fh = uint64_t(fd);
    open->keep_cache = 1;
    return 0;
}

int createFile(const char *path, mode_t mode, fuse_file_info *open)
{
    const int fd = ::open(real(path).c_str(), (open->flags & ~O_DIRECT) | O_CREAT, mode);
    if (fd < 0)
        return -errno;
    open->fh = uint64_t(fd);
    return 0;
}

int readFile(const char *path, char *buffer, size_t size, off_t offset, fuse_file_info *open)
{
    const char *slash = std::strrchr(path, '/');
    const bool named = flipName == (slash ? slash + 1 : path);
    if (named && flipOffset == -1)
        return -EIO;
    if (named && flipOffset == -2 && !failedOnce.exchange(true))
        return -EIO;
    const ssize_t n = ::pread(int(open->fh), buffer, size, offset);
    if (n < 0)
        return -errno;
    if (named && flipOffset >= offset && flipOffset < offset + n)
        buffer[flipOffset - offset] ^= 0x01;
    return int(n);
}

int writeFile(const char *, const char *buffer, size_t size, off_t offset, fuse_file_info *open)
{
    return int(result(int(::pwrite(int(open->fh), buffer, size, offset))));
}

int release(const char *, fuse_file_info *open)
{
    ::close(int(open->fh));
    return 0;
}

int syncFile(const char *, int dataOnly, fuse_file_info *open)
{
    return result(dataOnly ? ::fdatasync(int(open->fh)) : ::fsync(int(open->fh)));
}

int truncateFile(const char *path, off_t size, fuse_file_info *open)
{
    if (open)
        return result(::ftruncate(int(open->fh), size));
    return result(::truncate(real(path).c_str(), size));
}

int renameEntry(const char *from, const char *to, unsigned int flags)
{
    return result(::renameat2(AT_FDCWD, real(from).c_str(), AT_FDCWD, real(to).c_str(), flags));
}

int unlinkEntry(const char *path)
{
    return result(::unlink(real(path).c_str()));
}

int makeFolder(const char *path, mode_t mode)
{
    return result(::mkdir(real(path).c_str(), mode));
}

int removeFolder(const char *path)
{
    return result(::rmdir(real(path).c_str()));
}

int changeMode(const char *path, mode_t mode, fuse_file_info *open)
{
    if (open)
        return result(::fchmod(int(open->fh), mode));
    return result(::chmod(real(path).c_str(), mode));
}

int changeTimes(const char *path, const timespec times[2], fuse_file_info *open)
{
    if (open)
        return result(::futimens(int(open->fh), times));
    return result(::utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int readLink(const char *path, char *buffer, size_t size)
{
    const ssize_t n = ::readlink(real(path).c_str(), buffer, size - 1);
    if (n < 0)
        return -errno;
    buffer[n] = '\0';
    return 0;
}

int makeLink(const char *to, const char *path)
{
    return result(::symlink(to, real(path).c_str()));
}

int fileSystemInfo(const char *path, struct statvfs *info)
{
    return result(::statvfs(real(path).c_str(), info));
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: %s <backing folder> <file name> <offset> <mount point> "
                     "[FUSE options]\n",
                     argv[0]);
        return 2;
    }
    // The daemon changes to "/" once in the background.
    char resolved[PATH_MAX];
    if (!::realpath(argv[1], resolved)) {
        std::perror(argv[1]);
        return 2;
    }
    backing = resolved;
    flipName = argv[2];
    flipOffset = off_t(std::strtoll(argv[3], nullptr, 10));

    fuse_operations operations{};
    operations.init = init;
    operations.getattr = getAttributes;
    operations.readdir = readFolder;
    operations.open = openFile;
    operations.create = createFile;
    operations.read = readFile;
    operations.write = writeFile;
    operations.release = release;
    operations.fsync = syncFile;
    operations.truncate = truncateFile;
    operations.rename = renameEntry;
    operations.unlink = unlinkEntry;
    operations.mkdir = makeFolder;
    operations.rmdir = removeFolder;
    operations.chmod = changeMode;
    operations.utimens = changeTimes;
    operations.readlink = readLink;
    operations.symlink = makeLink;
    operations.statfs = fileSystemInfo;

    // FUSE sees the mount point and the options only.
    char **fuseArguments = argv + 3;
    fuseArguments[0] = argv[0];
    return fuse_main(argc - 3, fuseArguments, &operations, nullptr);
}
