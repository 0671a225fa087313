#include "uilanguage.h"

#include <QDir>
#include <QTranslator>

ProgramCatalogue programCatalogue(const QLocale &locale)
{
    if (locale.language() == QLocale::English)
        return {QStringLiteral("kabrino_en"), QStringLiteral("/usr/share/locale/en/LC_MESSAGES")};
    return {QStringLiteral("kabrino_") + locale.name(),
            QStringLiteral("/usr/share/locale/zh_CN/LC_MESSAGES")};
}

QStringList catalogueFolders(const ProgramCatalogue &catalogue, const QString &programFolder)
{
    return {catalogue.folder, QDir::cleanPath(programFolder + QStringLiteral("/../translations"))};
}

QString loadCatalogue(QTranslator &translator, const QString &name, const QStringList &folders)
{
    for (const QString &folder : folders) {
        if (translator.load(name, folder))
            return folder;
    }
    return QString();
}
