#include "stickio.h"
#include "win32errors.h"

#include <QDir>

#include <cstddef>
#include <string>
#include <vector>

#include "win32/windowsheaders.h"
#include <winternl.h>

// Every file of the folder is opened, created and renamed relative to the folder's handle, as
// openat and renameat do on POSIX: NtCreateFile with the handle as RootDirectory, and the
// rename's FILE_RENAME_INFO naming it too. The other way, CreateFileW on the joined path and a
// check afterwards that the folder's handle still names that folder, leaves a moment between
// the check and the use in which the path can be made to lead elsewhere; relative to the
// handle there is no such moment. FILE_OPEN_REPARSE_POINT opens a link (a symbolic link, a
// junction) as itself, never what it points to.

namespace stickio {
namespace {
// ntdll's create options (wdm.h; not all of them are in the toolchain's winternl.h).
constexpr ULONG createDirectoryFile = 0x00000001;
constexpr ULONG createNoIntermediateBuffering = 0x00000008;
constexpr ULONG createSynchronousIo = 0x00000020;
constexpr ULONG createNonDirectoryFile = 0x00000040;
constexpr ULONG createOpenReparsePoint = 0x00200000;
constexpr ULONG dispositionOpen = 0x00000001;
constexpr ULONG dispositionCreate = 0x00000002;
constexpr ULONG shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE native(Handle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

Handle wrapped(HANDLE handle)
{
    return handle == INVALID_HANDLE_VALUE || handle == nullptr ? noHandle
                                                               : reinterpret_cast<Handle>(handle);
}

int lastError()
{
    return int(GetLastError());
}

std::wstring wide(const QString &text)
{
    return QDir::toNativeSeparators(text).toStdWString();
}

// name in folder (the folder itself for an empty name), opened or created by ntdll relative to
// the folder's handle, never through a link.
Handle openIn(Handle folder, const QString &name, ACCESS_MASK access, ULONG share,
              ULONG disposition, ULONG options, int *error)
{
    std::wstring path = name.toStdWString();
    UNICODE_STRING objectName;
    objectName.Buffer = path.empty() ? nullptr : &path[0];
    objectName.Length = USHORT(path.size() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES attributes;
    // Names are found as Windows finds them everywhere: without regard to letter case.
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, native(folder),
                               nullptr);
    IO_STATUS_BLOCK status = {};
    HANDLE file = nullptr;
    const NTSTATUS result = NtCreateFile(
        &file, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL, share,
        disposition, options | createSynchronousIo | createOpenReparsePoint, nullptr, 0);
    if (result < 0) {
        *error = int(RtlNtStatusToDosError(result));
        return noHandle;
    }
    return wrapped(file);
}

void describe(const BY_HANDLE_FILE_INFORMATION &file, const FILE_BASIC_INFO &basic,
              const FILE_STANDARD_INFO &standard, FileInfo *info)
{
    const DWORD attributes = file.dwFileAttributes;
    info->type = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FileInfo::Type::Other
                 : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? FileInfo::Type::Directory
                 : (attributes & FILE_ATTRIBUTE_DEVICE)      ? FileInfo::Type::Other
                                                             : FileInfo::Type::Regular;
    info->identity = {quint64(file.dwVolumeSerialNumber),
                      (quint64(file.nFileIndexHigh) << 32) | quint64(file.nFileIndexLow), true};
    // The change time counts 100 ns since 1601; any write or change of attributes moves it.
    const qint64 ticks = basic.ChangeTime.QuadPart;
    info->stamp = {qint64(standard.EndOfFile.QuadPart), ticks / 10000000, (ticks % 10000000) * 100,
                   true};
    info->allocatedBytes = qint64(standard.AllocationSize.QuadPart);
}

// The root of the volume the handle's file is on ("\\?\E:\"), empty when unknown.
std::wstring volumeRootOf(Handle handle)
{
    std::vector<wchar_t> path(32768);
    const DWORD length = GetFinalPathNameByHandleW(native(handle), path.data(), DWORD(path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= path.size())
        return {};
    std::vector<wchar_t> root(length + 2);
    if (!GetVolumePathNameW(path.data(), root.data(), DWORD(root.size())))
        return {};
    return root.data();
}
} // namespace

ErrorKind kindOf(int systemError)
{
    return win32ErrorKind(quint32(systemError));
}

int ownError(ErrorKind kind)
{
    return int(win32OwnError(kind));
}

QString errorText(int systemError)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(systemError), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    const QString words = length ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    if (text)
        LocalFree(text);
    return words.isEmpty() ? QStringLiteral("Windows error %1").arg(systemError) : words;
}

Handle openFolder(const QString &path, int *error)
{
    const std::wstring name = wide(path);
    // Write access lets the folder's own entries be flushed (syncFolder); a folder that gives
    // only reading is opened for that, and whatever is written there fails at its own step.
    const DWORD listing = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
    HANDLE folder = CreateFileW(name.c_str(), listing | GENERIC_WRITE, shareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        folder = CreateFileW(name.c_str(), listing, shareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        *error = lastError();
        return noHandle;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(folder, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(folder);
        *error = ownError(ErrorKind::NotFolder);
        return noHandle;
    }
    return wrapped(folder);
}

int close(Handle handle)
{
    return CloseHandle(native(handle)) ? 0 : lastError();
}

Handle createNew(Handle folder, const QString &name, int *error)
{
    // Others may read it, none may write or remove it: not while it is written, and not while
    // it is held after its commit (hold() keeps this very handle's file object).
    return openIn(folder, name, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                  dispositionCreate, createNonDirectoryFile, error);
}

int writeAll(Handle file, const char *data, qint64 length)
{
    while (length > 0) {
        DWORD written = 0;
        const DWORD piece = DWORD(qMin<qint64>(length, 1 << 30));
        if (!WriteFile(native(file), data, piece, &written, nullptr))
            return lastError();
        if (written == 0)
            return ownError(ErrorKind::NoSpace);
        data += written;
        length -= written;
    }
    return 0;
}

int truncate(Handle file)
{
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(native(file), start, nullptr, FILE_BEGIN) || !SetEndOfFile(native(file)))
        return lastError();
    return 0;
}

int startWriteBack(Handle, qint64, qint64)
{
    // Windows writes back on its own; the wait below is what makes a range durable.
    return 0;
}

int waitWriteBack(Handle file, qint64, qint64)
{
    // No range can be waited for: the whole file's written data goes to the stick.
    return FlushFileBuffers(native(file)) ? 0 : lastError();
}

bool writeBackUnsupported(int systemError)
{
    return systemError == ERROR_INVALID_FUNCTION || systemError == ERROR_NOT_SUPPORTED;
}

qint64 waitPieceBytes()
{
    // A flush writes everything written so far: one a step, not one a MiB.
    return 8 * 1024 * 1024;
}

int syncData(Handle file)
{
    return FlushFileBuffers(native(file)) ? 0 : lastError();
}

int syncFile(Handle file)
{
    return syncData(file);
}

void dropCached(Handle, qint64, qint64)
{
    // Windows drops no part of a file's cache on request: the read-back reads past the cache
    // instead (FILE_FLAG_NO_BUFFERING).
}

int renameOver(Handle folder, const QString &, const QString &to, Handle file)
{
    const std::wstring name = to.toStdWString();
    const std::size_t bytes =
        offsetof(FILE_RENAME_INFO, FileName) + (name.size() + 1) * sizeof(wchar_t);
    std::vector<char> buffer(bytes, 0);
    auto *rename = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = native(folder);
    rename->FileNameLength = DWORD(name.size() * sizeof(wchar_t));
    name.copy(rename->FileName, name.size());
    // Straight to ntdll, which takes the name as it is, relative to RootDirectory; wine's
    // SetFileInformationByHandle makes an absolute path of it first, which it then refuses
    // beside a RootDirectory. FILE_RENAME_INFO has FILE_RENAME_INFORMATION's layout.
    IO_STATUS_BLOCK status = {};
    const NTSTATUS result =
        NtSetInformationFile(native(file), &status, rename, ULONG(bytes), FileRenameInformation);
    return result < 0 ? int(RtlNtStatusToDosError(result)) : 0;
}

void discard(Handle, const QString &, Handle file)
{
    // Removed through its own handle: whatever its name leads to meanwhile stays.
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(native(file), FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(native(file));
}

int syncFolder(Handle folder)
{
    return FlushFileBuffers(native(folder)) ? 0 : lastError();
}

namespace {
// Flushes what the handle opened at path with access stands for: 0, the error, or -1 when it
// cannot be opened or its file system does not flush it (wine answers a volume's flush so).
int flushOpened(const std::wstring &path, DWORD access, DWORD flags)
{
    HANDLE handle =
        CreateFileW(path.c_str(), access, shareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    const int error = FlushFileBuffers(handle) ? 0 : lastError();
    CloseHandle(handle);
    return writeBackUnsupported(error) ? -1 : error;
}
} // namespace

int syncFileSystem(Handle folder)
{
    // The volume itself, where the user may flush it (an administrator); else its root folder,
    // which on FAT writes the table and the root's entries; then the folder. Each file's own
    // flush has already written its data and its size.
    const std::wstring root = volumeRootOf(folder);
    if (root.size() >= 3) {
        const std::wstring device = L"\\\\.\\" + root.substr(root.size() - 3, 2);
        int error = flushOpened(device, GENERIC_READ | GENERIC_WRITE, 0);
        if (error < 0)
            error =
                flushOpened(root, GENERIC_WRITE | FILE_LIST_DIRECTORY, FILE_FLAG_BACKUP_SEMANTICS);
        if (error > 0)
            return error;
    }
    return syncFolder(folder);
}

int stat(Handle handle, FileInfo *info)
{
    BY_HANDLE_FILE_INFORMATION file;
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandle(native(handle), &file) ||
        !GetFileInformationByHandleEx(native(handle), FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(native(handle), FileStandardInfo, &standard, sizeof standard))
        return lastError();
    describe(file, basic, standard, info);
    return 0;
}

int statAt(Handle folder, const QString &name, FileInfo *info)
{
    int error = 0;
    const Handle file =
        openIn(folder, name, FILE_READ_ATTRIBUTES, shareAll, dispositionOpen, 0, &error);
    if (file == noHandle)
        return error;
    error = stat(file, info);
    CloseHandle(native(file));
    return error;
}

Handle openToRead(Handle folder, const QString &name, bool uncached, int *error)
{
    // Whoever holds the file (the writing, the hold) keeps its own share mode; reading takes
    // nothing from them.
    return openIn(folder, name, GENERIC_READ, shareAll, dispositionOpen,
                  uncached ? createNoIntermediateBuffering : 0, error);
}

qint64 readAt(Handle file, char *buffer, qint64 length, qint64 offset, int *error)
{
    OVERLAPPED at = {};
    at.Offset = DWORD(quint64(offset) & 0xffffffffu);
    at.OffsetHigh = DWORD(quint64(offset) >> 32);
    DWORD read = 0;
    if (ReadFile(native(file), buffer, DWORD(length), &read, &at))
        return qint64(read);
    const DWORD failed = GetLastError();
    if (failed == ERROR_HANDLE_EOF)
        return 0;
    *error = int(failed);
    return -1;
}

Handle stopUncached(Handle file, int *error)
{
    HANDLE cached = ReOpenFile(native(file), GENERIC_READ, shareAll, 0);
    if (cached == INVALID_HANDLE_VALUE) {
        *error = lastError();
        return noHandle;
    }
    CloseHandle(native(file));
    return wrapped(cached);
}

QStringList names(Handle folder)
{
    QStringList found;
    // A handle of its own: the listing moves its position.
    int error = 0;
    const Handle listing = openIn(folder, QString(), FILE_LIST_DIRECTORY, shareAll, dispositionOpen,
                                  createDirectoryFile, &error);
    if (listing == noHandle)
        return found;
    std::vector<char> buffer(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS next = FileIdBothDirectoryRestartInfo;
    while (
        GetFileInformationByHandleEx(native(listing), next, buffer.data(), DWORD(buffer.size()))) {
        next = FileIdBothDirectoryInfo;
        for (std::size_t at = 0;;) {
            const auto *entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(&buffer[at]);
            const QString name = QString::fromWCharArray(
                entry->FileName, int(entry->FileNameLength / sizeof(wchar_t)));
            if (name != QLatin1String(".") && name != QLatin1String(".."))
                found << name;
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
    }
    CloseHandle(native(listing));
    return found;
}

StickFileSystem fileSystem(Handle handle, const QString &path)
{
    StickFileSystem fs;
    fs.onWindows = true;
    wchar_t kindName[MAX_PATH + 1] = {};
    if (GetVolumeInformationByHandleW(native(handle), nullptr, 0, nullptr, nullptr, nullptr,
                                      kindName, MAX_PATH + 1))
        fs.kind = fileSystemKindNamed(QString::fromWCharArray(kindName));
    if (path.isEmpty())
        return fs;
    const std::wstring folder = wide(path);
    std::vector<wchar_t> root(folder.size() + 2);
    if (GetVolumePathNameW(folder.c_str(), root.data(), DWORD(root.size()))) {
        fs.drive = driveOfType(GetDriveTypeW(root.data()));
        DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
        if (GetDiskFreeSpaceW(root.data(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                              &clusters) &&
            sectorsPerCluster > 0 && bytesPerSector > 0)
            fs.clusterBytes = qint64(sectorsPerCluster) * qint64(bytesPerSector);
    }
    ULARGE_INTEGER available;
    if (GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
        fs.freeBytes = qint64(available.QuadPart);
    fs.maxNameChars = maxNameCharsIn(QDir::toNativeSeparators(path), windowsMaxPath);
    return fs;
}

Handle hold(Handle file, Handle, const QString &)
{
    // The writing's own file object, kept open: created to share reading only, so until the
    // hold goes no other program can write to the file, rename it or remove it, and its index
    // stays its own.
    HANDLE held = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), native(file), GetCurrentProcess(), &held, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return noHandle;
    return wrapped(held);
}

bool removeHeld(Handle held, Handle, const QString &)
{
    // Through the hold: the very file, whatever its name leads to meanwhile. It goes once the
    // last handle to it is closed.
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(native(held), FileDispositionInfo, &disposition,
                                      sizeof disposition);
}

int maxHolds()
{
    // Handles are not a scarce resource on Windows.
    return 8192;
}

} // namespace stickio
