# Lays out the folder that runs kabrino.exe as it is (see CMakeLists.txt here). Run with -P.
# The folder is made afresh beside its final place and put there whole, so an interrupted
# build never leaves a dist/ that starts without a DLL.
foreach(list PLUGINS CATALOGUES DLL_DIRS)
  string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()
set(staging ${DIST}.new)
file(REMOVE_RECURSE ${staging})
file(MAKE_DIRECTORY ${staging}/translations)

file(COPY ${EXECUTABLE} DESTINATION ${staging})
set(modules)
foreach(entry ${PLUGINS})
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 folder)
  list(GET entry 1 file)
  file(COPY ${file} DESTINATION ${staging}/${folder})
  get_filename_component(name ${file} NAME)
  list(APPEND modules ${staging}/${folder}/${name})
endforeach()
file(COPY ${CATALOGUES} DESTINATION ${staging}/translations)
# The toolkit's own texts (the buttons of message boxes), as the host's Qt translates them.
if(TOOLKIT_CATALOGUES)
  file(GLOB toolkit_catalogues ${TOOLKIT_CATALOGUES}/qt_zh_CN.qm ${TOOLKIT_CATALOGUES}/qt_en.qm
       ${TOOLKIT_CATALOGUES}/qtbase_zh_CN.qm ${TOOLKIT_CATALOGUES}/qtbase_en.qm)
  if(toolkit_catalogues)
    file(COPY ${toolkit_catalogues} DESTINATION ${staging}/translations)
  endif()
endif()

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${OBJDUMP})
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${staging}/kabrino.exe
  MODULES ${modules}
  DIRECTORIES ${DLL_DIRS}
  RESOLVED_DEPENDENCIES_VAR found
  UNRESOLVED_DEPENDENCIES_VAR windows_own
  CONFLICTING_DEPENDENCIES_PREFIX conflicting)
file(COPY ${found} DESTINATION ${staging})
# What no folder of ours has must be Windows' own: the system's DLLs and the API sets.
foreach(dll ${windows_own})
  string(TOLOWER ${dll} dll)
  if(NOT dll MATCHES "^(api-ms-win-|ext-ms-win-)"
     AND NOT dll MATCHES "^(kernel32|user32|gdi32|gdiplus|advapi32|shell32|shlwapi|ole32|oleaut32|comdlg32|comctl32|uuid|ws2_32|mswsock|iphlpapi|crypt32|secur32|bcrypt|ncrypt|winmm|imm32|uxtheme|dwmapi|d2d1|d3d9|d3d11|d3d12|dxgi|dwrite|dcomp|version|netapi32|userenv|wtsapi32|setupapi|cfgmgr32|winhttp|wininet|msvcrt|ucrtbase|authz|shcore|dnsapi|normaliz|mpr|rpcrt4|propsys|runtimeobject|winspool\\.drv|ntdll|powrprof|hid|dbghelp)\\.dll$")
    message(FATAL_ERROR "kabrino.exe needs ${dll}, which is neither Windows' own nor found in ${DLL_DIRS}")
  endif()
endforeach()

file(REMOVE_RECURSE ${DIST})
file(RENAME ${staging} ${DIST})
list(LENGTH found count)
message(STATUS "dist: kabrino.exe, ${count} DLLs, plugins ${modules}")
