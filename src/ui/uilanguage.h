#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

class QTranslator;

// Which of the program's catalogues a system's language takes, and where it lies.
//
// The texts are written in Chinese, so a Chinese system (zh_*) and the C/POSIX locale show them
// as written: for them the catalogue is "kabrino_" + the locale's name in the Chinese folder, as
// it always was (only kabrino_zh_CN exists; it turns the few English texts into Chinese). An
// English system (en_*) takes kabrino_en from the English folder. Any other language keeps the
// old rule, which finds no catalogue: the window stays Chinese.
struct ProgramCatalogue
{
    QString name;   // file name without ".qm"
    QString folder; // absolute
};

ProgramCatalogue programCatalogue(const QLocale &locale);

// The folders the catalogue is looked for in, in order: the system's folder, where the package
// puts it, then the folder a build compiles its catalogues into, seen from the program's own
// folder (<build>/src/kabrino finds <build>/translations). A program run from a build tree thus
// speaks the language a user of the package sees; an installed one finds nothing there.
// Where the catalogues lie beside the program (besideProgram: Windows, whose installer puts them
// in a "translations" folder beside kabrino.exe), that folder takes the system's folder's place.
QStringList catalogueFolders(const ProgramCatalogue &catalogue, const QString &programFolder,
                             bool besideProgram = false);

// Loads the catalogue from the first of folders that holds it; returns that folder, or an empty
// string when none does (the translator then stays empty: the compiled-in texts show).
QString loadCatalogue(QTranslator &translator, const QString &name, const QStringList &folders);
