#include "win32/windowsheaders.h"

#include <cfgmgr32.h>

#include "windowseject.h"

#include "drivelisting.h"
#include "ejectveto.h"
#include "offthread.h"

static_assert(PNP_VetoTypeUnknown == int(EjectVeto::Unknown), "PNP_VETO_TYPE");
static_assert(PNP_VetoWindowsApp == int(EjectVeto::WindowsApp), "PNP_VETO_TYPE");
static_assert(PNP_VetoOutstandingOpen == int(EjectVeto::OutstandingOpen), "PNP_VETO_TYPE");
static_assert(PNP_VetoInsufficientRights == int(EjectVeto::InsufficientRights), "PNP_VETO_TYPE");
static_assert(PNP_VetoAlreadyRemoved == int(EjectVeto::AlreadyRemoved), "PNP_VETO_TYPE");

namespace {
// How far up from the disk a removable device is looked for: disk, USB storage, USB device, hub.
constexpr int maxLevels = 4;

WindowsStickRemoval::Written findWritten(const QString &folder)
{
    WindowsStickRemoval::Written found;
    found.root = volumeRootOf(folder);
    if (found.root.isEmpty())
        return found;
    const DriveFacts facts = driveFacts(found.root);
    if (!facts.diskNumber || !isOfferedDrive(facts, systemDisk()))
        return found;
    found.disk = *facts.diskNumber;
    found.instance = diskInstance(found.disk);
    return found;
}

// Whether the device says it can be removed while the system runs.
bool removableDevice(DEVINST device)
{
    ULONG capabilities = 0;
    ULONG size = sizeof capabilities;
    return CM_Get_DevNode_Registry_PropertyW(device, CM_DRP_CAPABILITIES, nullptr, &capabilities,
                                             &size, 0) == CR_SUCCESS &&
           (capabilities & CM_DEVCAP_REMOVABLE) != 0;
}

RemovalOutcome eject(const WindowsStickRemoval::Written &stick)
{
    const RemovalOutcome swapped{false, RemovalRefusal::Swapped, QString(), QString()};
    // Still there, and still what the folder's volume lies on.
    std::wstring id = stick.instance.toStdWString();
    DEVINST disk = 0;
    if (CM_Locate_DevNodeW(&disk, id.data(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS)
        return swapped;
    const DriveFacts facts = driveFacts(stick.root);
    if (facts.diskNumber != stick.disk || diskInstance(stick.disk) != stick.instance)
        return swapped;
    DEVINST target = disk;
    for (int level = 0; level < maxLevels && !removableDevice(target); ++level) {
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, target, 0) != CR_SUCCESS)
            break;
        target = parent;
    }
    // Where none says it is removable, the disk's parent is what a stick's removal ejects.
    if (!removableDevice(target)) {
        DEVINST parent = 0;
        target = CM_Get_Parent(&parent, disk, 0) == CR_SUCCESS ? parent : disk;
    }
    PNP_VETO_TYPE veto = PNP_VetoTypeUnknown;
    wchar_t vetoName[MAX_PATH] = {};
    const CONFIGRET result = CM_Request_Device_EjectW(target, &veto, vetoName, MAX_PATH, 0);
    return ejectOutcome(quint32(result), int(veto), QString::fromWCharArray(vetoName));
}
} // namespace

WindowsStickRemoval::WindowsStickRemoval(QObject *parent) : StickRemoval(parent) {}

void WindowsStickRemoval::noteFolder(const QString &folder)
{
    // Asking the volume may wait on a dead stick: not on the GUI thread.
    runOffGuiThread(
        this, [folder] { return findWritten(folder); },
        [this](const Written &found) { written = found; });
}

RemovalOffer WindowsStickRemoval::offer()
{
    return {written && !written->instance.isEmpty(), QString()};
}

void WindowsStickRemoval::remove()
{
    if (removing)
        return;
    if (!written || written->instance.isEmpty()) {
        emit finished({false, RemovalRefusal::Swapped, QString(), QString()});
        return;
    }
    removing = true;
    // The ejection waits for Windows to close the volume and for every program asked to let go.
    runOffGuiThread(
        this, [stick = *written] { return eject(stick); },
        [this](const RemovalOutcome &outcome) {
            removing = false;
            emit finished(outcome);
        });
}
