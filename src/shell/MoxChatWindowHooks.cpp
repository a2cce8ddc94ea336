/*
 * Keeps the start-up hooks as plain function pointers in file-local variables. A setter replaces
 * whatever was stored before, and a getter returns the pointer as it stands, null until its setter
 * has run, so a caller must test it before calling through it.
 */
#include "shell/MoxChatWindowHooks.h"

IMoxChatSidebar::~IMoxChatSidebar() = default;
IMoxOwnAccountButton::~IMoxOwnAccountButton() = default;

namespace {
MoxChatWindowHooks::WidgetFactory g_sidebar = nullptr;
MoxChatWindowHooks::WidgetFactory g_ownButton = nullptr;
MoxChatWindowHooks::WindowOpener g_bookmarks = nullptr;
}

void MoxChatWindowHooks::setSidebarFactory(WidgetFactory factory)
{
    g_sidebar = factory;
}

void MoxChatWindowHooks::setOwnAccountButtonFactory(WidgetFactory factory)
{
    g_ownButton = factory;
}

void MoxChatWindowHooks::setBookmarksEditorOpener(WindowOpener opener)
{
    g_bookmarks = opener;
}

MoxChatWindowHooks::WidgetFactory MoxChatWindowHooks::sidebarFactory()
{
    return g_sidebar;
}

MoxChatWindowHooks::WidgetFactory MoxChatWindowHooks::ownAccountButtonFactory()
{
    return g_ownButton;
}

MoxChatWindowHooks::WindowOpener MoxChatWindowHooks::bookmarksEditorOpener()
{
    return g_bookmarks;
}
