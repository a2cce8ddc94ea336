#pragma once

#include "shell/MoxNavLoc.h"

#include <QtCore/QObject>

class QWidget;

// What the chat window needs of the sidebar and the own-account button, which
// are built above the shell. The widgets implement these interfaces; the
// sidebar also has the signals pickedByClicking(MoxNavLoc) and
// pickedByMiddleClicking(MoxNavLoc).
class IMoxChatSidebar {
public:
    virtual ~IMoxChatSidebar();
    virtual MoxNavLoc activeNavLoc() const = 0;
    virtual void setActiveNavLoc(const MoxNavLoc& loc) = 0;
};
#define IMoxChatSidebar_iid "Moxtrel.IMoxChatSidebar"
Q_DECLARE_INTERFACE(IMoxChatSidebar, IMoxChatSidebar_iid)

class IMoxOwnAccountButton {
public:
    virtual ~IMoxOwnAccountButton();
    virtual MoxNavLoc navLoc() const = 0;
    virtual void setNavLoc(const MoxNavLoc& loc) = 0;
};
#define IMoxOwnAccountButton_iid "Moxtrel.IMoxOwnAccountButton"
Q_DECLARE_INTERFACE(IMoxOwnAccountButton, IMoxOwnAccountButton_iid)

// Filled at start-up by the sidebar's registration; while a hook is unset the
// chat window uses an empty widget (and opens no bookmarks editor).
namespace MoxChatWindowHooks {
using WidgetFactory = QWidget* (*)(QWidget* parent);
using WindowOpener = void (*)(QWidget* origin);

void setSidebarFactory(WidgetFactory factory);
void setOwnAccountButtonFactory(WidgetFactory factory);
void setBookmarksEditorOpener(WindowOpener opener);

WidgetFactory sidebarFactory();
WidgetFactory ownAccountButtonFactory();
WindowOpener bookmarksEditorOpener();
}
