#include "desktopstart.h"

#include "win32/windowsheaders.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>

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

void endDesktopProcess(int code)
{
    // Everything of the program's own is done and closed by now. The ordinary end would next
    // stop the other threads and then run the libraries' clean-up, and the MinGW runtime's
    // (winpthreads' key lock, taken by libstdc++'s clean-up) can wait there for good, leaving a
    // process without a window behind. What the clean-up would free, the system frees anyway.
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(code));
    ExitProcess(UINT(code)); // not reached
}
