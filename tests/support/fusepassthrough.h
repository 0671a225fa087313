#pragma once

// What the tests' FUSE file systems share: every operation a stick's file system answers, passed
// through to the same path below a backing folder. A test file system sets `backing`, takes
// operations() and replaces the few operations whose fault it stands for (init, read, statfs).
// Header only: each file system is a program of its own.

#ifndef FUSE_USE_VERSION
#define FUSE_USE_VERSION 31
#endif
#include <fuse3/fuse.h>

#include <cerrno>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace passthrough {
// The folder that really holds the files, without a trailing "/".
inline std::string backing;

inline std::string real(const char *path)
{
    return backing + path;
}

inline int result(int value)
{
    return value < 0 ? -errno : value;
}

inline int readFile(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *open)
{
    const ssize_t n = ::pread(int(open->fh), buffer, size, offset);
    return n < 0 ? -errno : int(n);
}

inline int getAttributes(const char *path, struct stat *info, fuse_file_info *open)
{
    if (open)
        return result(::fstat(int(open->fh), info));
    return result(::lstat(real(path).c_str(), info));
}

inline int readFolder(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *,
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

inline int openFile(const char *path, fuse_file_info *open)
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

inline int createFile(const char *path, mode_t mode, fuse_file_info *open)
{
    const int fd = ::open(real(path).c_str(), (open->flags & ~O_DIRECT) | O_CREAT, mode);
    if (fd < 0)
        return -errno;
    open->fh = uint64_t(fd);
    return 0;
}

inline int writeFile(const char *, const char *buffer, size_t size, off_t offset,
                     fuse_file_info *open)
{
    return int(result(int(::pwrite(int(open->fh), buffer, size, offset))));
}

inline int release(const char *, fuse_file_info *open)
{
    ::close(int(open->fh));
    return 0;
}

inline int syncFile(const char *, int dataOnly, fuse_file_info *open)
{
    return result(dataOnly ? ::fdatasync(int(open->fh)) : ::fsync(int(open->fh)));
}

inline int truncateFile(const char *path, off_t size, fuse_file_info *open)
{
    if (open)
        return result(::ftruncate(int(open->fh), size));
    return result(::truncate(real(path).c_str(), size));
}

inline int renameEntry(const char *from, const char *to, unsigned int flags)
{
    return result(::renameat2(AT_FDCWD, real(from).c_str(), AT_FDCWD, real(to).c_str(), flags));
}

inline int unlinkEntry(const char *path)
{
    return result(::unlink(real(path).c_str()));
}

inline int makeFolder(const char *path, mode_t mode)
{
    return result(::mkdir(real(path).c_str(), mode));
}

inline int removeFolder(const char *path)
{
    return result(::rmdir(real(path).c_str()));
}

inline int changeMode(const char *path, mode_t mode, fuse_file_info *open)
{
    if (open)
        return result(::fchmod(int(open->fh), mode));
    return result(::chmod(real(path).c_str(), mode));
}

inline int changeTimes(const char *path, const timespec times[2], fuse_file_info *open)
{
    if (open)
        return result(::futimens(int(open->fh), times));
    return result(::utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

inline int readLink(const char *path, char *buffer, size_t size)
{
    const ssize_t n = ::readlink(real(path).c_str(), buffer, size - 1);
    if (n < 0)
        return -errno;
    buffer[n] = '\0';
    return 0;
}

inline int makeLink(const char *to, const char *path)
{
    return result(::symlink(to, real(path).c_str()));
}

inline int fileSystemInfo(const char *path, struct statvfs *info)
{
    return result(::statvfs(real(path).c_str(), info));
}

// Every operation passed through; init is left to the file system.
inline fuse_operations operations()
{
    fuse_operations operations{};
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
    return operations;
}
} // namespace passthrough
