#pragma once

#include "stickio.h"

// What Windows' error codes (GetLastError(), or an NTSTATUS turned into one) mean for the run,
// and the codes of kabrino's own causes there. Pure, so that Linux tests them too; the Windows
// side of stickio answers kindOf() and ownError() with them.
stickio::ErrorKind win32ErrorKind(quint32 code);
quint32 win32OwnError(stickio::ErrorKind kind);
