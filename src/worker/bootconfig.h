#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct BootConfigRewrite
{
    bool markersFound = false; // machine line, boot line and a disabled kernel/args line all seen
    QByteArray text;           // the rewritten file: lines joined by "\n", no final line end
};

// Switches a boot.cfg over to the chosen machine booting from the stick's file system: the
// first line holding "=" + machine + " " (ASCII letters in any case) and every line holding
// "vmlinuz" (any case) together with fsType lose all their "#"; every other "kernel"/"args"
// line is commented out. Works on bytes, not decoded text: every marker is ASCII, so a line the
// rewrite does not touch stays byte for byte whatever its encoding, a byte-order mark included.
// Lines may end in "\n" or "\r\n"; they are joined by "\n". machine and fsType are UTF-8.
// Pure: no I/O.
BootConfigRewrite rewriteBootText(const QByteArray &original, const QByteArray &machine,
                                  const QByteArray &fsType);

// The name of the file the boot loader reads on the stick.
inline const QString bootConfigName = QStringLiteral("boot.cfg");

// Whether a file of the catalogue lands on the stick as its boot.cfg: the file is stored under
// the part of its name after the last "/" or "\", and FAT (as the boot loader reading it) does
// not tell letter case apart. So "cfg/boot.cfg", "cfg\boot.cfg" and "BOOT.CFG" all are.
bool isBootConfigName(const QString &catalogueName);
// The first of names (catalogue names) that lands as boot.cfg, or an empty text.
QString bootConfigAmong(const QStringList &names);
