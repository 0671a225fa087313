// A stick that stops answering: a FUSE file system that passes everything through to a backing
// folder, except that a read of a file, or a question for the free space, waits for as long as a
// file of that name ("read", "statfs") is in a control folder outside the stick, as a stick's
// controller that hangs keeps the reading program waiting. While one waits, the file
// "<name>.waiting" shows it in the control folder; removing "<name>" lets it go on.
//
//   kabrino_stallfs <backing folder> <control folder> <mount point> [FUSE options]
//
// The process puts itself in the background once the file system is mounted, so its exit
// status says whether mounting worked; `fusermount3 -u <mount point>` ends it.

#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

namespace {
std::string backing;
std::string control;

std::string real(const char *path)
{
    return backing + path;
}

int result(int value)
{
    return value < 0 ? -errno : value;
}

void waitWhileStalled(const char *operation)
{
    const std::string stall = control + "/" + operation;
    if (::access(stall.c_str(), F_OK) != 0)
        return;
    const std::string waiting = stall + ".waiting";
    ::close(::open(waiting.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const timespec pause = {0, 10 * 1000 * 1000};
    while (::access(stall.c_str(), F_OK) == 0)
        ::nanosleep(&pause, nullptr);
}

void *init(fuse_conn_info *, fuse_config *config)
{
    // Every read reaches this program, as every read of a stick reaches the stick: nothing is
    // answered from the kernel's cache.
    config->direct_io = 1;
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

int readFile(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *open)
{
    waitWhileStalled("read");
    const ssize_t n = ::pread(int(open->fh), buffer, size, offset);
    return n < 0 ? -errno : int(n);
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
    waitWhileStalled("statfs");
    return result(::statvfs(real(path).c_str(), info));
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s <backing folder> <control folder> <mount point> "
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
    if (!::realpath(argv[2], resolved)) {
        std::perror(argv[2]);
        return 2;
    }
    control = resolved;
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
    char **fuseArguments = argv + 2;
    fuseArguments[0] = argv[0];
    return fuse_main(argc - 2, fuseArguments, &operations, nullptr);
}
