// A stick that claims more room than it has, as counterfeit sticks do: a FUSE file system held in
// memory whose file data share one address space of `real bytes`, while statfs reports
// `reported bytes`. Every block a file is given takes the next address, in the order written;
// the block is stored at that address modulo the real room, so once the run has written more
// than the real room, later blocks land on earlier files' bytes. Names, sizes, times and the
// free room stay as a sound file system keeps them (the free room counted against the reported
// size): only the data wraps.
//
//   kabrino_wrapfs <real bytes> <reported bytes> <mount point> [FUSE options]
//
// Both sizes are whole 4 KiB blocks. Opens with O_DIRECT are served, past the kernel's cache;
// other opens keep what the kernel cached of a file across opens, as a disk does, so a read that
// wants the stick's bytes reads directly or drops the cached pages first. The process puts itself
// in the background once the file system is mounted, so its exit status says whether mounting
// worked; `fusermount3 -u <mount point>` ends it.

#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
constexpr uint64_t blockBytes = 4096;

uint64_t usedBlocks = 0; // blocks held by files, counted against the reported room

struct Node
{
    // A file's blocks are held until the file is gone: no name and no open descriptor.
    ~Node()
    {
        for (uint64_t block : blocks)
            if (block)
                --usedBlocks;
    }
    mode_t mode = 0;
    ino_t inode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    timespec accessed{}, modified{}, changed{};
    // Files: the size, and per block its address + 1 (0: a hole, read as zeros).
    off_t size = 0;
    std::vector<uint64_t> blocks;
    // Folders: the entries by name.
    std::map<std::string, std::shared_ptr<Node>> entries;
    // Symbolic links: the target.
    std::string target;
};
using NodePtr = std::shared_ptr<Node>;

std::mutex lock; // everything below
std::vector<char> medium;
uint64_t realBlocks = 0;
uint64_t reportedBlocks = 0;
uint64_t nextAddress = 0; // the address the next new block takes; only ever grows
ino_t lastInode = 1;
NodePtr root;

timespec now()
{
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

// A node made for a request belongs to the caller; the root, made before FUSE runs (where
// fuse_get_context() has no context to give), to this program's user.
NodePtr makeNode(mode_t mode, bool forRequest = true)
{
    auto node = std::make_shared<Node>();
    node->mode = mode;
    node->inode = ++lastInode;
    const fuse_context *context = forRequest ? fuse_get_context() : nullptr;
    node->owner = context ? context->uid : ::getuid();
    node->group = context ? context->gid : ::getgid();
    node->accessed = node->modified = node->changed = now();
    return node;
}

char *physical(uint64_t address)
{
    return medium.data() + (address % realBlocks) * blockBytes;
}

// The folder that holds path, and the last part of path.
NodePtr parentOf(const std::string &path, std::string *name)
{
    const size_t slash = path.rfind('/');
    *name = path.substr(slash + 1);
    NodePtr node = root;
    size_t at = 1;
    while (node && at < slash + 1) {
        const size_t end = path.find('/', at);
        const auto found = node->entries.find(path.substr(at, end - at));
        node =
            found == node->entries.end() || !S_ISDIR(found->second->mode) ? nullptr : found->second;
        at = end + 1;
    }
    return node;
}

NodePtr lookup(const char *path)
{
    if (!path)
        return nullptr;
    if (std::strcmp(path, "/") == 0)
        return root;
    std::string name;
    const NodePtr parent = parentOf(path, &name);
    if (!parent)
        return nullptr;
    const auto found = parent->entries.find(name);
    return found == parent->entries.end() ? nullptr : found->second;
}

// The node an operation is about: the open file where there is one (it may have no name any
// more), else the one under path.
NodePtr target(const char *path, const fuse_file_info *open)
{
    if (open && open->fh)
        return *reinterpret_cast<NodePtr *>(open->fh);
    return lookup(path);
}

void releaseBlocks(Node &file, size_t keep)
{
    for (size_t i = keep; i < file.blocks.size(); ++i)
        if (file.blocks[i])
            --usedBlocks;
    if (file.blocks.size() > keep)
        file.blocks.resize(keep);
}

// Sets a file's size; bytes beyond the old size read as zeros.
void resize(Node &file, off_t size)
{
    if (size < file.size) {
        releaseBlocks(file, size_t((uint64_t(size) + blockBytes - 1) / blockBytes));
        const uint64_t tail = uint64_t(size) % blockBytes;
        const size_t last = size_t(uint64_t(size) / blockBytes);
        if (tail && last < file.blocks.size() && file.blocks[last])
            std::memset(physical(file.blocks[last] - 1) + tail, 0, blockBytes - tail);
    }
    file.size = size;
    file.modified = file.changed = now();
}

void *init(fuse_conn_info *connection, fuse_config *config)
{
    // Open files keep working after their name is gone, without a hidden name in the folder.
    config->hard_remove = 1;
    config->nullpath_ok = 1;
    config->use_ino = 1;
    // Names, sizes and times as this process keeps them, at every look: another program's
    // change is seen at once.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    // Like a disk, the kernel keeps what it cached of a file across opens: a read-back that
    // trusts the page cache sees the bytes it wrote, not the ones the stick gives back.
    config->kernel_cache = 1;
    connection->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
    return nullptr;
}

int getAttributes(const char *path, struct stat *info, fuse_file_info *open)
{
    std::lock_guard<std::mutex> guard(lock);
    const NodePtr node = target(path, open);
    if (!node)
        return -ENOENT;
    *info = {};
    info->st_mode = node->mode;
    info->st_ino = node->inode;
    info->st_nlink = S_ISDIR(node->mode) ? 2 : 1;
    info->st_uid = node->owner;
    info->st_gid = node->group;
    info->st_size = S_ISLNK(node->mode) ? off_t(node->target.size()) : node->size;
    info->st_blksize = blksize_t(blockBytes);
    info->st_blocks = blkcnt_t(
        std::count_if(node->blocks.begin(), node->blocks.end(), [](uint64_t b) { return b != 0; }) *
        (blockBytes / 512));
    info->st_atim = node->accessed;
    info->st_mtim = node->modified;
    info->st_ctim = node->changed;
    return 0;
}

// A folder's listing goes by its handle: with nullpath_ok the path may not come.
int openFolder(const char *path, fuse_file_info *open)
{
    std::lock_guard<std::mutex> guard(lock);
    const NodePtr node = lookup(path);
    if (!node)
        return -ENOENT;
    if (!S_ISDIR(node->mode))
        return -ENOTDIR;
    open->fh = reinterpret_cast<uint64_t>(new NodePtr(node));
    return 0;
}

int readFolder(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *open,
               fuse_readdir_flags)
{
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> guard(lock);
        const NodePtr folder = target(path, open);
        if (!folder || !S_ISDIR(folder->mode))
            return -ENOTDIR;
        for (const auto &entry : folder->entries)
            names.push_back(entry.first);
    }
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags(0));
    for (const std::string &name : names)
        fill(buffer, name.c_str(), nullptr, 0, fuse_fill_dir_flags(0));
    return 0;
}

