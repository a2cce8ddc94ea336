// The bookmarks tree model over a real user-data store: drops, the drag
// payload, renames, deletes and following the store's changes.

#include "support/BookmarkStore.h"

#include "sidebar/MoxPlaylistsTreeModel.h"

#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <memory>

namespace tst_playliststreemodel {
namespace {

// Drives the bookmarks tree model in both directions: calls on the model, such as drops, renames
// and deletes, must end up in the store, and edits to the store must come back as moved, added and
// removed rows. init() gives each test its own store and model, makeFolders() fills the store, and
// the test then acts and calls deliver() before it reads the model. Bookmarks are small numbers
// that loc() turns into channel locations and entryNumbers() turns back, so expected contents can
// be written as text such as "A:1,2 B:4".
MoxNavLoc loc(int n)
{
    return MoxNavLoc::discordChannel(FlakeId(quint64(n)));
}

class TestPlaylistsTreeModel : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dataHome;
    std::unique_ptr<BookmarkStore> store;
    // Points into `store`, so it may be used only between init() and cleanup().
    MoxSavedData* saved = nullptr;
    std::unique_ptr<MoxPlaylistsTreeModel> model;

    // The store holds an edit at once, but the tests call this before they look at the model or
    // count its signals.
    void deliver() { BookmarkStore::deliver(); }

    // Folders named by the letters of `names`, each holding the given locations.
    QVector<int> makeFolders(const QStringList& names, const QVector<QVector<int>>& entries = {})
    {
        QVector<int> ids;
        for (int i = 0; i < names.size(); ++i) {
            // The ids come back in the order of `names`, so ids[i] stays the handle of names[i]
            // after folders have been reordered.
            ids << saved->createPlaylist(names[i]);
            QVector<MoxNavLoc> list;
            // value() gives an empty list past the end, so trailing folders need no entry: four
            // names with {{1, 2, 3}, {4}} leave the last two folders empty.
            for (int n : entries.value(i))
                list << loc(n);
            saved->setPlaylistEntries(ids.last(), list);
        }
        deliver();
        return ids;
    }

    QStringList folderNames()
    {
        QStringList out;
        for (const MoxPlaylist::PlaylistInfo& p : saved->playlists())
            out << p.name;
        return out;
    }

    // The inverse of loc(), so it fits only locations that loc() made.
    QVector<int> entryNumbers(int folder)
    {
        QVector<int> out;
        for (const MoxNavLoc& l : saved->playlistEntries(folder))
            out << int(l.disChannel.value());
        return out;
    }

    std::unique_ptr<QMimeData> drag(const QModelIndexList& indexes)
    {
        // The caller owns what mimeData() returns, hence the wrapper.
        return std::unique_ptr<QMimeData>(model->mimeData(indexes));
    }

private Q_SLOTS:
    void init()
    {
        dataHome = std::make_unique<QTemporaryDir>();
        // Set before the store is constructed, so that a lookup of the user's data directory finds
        // an empty one that belongs to this test alone.
        qputenv("XDG_DATA_HOME", dataHome->path().toUtf8());
        store = std::make_unique<BookmarkStore>();
        saved = &store->saved;
        // The model is not handed a store, so the store has to exist before this line.
        model = std::make_unique<MoxPlaylistsTreeModel>();
    }

    void cleanup()
    {
        // The model goes first, because it follows a store that must not vanish under it.
        model.reset();
        store.reset();
    }

