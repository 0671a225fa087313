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

#include "../support/fusepassthrough.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
std::string flipName;
off_t flipOffset = 0;
std::atomic<bool> failedOnce{false};

void *init(fuse_conn_info *connection, fuse_config *config)
{
    // Like a disk, the kernel keeps what it cached of a file across opens and changes: a
    // read-back that trusts the page cache then sees the bytes it wrote, not the ones the stick
    // gives back.
    config->kernel_cache = 1;
    connection->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
    return nullptr;
}

int readFile(const char *path, char *buffer, size_t size, off_t offset, fuse_file_info *open)
{
    const char *slash = std::strrchr(path, '/');
    const bool named = flipName == (slash ? slash + 1 : path);
    if (named && flipOffset == -1)
        return -EIO;
    if (named && flipOffset == -2 && !failedOnce.exchange(true))
        return -EIO;
    const int n = passthrough::readFile(path, buffer, size, offset, open);
    if (named && n > 0 && flipOffset >= offset && flipOffset < offset + n)
        buffer[flipOffset - offset] ^= 0x01;
    return n;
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
    passthrough::backing = resolved;
    flipName = argv[2];
    flipOffset = off_t(std::strtoll(argv[3], nullptr, 10));

    fuse_operations operations = passthrough::operations();
    operations.init = init;
    operations.read = readFile;

    // FUSE sees the mount point and the options only.
    char **fuseArguments = argv + 3;
    fuseArguments[0] = argv[0];
    return fuse_main(argc - 3, fuseArguments, &operations, nullptr);
}
