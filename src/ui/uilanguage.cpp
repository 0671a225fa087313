/*
 * Picks a locale's catalogue, lists the folders to search for it in order, and loads it from the
 * first that holds it.
 */
#include "uilanguage.h"

#include <QDir>
#include <QTranslator>

ProgramCatalogue programCatalogue(const QLocale &locale)
{
    if (locale.language() == QLocale::English)
        return {QStringLiteral("kabrino_en"), QStringLiteral("/usr/share/locale/en/LC_MESSAGES")};
    // Every non-English locale takes the Chinese folder; fr_FR, for example, looks for
    // kabrino_fr_FR there.
    return {QStringLiteral("kabrino_") + locale.name(),
            QStringLiteral("/usr/share/locale/zh_CN/LC_MESSAGES")};
}

QStringList catalogueFolders(const ProgramCatalogue &catalogue, const QString &programFolder,
                             bool besideProgram)
{
    const QString built = QDir::cleanPath(programFolder + QStringLiteral("/../translations"));
    if (besideProgram)
        return {QDir::cleanPath(programFolder + QStringLiteral("/translations")), built};
    return {catalogue.folder, built};
}

QString loadCatalogue(QTranslator &translator, const QString &name, const QStringList &folders)
{
    // The first folder that loads wins, so the order from catalogueFolders decides.
    for (const QString &folder : folders) {
        if (translator.load(name, folder))
            return folder;
    }
    return QString();
}
