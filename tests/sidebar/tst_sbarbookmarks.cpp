// The sidebar's bookmark folders over a real user-data store: rebuilds on
// store changes, the folder visuals and the bookmark menus.

#include "support/BadgeStyleGlobals.h"
#include "support/BookmarkStore.h"
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/TestFont.h"

#include "core/gui/MoxSettings.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisManager.h"
#include "shell/MoxNotif.h"
#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarView.h"
#include "toolkit/nimbralstyle.h"

#include <QtTest/QtTest>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QMenu>

#include "support/TestMain.h"
#include <memory>

namespace tst_sbarbookmarks {
namespace {

using namespace MoxSbar;

namespace {

// Shows bookmark folders in a real sidebar view and checks that the view's items follow the store
// and that the menus edit it. initTestCase() starts the environment and the store once for all
// tests; each test empties the folders, writes new ones through `saved`, calls deliver() and then
// makes its view. The tests read the item tree through ViewPriv and look items up again after a
// change that rebuilds them. Menus are filled and triggered without being popped up, and their
// effect is read back from the store.
const FlakeId Own(42);
const FlakeId Guild(1001);
const FlakeId ChanA(2101), ChanB(2102), ChanC(2103);

// Separators are kept as "-", so the grouping of a menu is compared along with its entries. A
// submenu is listed by its title.
QStringList entryTexts(const QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->menu() ? a->menu()->title() : a->text());
    return out;
}

// Compares the raw action text, so an ampersand has to be given doubled, as in "Delete R&&D". Null
// when no entry has the text.
QAction* findEntry(const QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// Call this before triggering the entry that opens the dialog. The timer cannot fire until an
// event loop runs, which is then the dialog's own loop inside trigger(). The text is captured by
// value because this function has returned by that time.
void answerDialog(const QString& text)
{
    QTimer::singleShot(0, [text] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dlg = qobject_cast<QInputDialog*>(w)) {
                dlg->setTextValue(text);
                dlg->accept();
            }
        }
    });
}

} // namespace

class TestSbarBookmarks : public QObject {
    Q_OBJECT

    std::unique_ptr<DisTestEnv> env;
    std::unique_ptr<BookmarkStore> store;
    // Points into `store` and is shared by all tests, which is why each of them begins with
    // resetFolders().
    MoxSavedData* saved = nullptr;

    void deliver() { BookmarkStore::deliver(); }

    std::unique_ptr<MoxSbarView> makeView()
    {
        auto view = std::make_unique<MoxSbarView>();
        view->resize(300, 900);
        view->show();
        // A null view tells the caller that the window never appeared; the tests check for it
        // before going on.
        if (!QTest::qWaitForWindowExposed(view.get()))
            return nullptr;
        // Sent once the view exists, because the signal is not repeated for views that are made
        // later.
        emit g_disManager->activeUserIdChanged(Own);
        return view;
    }

    // Folder ids in the view's order.
    QVector<int> viewFolders(MoxSbarView* view)
    {
        ViewPriv* d = view->priv();
        QVector<int> out;
        // The item walk ends at a negative index. A folder item keeps its folder id in w[0].
        for (int c = view->firstChild(d->bookmarksContentItem); c >= 0; c = view->nextSibling(uint32_t(c)))
            out << int(d->infos[c].w[0]);
        return out;
    }

    QVector<uint32_t> entryItems(MoxSbarView* view, int folder)
    {
        ViewPriv* d = view->priv();
        QVector<uint32_t> out;
        // A folder item keeps its content item in w[1], and the bookmark rows are the children of
        // that. An unknown folder would look up item 0, so ask only for folders that the view
        // shows.
        const uint32_t content = d->infos[int(d->playlistItems.value(folder))].w[1];
        for (int c = view->firstChild(content); c >= 0; c = view->nextSibling(uint32_t(c)))
            out << uint32_t(c);
        return out;
    }

    bool collapsed(MoxSbarView* view, int folder)
    {
        ViewPriv* d = view->priv();
        const uint32_t item = d->playlistItems.value(folder);
        // The collapsed state takes both the folder's item and its content item.
        return isFatGroupCollapsed(view, item, d->infos[int(item)].w[1]);
    }

    // Null for an item without a visual, so the tests check the result before using it.
    Vis_Base* visOfItem(MoxSbarView* view, uint32_t item) { return view->priv()->visData.value(item); }

