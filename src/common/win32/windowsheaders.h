#pragma once

// The Windows headers, the same way in every Windows file: without their rarely used parts,
// and without the min and max macros, which would take the place of std::min and std::max.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
