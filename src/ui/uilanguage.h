#pragma once

#include <QLocale>
#include <QString>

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
