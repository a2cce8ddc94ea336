#pragma once

#include <Qt>

class QMainWindow;
class QMenu;
class QMenuBar;
class QWidget;

// Every secondary window is opened through these, so all of them close the
// same way: the platform's Close key, Ctrl+W and Escape.
namespace WindowUtils {
void addMinimizeAction(QMenu* menu, QMainWindow* window);
void addBasicWindowMenu(QMainWindow* window, QMenuBar* menuBar);
void addBasicWindowMenu(QMainWindow* window);
void setupWidgetAsSimpleWindow(QWidget* w);
void addMacThemedTitleBar(QWidget* w);
void showRaiseActivateWindow(QWidget* w);
void setWidgetAsTransientPopover(QWidget* w);
void alignParentChildWindow(QWidget* parent, QWidget* child, Qt::Alignment alignment);
void openWidgetAsTransientPopover(QWidget* w);
void openWidgetAsSubWindow(QWidget* w);
}
