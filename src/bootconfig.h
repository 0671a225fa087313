#pragma once

#include <QString>

struct BootConfigRewrite
{
    bool markersFound = false; // machine line, boot line and a disabled kernel/args line all seen
    QString text;              // the rewritten file: lines joined by "\n", no final line end
};

// Switches a boot.cfg text over to the chosen machine booting from the stick's file system:
// the first line holding "=" + machine + " " (any case) and every line holding "vmlinuz" (any
// case) together with fsType lose all their "#"; every other "kernel"/"args" line is commented
// out. Lines may end in "\n" or "\r\n". Pure: no I/O.
BootConfigRewrite rewriteBootText(const QString &original, const QString &machine,
                                  const QString &fsType);
