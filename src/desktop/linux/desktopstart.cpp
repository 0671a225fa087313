/*
 * On Linux, starting needs no preparation and ending is a plain std::exit.
 */
#include "desktopstart.h"

#include <cstdlib>

void prepareDesktopStart() {}

bool cataloguesBesideProgram()
{
    return false;
}

void endDesktopProcess(int code)
{
    std::exit(code);
}
