#pragma once

// Read before every test program of the Windows build (tests/windows.cmake): QTEST_MAIN and
// its kin end the program as kabrino.exe ends (endDesktopProcess), once the test object and
// the application object are gone, not through the MinGW runtime's clean-up, which under wine
// can wait there for good after every test has passed.

#include "desktopstart.h"

#include <QtTest>

#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                        \
    static int runTests(int argc, char *argv[])                                                    \
    {                                                                                              \
        TESTLIB_SELFCOVERAGE_START(#TestObject)                                                    \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                         \
        __VA_ARGS__                                                                                \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }                                                                                              \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        endDesktopProcess(runTests(argc, argv));                                                   \
    }
