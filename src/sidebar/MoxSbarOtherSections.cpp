// The bookmarks section. Bookmark folders live in the user-data store,
// which the sidebar cannot reach yet; its hooks do nothing until then.

#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarView.h"

namespace MoxSbar {

void createAnyPlaylistItems(MoxSbarView*) {}
void moxPlaylistsChanged(MoxSbarView*, const MoxPlaylist::PlaylistsChanges&) {}
void moxPlaylistSectionContextMenu(MoxSbarView*, const QPoint&) {}
void moxPlaylistContextMenu(MoxSbarView*, const QPoint&, qint32) {}
void moxPlaylistEntryContextMenu(MoxSbarView*, const QPoint&, qint32, Vis_PL_Base*, qint32) {}

bool findPlaylistIdForEntryItem(const MoxSbarView* view, uint32_t item, qint32* folder)
{
    const ViewPriv* d = view->priv();
    const Info* info = d->info(item);
    if (!info || info->kind != PlaylistEntry)
        return false;
    const qint32 id = qint32(info->w[0]);
    if (!d->playlistItems.contains(id))
        return false;
    *folder = id;
    return true;
}

} // namespace MoxSbar
