/*
 * Translates between Windows error codes and stickio::ErrorKind in both directions, using two
 * switches over a private table of winerror.h values so no Windows header is needed.
 * win32ErrorKind sorts each code into a kind, and win32OwnError picks one code per kind. Several
 * codes share a kind, so only the kind survives a round trip.
 */
#include "win32errors.h"

namespace {
// winerror.h's numbers: this file is built on every platform.
enum : quint32
{
    errorFileNotFound = 2,
    errorPathNotFound = 3,
    errorAccessDenied = 5,
    errorInvalidHandle = 6,
    errorNotEnoughMemory = 8,
    errorOutOfMemory = 14,
    errorInvalidDrive = 15,
    errorWriteProtect = 19,
    errorNotReady = 21,
    errorCrc = 23,
    errorSeek = 25,
    errorWriteFault = 29,
    errorReadFault = 30,
    errorGenFailure = 31,
    errorHandleDiskFull = 39,
    errorDevNotExist = 55,
    errorFileExists = 80,
    errorInvalidParameter = 87,
    errorDiskFull = 112,
    errorAlreadyExists = 183,
    errorFileTooLarge = 223,
    errorDirectory = 267, // "the directory name is invalid": a file where a folder was meant
    errorDirectoryNotSupported = 336,
    errorNoSuchDevice = 433,
    errorFileInvalid = 1006, // the volume was changed under the open file
    errorMediaChanged = 1110,
    errorNoMediaInDrive = 1112,
    errorIoDevice = 1117,
    errorDeviceNotConnected = 1167,
    errorDiskQuotaExceeded = 1295,
    errorDeviceRemoved = 1617,
};
} // namespace

// Codes not in the table, including 0, fall to Other. For example, 1112 (no media in drive) gives
// Gone, and 5 (access denied) counts as ReadOnly, like a write-protected stick.
stickio::ErrorKind win32ErrorKind(quint32 code)
{
    using Kind = stickio::ErrorKind;
    switch (code) {
    case errorFileExists:
    case errorAlreadyExists:
        return Kind::Exists;
    case errorInvalidParameter:
        return Kind::Invalid;
    case errorHandleDiskFull:
    case errorDiskFull:
    case errorDiskQuotaExceeded:
        return Kind::NoSpace;
    case errorFileTooLarge:
        return Kind::TooLarge;
    case errorWriteProtect:
    case errorAccessDenied:
        return Kind::ReadOnly;
    // Missing paths and lost, changed or faulty media are all Gone, the same kind as a pulled-out
    // stick.
    case errorFileNotFound:
    case errorPathNotFound:
    case errorInvalidDrive:
    case errorNotReady:
    case errorCrc:
    case errorSeek:
    case errorWriteFault:
    case errorReadFault:
    case errorGenFailure:
    case errorDevNotExist:
    case errorNoSuchDevice:
    case errorFileInvalid:
    case errorMediaChanged:
    case errorNoMediaInDrive:
    case errorIoDevice:
    case errorDeviceNotConnected:
    case errorDeviceRemoved:
        return Kind::Gone;
    case errorNotEnoughMemory:
    case errorOutOfMemory:
        return Kind::NoMemory;
    case errorDirectory:
        return Kind::NotFolder;
    case errorDirectoryNotSupported:
        return Kind::IsFolder;
    case errorInvalidHandle:
        return Kind::BadHandle;
    default:
        return Kind::Other;
    }
}

// For every kind but Other, the code chosen maps back to the same kind. For example, NoSpace gives
// 112, and 112 reads back as NoSpace.
quint32 win32OwnError(stickio::ErrorKind kind)
{
    using Kind = stickio::ErrorKind;
    switch (kind) {
    case Kind::Exists:
        return errorFileExists;
    case Kind::Invalid:
        return errorInvalidParameter;
    case Kind::NoSpace:
        return errorDiskFull;
    case Kind::TooLarge:
        return errorFileTooLarge;
    case Kind::ReadOnly:
        return errorWriteProtect;
    case Kind::Gone:
        return errorFileInvalid;
    case Kind::NoMemory:
        return errorNotEnoughMemory;
    case Kind::NotFolder:
        return errorDirectory;
    case Kind::IsFolder:
        return errorDirectoryNotSupported;
    case Kind::BadHandle:
        return errorInvalidHandle;
    case Kind::Other:
        break;
    }
    // Reached for Other and for any value outside the enumerators. errorGenFailure reads back as
    // Gone, not Other.
    return errorGenFailure;
}
