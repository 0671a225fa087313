#pragma once

#include "desktopservices.h"
#include "udisksstate.h"

#include <optional>

class SafeRemoval;
class UDisksClient;

// Safe removal through the storage service (UDisks2). The folder's device number (its st_dev)
// and how it is mounted are read off the GUI thread at Next; the stick is taken from the first
// listing that shows that device, and remembered by its drive object and serial (saferemoval.h).
class UDisksRemoval : public StickRemoval
{
    Q_OBJECT
public:
    UDisksRemoval(UDisksClient *storage, QObject *parent = nullptr);

    void noteFolder(const QString &folder) override;
    // The button where the service can remove the stick; a line where the stick's file system is
    // one it cannot remove from here (FUSE, btrfs, a mapped device on a removable drive).
    RemovalOffer offer() override;
    void remove() override;

private:
    // Takes the written stick's identity once both the folder's device and a listing are known.
    void noteStickWritten();

    UDisksClient *storage;
    SafeRemoval *removal = nullptr;
    std::optional<quint64> folderDevice;
    FolderMount folderFileSystem;
    std::optional<StickIdentity> stickWritten;
    bool runEnded = false; // the stick is no longer taken from new listings
};