int addEntry(const char *path, mode_t mode, NodePtr *made)
{
    std::string name;
    const NodePtr parent = parentOf(path, &name);
    if (!parent)
        return -ENOENT;
    if (name.size() > 255)
        return -ENAMETOOLONG;
    if (parent->entries.count(name))
        return -EEXIST;
    *made = makeNode(mode);
    parent->entries[name] = *made;
    parent->modified = parent->changed = now();
    return 0;
}

void attach(fuse_file_info *open, const NodePtr &node)
{
    open->fh = reinterpret_cast<uint64_t>(new NodePtr(node));
    if (open->flags & O_DIRECT)
        open->direct_io = 1;
    else
        open->keep_cache = 1;
}

int openFile(const char *path, fuse_file_info *open)
{
    std::lock_guard<std::mutex> guard(lock);
    const NodePtr node = lookup(path);
    if (!node)
        return -ENOENT;
    if (S_ISDIR(node->mode))
        return -EISDIR;
    if (open->flags & O_TRUNC)
        resize(*node, 0);
    attach(open, node);
    return 0;
}

int createFile(const char *path, mode_t mode, fuse_file_info *open)
{
    std::lock_guard<std::mutex> guard(lock);
    NodePtr node;
    if (const int error = addEntry(path, S_IFREG | (mode & 07777), &node))
        return error;
    attach(open, node);
    return 0;
}

int release(const char *, fuse_file_info *open)
{
    std::lock_guard<std::mutex> guard(lock);
    delete reinterpret_cast<NodePtr *>(open->fh);
    open->fh = 0;
    return 0;
}

int readFile(const char *path, char *buffer, size_t size, off_t offset, fuse_file_info *open)
{
    std::lock_guard<std::mutex> guard(lock);
    const NodePtr node = target(path, open);
    if (!node)
        return -ENOENT;
    if (offset >= node->size)
        return 0;
    const size_t length = size_t(std::min<off_t>(off_t(size), node->size - offset));
    for (size_t done = 0; done < length;) {
        const uint64_t at = uint64_t(offset) + done;
        const size_t block = size_t(at / blockBytes);
        const size_t within = size_t(at % blockBytes);
        const size_t piece = std::min(length - done, size_t(blockBytes) - within);
        if (block < node->blocks.size() && node->blocks[block])
            std::memcpy(buffer + done, physical(node->blocks[block] - 1) + within, piece);
        else
            std::memset(buffer + done, 0, piece);
        done += piece;
    }
    return int(length);
}

