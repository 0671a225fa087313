#include "desktopstart.h"

#include <QByteArray>
#include <QtGlobal>

void prepareDesktopStart()
{
    // The window's small Chinese text: the windows platform's default font engine draws it
    // with strokes missing under wine; its FreeType engine draws it whole. A platform the user
    // chose is left as chosen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("windows:fontengine=freetype"));
}

bool cataloguesBesideProgram()
{
    return true;
}
