/*
 * Keeps a committed file pinned by a handle, so later checks can tell whether a name in a folder
 * still leads to that very file. A process-wide atomic counter bounds live holds to maxHeld().
 * of() reserves a slot before opening the hold and gives it back on every failure path. The
 * destructor closes the handle and frees its slot.
 */
#include "committedfile.h"

#include <atomic>

namespace {
std::atomic<int> held{0};

stickio::FileInfo regularAt(stickio::Handle folder, const QString &name)
{
    stickio::FileInfo info;
    if (stickio::statAt(folder, name, &info) != 0 || info.type != stickio::FileInfo::Type::Regular)
        return {};
    return info;
}
} // namespace

int CommittedFile::maxHeld()
{
    return stickio::maxHolds();
}

std::shared_ptr<const CommittedFile> CommittedFile::of(stickio::Handle file, stickio::Handle folder,
                                                       const QString &name)
{
    stickio::FileInfo info;
    if (stickio::stat(file, &info) != 0)
        return nullptr;
    // Reserving before comparing stops two callers from both taking the last slot: with a limit of
    // 512 and 512 held, the next caller sees 512 and backs out.
    if (held.fetch_add(1) >= maxHeld()) {
        held.fetch_sub(1);
        return nullptr;
    }
    const stickio::Handle handle = stickio::hold(file, folder, name);
    stickio::FileInfo pinned;
    // The open file keeps its identity meanwhile, so the same identity is the same file.
    if (handle == stickio::noHandle || stickio::stat(handle, &pinned) != 0 ||
        pinned.identity != info.identity || regularAt(folder, name).identity != info.identity) {
        if (handle != stickio::noHandle)
            stickio::close(handle);
        held.fetch_sub(1);
        return nullptr;
    }
    return std::shared_ptr<const CommittedFile>(new CommittedFile(handle, info.identity));
}

CommittedFile::~CommittedFile()
{
    stickio::close(handle);
    held.fetch_sub(1);
}

bool CommittedFile::isUnder(stickio::Handle folder, const QString &name) const
{
    return regularAt(folder, name).identity == id;
}

bool CommittedFile::removeIfUnchanged(stickio::Handle folder, const QString &name,
                                      const FileStamp &stamp) const
{
    const stickio::FileInfo now = regularAt(folder, name);
    return now.identity == id && now.stamp == stamp && stickio::removeHeld(handle, folder, name);
}