int writeFile(const char *path, const char *buffer, size_t size, off_t offset, fuse_file_info *open)
{
    std::lock_guard<std::mutex> guard(lock);
    const NodePtr node = target(path, open);
    if (!node)
        return -ENOENT;
    const uint64_t end = uint64_t(offset) + size;
    const size_t blocksNeeded = size_t((end + blockBytes - 1) / blockBytes);
    size_t newBlocks = 0;
    for (size_t i = size_t(uint64_t(offset) / blockBytes); i < blocksNeeded; ++i)
        if (i >= node->blocks.size() || !node->blocks[i])
            ++newBlocks;
    if (usedBlocks + newBlocks > reportedBlocks)
        return -ENOSPC;
    if (node->blocks.size() < blocksNeeded)
        node->blocks.resize(blocksNeeded, 0);
    for (size_t done = 0; done < size;) {
        const uint64_t at = uint64_t(offset) + done;
        const size_t block = size_t(at / blockBytes);
        const size_t within = size_t(at % blockBytes);
        const size_t piece = std::min(size - done, size_t(blockBytes) - within);
        if (!node->blocks[block]) {
            // A new block takes the next address, written whole as a file system writes a
            // cluster: what this write does not cover reads as zeros.
            node->blocks[block] = ++nextAddress;
            ++usedBlocks;
            std::memset(physical(node->blocks[block] - 1), 0, blockBytes);
        }
        std::memcpy(physical(node->blocks[block] - 1) + within, buffer + done, piece);
        done += piece;
    }
    if (off_t(end) > node->size)
        node->size = off_t(end);
    node->modified = node->changed = now();
    return int(size);
}

int syncFile(const char *, int, fuse_file_info *)
{
    return 0; // everything is on the medium once written
}

int syncFolder(const char *, int, fuse_file_info *)
{
    return 0;
}

int truncateFile(const char *path, off_t size, fuse_file_info *open)
{
    std::lock_guard<std::mutex> guard(lock);
    const NodePtr node = target(path, open);
    if (!node)
        return -ENOENT;
    if (S_ISDIR(node->mode))
        return -EISDIR;
    if (size < 0)
        return -EINVAL;
    resize(*node, size);
    return 0;
}

int renameEntry(const char *from, const char *to, unsigned int flags)
{
    if (flags & ~RENAME_NOREPLACE)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(lock);
    std::string fromName, toName;
    const NodePtr fromParent = parentOf(from, &fromName);
    const NodePtr toParent = parentOf(to, &toName);
    if (!fromParent || !toParent)
        return -ENOENT;
    const auto moving = fromParent->entries.find(fromName);
    if (moving == fromParent->entries.end())
        return -ENOENT;
    const NodePtr node = moving->second;
    const auto replaced = toParent->entries.find(toName);
    if (replaced != toParent->entries.end()) {
        if (replaced->second == node)
            return 0;
        if (flags & RENAME_NOREPLACE)
            return -EEXIST;
        const NodePtr old = replaced->second;
        if (S_ISDIR(old->mode) != S_ISDIR(node->mode))
            return S_ISDIR(old->mode) ? -EISDIR : -ENOTDIR;
        if (S_ISDIR(old->mode) && !old->entries.empty())
            return -ENOTEMPTY;
    }
    toParent->entries[toName] = node;
    fromParent->entries.erase(fromName);
    const timespec at = now();
    node->changed = at;
    fromParent->modified = fromParent->changed = at;
    toParent->modified = toParent->changed = at;
    return 0;
}

int unlinkEntry(const char *path)
{
    std::lock_guard<std::mutex> guard(lock);
    std::string name;
    const NodePtr parent = parentOf(path, &name);
    if (!parent)
        return -ENOENT;
    const auto found = parent->entries.find(name);
    if (found == parent->entries.end())
        return -ENOENT;
    if (S_ISDIR(found->second->mode))
        return -EISDIR;
    parent->entries.erase(found);
    parent->modified = parent->changed = now();
    return 0;
}

int makeFolder(const char *path, mode_t mode)
{
    std::lock_guard<std::mutex> guard(lock);
    NodePtr node;
    return addEntry(path, S_IFDIR | (mode & 07777), &node);
}

