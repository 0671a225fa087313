#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

#include <sys/stat.h>

// Which file a name or a descriptor stands for: its device and inode.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;

    static FileIdentity of(const struct stat &info) { return {info.st_dev, info.st_ino, true}; }
    bool operator==(const FileIdentity &other) const
    {
        return known && other.known && device == other.device && inode == other.inode;
    }
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};

// A file's size and change time: any write, truncation or change of its attributes by another
// program moves the change time, which the program cannot set back.
struct FileStamp
{
    qint64 size = -1;
    qint64 changeSeconds = 0;
    qint64 changeNanoseconds = 0;
    bool known = false;

    static FileStamp of(const struct stat &info)
    {
        return {qint64(info.st_size), qint64(info.st_ctim.tv_sec), qint64(info.st_ctim.tv_nsec),
                true};
    }
    bool operator==(const FileStamp &other) const
    {
        return known && other.known && size == other.size && changeSeconds == other.changeSeconds &&
               changeNanoseconds == other.changeNanoseconds;
    }
    bool operator!=(const FileStamp &other) const { return !(*this == other); }
};

// A hold on a file the run committed to the stick, kept until its read-back: whatever is later
// renamed over its name or unlinked, this is the file that was written. The hold is a path
// descriptor (O_PATH), which keeps the file's inode in memory, so its number is neither given
// to another file on ext4 nor made up anew as FAT does for an inode read back in; and its
// close writes nothing, so it costs the stick nothing.
//
// Holds are bounded (see maxHeld): past that, of() gives none rather than take descriptors the
// run needs to write.
class CommittedFile
{
public:
    ~CommittedFile();
    CommittedFile(const CommittedFile &) = delete;
    CommittedFile &operator=(const CommittedFile &) = delete;

    // A hold on the file open as fd, which is `name` in the folder folderFd; none when it cannot
    // be made, or when the name no longer leads to that file.
    static std::shared_ptr<const CommittedFile> of(int fd, int folderFd, const QString &name);

    FileIdentity identity() const { return id; }
    // Whether `name` in the folder is this very file now (not a link to it).
    bool isUnder(int folderFd, const QString &name) const;

    // How many holds may exist at once: half of the descriptors the process may open.
    static int maxHeld();

private:
    CommittedFile(int pathFd, FileIdentity identity) : fd(pathFd), id(identity) {}
    int fd = -1;
    FileIdentity id;
};
