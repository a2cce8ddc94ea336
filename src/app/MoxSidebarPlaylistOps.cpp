/*
 * Connects the sidebar's folder store to the saved data through a set of callbacks, so the sidebar
 * code needs no knowledge of the database. Calls go from the sidebar through these callbacks, and
 * changes come back through a signal connection to the store's notifier.
 */
#include "app/MoxSidebarPlaylistOps.h"

#include "app/MoxSavedData.h"
#include "sidebar/MoxSbarPlaylistStore.h"

void MoxSidebarPlaylistOps::install()
{
    MoxSbarPlaylistStore::Ops ops;
    ops.playlists = [] {
        QVector<QPair<int, QString>> out;
        if (!g_savedData)
            return out;
        for (const MoxPlaylist::PlaylistInfo& p : g_savedData->playlists())
            out.append(qMakePair(p.id, p.name));
        return out;
    };
    ops.entries = [](int folder) { return g_savedData ? g_savedData->playlistEntries(folder) : QVector<MoxNavLoc>(); };
    ops.setEntries = [](int folder, const QVector<MoxNavLoc>& entries) {
        if (g_savedData)
            g_savedData->setPlaylistEntries(folder, entries);
    };
    // Without a store the sidebar gets -1 in place of a folder id.
    ops.create = [](const QString& name) { return g_savedData ? g_savedData->createPlaylist(name) : -1; };
    ops.name = [](int folder) { return g_savedData ? g_savedData->playlistName(folder) : QString(); };
    ops.rename = [](int folder, const QString& name) {
        if (g_savedData)
            g_savedData->setPlaylistName(folder, name);
    };
    ops.remove = [](int folder) {
        if (g_savedData)
            g_savedData->deletePlaylist(folder);
    };
    ops.setOrdering = [](const QVector<int>& folders) {
        if (g_savedData)
            g_savedData->setPlaylistOrdering(folders);
    };
    MoxSbarPlaylistStore::setOps(ops);
    // Made only if the store exists by now, whereas the callbacks look it up on each call.
    // Installing before the store is created would leave the sidebar without change signals.
    if (g_savedData)
        QObject::connect(g_savedData, &MoxSavedData::playlistsChanged, MoxSbarPlaylistStore::notifier(),
            &MoxSbarPlaylistNotifier::playlistsChanged);
}

void MoxSidebarPlaylistOps::uninstall()
{
    MoxSbarPlaylistStore::clear();
    // Cuts every connection from the store to the notifier, whichever signal it uses.
    if (g_savedData)
        QObject::disconnect(g_savedData, nullptr, MoxSbarPlaylistStore::notifier(), nullptr);
}
