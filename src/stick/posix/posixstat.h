#pragma once

#include "stickio.h"

#include <sys/stat.h>

// What a POSIX stat tells of a file, in the stick's terms.
inline FileIdentity identityOf(const struct stat &info)
{
    return {quint64(info.st_dev), quint64(info.st_ino), true};
}

inline FileStamp stampOf(const struct stat &info)
{
    return {qint64(info.st_size), qint64(info.st_ctim.tv_sec), qint64(info.st_ctim.tv_nsec), true};
}
