#include "bootconfig.h"

#include "sticknames.h"

#include <QByteArrayView>

BootConfigRewrite rewriteBootText(const QByteArray &original, const QByteArray &machine,
                                  const QByteArray &fsType)
{
    // QByteArray::toLower() changes ASCII letters only, so bytes of other encodings stay put.
    const QByteArray machinePattern = '=' + machine.toLower() + ' ';
    bool machineSeen = false;
    bool bootSeen = false;
    bool disableSeen = false;
    QByteArray output;

    // "\n" or "\r\n" ends a line, and a line end at the very end gives no extra empty line.
    qsizetype start = 0;
    while (start < original.size()) {
        qsizetype end = original.indexOf('\n', start);
        const qsizetype next = end < 0 ? original.size() : end + 1;
        if (end < 0)
            end = original.size();
        QByteArray line = original.mid(start, end - start);
        if (line.endsWith('\r') && end < original.size())
            line.chop(1);
        start = next;

        const QByteArray lower = line.toLower();
        if (lower.contains(machinePattern)) {
            // Only the first line for the machine is switched on; later ones stay as they are.
            if (!machineSeen) {
                line.replace("#", "");
                machineSeen = true;
            }
        } else if (lower.contains("vmlinuz") && line.contains(fsType)) {
            line.replace("#", "");
            bootSeen = true;
        } else if (line.contains("kernel") || line.contains("args")) {
            if (!line.contains('#'))
                line.prepend('#');
            disableSeen = true;
        }
        // Appending to an empty text replaces it, so empty lines at the start are dropped.
        if (output.isEmpty())
            output = line;
        else
            output += '\n' + line;
    }

    BootConfigRewrite result;
    result.markersFound = machineSeen && bootSeen && disableSeen;
    result.text = output;
    return result;
}

bool isBootConfigName(const QString &catalogueName)
{
    return stickNameKey(localFileName(catalogueName)) == stickNameKey(bootConfigName);
}

QString bootConfigAmong(const QStringList &names)
{
    for (const QString &name : names) {
        if (isBootConfigName(name))
            return name;
    }
    return QString();
}
