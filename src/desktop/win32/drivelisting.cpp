/*
 * Reads what Windows reports about drive letters and volumes into DriveFacts, and traces a folder
 * to its volume root, disk number and device instance ID. driveFacts() asks for the drive type
 * first, and for a removable or fixed drive it opens the volume's device without data access to
 * read its bus type and disk number. It then reads the volume's label, read-only flag and size.
 * listDrives() does this for each letter GetLogicalDrives() reports. QuietErrors wraps the calls
 * that touch a volume so a medium that is not ready fails without a system dialog.
 */
#include "win32/windowsheaders.h"

#include <cfgmgr32.h>
#include <setupapi.h>
#include <winioctl.h>

#include "drivelisting.h"
#include "freespace.h"

#include <QDir>

#include <memory>
#include <vector>

// The shared header's numbers must equal the Windows constants, so code outside this file can
// compare DriveFacts' raw values against WindowsDrive's constants.
static_assert(DRIVE_REMOVABLE == WindowsDrive::removableType, "GetDriveTypeW's removable drive");
static_assert(DRIVE_FIXED == WindowsDrive::fixedType, "GetDriveTypeW's fixed drive");
static_assert(BusTypeUsb == WindowsDrive::usbBus, "STORAGE_BUS_TYPE's USB");

namespace {
// The disks' device interface class (GUID_DEVINTERFACE_DISK), spelled out: the header's own is
// only a declaration unless the GUIDs are defined in this file.
const GUID diskInterface = {
    0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

// An empty card reader or a drive that is going away answers "not ready": without this Windows
// would ask the user about it in a box of its own.
class QuietErrors
{
public:
    // Sets this thread's error mode for the object's lifetime and restores the previous one in the
    // destructor; copying is deleted so the restore happens exactly once.
    QuietErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old); }
    ~QuietErrors() { SetThreadErrorMode(old, nullptr); }
    QuietErrors(const QuietErrors &) = delete;
    QuietErrors &operator=(const QuietErrors &) = delete;

private:
    DWORD old = 0;
};

struct HandleCloser
{
    // Deleter for Handle; openForQueries() stores nullptr instead of INVALID_HANDLE_VALUE, so a
    // failed open is never passed to CloseHandle.
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

// A handle for questions to a device (no read or write access: the queries below need none).
Handle openForQueries(const std::wstring &path)
{
    // Access 0 with both share modes lets the device be queried while other programs have it open
    // for reading or writing.
    HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// The device of the volume at root: "\\\\?\\Volume{...}" (without the last backslash, which
// would name its root folder instead), or "\\\\.\\E:" for a drive letter it cannot name.
std::wstring volumeDevice(const QString &root)
{
    wchar_t name[MAX_PATH] = {};
    const std::wstring rootPath = wide(QDir::toNativeSeparators(root));
    if (GetVolumeNameForVolumeMountPointW(rootPath.c_str(), name, MAX_PATH)) {
        std::wstring device(name);
        if (!device.empty() && device.back() == L'\\')
            device.pop_back();
        return device;
    }
    // Fallback for a root that starts with a drive letter: "E:\" gives "\\.\E:". Any other root
    // gives an empty name.
    if (root.size() >= 2 && root.at(1) == u':')
        return L"\\\\.\\" + wide(root.left(2));
    return std::wstring();
}

std::optional<STORAGE_DEVICE_NUMBER> deviceNumber(HANDLE device)
{
    STORAGE_DEVICE_NUMBER number = {};
    DWORD returned = 0;
    // nullopt when the query fails; the callers then leave the disk number unset or skip the
    // device.
    if (!DeviceIoControl(device, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                         sizeof number, &returned, nullptr))
        return std::nullopt;
    return number;
}

int busType(HANDLE device)
{
    STORAGE_PROPERTY_QUERY query = {};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    alignas(STORAGE_DEVICE_DESCRIPTOR) char buffer[1024] = {};
    DWORD returned = 0;
    // -1 when the query fails or returns too few bytes to reach BusType; the buffer is aligned so
    // it can be read as a STORAGE_DEVICE_DESCRIPTOR.
    if (!DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer,
                         sizeof buffer, &returned, nullptr) ||
        returned < offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) + sizeof(STORAGE_BUS_TYPE))
        return -1;
    return int(reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR *>(buffer)->BusType);
}
} // namespace

