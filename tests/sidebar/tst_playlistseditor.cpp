// The bookmarks window over a real user-data store and a Discord fixture
// store: its tree, the row visuals and deleting.

#include "support/BookmarkStore.h"
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"

#include "discord/client/DisClient.h"
#include "discord/ui/DisManager.h"
#include "sidebar/MoxPlaylistsEditor.h"
#include "sidebar/MoxPlaylistsTreeItemDelegate.h"
#include "sidebar/MoxPlaylistsTreeModel.h"

#include <QtTest/QtTest>
#include <QtWidgets/QAction>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTreeView>

#include "support/TestMain.h"
#include <memory>

namespace tst_playlistseditor {
namespace {

const FlakeId Own(42);
const FlakeId Guild(1001);
const FlakeId Chan(2101);

// Each slot empties the bookmark store, fills it through saved, delivers the changes and then
// checks an editor window built on that data. The Discord side is a fixture database with one
// server and one channel, written once and shared by the slots. Deleting goes the other way: the
// editor's action changes the store, and the test reads the result back from saved.
class TestPlaylistsEditor : public QObject {
    Q_OBJECT

    std::unique_ptr<DisTestEnv> env;
    std::unique_ptr<BookmarkStore> store;
    // Borrowed from store, which owns the object; it is not valid after cleanupTestCase() has
    // reset the store.
    MoxSavedData* saved = nullptr;

    // Called after a change and before its effect is checked, also when the editor made the
    // change.
    void deliver() { BookmarkStore::deliver(); }
    void resetFolders() { store->clear(); }

    void select(MoxPlaylistsEditor* editor, const QModelIndexList& indexes)
    {
        QItemSelectionModel* sel = editor->treeView()->selectionModel();
        // The old selection is dropped first; each index is then added with a plain Select, so the
        // calls accumulate and the selection is exactly the given list.
        sel->clear();
        for (const QModelIndex& i : indexes)
            sel->select(i, QItemSelectionModel::Select);
    }

private Q_SLOTS:
    void initTestCase()
    {
        TestFont::useAsApplicationFont();
        env = std::make_unique<DisTestEnv>();
        QVERIFY(env->start());
        // Needs the started environment, because the fixture writes to the database path of the
        // running client.
        DisStoreFixture s(g_disClient->dbPath());
        s.addUser(Own, QStringLiteral("me"));
        s.addGuild(Guild, QStringLiteral("guild"), QStringLiteral("0123456789abcdef0123456789abcdef"), Own);
        s.addMember(Guild, Own);
        s.addGuildTextChannel(Guild, Chan, QStringLiteral("alpha"), 0);
        // No account logs in here. The signal is emitted by hand to announce the user, and only
        // after the user, server and channel rows have been written.
        emit g_disManager->activeUserIdChanged(Own);
        store = std::make_unique<BookmarkStore>();
        saved = &store->saved;
    }

    void cleanupTestCase()
    {
        store.reset();
        env.reset();
    }

    void windowAndVisuals()
    {
        resetFolders();
        const int fav = saved->createPlaylist(MoxSavedData::favoritesDefaultName());
        const int other = saved->createPlaylist(QStringLiteral("Other"));
        saved->setPlaylistEntries(other, {MoxNavLoc::discordChannel(Chan), MoxNavLoc::discordFriends()});
        deliver();
        QWidget origin;
        // The window is a child of origin but is owned by this pointer. Being declared after
        // origin, it is destroyed first and detaches itself; in the opposite order origin would
        // delete it and the pointer would delete it again.
        std::unique_ptr<MoxPlaylistsEditor> editor(MoxPlaylistsEditor::openPlaylistsEditorWindow(&origin));
        QCOMPARE(editor->windowTitle(), QStringLiteral("Bookmarks"));
        QCOMPARE(editor->parentWidget(), &origin);
        QTreeView* tree = editor->treeView();
        QVERIFY(tree->isExpanded(editor->model()->index(0, 0)) && tree->isExpanded(editor->model()->index(1, 0)));
        QVERIFY(!editor->deleteAction()->isEnabled());
        QCOMPARE(editor->deleteAction()->shortcut(), QKeySequence(QKeySequence::Delete));
        // Moving folders keeps them expanded: the rows move, they are not rebuilt.
        saved->setPlaylistOrdering({other, fav});
        deliver();
        QCOMPARE(editor->model()->index(0, 0).data().toString(), QStringLiteral("Other"));
        QVERIFY(tree->isExpanded(editor->model()->index(0, 0)) && tree->isExpanded(editor->model()->index(1, 0)));

        MoxPlaylistsTreeItemDelegate* delegate = editor->delegate();
        auto* dis = delegate->getVisPtr(MoxNavLoc::discordChannel(Chan), 16);
        QCOMPARE(dis->text(), QStringLiteral("#alpha"));
        QVERIFY(!dis->image().isNull()); // the server's icon
        QCOMPARE(delegate->getVisPtr(MoxNavLoc::discordFriends(), 16)->text(), QStringLiteral("[Unknown]"));
        // Asking again for the same location and size has to return the same object, which shows
        // that the delegate caches its visuals.
        QCOMPARE(delegate->getVisPtr(MoxNavLoc::discordChannel(Chan), 16), dis);
    }

