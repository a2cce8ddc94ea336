#pragma once

// Finding what a test's actions opened: top-level windows and menu entries.

#include <QtCore/QPointer>
#include <QtCore/QVector>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

// The top-level widgets of one class.
template <typename T>
QList<T*> topLevelsOf()
{
    QList<T*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = qobject_cast<T*>(w))
            out.append(t);
    }
    return out;
}

// The visible top-level widget of class T with this window title.
template <typename T>
T* topLevelTitled(const QString& title)
{
    for (T* t : topLevelsOf<T>()) {
        if (t->isVisible() && t->windowTitle() == title)
            return t;
    }
    return nullptr;
}

// The visible top-level window with this title; null when none.
inline QWidget* windowTitled(const QString& title)
{
    return topLevelTitled<QWidget>(title);
}

// Deletes every top-level widget now (menus and popups that belong to a
// deleted window go with it).
inline void deleteTopLevels()
{
    QVector<QPointer<QWidget>> tops;
    for (QWidget* w : QApplication::topLevelWidgets())
        tops.append(w);
    for (const QPointer<QWidget>& w : tops)
        delete w.data();
}

// The entry with this text in the menu or any of its submenus.
inline QAction* findMenuEntry(const QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions()) {
        if (a->text() == text)
            return a;
        if (a->menu()) {
            if (QAction* inner = findMenuEntry(a->menu(), text))
                return inner;
        }
    }
    return nullptr;
}

// The first child of type T (a button, an action) whose text is `text`.
template <typename T>
T* childWithText(const QObject* parent, const QString& text)
{
    for (T* child : parent->findChildren<T*>()) {
        if (child->text() == text)
            return child;
    }
    return nullptr;
}
