/*
 * Gives secondary windows and popovers their flags, closing keys, size and place. The openWidget
 * functions follow one order: flags first, because setWindowFlags() hides a visible widget, then
 * adjustSize(), then centring, which needs the final size, and showing last. Both kinds get
 * WA_DeleteOnClose, so the widget must live on the heap and a pointer to it goes stale once it
 * closes.
 */
#include "toolkit/WindowUtils.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QAction>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QShortcut>
#include <QtWidgets/QStyle>

namespace {

// Literal strings in each call, so the translation tools can find them.
QKeySequence ctrlWKey()
{
    return QKeySequence::fromString(QCoreApplication::translate("Mox_Common_Menus", "Ctrl+W"),
        QKeySequence::NativeText);
}

void addClosingShortcuts(QWidget* w)
{
    const QKeySequence keys[] = {
        QKeySequence(QKeySequence::Close),
        ctrlWKey(),
        QKeySequence(Qt::Key_Escape),
    };
    // Where the platform's Close key is itself Ctrl+W, the second entry is skipped and Escape
    // still gets its own shortcut.
    QList<QKeySequence> added;
    for (const QKeySequence& k : keys) {
        // Two shortcuts on one key would both go ambiguous and neither fire.
        if (k.isEmpty() || added.contains(k))
            continue;
        added << k;
        auto* sc = new QShortcut(k, w);
        QObject::connect(sc, &QShortcut::activated, w, &QWidget::close);
    }
}

// A widget without a parent is not moved.
void centreOverParent(QWidget* w)
{
    if (QWidget* parent = w->parentWidget())
        WindowUtils::alignParentChildWindow(parent, w, Qt::AlignCenter);
}

}

void WindowUtils::addMinimizeAction(QMenu*, QMainWindow*)
{
}

void WindowUtils::addBasicWindowMenu(QMainWindow* window, QMenuBar* menuBar)
{
    QMenu* menu = menuBar->addMenu(QCoreApplication::translate("Mox_Common_Menus", "Window"));
    QAction* close = menu->addAction(QCoreApplication::translate("Mox_Common_Menus", "Close"));
    close->setShortcut(ctrlWKey());
    QObject::connect(close, &QAction::triggered, window, &QWidget::close);
}

void WindowUtils::addBasicWindowMenu(QMainWindow* window)
{
    addBasicWindowMenu(window, window->menuBar());
}

void WindowUtils::setupWidgetAsSimpleWindow(QWidget* w)
{
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint | Qt::CustomizeWindowHint
        | Qt::WindowCloseButtonHint);
    addClosingShortcuts(w);
}

void WindowUtils::addMacThemedTitleBar(QWidget*)
{
}

void WindowUtils::showRaiseActivateWindow(QWidget* w)
{
    w->show();
    w->raise();
    w->activateWindow();
    w->setFocus(Qt::OtherFocusReason);
}

void WindowUtils::setWidgetAsTransientPopover(QWidget* w)
{
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowFlags(Qt::Popup | Qt::BypassWindowManagerHint | Qt::FramelessWindowHint);
    w->setWindowModality(Qt::WindowModal);
    addClosingShortcuts(w);
}

void WindowUtils::alignParentChildWindow(QWidget* parent, QWidget* child, Qt::Alignment alignment)
{
    // The aligned rect is in the parent's own coordinates, while a window's geometry is in screen
    // coordinates, hence the translation. A 200 by 100 child centred in an 800 by 600 parent lands
    // at (300, 250); with the parent at (100, 50) on screen, that becomes (400, 300).
    QRect r = QStyle::alignedRect(Qt::LeftToRight, alignment, child->size(), parent->rect());
    r.translate(parent->mapToGlobal(QPoint(0, 0)));
    child->setGeometry(r);
}

void WindowUtils::openWidgetAsTransientPopover(QWidget* w)
{
    setWidgetAsTransientPopover(w);
    w->adjustSize();
    centreOverParent(w);
    showRaiseActivateWindow(w);
}

void WindowUtils::openWidgetAsSubWindow(QWidget* w)
{
    setupWidgetAsSimpleWindow(w);
    w->adjustSize();
    centreOverParent(w);
    showRaiseActivateWindow(w);
}
