/*
 * Plugs the sidebar's classes into static slots as factory functions, so the code behind those
 * slots can create these widgets and windows without naming their types.
 */
#include "sidebar/MoxSidebar.h"

#include "shell/MoxChatWindowHooks.h"
#include "sidebar/MoxEmojiGrid.h"
#include "sidebar/MoxOwnUserStatusButton.h"
#include "sidebar/MoxPlaylistsEditor.h"
#include "sidebar/MoxSbarView.h"

void MoxSidebar::registerChatWindowHooks()
{
    MoxChatWindowHooks::setSidebarFactory([](QWidget* parent) -> QWidget* { return new MoxSbarView(parent); });
    MoxChatWindowHooks::setOwnAccountButtonFactory(
        [](QWidget* parent) -> QWidget* { return new MoxOwnUserStatusButton(parent); });
    MoxChatWindowHooks::setBookmarksEditorOpener(
        [](QWidget* origin) { MoxPlaylistsEditor::openPlaylistsEditorWindow(origin); });
    MoxEmojiPicker::setFactory(&MoxEmojiPickerWindow::createWindow);
}

// Empties the same four slots that registration fills; a slot added there needs its null here.
void MoxSidebar::unregisterChatWindowHooks()
{
    MoxChatWindowHooks::setSidebarFactory(nullptr);
    MoxChatWindowHooks::setOwnAccountButtonFactory(nullptr);
    MoxChatWindowHooks::setBookmarksEditorOpener(nullptr);
    MoxEmojiPicker::setFactory(nullptr);
}
