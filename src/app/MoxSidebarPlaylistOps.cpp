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
    ops.create = [](const QString& name) { return g_savedData ? g_savedData->createPlaylist(name) : -1; };
    MoxSbarPlaylistStore::setOps(ops);
}

void MoxSidebarPlaylistOps::uninstall()
{
    MoxSbarPlaylistStore::clear();
}
