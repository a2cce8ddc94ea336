#pragma once

// A user-data store in the current data directory, set as g_savedData and
// handed to the sidebar as its bookmark store, emptied of the default
// folder. Changes arrive on the next pass of the event loop.

#include "app/MoxSavedData.h"
#include "app/MoxSidebarPlaylistOps.h"

#include <QtCore/QCoreApplication>

class BookmarkStore {
public:
    BookmarkStore()
    {
        g_savedData = &saved;
        MoxSidebarPlaylistOps::install();
        clear();
    }
    ~BookmarkStore()
    {
        MoxSidebarPlaylistOps::uninstall();
        g_savedData = nullptr;
    }
    BookmarkStore(const BookmarkStore&) = delete;
    BookmarkStore& operator=(const BookmarkStore&) = delete;

    // Deletes every folder and delivers the change.
    void clear()
    {
        for (const MoxPlaylist::PlaylistInfo& p : saved.playlists())
            saved.deletePlaylist(p.id);
        deliver();
    }
    // The store's coalescing timer has interval 0: one pass delivers it.
    static void deliver() { QCoreApplication::processEvents(); }

    MoxSavedData saved;
};