    // Every row starts from the same four folders. A target row counts positions before the
    // dragged items are taken out, and a refused drop must leave the order and the contents as
    // they were.
    void drops_data()
    {
        QTest::addColumn<bool>("folders");            // dragging folders, else bookmarks
        QTest::addColumn<QVector<QPoint>>("dragged"); // (folder row, bookmark row or -1)
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("parentFolder"); // -1: top level
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("order");    // folder names after the drop
        QTest::addColumn<QString>("contents"); // "A:1,2 B:..." after the drop

        const QString start = QStringLiteral("A:1,2,3 B:4 C: D:");
        // Row 3 lies before D. Taking A and C out leaves B and D, and putting them back before D
        // gives BACD.
        QTest::newRow("folders 0 and 2 at row 3")
            << true << QVector<QPoint>{{0, -1}, {2, -1}} << 3 << -1 << true << "BACD" << start;
        QTest::newRow("folders 0 and 2 at row 0")
            << true << QVector<QPoint>{{0, -1}, {2, -1}} << 0 << -1 << true << "ACBD" << start;
        // Row -1 with a valid parent is a drop on the folder itself. The bookmarks keep the order
        // of the drag, 3 before 2, not their order in A.
        QTest::newRow("onto a folder goes to its top")
            << false << QVector<QPoint>{{0, 2}, {0, 1}} << -1 << 1 << true << "ABCD"
            << "A:1 B:3,2,4 C: D:";
        // Row 2 lies before bookmark 3, so 1 lands between 2 and 3.
        QTest::newRow("within a folder, 0 to 2") << false << QVector<QPoint>{{0, 0}} << 2 << 0 << true << "ABCD"
                                                 << "A:2,1,3 B:4 C: D:";
        // A holds three bookmarks, so row 3 is the position after the last one and is still valid.
        QTest::newRow("to another folder's end") << false << QVector<QPoint>{{1, 0}} << 3 << 0 << true << "ABCD"
                                                 << "A:1,2,3,4 B: C: D:";
        QTest::newRow("folder with a bookmark")
            << true << QVector<QPoint>{{0, -1}, {1, 0}} << 0 << -1 << false << "ABCD" << start;
        QTest::newRow("folders into a folder")
            << true << QVector<QPoint>{{0, -1}} << 0 << 2 << false << "ABCD" << start;
        QTest::newRow("bookmarks at the top level")
            << false << QVector<QPoint>{{0, 0}} << 1 << -1 << false << "ABCD" << start;
        // With four folders the last position is 4, so 5 is out of range.
        QTest::newRow("folder row past the end")
            << true << QVector<QPoint>{{0, -1}} << 5 << -1 << false << "ABCD" << start;
        // B holds one bookmark, so its positions are 0 and 1.
        QTest::newRow("bookmark row past the end")
            << false << QVector<QPoint>{{0, 0}} << 2 << 1 << false << "ABCD" << start;
    }

    void drops()
    {
        QFETCH(bool, folders);
        QFETCH(QVector<QPoint>, dragged);
        QFETCH(int, row);
        QFETCH(int, parentFolder);
        QFETCH(bool, accepted);
        QFETCH(QString, order);
        QFETCH(QString, contents);
        // The column only describes the row; what is dragged follows from the points, where a
        // negative y stands for the folder itself.
        Q_UNUSED(folders);
        const QVector<int> ids = makeFolders({"A", "B", "C", "D"}, {{1, 2, 3}, {4}});
        QModelIndexList indexes;
        for (const QPoint& d : dragged) {
            const QModelIndex folder = model->index(d.x(), 0);
            indexes << (d.y() < 0 ? folder : model->index(d.y(), 0, folder));
        }
        const auto data = drag(indexes);
        const QModelIndex parent = parentFolder < 0 ? QModelIndex() : model->index(parentFolder, 0);
        QCOMPARE(model->dropMimeData(data.get(), Qt::MoveAction, row, 0, parent), accepted);
        deliver();
        // The names are single letters, so the joined string can be cut up again below:
        // order.mid(r, 1) is the folder expected at row r.
        QString names;
        for (const QString& n : folderNames())
            names += n;
        QCOMPARE(names, order);
        QStringList parts;
        // Goes by creation order, not by the current one, so the text runs from A to D even when
        // the folders now read BACD.
        for (int i = 0; i < ids.size(); ++i) {
            QStringList nums;
            for (int n : entryNumbers(ids[i]))
                nums << QString::number(n);
            parts << QStringLiteral("%1:%2").arg(QChar('A' + i)).arg(nums.join(','));
        }
        QCOMPARE(parts.join(' '), contents);
        // The model follows the store.
        for (int r = 0; r < model->rowCount(); ++r)
            QCOMPARE(model->index(r, 0).data().toString(), order.mid(r, 1));
    }

