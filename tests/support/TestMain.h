#pragma once

// The tests of a folder share one executable. Each test file registers its
// main under the file's name, and the executable runs the test it is started
// as: tests/<name> is a link to it (see tests/CMakeLists.txt). A file keeps
// its code in `namespace tst_<name> { namespace {`, apart from the files it
// is compiled with, and ends with one of these macros in place of QtTest's
// QTEST_*MAIN, inside that namespace.

#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

using MoxTestMainFn = int (*)(int argc, char** argv);

struct MoxTestRegistration {
    MoxTestRegistration(const char* file, MoxTestMainFn fn);
};

// MOX_TEST_CUSTOM_MAIN(int argc, char** argv) { ... }: a main of the test's own.
#define MOX_TEST_CUSTOM_MAIN(...)                                                                                      \
    static int moxTestMain(__VA_ARGS__);                                                                               \
    static const MoxTestRegistration moxTestRegistration(__FILE__, &moxTestMain);                                      \
    static int moxTestMain(__VA_ARGS__)

// As QTEST_MAIN: a QApplication, then the test object.
#define MOX_TEST_MAIN(TestObject)                                                                                      \
    MOX_TEST_CUSTOM_MAIN(int argc, char** argv)                                                                        \
    {                                                                                                                  \
        QTEST_MAIN_IMPL(TestObject)                                                                                    \
    }

// As QTEST_GUILESS_MAIN: a QCoreApplication.
#define MOX_TEST_GUILESS_MAIN(TestObject)                                                                              \
    MOX_TEST_CUSTOM_MAIN(int argc, char** argv)                                                                        \
    {                                                                                                                  \
        QTest::Internal::callInitMain<TestObject>();                                                                   \
        QCoreApplication app(argc, argv);                                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

// As QTEST_APPLESS_MAIN: no application object.
#define MOX_TEST_APPLESS_MAIN(TestObject)                                                                              \
    MOX_TEST_CUSTOM_MAIN(int argc, char** argv)                                                                        \
    {                                                                                                                  \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