int removeFolder(const char *path)
{
    std::lock_guard<std::mutex> guard(lock);
    std::string name;
    const NodePtr parent = parentOf(path, &name);
    if (!parent || !parent->entries.count(name))
        return -ENOENT;
    const NodePtr node = parent->entries[name];
    if (!S_ISDIR(node->mode))
        return -ENOTDIR;
    if (!node->entries.empty())
        return -ENOTEMPTY;
    parent->entries.erase(name);
    parent->modified = parent->changed = now();
    return 0;
}

int makeLink(const char *to, const char *path)
{
    std::lock_guard<std::mutex> guard(lock);
    NodePtr node;
    if (const int error = addEntry(path, S_IFLNK | 0777, &node))
        return error;
    node->target = to;
    return 0;
}

int readLink(const char *path, char *buffer, size_t size)
{
    std::lock_guard<std::mutex> guard(lock);
    const NodePtr node = lookup(path);
    if (!node)
        return -ENOENT;
    if (!S_ISLNK(node->mode))
        return -EINVAL;
    const size_t n = std::min(size - 1, node->target.size());
    std::memcpy(buffer, node->target.data(), n);
    buffer[n] = '\0';
    return 0;
}

int changeMode(const char *path, mode_t mode, fuse_file_info *open)
{
    std::lock_guard<std::mutex> guard(lock);
    const NodePtr node = target(path, open);
    if (!node)
        return -ENOENT;
    node->mode = (node->mode & S_IFMT) | (mode & 07777);
    node->changed = now();
    return 0;
}

int changeOwner(const char *path, uid_t owner, gid_t group, fuse_file_info *open)
{
    std::lock_guard<std::mutex> guard(lock);
    const NodePtr node = target(path, open);
    if (!node)
        return -ENOENT;
    if (owner != uid_t(-1))
        node->owner = owner;
    if (group != gid_t(-1))
        node->group = group;
    node->changed = now();
    return 0;
}

int changeTimes(const char *path, const timespec times[2], fuse_file_info *open)
{
    std::lock_guard<std::mutex> guard(lock);
    const NodePtr node = target(path, open);
    if (!node)
        return -ENOENT;
    const timespec at = now();
    const auto pick = [&at](const timespec &asked, timespec *field) {
        if (asked.tv_nsec == UTIME_OMIT)
            return;
        *field = asked.tv_nsec == UTIME_NOW ? at : asked;
    };
    pick(times[0], &node->accessed);
    pick(times[1], &node->modified);
    node->changed = at;
    return 0;
}

int fileSystemInfo(const char *, struct statvfs *info)
{
    std::lock_guard<std::mutex> guard(lock);
    *info = {};
    info->f_bsize = blockBytes;
    info->f_frsize = blockBytes;
    info->f_blocks = reportedBlocks;
    info->f_bfree = reportedBlocks - usedBlocks;
    info->f_bavail = reportedBlocks - usedBlocks;
    info->f_files = 1u << 20;
    info->f_ffree = info->f_files - lastInode;
    info->f_favail = info->f_ffree;
    info->f_namemax = 255;
    return 0;
}

bool blockCount(const char *text, uint64_t *blocks)
{
    char *end = nullptr;
    const unsigned long long bytes = std::strtoull(text, &end, 10);
    if (!*text || *end || bytes == 0 || bytes % blockBytes != 0)
        return false;
    *blocks = bytes / blockBytes;
    return true;
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc < 4 || !blockCount(argv[1], &realBlocks) || !blockCount(argv[2], &reportedBlocks)) {
        std::fprintf(stderr,
                     "usage: %s <real bytes> <reported bytes> <mount point> [FUSE options]\n"
                     "  (both sizes in whole 4096-byte blocks)\n",
                     argv[0]);
        return 2;
    }
    medium.assign(realBlocks * blockBytes, 0);
    root = makeNode(S_IFDIR | 0755, false);

    fuse_operations operations{};
    operations.init = init;
    operations.getattr = getAttributes;
    operations.opendir = openFolder;
    operations.readdir = readFolder;
    operations.releasedir = release;
    operations.open = openFile;
    operations.create = createFile;
    operations.read = readFile;
    operations.write = writeFile;
    operations.release = release;
    operations.fsync = syncFile;
    operations.fsyncdir = syncFolder;
    operations.truncate = truncateFile;
    operations.rename = renameEntry;
    operations.unlink = unlinkEntry;
    operations.mkdir = makeFolder;
    operations.rmdir = removeFolder;
    operations.symlink = makeLink;
    operations.readlink = readLink;
    operations.chmod = changeMode;
    operations.chown = changeOwner;
    operations.utimens = changeTimes;
    operations.statfs = fileSystemInfo;

    // FUSE sees the mount point and the options only.
    char **fuseArguments = argv + 2;
    fuseArguments[0] = argv[0];
    return fuse_main(argc - 2, fuseArguments, &operations, nullptr);
}
