#pragma once

// The seeds a randomized test plays, and how long QtTest lets one of its
// functions run.

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVector>

namespace RandomSeeds {

// CTest's limit for the randomized tests (tests/CMakeLists.txt).
constexpr int TestTimeoutSeconds = 900;

// One seed ("17"), a range of them ("0-3", both ends included) or a list
// ("1,5,9"), in decimal. False, with the reason in *error, for anything
// else, an empty text included.
bool parse(const QByteArray& text, QVector<quint32>* out, QString* error);

// The seeds named by the environment variable, else `defaults`. A value
// that parse() refuses ends the run with its reason.
QVector<quint32> fromEnv(const char* variable, const QVector<quint32>& defaults);

// Lets a test function run as long as CTest lets the whole test, unless
// QTEST_FUNCTION_TIMEOUT says otherwise. QtTest reads the variable once,
// when the first function starts: call this before QTest::qExec.
void raiseFunctionTimeout();

} // namespace RandomSeeds

// As MOX_TEST_MAIN, for a randomized test.
#define MOX_RANDOM_TEST_MAIN(TestObject)                                                                               \
    MOX_TEST_CUSTOM_MAIN(int argc, char** argv)                                                                        \
    {                                                                                                                  \
        RandomSeeds::raiseFunctionTimeout();                                                                           \
        QTEST_MAIN_IMPL(TestObject)                                                                                    \
    }
