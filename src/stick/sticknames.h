#pragma once

#include <QString>

// The name a file gets in the target directory: the text after the last "/" or "\" of a
// catalogue name or URL path. Empty, "." and ".." are not valid names (see isValidLocalName).
QString localFileName(const QString &nameOrPath);
bool isValidLocalName(const QString &localName);

// The longest file name the stick's file system holds, in bytes of UTF-8 (FAT and ext4 alike).
constexpr int maxStickNameBytes = 255;

// The key under which the stick's file system stores a name: FAT does not tell letter case
// apart, so "X.BIN" and "x.bin" are one file there.
QString stickNameKey(const QString &localName);
