#include "bootconfig.h"

#include <QIODevice>
#include <QTextStream>

BootConfigRewrite rewriteBootText(const QString &original, const QString &machine,
                                  const QString &fsType)
{
    const QString machinePattern = u'=' + machine + u' ';
    bool machineSeen = false;
    bool bootSeen = false;
    bool disableSeen = false;
    QString output;

    // The same line splitting as reading the file itself: "\n" or "\r\n" ends a line, and a
    // line end at the very end gives no extra empty line.
    QString input = original;
    QTextStream stream(&input, QIODevice::ReadOnly);
    while (!stream.atEnd()) {
        QString line = stream.readLine();
        if (line.contains(machinePattern, Qt::CaseInsensitive)) {
            // Only the first line for the machine is switched on; later ones stay as they are.
            if (!machineSeen) {
                line.remove(u'#');
                machineSeen = true;
            }
        } else if (line.contains(u"vmlinuz", Qt::CaseInsensitive) &&
                   line.contains(fsType, Qt::CaseSensitive)) {
            line.remove(u'#');
            bootSeen = true;
        } else if (line.contains(u"kernel") || line.contains(u"args")) {
            if (!line.contains(u'#'))
                line.prepend(u'#');
            disableSeen = true;
        }
        // Appending to an empty text replaces it, so empty lines at the start are dropped.
        if (output.isEmpty())
            output = line;
        else
            output += u'\n' + line;
    }

    BootConfigRewrite result;
    result.markersFound = machineSeen && bootSeen && disableSeen;
    result.text = output;
    return result;
}
