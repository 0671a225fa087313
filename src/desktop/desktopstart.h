#pragma once

// What the program's start needs of the system it runs on; each system has its side
// (linux/desktopstart.cpp, win32/desktopstart.cpp).

// Called first in main(), before the application object exists.
void prepareDesktopStart();

// Whether the program's catalogues lie in a "translations" folder beside the program (Windows,
// where the program's folder is all it has) rather than in the system's fixed folders (Linux).
bool cataloguesBesideProgram();

// Called last in main(), once the window and the application object are gone: ends the
// process with code.
[[noreturn]] void endDesktopProcess(int code);