    void payload()
    {
        makeFolders({"A", "B"}, {{1, 2, 3, 4}});
        const auto data = drag({model->index(1, 0), model->index(3, 0, model->index(0, 0))});
        // Compared byte by byte, so a change to the payload's layout fails here.
        QCOMPARE(data->data(QStringLiteral("application/x-playliststreemodelitems")).toHex(),
            QByteArray("00000002ffffffffffffffff000000010000000000000000"
                       "00000003"));
        QVERIFY(!model->canDropMimeData(data.get(), Qt::MoveAction, 0, 0, QModelIndex())); // mixed kinds

        // A count that the bytes do not hold is refused before anything is read.
        QMimeData huge;
        huge.setData(QStringLiteral("application/x-playliststreemodelitems"),
            QByteArray::fromHex("7fffffff"
                                "ffffffffffffffff"
                                "00000000"));
        QVERIFY(!model->canDropMimeData(&huge, Qt::MoveAction, 0, 0, QModelIndex()));
        // Called directly as well, because dropMimeData() must refuse by itself and not rely on
        // canDropMimeData() having been asked.
        QVERIFY(!model->dropMimeData(&huge, Qt::MoveAction, 0, 0, QModelIndex()));
        QCOMPARE(folderNames(), QStringList({"A", "B"}));
    }

    void renamesAndRows()
    {
        const QVector<int> ids = makeFolders({MoxSavedData::favoritesDefaultName(), "B", "C"}, {{}, {5, 6}});
        const QModelIndex b = model->index(1, 0);
        QCOMPARE(model->flags(b) & Qt::ItemIsEditable, Qt::ItemIsEditable);
        // A bookmark can be neither renamed nor dropped on.
        QCOMPARE(model->flags(model->index(0, 0, b)) & (Qt::ItemIsEditable | Qt::ItemIsDropEnabled), Qt::ItemFlags());
        QCOMPARE(model->index(1, 0, b).data(MoxPlaylistsTreeModel::LocationRole).value<MoxNavLoc>(), loc(6));
        // Bookmarks are not deleted through removeRows(); removeSelection() is the way that works.
        QVERIFY(!model->removeRows(0, 1, b));

        for (const QString& bad : {QString(601, QLatin1Char('x')), QStringLiteral("   ")})
            QVERIFY(!model->setData(b, bad));
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        QVERIFY(model->setData(b, QStringLiteral("  x  ")));
        // The store has the trimmed name already, before the change is delivered.
        QCOMPARE(saved->playlistName(ids[1]), QStringLiteral("x"));
        deliver();
        // The call to setData() and the delivered store change may announce the rename just once
        // between them.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(b.data().toString(), QStringLiteral("x"));

        // Folder changes move rows: an untouched folder's persistent index follows.
        QPersistentModelIndex c(model->index(2, 0));
        QPersistentModelIndex bp(b);
        // The order becomes C, favorites, B, so C goes from row 2 to 0 and B from row 1 to 2.
        saved->setPlaylistOrdering({ids[2], ids[0], ids[1]});
        deliver();
        QVERIFY(c.isValid());
        QCOMPARE(c.row(), 0);
        QCOMPARE(bp.row(), 2);
        // The delete and the create reach the model in one delivery: C, favorites, B becomes C, B,
        // E.
        saved->deletePlaylist(ids[0]);
        const int e = saved->createPlaylist(QStringLiteral("E"));
        deliver();
        QCOMPARE(c.row(), 0);
        QCOMPARE(bp.row(), 1);
        QCOMPARE(model->index(2, 0).data().toString(), QStringLiteral("E"));
        QVERIFY(e > 0);
        // Entry changes keep duplicates.
        QPersistentModelIndex six(model->index(1, 0, bp));
        // 5, 6 becomes 6, 5, 6. The index kept on the 6 at row 1 has two candidates and must
        // settle on the first, at row 0.
        saved->setPlaylistEntries(ids[1], {loc(6), loc(5), loc(6)});
        deliver();
        QCOMPARE(model->rowCount(bp), 3);
        QCOMPARE(six.row(), 0);
        QCOMPARE(six.data(MoxPlaylistsTreeModel::LocationRole).value<MoxNavLoc>(), loc(6));
    }

