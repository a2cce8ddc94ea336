#pragma once

// For the *_widgetfree tests: the process runs without the widget libraries.
// Header-only, since those tests link their layer and QtTest alone.

#include "support/MappedLibraries.h"

#include <QtCore/QCoreApplication>
#include <QtTest/QtTest>

inline void verifyNoWidgetLibraryLoaded()
{
    const QStringList libraries = mappedLibraries(QCoreApplication::applicationPid());
    QVERIFY(!librariesNamed(libraries, {QStringLiteral("libQt5Core")}).isEmpty());
    const QStringList widgetLibraries = librariesNamed(libraries,
        {QStringLiteral("libQt5Gui"), QStringLiteral("libQt5Widgets"), QStringLiteral("libQt5Multimedia"),
            QStringLiteral("libQt5Svg")});
    QVERIFY2(widgetLibraries.isEmpty(), qPrintable(widgetLibraries.join(QLatin1Char(' '))));
    QVERIFY(!QCoreApplication::instance()->inherits("QGuiApplication"));
}
