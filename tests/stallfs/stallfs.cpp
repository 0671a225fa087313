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

#include "../support/fusepassthrough.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include <time.h>

namespace {
std::string control;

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

int readFile(const char *path, char *buffer, size_t size, off_t offset, fuse_file_info *open)
{
    waitWhileStalled("read");
    return passthrough::readFile(path, buffer, size, offset, open);
}

int fileSystemInfo(const char *path, struct statvfs *info)
{
    waitWhileStalled("statfs");
    return passthrough::fileSystemInfo(path, info);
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
    passthrough::backing = resolved;
    if (!::realpath(argv[2], resolved)) {
        std::perror(argv[2]);
        return 2;
    }
    control = resolved;
    fuse_operations operations = passthrough::operations();
    operations.init = init;
    operations.read = readFile;
    operations.statfs = fileSystemInfo;

    // FUSE sees the mount point and the options only.
    char **fuseArguments = argv + 2;
    fuseArguments[0] = argv[0];
    return fuse_main(argc - 2, fuseArguments, &operations, nullptr);
}