    void resetFolders() { store->clear(); }

private Q_SLOTS:
    void initTestCase()
    {
        QApplication::setStyle(new NimbralStyle);
        TestFont::useAsApplicationFont();
        BadgeStyleGlobals::init(QColor(200, 30, 30));
        env = std::make_unique<DisTestEnv>();
        // Has to come before the lines that use the client's database path and the preferences.
        QVERIFY(env->start());
        MoxNotif::createGlobalData();
        g_preferences->source_list = TestFont::font(12);
        // Writes the account, guild and channels into the client's own database, so that bookmarks
        // of ChanA to ChanC lead to channels that exist.
        DisStoreFixture s(g_disClient->dbPath());
        s.addUser(Own, QStringLiteral("me"));
        s.addGuild(Guild, QStringLiteral("guild"), QString(), Own);
        s.addMember(Guild, Own);
        s.addGuildTextChannel(Guild, ChanA, QStringLiteral("alpha"), 0);
        s.addGuildTextChannel(Guild, ChanB, QStringLiteral("beta"), 1);
        s.addGuildTextChannel(Guild, ChanC, QStringLiteral("gamma"), 2);
        store = std::make_unique<BookmarkStore>();
        saved = &store->saved;
    }

    void cleanupTestCase()
    {
        // Undoes the setup in the opposite order: store, notifications, environment, badge style.
        store.reset();
        MoxNotif::destroyGlobalData();
        env.reset();
        BadgeStyleGlobals::deinit();
    }

    void foldersFollowTheStore()
    {
        resetFolders();
        const int fav = saved->createPlaylist(MoxSavedData::favoritesDefaultName());
        const int work = saved->createPlaylist(QStringLiteral("Work"));
        const MoxNavLoc a = MoxNavLoc::discordChannel(ChanA), b = MoxNavLoc::discordChannel(ChanB);
        // The same channel is put in twice on purpose; entries are told apart by position, not by
        // location.
        saved->setPlaylistEntries(fav, {a, b, a});
        saved->setPlaylistEntries(work, {b});
        deliver();

        auto view = makeView();
        QVERIFY(view);
        ViewPriv* d = view->priv();
        QCOMPARE(viewFolders(view.get()), QVector<int>({fav, work}));
        QVERIFY(!collapsed(view.get(), fav) && !collapsed(view.get(), work));

        // Visuals: the default folder has the star, others none; entries show their channel.
        auto* favVis = static_cast<Vis_Playlist*>(visOfItem(view.get(), d->playlistItems.value(fav)));
        auto* workVis = static_cast<Vis_Playlist*>(visOfItem(view.get(), d->playlistItems.value(work)));
        QVERIFY(favVis && workVis);
        QVERIFY(!favVis->icon.isNull());
        // The product is cut to a whole number: a group icon size of 15 gives 11.25 and thus 11.
        QCOMPARE(favVis->icon.layoutSize().width(), int(d->style.groupIconSize * 0.75));
        QVERIFY(workVis->icon.isNull());
        QCOMPARE(workVis->name, QStringLiteral("Work"));
        const QVector<uint32_t> favRows = entryItems(view.get(), fav);
        QCOMPARE(favRows.size(), 3); // the same channel twice gives two entries
        auto* row = static_cast<Vis_PL_Base*>(visOfItem(view.get(), favRows[1]));
        // `sort` tells the kind of a bookmark visual. It has to be 1 before the cast to the
        // Discord type in the next check is valid.
        QVERIFY(row && row->sort == 1);
        QCOMPARE(static_cast<Vis_PL_DiscordTextChannel*>(row)->channel, ChanB);

        // Moving an entry rebuilds only its folder and keeps it collapsed.
        const QVector<uint32_t> workRows = entryItems(view.get(), work);
        // Collapsed before the edit, so that the check after the delivery shows the state being
        // carried over the rebuild.
        setFatGroupCollapsed(view.get(), d->playlistItems.value(fav), d->infos[int(d->playlistItems.value(fav))].w[1],
            true);
        saved->setPlaylistEntries(fav, {b, a, a});
        deliver();
        QVERIFY(collapsed(view.get(), fav));
        // Equal item numbers mean that the rows of Work were left alone and not made anew.
        QCOMPARE(entryItems(view.get(), work), workRows);
        setFatGroupCollapsed(view.get(), d->playlistItems.value(fav), d->infos[int(d->playlistItems.value(fav))].w[1],
            false);
        // The rows are looked up again because the folder was rebuilt. Its first entry is now
        // "beta".
        row = static_cast<Vis_PL_Base*>(visOfItem(view.get(), entryItems(view.get(), fav)[0]));
        QVERIFY(row && row->sort == 1);
        QCOMPARE(static_cast<Vis_PL_DiscordTextChannel*>(row)->channel, ChanB);

        // A rename repaints the header only: rows stay, the visual takes the name.
        const QVector<uint32_t> favNow = entryItems(view.get(), fav);
        saved->setPlaylistName(work, QStringLiteral("Job"));
        deliver();
        // Read through the pointer taken before the rename, so the header's visual has to be the
        // same object with a new name.
        QCOMPARE(workVis->name, QStringLiteral("Job"));
        QCOMPARE(entryItems(view.get(), fav), favNow);

        // Creating, reordering and deleting folders rebuild every folder expanded.
        const int third = saved->createPlaylist(QStringLiteral("Third"));
        deliver();
        QCOMPARE(viewFolders(view.get()), QVector<int>({fav, work, third}));
        QVERIFY(!collapsed(view.get(), fav));
        // Unlike an edit of one folder's entries, a new folder order does not carry the collapsed
        // state over; Work is folded here to show that.
        setFatGroupCollapsed(view.get(), d->playlistItems.value(work), d->infos[int(d->playlistItems.value(work))].w[1],
            true);
        saved->setPlaylistOrdering({third, fav, work});
        deliver();
        QCOMPARE(viewFolders(view.get()), QVector<int>({third, fav, work}));
        QVERIFY(!collapsed(view.get(), work));
        QCOMPARE(entryItems(view.get(), fav).size(), 3);
        saved->deletePlaylist(fav);
        deliver();
        QCOMPARE(viewFolders(view.get()), QVector<int>({third, work}));
        // The lookup table must lose the folder too, or later lookups would lead to an item that
        // is gone.
        QVERIFY(!d->playlistItems.contains(fav));
    }

