# Cross-building for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, which
# std::thread needs). KABRINO_WINDOWS_PREFIX is the folder scripts/windows built Qt, libcrypto
# and libcurl into; CMake looks for libraries and packages there and in MinGW's own root only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KABRINO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KABRINO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KABRINO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KABRINO_MINGW}-windres)
set(CMAKE_AR ${KABRINO_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KABRINO_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT KABRINO_WINDOWS_PREFIX AND DEFINED ENV{KABRINO_WINDOWS_PREFIX})
  set(KABRINO_WINDOWS_PREFIX $ENV{KABRINO_WINDOWS_PREFIX})
endif()
# try_compile projects see the toolchain file again, without the cache: pass the prefix on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KABRINO_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${KABRINO_MINGW} ${KABRINO_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
