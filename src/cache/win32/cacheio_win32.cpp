#include "cacheio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <string>

#include "win32/windowsheaders.h"
#include <winternl.h>

#include <fcntl.h>
#include <io.h>

// The cache's folder lies in the user's local application data, whose default ACL gives it to
// the user (and the system) alone; a folder made there inherits that, so nothing of the owner
// or of modes is checked as on POSIX. Inside it every name is opened relative to the folder's
// handle and never through a reparse point (a symbolic link, a junction): stickio's calls do so,
// and the removal below too.

namespace cacheio {
namespace {
HANDLE native(Handle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

std::wstring wide(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}
} // namespace

QString defaultFolder()
{
    // %LOCALAPPDATA%\kabrino\cache: where Qt's CacheLocation puts kabrino.exe's cache, named
    // here so that any program of the build (the tests too) finds the same folder.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/kabrino/cache");
}

Handle openPrivateFolder(const QString &path, QString *)
{
    const std::wstring name = wide(path);
    if (!CreateDirectoryW(name.c_str(), nullptr) && GetLastError() == ERROR_PATH_NOT_FOUND) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        CreateDirectoryW(name.c_str(), nullptr);
    }
    int error = 0;
    return stickio::openFolder(path, &error);
}

Handle openEntryFile(Handle folder, const QString &name, qint64 *size)
{
    int error = 0;
    const Handle file = stickio::openToRead(folder, name, false, &error);
    if (file == noHandle)
        return noHandle;
    stickio::FileInfo info;
    if (stickio::stat(file, &info) != 0 || info.type != stickio::FileInfo::Type::Regular) {
        stickio::close(file);
        return noHandle;
    }
    *size = info.stamp.size;
    return file;
}

qint64 entryFileSize(Handle folder, const QString &name)
{
    stickio::FileInfo info;
    if (stickio::statAt(folder, name, &info) != 0 || info.type != stickio::FileInfo::Type::Regular)
        return -1;
    return info.stamp.size;
}

Handle createPrivate(Handle folder, const QString &name, int *error)
{
    // Made with the folder's inherited ACL; no other program may write or remove it while the
    // cache writes it.
    return stickio::createNew(folder, name, error);
}

int commit(Handle folder, const QString &temporary, const QString &name, Handle file)
{
    // Renamed through its own handle, replacing whatever has the name (a reparse point is
    // replaced, not followed), and only then closed.
    const int error = stickio::renameOver(folder, temporary, name, file);
    if (error != 0) {
        stickio::discard(folder, temporary, file);
        return error;
    }
    return stickio::close(file);
}

void remove(Handle folder, const QString &name)
{
    std::wstring path = name.toStdWString();
    UNICODE_STRING objectName;
    objectName.Buffer = &path[0];
    objectName.Length = USHORT(path.size() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, native(folder),
                               nullptr);
    IO_STATUS_BLOCK status = {};
    HANDLE file = nullptr;
    // FILE_OPEN (1); FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT |
    // FILE_OPEN_REPARSE_POINT: the entry itself, a link as a link.
    constexpr ULONG open = 0x00000001;
    constexpr ULONG options = 0x00000040 | 0x00000020 | 0x00200000;
    if (NtCreateFile(&file, DELETE | SYNCHRONIZE, &attributes, &status, nullptr, 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, open, options, nullptr,
                     0) < 0)
        return;
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(file);
}

qint64 freeBytes(Handle, const QString &path)
{
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(wide(path).c_str(), &available, nullptr, nullptr))
        return 0;
    return qint64(available.QuadPart);
}

std::unique_ptr<QFile> reader(Handle file)
{
    // QFile reads a C runtime descriptor, which the handle becomes; closing it closes the handle.
    const int fd = _open_osfhandle(intptr_t(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        stickio::close(file);
        return nullptr;
    }
    auto qfile = std::make_unique<QFile>();
    if (!qfile->open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        _close(fd);
        return nullptr;
    }
    return qfile;
}

} // namespace cacheio