    void folderAndSectionMenus()
    {
        resetFolders();
        // The ampersand is there to be escaped: a menu takes a single one as a shortcut mark, so
        // the labels must hold "R&&D".
        const int folder = saved->createPlaylist(QStringLiteral("R&D"));
        deliver();
        auto view = makeView();
        QVERIFY(view);

        QMenu menu;
        fillPlaylistMenu(view.get(), &menu, folder);
        QCOMPARE(entryTexts(&menu), QStringList({"Rename R&&D…", "Delete R&&D", "-", "Manage Bookmarks"}));
        // Spaces keep the old name; a real name is trimmed.
        answerDialog(QStringLiteral("   "));
        findEntry(&menu, QStringLiteral("Rename R&&D…"))->trigger();
        QCOMPARE(saved->playlistName(folder), QStringLiteral("R&D"));
        answerDialog(QStringLiteral("  Lab "));
        // The name is still "R&D", since the blank answer was refused, and the menu was filled
        // only once.
        findEntry(&menu, QStringLiteral("Rename R&&D…"))->trigger();
        QCOMPARE(saved->playlistName(folder), QStringLiteral("Lab"));

        QMenu section;
        fillPlaylistSectionMenu(view.get(), &section);
        QCOMPARE(entryTexts(&section),
            QStringList({"Create New Folder…", "Manage Bookmarks", "-", "Expand All in Bookmarks",
                "Collapse All in Bookmarks"}));
        answerDialog(QStringLiteral("   "));
        findEntry(&section, QStringLiteral("Create New Folder…"))->trigger();
        // A blank name is treated differently here than in a rename: the folder is created all the
        // same and gets a default name, which makes two folders.
        QCOMPARE(saved->playlists().size(), 2);
        QCOMPARE(saved->playlists()[1].name, QStringLiteral("Unnamed Folder"));
        // The view has to learn of the new folder first, or the two commands below would be
        // checked on one folder only.
        deliver();
        findEntry(&section, QStringLiteral("Collapse All in Bookmarks"))->trigger();
        for (int id : viewFolders(view.get()))
            QVERIFY(collapsed(view.get(), id));
        findEntry(&section, QStringLiteral("Expand All in Bookmarks"))->trigger();
        for (int id : viewFolders(view.get()))
            QVERIFY(!collapsed(view.get(), id));

        // Deleting asks nothing.
        findEntry(&menu, QStringLiteral("Delete R&&D"))->trigger();
        // The menu still carries the old label although the folder is called "Lab" by now, so the
        // action must go by the folder's id. What remains is "Unnamed Folder".
        QCOMPARE(saved->playlists().size(), 1);
        // The name of a deleted folder reads as empty.
        QCOMPARE(saved->playlistName(folder), QString());
    }

