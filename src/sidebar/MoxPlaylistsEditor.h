#pragma once

class QWidget;

// The bookmarks editor; its window arrives with the bookmark folders.
namespace MoxPlaylistsEditor {
void openPlaylistsEditorWindow(QWidget* origin);
}
