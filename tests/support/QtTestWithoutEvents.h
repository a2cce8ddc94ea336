#pragma once

// QtTest for the tests' precompiled header, without its key, mouse and touch
// helpers. Those are static functions defined in Qt's headers, and GCC
// without optimisation emits every one of them, sanitized, into each object
// that sees them: more than a second of compile per test, and most tests
// never press a key. A file that does includes <QtTest/qtest_gui.h> after
// <QtTest/QtTest>. (Without the precompiled header, <QtTest/QtTest> brings
// everything as usual.)
#define QTEST_GUI_H
#include <QtTest/QtTest>
#undef QTEST_GUI_H

// What those helpers' headers bring, which tests count on as they would
// with the whole of QtTest.
#include <QtGui/QColor>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QKeySequence>
#include <QtGui/QMouseEvent>
#include <QtGui/QPixmap>
#include <QtGui/QRegion>
#include <QtGui/QVector2D>
#include <QtGui/QVector3D>
#include <QtGui/QVector4D>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
