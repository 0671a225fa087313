#include "entrycheck.h"

#include "fetchtext.h"
#include "sticknames.h"

#include <QCoreApplication>
#include <QHash>

namespace {
// The translation context of the texts below.
class EntryCheck
{
    Q_DECLARE_TR_FUNCTIONS(EntryCheck)
};
} // namespace

QString entryProblem(const FileMap &files, const StickFileSystem &fs)
{
    QHash<QString, QString> namesByKey;
    for (const CatalogueFile &file : files) {
        const QString local = localFileName(file.name);
        if (!isValidLocalName(local))
            return invalidFileNameText(file.name);
        if (local.toUtf8().size() > maxStickNameBytes)
            return EntryCheck::tr("文件名太长，U盘上无法保存（最多 %1 字节）：%2")
                .arg(QString::number(maxStickNameBytes), file.name);
        if (fs.windowsNames()) {
            if (const QString problem = windowsNameProblem(local, file.name); !problem.isEmpty())
                return problem;
        }
        const QString key = stickNameKey(local);
        const auto other = namesByKey.constFind(key);
        if (other != namesByKey.cend())
            return EntryCheck::tr("目录中的两个文件会保存成U盘上的同一个文件：%1 和 %2")
                .arg(*other, file.name);
        namesByKey.insert(key, file.name);
        if (file.checksumMalformed)
            return EntryCheck::tr("目录文件 index.xml 中的文件校验值或大小无效：%1").arg(file.name);
        if (const QString problem = fileSizeProblem(file.name, file.size, fs); !problem.isEmpty())
            return problem;
    }
    return QString();
}

QString uncheckedFileProblem(const FileMap &files)
{
    for (const CatalogueFile &file : files) {
        if (file.sha256.isEmpty() || file.size < 0)
            return EntryCheck::tr("目录文件 index.xml 没有给出这个文件的校验值和大小，"
                                  "签名保护不到它，无法制作U盘：") +
                   file.name;
    }
    return QString();
}
