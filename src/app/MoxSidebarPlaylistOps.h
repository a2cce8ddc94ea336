#pragma once

// Hands the sidebar the bookmark folders of the user-data store.
namespace MoxSidebarPlaylistOps {
// Reads and writes g_savedData, which must exist while the sidebar uses it.
void install();
void uninstall();
}