DriveFacts driveFacts(const QString &root)
{
    const QuietErrors quiet;
    DriveFacts facts;
    facts.root = QDir::toNativeSeparators(root);
    // The root is brought to native separators with a trailing backslash, so "E:/" or "E:" becomes
    // "E:\".
    if (!facts.root.endsWith(u'\\'))
        facts.root += u'\\';
    const std::wstring rootPath = wide(facts.root);
    facts.driveType = int(GetDriveTypeW(rootPath.c_str()));
    // Only removable and fixed drives go on; the others, such as network or CD drives, keep only
    // their root and type.
    if (facts.driveType != DRIVE_REMOVABLE && facts.driveType != DRIVE_FIXED)
        return facts;
    // Bus type and disk number keep their defaults when the volume's device cannot be opened;
    // label and size are still read.
    if (const Handle device = openForQueries(volumeDevice(facts.root))) {
        facts.busType = busType(device.get());
        if (const auto number = deviceNumber(device.get()))
            facts.diskNumber = quint32(number->DeviceNumber);
    }
    wchar_t label[MAX_PATH + 1] = {};
    DWORD flags = 0;
    // Success here is what marks the volume mounted, and its size is read only after that.
    if (GetVolumeInformationW(rootPath.c_str(), label, MAX_PATH + 1, nullptr, nullptr, &flags,
                              nullptr, 0)) {
        facts.mounted = true;
        facts.readOnly = (flags & FILE_READ_ONLY_VOLUME) != 0;
        facts.label = QString::fromWCharArray(label);
    }
    ULARGE_INTEGER total = {};
    // Size is the total byte count GetDiskFreeSpaceExW reports, not the free space.
    if (facts.mounted && GetDiskFreeSpaceExW(rootPath.c_str(), nullptr, &total, nullptr))
        facts.size = total.QuadPart;
    return facts;
}

QList<DriveFacts> listDrives()
{
    QList<DriveFacts> drives;
    const DWORD letters = GetLogicalDrives();
    // Bit n of the mask stands for letter 'A'+n: a mask of 0x4 lists only "C:\".
    for (int letter = 0; letter < 26; ++letter) {
        if (letters & (DWORD(1) << letter))
            drives.append(driveFacts(QString(QChar(u'A' + letter)) + QStringLiteral(":\\")));
    }
    return drives;
}

SystemDisk systemDisk()
{
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
    // 0 means failure, and a length of MAX_PATH or more means the buffer was too small; both give
    // an empty SystemDisk.
    if (length == 0 || length >= MAX_PATH)
        return {};
    const QString root = volumeRootOf(QString::fromWCharArray(folder));
    if (root.isEmpty())
        return {};
    // The disk number comes from driveFacts(), so it stays unset when that volume's device could
    // not be queried.
    return {root, driveFacts(root).diskNumber};
}

QString volumeRootOf(const QString &folder)
{
    const QuietErrors quiet;
    wchar_t root[MAX_PATH] = {};
    const std::wstring path = wide(QDir::toNativeSeparators(folder));
    // GetVolumePathNameW gives the mount point that holds the folder, "E:\" for "E:\data\run", or
    // a folder a volume is mounted on.
    if (!GetVolumePathNameW(path.c_str(), root, MAX_PATH))
        return QString();
    return QString::fromWCharArray(root);
}

QString diskInstance(quint32 diskNumber)
{
    // DIGCF_PRESENT limits the list to disks attached now.
    HDEVINFO disks = SetupDiGetClassDevsW(&diskInterface, nullptr, nullptr,
                                          DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (disks == INVALID_HANDLE_VALUE)
        return QString();
    QString found;
    SP_DEVICE_INTERFACE_DATA entry = {};
    entry.cbSize = sizeof entry;
    // Enumeration stops at the first disk whose number matches, or when
    // SetupDiEnumDeviceInterfaces runs out of entries.
    for (DWORD index = 0; found.isEmpty() && SetupDiEnumDeviceInterfaces(
                                                 disks, nullptr, &diskInterface, index, &entry);
         ++index) {
        DWORD needed = 0;
        // This first call only asks for the size the detail needs; needed carries it even though
        // the call itself does not succeed.
        SetupDiGetDeviceInterfaceDetailW(disks, &entry, nullptr, 0, &needed, nullptr);
        if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
            continue;
        std::vector<char> buffer(needed);
        auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(buffer.data());
        // cbSize is the fixed struct size, not the buffer's size.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof device;
        if (!SetupDiGetDeviceInterfaceDetailW(disks, &entry, detail, needed, nullptr, &device))
            continue;
        const Handle disk = openForQueries(detail->DevicePath);
        if (!disk)
            continue;
        const auto number = deviceNumber(disk.get());
        // Both the device type and the number must match, so a device of another type that carries
        // the same number is skipped.
        if (!number || number->DeviceType != FILE_DEVICE_DISK || number->DeviceNumber != diskNumber)
            continue;
        wchar_t id[MAX_DEVICE_ID_LEN] = {};
        if (CM_Get_Device_IDW(device.DevInst, id, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS)
            found = QString::fromWCharArray(id);
    }
    // The list is destroyed on every path once it has been opened successfully.
    SetupDiDestroyDeviceInfoList(disks);
    return found;
}

std::optional<quint64> freeBytes(const QString &path)
{
    const QuietErrors quiet;
    ULARGE_INTEGER available = {};
    const std::wstring folder = wide(QDir::toNativeSeparators(path));
    // An empty path is refused before Windows is asked. The amount is the space free to the
    // calling user, which quotas can make smaller than the volume's free space.
    if (path.isEmpty() || !GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return quint64(available.QuadPart);
}