    // Kept bookmark indexes and a selection stay on their bookmarks while
    // folders move, arrive above them and go.
    void keptBookmarksFollowFolders()
    {
        // Attached before the folders exist, so it checks the model's signals for their insertion
        // as well as for the later moves.
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QVector<int> ids = makeFolders({"A", "B", "C"}, {{1, 2}, {3, 4}, {5}});
        QVector<QPersistentModelIndex> kept;
        for (int f = 0; f < model->rowCount(); ++f)
            for (int r = 0; r < model->rowCount(model->index(f, 0)); ++r)
                kept << model->index(r, 0, model->index(f, 0));
        // Reads the folder through the index's parent, so a bookmark that ended up under the wrong
        // folder changes the text. An index that is no longer valid reads "-".
        const auto named = [&] {
            QStringList out;
            for (const QPersistentModelIndex& i : kept)
                out << (i.isValid()
                        ? QStringLiteral("%1:%2")
                              .arg(i.parent().data().toString())
                              .arg(i.data(MoxPlaylistsTreeModel::LocationRole).value<MoxNavLoc>().disChannel.value())
                        : QStringLiteral("-"));
            return out.join(' ');
        };
        QItemSelectionModel selection(model.get());
        selection.select(kept[3], QItemSelectionModel::Select); // B:4

        saved->setPlaylistOrdering({ids[2], ids[0], ids[1]});
        deliver();
        QCOMPARE(named(), QStringLiteral("A:1 A:2 B:3 B:4 C:5"));
        const int e = saved->createPlaylist(QStringLiteral("E"));
        // Created and moved to the top before the delivery, so the model has to insert a row above
        // all the kept ones in the same step.
        saved->setPlaylistOrdering({e, ids[2], ids[0], ids[1]});
        deliver();
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("E"));
        QCOMPARE(named(), QStringLiteral("A:1 A:2 B:3 B:4 C:5"));
        saved->deletePlaylist(ids[2]);
        deliver();
        QCOMPARE(named(), QStringLiteral("A:1 A:2 B:3 B:4 -"));

        // Deleting the selection, as the bookmarks window does, takes B:4 only.
        QVERIFY(model->removeSelection(selection.selectedIndexes()));
        deliver();
        QCOMPARE(entryNumbers(ids[0]), QVector<int>({1, 2}));
        QCOMPARE(entryNumbers(ids[1]), QVector<int>({3}));
    }

    void removeSelection()
    {
        const QVector<int> ids = makeFolders({"A", "B"}, {{1, 2}, {3, 4, 5}});
        const QModelIndex a = model->index(0, 0), b = model->index(1, 0);
        // Folder A is selected together with a bookmark inside it, which must not get in the way
        // of deleting A. In B, rows 0 and 2 are meant as they stand before the deletion, so 3, 4,
        // 5 leaves 4.
        QVERIFY(model->removeSelection({a, model->index(0, 0, a), model->index(0, 0, b), model->index(2, 0, b)}));
        deliver();
        QCOMPARE(folderNames(), QStringList({"B"}));
        QCOMPARE(entryNumbers(ids[1]), QVector<int>({4}));
        // A selection without a valid index removes nothing and says so.
        QVERIFY(!model->removeSelection({QModelIndex()}));
    }
};

MOX_TEST_MAIN(TestPlaylistsTreeModel)

} // namespace
} // namespace tst_playliststreemodel

#include "tst_playliststreemodel.moc"
