#include "udisksremoval.h"

#include "desktoptext.h"
#include "folderdevice.h"
#include "offthread.h"
#include "saferemoval.h"
#include "udisksclient.h"

#include <QPair>

UDisksRemoval::UDisksRemoval(UDisksClient *storage, QObject *parent)
    : StickRemoval(parent), storage(storage)
{
    connect(storage, &UDisksClient::changed, this, &UDisksRemoval::noteStickWritten);
}

void UDisksRemoval::noteFolder(const QString &folder)
{
    // Which device holds the folder decides whether the stick can be removed at the end;
    // reading it may wait on a dead stick, so not on the GUI thread.
    runOffGuiThread(
        this,
        [folder] {
            const std::optional<quint64> device = folderDeviceNumber(folder);
            return qMakePair(device, device ? folderMount(*device) : FolderMount());
        },
        [this](const QPair<std::optional<quint64>, FolderMount> &found) {
            folderDevice = found.first;
            folderFileSystem = found.second;
            noteStickWritten();
        });
}

void UDisksRemoval::noteStickWritten()
{
    if (stickWritten || !folderDevice || runEnded)
        return;
    stickWritten = stickIdentity(storage->state(), *folderDevice);
}

RemovalOffer UDisksRemoval::offer()
{
    runEnded = true;
    if (storage->available() && stickWritten && removalPlan(storage->state(), *stickWritten))
        return {true, QString()};
    if (storage->available() && folderDevice) {
        // A stick the service cannot remove is said to be one, instead of a missing button.
        const QString fileSystem =
            unremovableStickType(storage->state(), *folderDevice, folderFileSystem);
        if (!fileSystem.isEmpty())
            return {false, notRemovableText(fileSystem)};
    }
    return {};
}

void UDisksRemoval::remove()
{
    if (!stickWritten) {
        emit finished({false, RemovalRefusal::Swapped, QString(), QString()});
        return;
    }
    if (!removal) {
        removal = new SafeRemoval(this);
        connect(removal, &SafeRemoval::finished, this, &StickRemoval::finished);
    }
    removal->start(*stickWritten);
}
