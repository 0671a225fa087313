#pragma once

#include "stickio.h"

// Closes descriptors of files that are already synced to the stick, on threads of their own.
// The vfat driver mounted with "flush" (as desktops mount sticks) sleeps a tenth of a second in
// the close of every file written: 300 small files waited 30 s for nothing, their bytes already
// on the stick. Any thread may call both.

// Hands the file over to be closed; blocks only while too many closes are still waiting.
void closeInBackground(stickio::Handle file);
// Returns once every descriptor handed over so far is closed (and so released by the file
// system, which on FUSE may write then what its fsync did not). Returns the errno of the first
// close that failed since the last call, or 0: such a file may not be whole on the stick.
int waitForBackgroundCloses();
