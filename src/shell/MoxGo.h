#pragma once

#include "shell/MoxNavLoc.h"

class MoxChatWindow;
class QWidget;

namespace MoxGo {

enum class OpenMode : unsigned {
    CurrentTab = 0,
    ExistingOrNewTab = 1,
    NewBackgroundTab = 2,
    ExistingOrNewBackgroundTab = 3,
};

// The active chat window, else the first one not minimised, else the first.
MoxChatWindow* mostViableWindow();
// Opens the location in the window of origin, the most viable window, or a new one.
void openNavLoc(const MoxNavLoc& loc, OpenMode mode, QWidget* origin);
// Switches the window that already shows the location to it (or opens it in
// the most viable window) and raises that window.
void openNavLocAsIfFromNotification(const MoxNavLoc& loc);
void activateAnyChatWindow();
MoxNavLoc navLocOf(QWidget* widget);
// Fills the toolkit's hooks into the router; called once at start-up.
void installToolkitHooks();
}
