#include "desktopstart.h"

void prepareDesktopStart() {}

bool cataloguesBesideProgram()
{
    return false;
}
