#pragma once

#include "app/MoxApplication.h"
#include "shell/MoxAppUpdates.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

// The main of a test that needs the application object: one MoxApplication
// on temporary data and configuration directories, with update checks off,
// then the test object.
//
//   MOX_TEST_CUSTOM_MAIN(int argc, char** argv) { return runTestInApplication<TestFoo>(argc, argv); }
template <typename Test>
int runTestInApplication(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    QCoreApplication::setApplicationName(QStringLiteral("Moxtrel"));
    MoxAppUpdates::isForcefullyDisabled = true;
    int rc = 0;
    {
        MoxApplication app(QString(), QLatin1String(), MoxAppTheme::namedThemeColors(MoxAppTheme::Carbon), argc, argv,
            QT_VERSION);
        Test t;
        rc = QTest::qExec(&t, argc, argv);
    }
    return rc;
}
