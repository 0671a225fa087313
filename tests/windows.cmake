# The tests that the Windows build runs under wine (scripts/windows test). They are the same
# programs as on Linux; what needs Linux itself (FUSE sticks, tmpfs, D-Bus, the kernel's FAT
# drivers, ELF helper programs such as minisign, errno and stat of the POSIX stick room, the
# host's lupdate) stays out of this list. scripts/windows test
# runs each under wine against the same local nginx as scripts/test, with the same environment.
set(kabrino_windows_support
  support/modalanswer.cpp support/modalanswer.h
  support/scratchtree.cpp support/scratchtree.h
  support/testfiles.cpp support/testfiles.h
  support/wizarddriver.cpp support/wizarddriver.h
  support/workerharness.cpp support/workerharness.h)
add_library(kabrino_test_support STATIC ${kabrino_windows_support})
target_include_directories(kabrino_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(kabrino_test_support PUBLIC kabrino_core Qt6::Test Qt6::Network)

set(kabrino_windows_tests
  tst_bootconfig tst_cascade tst_centring tst_displaytext tst_selection tst_serverurl
  tst_httpheaders tst_httpproxy tst_sticknames tst_catalogue tst_forms
  tst_download tst_endtoend tst_rasterpaint
  tst_windowsdesktop tst_downloadcache tst_cache tst_curloutcome)
foreach(name ${kabrino_windows_tests})
  add_executable(${name} ${name}.cpp)
  target_link_libraries(${name} PRIVATE kabrino_test_support)
  # Console programs: QtTest's results go to stdout, where wine passes them on.
  set_target_properties(${name} PROPERTIES WIN32_EXECUTABLE OFF)
  target_compile_options(${name} PRIVATE
    -include ${CMAKE_CURRENT_SOURCE_DIR}/support/windowstestmain.h)
endforeach()
# The runner reads the list from here.
string(REPLACE ";" "\n" kabrino_windows_test_lines "${kabrino_windows_tests}")
file(WRITE ${CMAKE_BINARY_DIR}/windows-tests.txt "${kabrino_windows_test_lines}\n")
