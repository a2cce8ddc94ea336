#pragma once

// For the *_widgetfree tests: the process runs without the widget libraries.
// Header-only, since those tests link their layer and QtTest alone.

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtTest/QtTest>

inline void verifyNoWidgetLibraryLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray text = maps.readAll();
    QVERIFY(text.contains("libQt5Core"));
    for (const char* lib : {"libQt5Gui", "libQt5Widgets", "libQt5Multimedia", "libQt5Svg"})
        QVERIFY2(!text.contains(lib), lib);
    QVERIFY(!QCoreApplication::instance()->inherits("QGuiApplication"));
}