    void entryMenus()
    {
        resetFolders();
        const int folder = saved->createPlaylist(QStringLiteral("F"));
        const int single = saved->createPlaylist(QStringLiteral("S"));
        const MoxNavLoc a = MoxNavLoc::discordChannel(ChanA), b = MoxNavLoc::discordChannel(ChanB),
                        c = MoxNavLoc::discordChannel(ChanC);
        saved->setPlaylistEntries(folder, {a, b, c, MoxNavLoc::discordFriends(), MoxNavLoc::slackAllThreads(7)});
        saved->setPlaylistEntries(single, {a});
        deliver();
        auto view = makeView();
        QVERIFY(view);
        const QVector<uint32_t> rows = entryItems(view.get(), folder);
        QCOMPARE(rows.size(), 5);

        // Move Up / Move Down enabled by position.
        const struct {
            int folder;
            int index;
            bool up, down;
        } moves[] = {{folder, 0, false, true}, {folder, 1, true, true}, {folder, 2, true, true},
            {single, 0, false, false}};
        for (const auto& m : moves) {
            const uint32_t item = entryItems(view.get(), m.folder)[m.index];
            QMenu menu;
            fillPlaylistEntryMenu(view.get(), &menu, m.folder, static_cast<Vis_PL_Base*>(visOfItem(view.get(), item)),
                m.index);
            const QStringList tail({"-", "Move Up", "Move Down", "-",
                QStringLiteral("Remove from %1").arg(m.folder == folder ? "F" : "S"), "Manage Bookmarks"});
            // Compares just the last six entries, which do not depend on the kind of bookmark;
            // those before them are left out.
            QCOMPARE(entryTexts(&menu).mid(entryTexts(&menu).size() - tail.size()), tail);
            QCOMPARE(findEntry(&menu, QStringLiteral("Move Up"))->isEnabled(), m.up);
            QCOMPARE(findEntry(&menu, QStringLiteral("Move Down"))->isEnabled(), m.down);
        }

        // Friends is a Discord entry without a channel; Slack all-threads cannot be shown: empty menu.
        auto* friends = static_cast<Vis_PL_Base*>(visOfItem(view.get(), rows[3]));
        QVERIFY(friends && friends->sort == 1);
        QVERIFY(static_cast<Vis_PL_DiscordTextChannel*>(friends)->channel.isNull());
        auto* unknown = static_cast<Vis_PL_Base*>(visOfItem(view.get(), rows[4]));
        QVERIFY(unknown && unknown->sort == 0);
        QMenu empty;
        // A bookmark of an unknown kind adds nothing at all, not even the entry to remove it.
        fillPlaylistEntryMenu(view.get(), &empty, folder, unknown, 4);
        QVERIFY(empty.actions().isEmpty());

        // Move Down on "beta" swaps it with "gamma"; a menu from before the change then does nothing.
        QMenu stale;
        // Filled for "beta" at index 1. After Move Down that index holds "gamma", so an action
        // that went by the index alone would remove or move the wrong bookmark.
        fillPlaylistEntryMenu(view.get(), &stale, folder, static_cast<Vis_PL_Base*>(visOfItem(view.get(), rows[1])), 1);
        findEntry(&stale, QStringLiteral("Move Down"))->trigger();
        QCOMPARE(saved->playlistEntries(folder).mid(0, 3), QVector<MoxNavLoc>({a, c, b}));
        findEntry(&stale, QStringLiteral("Remove from F"))->trigger();
        findEntry(&stale, QStringLiteral("Move Down"))->trigger();
        QCOMPARE(saved->playlistEntries(folder).mid(0, 3), QVector<MoxNavLoc>({a, c, b}));
        deliver();
        QMenu fresh;
        // The rows are read anew after the delivery, since those in `rows` belong to the old
        // order.
        const QVector<uint32_t> now = entryItems(view.get(), folder);
        fillPlaylistEntryMenu(view.get(), &fresh, folder, static_cast<Vis_PL_Base*>(visOfItem(view.get(), now[0])), 0);
        findEntry(&fresh, QStringLiteral("Remove from F"))->trigger();
        QCOMPARE(saved->playlistEntries(folder).size(), 4);
        // With "alpha" gone from the front, "gamma" follows, because it was moved up to second
        // place above.
        QCOMPARE(saved->playlistEntries(folder)[0], c);
    }
};

MOX_TEST_MAIN(TestSbarBookmarks)

} // namespace
} // namespace tst_sbarbookmarks

#include "tst_sbarbookmarks.moc"
