#include "appid.h"
#include "centring.h"
#include "cmaindialog.h"
#include "desktopstart.h"
#include "uilanguage.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int main(int argc, char *argv[])
{
    prepareDesktopStart();
    int code = 0;
    {
        QApplication app(argc, argv);
        // The desktop ties the window (its Wayland app id), the dock's progress and the
        // notifications to the desktop entry of this name.
        QGuiApplication::setDesktopFileName(appId());
        const QString locale = QLocale::system().name();

        // Both catalogues are optional: without them the compiled-in texts show.
        QTranslator toolkitTranslator;
        (void)toolkitTranslator.load(QStringLiteral("qt_") + locale,
                                     QLibraryInfo::path(QLibraryInfo::TranslationsPath));
        QCoreApplication::installTranslator(&toolkitTranslator);
        QTranslator programTranslator;
        const ProgramCatalogue catalogue = programCatalogue(QLocale::system());
        (void)loadCatalogue(programTranslator, catalogue.name,
                            catalogueFolders(catalogue, QCoreApplication::applicationDirPath(),
                                             cataloguesBesideProgram()));
        QCoreApplication::installTranslator(&programTranslator);

        // Qt 6 reads every 8-bit string as UTF-8, so the Chinese literals need no codec set here.
        CMainDialog dialog;
        centreOnDesktop(&dialog);
        dialog.show();
        code = app.exec();
    }
    endDesktopProcess(code);
}
