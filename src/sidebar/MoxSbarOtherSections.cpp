// The bookmarks section: one fat group per folder of the user-data store,
// rebuilt from the store's change signal, and the bookmark menus. Every
// edit goes to the store; the rows change only when it answers.

#include "sidebar/MoxPlaylistsEditor.h"
#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarPlaylistStore.h"
#include "sidebar/MoxSbarView.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QRegion>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QMenu>

namespace MoxSbar {

namespace {

QString trMenus(const char* s)
{
    return QCoreApplication::translate("Mox_Bookmarks_Menus", s);
}

QString trSidebar(const char* s)
{
    return QCoreApplication::translate("Mox_Sidebar", s);
}

QString folderMenuName(int folder)
{
    return MoxSbarPlaylistStore::playlistNameOr(folder, trMenus("Unknown Folder"));
}

QMenu* newMenu(MoxSbarView* view)
{
    // popup() returns at once, so the menu has to outlive the function that shows it.
    // WA_DeleteOnClose frees it when it closes, and the view as parent frees it if the view goes
    // first.
    auto* menu = new QMenu(view);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    return menu;
}

void addManageAction(MoxSbarView* view, QMenu* menu)
{
    QAction* a = menu->addAction(MoxGuiIcons::qiconOfShape(38), trSidebar("Manage Bookmarks"));
    // The connection lives as long as the menu, which the caller need not tie to the view, so the
    // handler holds a guarded pointer that turns null when the view is destroyed.
    QPointer<MoxSbarView> guard(view);
    QObject::connect(a, &QAction::triggered, menu, [guard] {
        if (guard)
            MoxPlaylistsEditor::openPlaylistsEditorWindow(guard);
    });
}

// The location a bookmark visual shows; none for one that cannot be shown.
MoxNavLoc entryLocOfVis(const Vis_PL_Base* vis)
{
    if (vis->sort == 1)
        return MoxNavLoc::discordChannel(static_cast<const Vis_PL_DiscordTextChannel*>(vis)->channel);
    if (vis->sort == 2)
        return skPlistToNavLoc(static_cast<const Vis_PL_SlackChannel*>(vis));
    return MoxNavLoc();
}

void setAllFoldersCollapsed(MoxSbarView* view, bool collapsed)
{
    ViewPriv* d = view->priv();
    view->beginEdit();
    for (auto it = d->playlistItems.cbegin(); it != d->playlistItems.cend(); ++it) {
        const Info* info = d->info(it.value());
        // w[1] may be read as the content item only once the kind is known to be Playlist: for a
        // PlaylistEntry the same word is a row index.
        if (info && info->kind == Playlist)
            setFatGroupCollapsed(view, it.value(), info->w[1], collapsed);
    }
    view->endEdit();
}

} // namespace

QString menuSafeFolderName(int folder)
{
    return menuSafe(folderMenuName(folder));
}

// The Info carries only the folder id and, for an entry, its index; the rest is looked up in the
// store here. Kinds other than Playlist are taken as entries, so callers must pass one of the two.
// The result is a new object, or null for a location that is neither Slack nor Discord.
Vis_Base* createPlaylistVisibleData(MoxSbarView* view, uint32_t item, const Info& info)
{
    const qint32 folder = qint32(info.w[0]);
    if (info.kind == Playlist) {
        auto* v = new Vis_Playlist;
        v->folderId = folder;
        v->name = MoxSbarPlaylistStore::playlistNameOr(folder, QString());
        // The icon goes by the folder's name, not its id. It takes three quarters of the group
        // icon size, so 24 in a slot of 32, and paintPlaylistGroup has it centred there.
        if (v->name == MoxSbarPlaylistStore::favoritesDefaultName()) {
            const int size = int(view->priv()->style.groupIconSize * 0.75);
            v->icon = MoxGuiIcons::imageOfShapeColorLength(22, MoxGuiIcons::normalIconColor(), size);
        }
        return v;
    }
    const QVector<MoxNavLoc> list = MoxSbarPlaylistStore::entries(folder);
    const int index = int(info.w[1]);
    // An index past the end gives a default location instead of an out-of-range read.
    const MoxNavLoc loc = index < list.size() ? list[index] : MoxNavLoc();
    switch (loc.type) {
    case MoxNav::Type::Slack:
        if (loc.skWorld != 0 && loc.skChannel != SkId()
            && (loc.skView == MoxNav::SlackView::Channel || loc.skView == MoxNav::SlackView::Thread)) {
            // A thread timestamp is passed on only for a thread view. The empty one stands for the
            // channel itself, and paintPlaylistEntry tells the two apart by that.
            const SkTs thread = loc.skView == MoxNav::SlackView::Thread ? loc.skThread : SkTs();
            return createVisPlistSlackChannel(view, item, loc.skWorld, loc.skChannel, thread);
        }
        return new Vis_PL_Unknown;
    case MoxNav::Type::Discord: {
        auto* v = new Vis_PL_DiscordTextChannel;
        if (loc.disView == MoxNav::DiscordView::Channel)
            v->channel = loc.disChannel;
        updatePlaylistDiscordTextChannelVisData(view, v);
        return v;
    }
    default:
        return nullptr;
    }
}

// Rows know their entry only by position, so a change in the list would leave the indexes of later
// rows wrong. The method therefore drops the rows under the folder's content item and makes new
// ones, numbered from 0 to count - 1.
void repopulatePlaylistEntries(MoxSbarView* view, qint32 folder)
{
    ViewPriv* d = view->priv();
    const auto it = d->playlistItems.constFind(folder);
    if (it == d->playlistItems.constEnd() || d->kindOf(it.value()) != Playlist)
        return;
    const uint32_t content = d->info(it.value())->w[1];
    const int count = MoxSbarPlaylistStore::entries(folder).size();
    view->beginEdit();
    for (int c = view->firstChild(content); c >= 0;) {
        // The sibling has to be read before the row is deleted, as the link is gone afterwards.
        const int next = view->nextSibling(uint32_t(c));
        d->setInfo(uint32_t(c), kindInfo(None));
        deleteItemWithVis(view, uint32_t(c));
        c = next;
    }
    for (int i = 0; i < count; ++i) {
        Info info = kindInfo(PlaylistEntry);
        // The signed id survives the trip through the unsigned word: -1 is stored as 4294967295,
        // and createPlaylistVisibleData casts it back to -1.
        info.w[0] = uint32_t(folder);
        info.w[1] = uint32_t(i);
        const uint32_t row = createItemWithInfo(view, info);
        view->setItemStyle(row, d->styleIds.rowStyle);
        view->appendChild(content, row);
    }
    view->endEdit();
}

// Folders already in playlistItems are skipped, so a repeated call adds just the missing ones. A
// full rebuild must clear the map first, as moxPlaylistsChanged does.
void createAnyPlaylistItems(MoxSbarView* view)
{
    ViewPriv* d = view->priv();
    view->beginEdit();
    for (const QPair<int, QString>& folder : MoxSbarPlaylistStore::playlists()) {
        if (d->playlistItems.contains(folder.first))
            continue;
        const uint32_t item = view->createItem();
        const uint32_t content = setupAsFatGroup(view, item, true);
        view->appendChild(d->bookmarksContentItem, item);
        // The map entry and the Info must both be in place before repopulatePlaylistEntries runs:
        // it finds the item through the map, checks its kind and takes the content item from w[1].
        // Called earlier, it would return without adding rows.
        d->playlistItems.insert(folder.first, item);
        Info info = kindInfo(Playlist);
        info.w[0] = uint32_t(folder.first);
        info.w[1] = content;
        d->setInfo(item, info);
        repopulatePlaylistEntries(view, folder.first);
    }
    view->endEdit();
}

// Leaves the folder's entry in playlistItems, which lets moxPlaylistsChanged call this while
// iterating over that map. The caller has to clear the map afterwards, since until then it holds
// ids of deleted items.
void deletePlaylistItem(MoxSbarView* view, qint32 folder)
{
    ViewPriv* d = view->priv();
    const uint32_t item = d->playlistItems.value(folder, NoItem);
    if (item == NoItem || d->kindOf(item) != Playlist)
        return;
    view->beginEdit();
    deleteItemWithVis(view, d->info(item)->w[1]);
    deleteItemWithVis(view, item);
    view->endEdit();
}

// An entry row hangs under its folder's content item, not under the folder item, so the parent is
// compared with w[1] of the folders in turn. On false, *folder is left untouched.
bool findPlaylistIdForEntryItem(const MoxSbarView* view, uint32_t item, qint32* folder)
{
    const ViewPriv* d = view->priv();
    if (d->kindOf(item) != PlaylistEntry)
        return false;
    const int parent = view->parent(item);
    for (auto it = d->playlistItems.cbegin(); it != d->playlistItems.cend(); ++it) {
        const Info* info = d->info(it.value());
        // A missing parent is negative. Testing for that before the cast keeps -1 from turning
        // into 4294967295 and being compared as an item id.
        if (info && info->kind == Playlist && parent >= 0 && info->w[1] == uint32_t(parent)) {
            *folder = it.key();
            return true;
        }
    }
    return false;
}

// A change of the folder list rebuilds the whole section from the store, which makes the
// individual changes redundant, so they are ignored. Otherwise only the named folders are touched,
// and one with both flags set gets new rows and a new name. The edit brackets nest here, as the
// called methods open their own.
void moxPlaylistsChanged(MoxSbarView* view, const MoxPlaylist::PlaylistsChanges& changes)
{
    ViewPriv* d = view->priv();
    if (changes.listChanged) {
        view->beginEdit();
        for (auto it = d->playlistItems.cbegin(); it != d->playlistItems.cend(); ++it)
            deletePlaylistItem(view, it.key());
        d->playlistItems.clear();
        createAnyPlaylistItems(view);
        view->endEdit();
        return;
    }
    QRegion region;
    view->beginEdit();
    for (const MoxPlaylist::IndividualChange& c : changes.individual) {
        if (c.flags & MoxPlaylist::IndividualChangeFlags::EntriesChanged)
            repopulatePlaylistEntries(view, c.id);
        if (c.flags & MoxPlaylist::IndividualChangeFlags::NameChanged) {
            const uint32_t item = d->playlistItems.value(c.id, NoItem);
            auto* vis = item == NoItem ? nullptr : static_cast<Vis_Playlist*>(d->visData.value(item));
            if (vis && d->kindOf(item) == Playlist) {
                vis->name = MoxSbarPlaylistStore::playlistNameOr(c.id, QString());
                region += headerRectForVisibleItem(view, item);
            }
        }
    }
    view->endEdit();
    if (!region.isEmpty())
        view->invalidate(region);
}

QAction* createRemoveFromPlaylistAction(MoxSbarView*, QWidget* parent, qint32 folder, const MoxNavLoc& loc, int index)
{
    auto* a = new QAction(MoxGuiIcons::qiconOfShape(7), trMenus("Remove from %1").arg(menuSafeFolderName(folder)),
        parent);
    // The list is read again at click time, since it may have changed while the menu was open. The
    // index tells equal entries apart and the location confirms it: with A, B, C and index 1,
    // removing A in the meantime puts C there, and the click does nothing.
    QObject::connect(a, &QAction::triggered, a, [folder, loc, index] {
        QVector<MoxNavLoc> list = MoxSbarPlaylistStore::entries(folder);
        if (index < 0 || index >= list.size() || list[index] != loc)
            return;
        list.remove(index);
        MoxSbarPlaylistStore::setEntries(folder, list);
    });
    return a;
}

void addMoveWithinPlaylistActions(MoxSbarView*, QMenu* menu, qint32 folder, const MoxNavLoc& loc, int index)
{
    const int count = MoxSbarPlaylistStore::entries(folder).size();
    const struct {
        const char* text;
        int shape;
        int step;
    } moves[] = {{"Move Up", 118, -1}, {"Move Down", 117, 1}};
    for (const auto& m : moves) {
        QAction* a = menu->addAction(MoxGuiIcons::qiconOfShape(m.shape), trSidebar(m.text));
        const int target = index + m.step;
        // With three entries, index 0 gives the targets -1 and 1, so only Move Down is enabled
        // there.
        a->setEnabled(target >= 0 && target < count);
        QObject::connect(a, &QAction::triggered, menu, [folder, loc, index, target] {
            const QVector<MoxNavLoc> list = MoxSbarPlaylistStore::entries(folder);
            if (index < 0 || index >= list.size() || target < 0 || target >= list.size() || list.at(index) != loc)
                return;
            // Built anew rather than swapped in place: GCC 12 at -O2 takes the
            // in-place writes for writes into Qt's shared empty array.
            QVector<MoxNavLoc> moved;
            moved.reserve(list.size());
            // For A, B, C with index 0 and target 1, position 0 takes B, position 1 takes A, and C
            // stays.
            for (int i = 0; i < list.size(); ++i)
                moved.append(list.at(i == index ? target : i == target ? index : i));
            MoxSbarPlaylistStore::setEntries(folder, moved);
        });
    }
}

void fillPlaylistEntryMenu(MoxSbarView* view, QMenu* menu, qint32 folder, Vis_PL_Base* vis, qint32 index)
{
    if (vis->sort == 1) {
        addDisAnyChannelMenuItems(view, menu, static_cast<Vis_PL_DiscordTextChannel*>(vis)->channel);
    } else if (vis->sort == 2) {
        const auto* sv = static_cast<Vis_PL_SlackChannel*>(vis);
        skChanAddMenuActions(view, menu, sv->world, sv->channel);
        menu->addSeparator();
        skChanAddMenuBanner(view, menu, sv->world, sv->channel);
    } else {
        return;
    }
    const MoxNavLoc loc = entryLocOfVis(vis);
    menu->addSeparator();
    addMoveWithinPlaylistActions(view, menu, folder, loc, index);
    menu->addSeparator();
    menu->addAction(createRemoveFromPlaylistAction(view, menu, folder, loc, index));
    addManageAction(view, menu);
}

void moxPlaylistEntryContextMenu(MoxSbarView* view, const QPoint& point, qint32 folder, Vis_PL_Base* vis, qint32 index)
{
    QMenu* menu = newMenu(view);
    fillPlaylistEntryMenu(view, menu, folder, vis, index);
    menu->popup(view->mapToGlobal(point));
}

void fillPlaylistMenu(MoxSbarView* view, QMenu* menu, qint32 folder)
{
    const QString name = folderMenuName(folder);
    QPointer<MoxSbarView> guard(view);
    QAction* rename = menu->addAction(MoxGuiIcons::qiconOfShape(74), trMenus("Rename %1…").arg(menuSafe(name)));
    // The plain name is captured for the input field, not the menuSafe form. The guard may be null
    // by now, which merely leaves the dialog without a parent. On cancel ok stays false and the
    // store is not touched.
    QObject::connect(rename, &QAction::triggered, menu, [guard, folder, name] {
        bool ok = false;
        const QString text = QInputDialog::getText(guard, trMenus("Rename Bookmark Folder"),
            trMenus("New folder name:"), QLineEdit::Normal, name, &ok);
        if (ok)
            MoxSbarPlaylistStore::renameFolder(folder, text);
    });
    QAction* del = menu->addAction(MoxGuiIcons::qiconOfShape(226), trMenus("Delete %1").arg(menuSafe(name)));
    QObject::connect(del, &QAction::triggered, menu, [folder] { MoxSbarPlaylistStore::removeFolder(folder); });
    menu->addSeparator();
    addManageAction(view, menu);
}

void moxPlaylistContextMenu(MoxSbarView* view, const QPoint& point, qint32 folder)
{
    QMenu* menu = newMenu(view);
    fillPlaylistMenu(view, menu, folder);
    menu->popup(view->mapToGlobal(point));
}

void fillPlaylistSectionMenu(MoxSbarView* view, QMenu* menu)
{
    QPointer<MoxSbarView> guard(view);
    QAction* create = menu->addAction(MoxGuiIcons::qiconOfShape(170), trMenus("Create New Folder…"));
    QObject::connect(create, &QAction::triggered, menu, [guard] {
        bool ok = false;
        const QString name = getNewPlaylistName(guard, trMenus("Create New Folder"), &ok);
        if (ok)
            MoxSbarPlaylistStore::createFolder(name);
    });
    addManageAction(view, menu);
    menu->addSeparator();
    QAction* expand = menu->addAction(MoxGuiIcons::qiconOfShape(122), trSidebar("Expand All in Bookmarks"));
    // Unlike the store edits, this works on the view's own items, so it must not run once the view
    // is gone.
    QObject::connect(expand, &QAction::triggered, menu, [guard] {
        if (guard)
            setAllFoldersCollapsed(guard, false);
    });
    QAction* collapse = menu->addAction(MoxGuiIcons::qiconOfShape(121), trSidebar("Collapse All in Bookmarks"));
    QObject::connect(collapse, &QAction::triggered, menu, [guard] {
        if (guard)
            setAllFoldersCollapsed(guard, true);
    });
}

void moxPlaylistSectionContextMenu(MoxSbarView* view, const QPoint& point)
{
    QMenu* menu = newMenu(view);
    fillPlaylistSectionMenu(view, menu);
    menu->popup(view->mapToGlobal(point));
}

} // namespace MoxSbar