    void pruneToVisibleRows()
    {
        resetFolders();
        const int folder = saved->createPlaylist(QStringLiteral("Many"));
        QVector<MoxNavLoc> many;
        // These ids are not in the fixture, but they are distinct, so each row needs a cache entry
        // of its own.
        for (int i = 0; i < 500; ++i)
            many << MoxNavLoc::discordChannel(FlakeId(quint64(100000 + i)));
        saved->setPlaylistEntries(folder, many);
        deliver();
        MoxPlaylistsEditor editor;
        editor.resize(300, 300);
        QTreeView* tree = editor.treeView();
        MoxPlaylistsTreeItemDelegate* delegate = editor.delegate();
        QCOMPARE(delegate->pruneTimer()->interval(), 50);
        // Scrolls from top to bottom in tenths of the range, eleven positions in all. Each grab
        // paints the rows then in view, which makes the delegate create their visuals.
        for (int step = 0; step <= 10; ++step) {
            tree->verticalScrollBar()->setValue(tree->verticalScrollBar()->maximum() * step / 10);
            editor.grab();
        }
        QVERIFY(delegate->cachedLocations().size() > 100);
        // No event loop runs during the scrolling, so the 50 ms timer is still pending and the
        // cache still holds rows from earlier positions. It is then fired directly instead of
        // being waited for.
        QVERIFY(delegate->pruneTimer()->isActive());
        fire(delegate->pruneTimer());
        QSet<MoxNavLoc> visible;
        // Probes the viewport at every pixel row, so a bookmark that is only partly in view counts
        // too. Folder rows have no parent index and are left out, since they carry no location.
        for (int y = 0; y < tree->viewport()->height(); ++y) {
            const QModelIndex i = tree->indexAt(QPoint(0, y));
            if (i.isValid() && i.parent().isValid())
                visible.insert(i.data(MoxPlaylistsTreeModel::LocationRole).value<MoxNavLoc>());
        }
        QVERIFY(!visible.isEmpty());
        const QList<MoxNavLoc> kept = delegate->cachedLocations();
        // Compared as sets because the order of the cached locations does not matter. Equality
        // checks both directions: rows out of view are dropped and rows in view are kept.
        QCOMPARE(QSet<MoxNavLoc>(kept.cbegin(), kept.cend()), visible);
    }

    void deleting()
    {
        resetFolders();
        const int a = saved->createPlaylist(QStringLiteral("A"));
        const int b = saved->createPlaylist(QStringLiteral("B"));
        const MoxNavLoc x = MoxNavLoc::discordChannel(FlakeId(7)), y = MoxNavLoc::discordChannel(FlakeId(8));
        saved->setPlaylistEntries(a, {x, y});
        saved->setPlaylistEntries(b, {x, y});
        deliver();
        MoxPlaylistsEditor editor;
        MoxPlaylistsTreeModel* model = editor.model();
        // Gives bookmark r of folder f. Folder A is at 0 and B at 1, so row(1, 0) is x in B.
        const auto row = [&](int f, int r) { return model->index(r, 0, model->index(f, 0)); };

        // One item: at once, no question.
        select(&editor, {row(1, 0)});
        QVERIFY(editor.deleteAction()->isEnabled());
        editor.deleteAction()->trigger();
        QVERIFY(!editor.confirmation());
        deliver();
        QCOMPARE(saved->playlistEntries(b), QVector<MoxNavLoc>({y}));

        // Two items ask first; closing the box deletes nothing.
        select(&editor, {model->index(0, 0), row(0, 1)});
        editor.deleteAction()->trigger();
        // The box has to be open without blocking: trigger() returns while it is still up, and the
        // test can then reach it here.
        QPointer<QMessageBox> box = editor.confirmation();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Delete 2 selected items(s)?"));
        box->close();
        deliver();
        QCOMPARE(saved->playlists().size(), 2);

        // Confirmed: a folder with some of its own bookmarks deletes the folder only.
        editor.deleteAction()->trigger();
        // The selection survived the closed box, so triggering again asks about the same two items
        // in a new one.
        box = editor.confirmation();
        QVERIFY(box);
        QPushButton* del = nullptr;
        // The button is found by its role, so the test does not depend on its label.
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::AcceptRole)
                del = qobject_cast<QPushButton*>(button);
        QVERIFY(del);
        del->click();
        deliver();
        QCOMPARE(saved->playlists().size(), 1);
        // A is gone together with its selected bookmark, and B remains; the selection must not
        // keep pointing at removed rows.
        QCOMPARE(saved->playlists()[0].id, b);
        QVERIFY(!editor.treeView()->selectionModel()->hasSelection());
    }
};

MOX_TEST_MAIN(TestPlaylistsEditor)

} // namespace
} // namespace tst_playlistseditor

#include "tst_playlistseditor.moc"
