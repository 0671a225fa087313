/*
 * Checks a catalogue entry's files against the stick before anything is downloaded. It returns the
 * first problem as user text, or an empty string when every file can be saved. Name checks come
 * first for each file, then its checksum and size.
 */
#include "entrycheck.h"

#include "fetchtext.h"
#include "serverurl.h"

#include <QHash>

QString entryProblem(const FileMap &files, const StickFileSystem &fs)
{
    QHash<QString, QString> namesByKey;
    for (const CatalogueFile &file : files) {
        const QString local = localFileName(file.name);
        if (!isValidLocalName(local))
            return invalidFileNameText(file.name);
        if (local.toUtf8().size() > maxStickNameBytes)
            return QStringLiteral("文件名太长，U盘上无法保存（最多 %1 字节）：")
                       .arg(maxStickNameBytes) +
                   file.name;
        if (fs.windowsNames()) {
            if (const QString problem = windowsNameProblem(local, file.name); !problem.isEmpty())
                return problem;
        }
        // Local names that differ only in case fold to one key, so "Boot.cfg" and "BOOT.CFG" are
        // reported as the same file on the stick.
        const QString key = stickNameKey(local);
        const auto other = namesByKey.constFind(key);
        if (other != namesByKey.cend())
            return QStringLiteral("目录中的两个文件会保存成U盘上的同一个文件：") + *other +
                   QStringLiteral(" 和 ") + file.name;
        namesByKey.insert(key, file.name);
        // A malformed checksum is only reported once the file's name has passed every check.
        if (file.checksumMalformed)
            return QStringLiteral("目录文件 index.xml 中的文件校验值或大小无效：") + file.name;
        if (const QString problem = fileSizeProblem(file.name, file.size, fs); !problem.isEmpty())
            return problem;
    }
    return QString();
}

QString stickNameKey(const QString &localName)
{
    return localName.toCaseFolded();
}
