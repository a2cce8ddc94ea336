// The ignored users window: removal writes the stored set, the list follows
// the manager, and the name filter.

#include "DisSocialTestEnv.h"

#include "app/MoxSavedData.h"
#include "app/MoxViewHooks.h"
#include "discord/social/DisIgnoreListEditor.h"

#include "support/TestMain.h"
#include <QtCore/QSortFilterProxyModel>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/qtest_gui.h>
#include <QtWidgets/QAction>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>

namespace tst_disignorelist {
namespace {

// Alpha and Beta get rows in the store. Late, like Stranger, gets none and is ignored while an
// editor is already open.
const FlakeId Alpha(0x1001);
const FlakeId Beta(0x1002);
const FlakeId Stranger(0x1003); // not in the store
const FlakeId Late(0x1004);
// Name under which the tests read the stored set back from the blob store.
const char* Key = "discord_ignored_users";

// The editor with the manager's store hooked to a real blob store.
struct IgnoreEnv : SocialEnv {
    // The base class is built first, so its store is ready to take the two users. The blob store
    // is created before the hooks that lead to it are installed.
    IgnoreEnv()
    {
        g_savedData = new MoxSavedData(nullptr);
        MoxViewHooks::install();
        store->addUser(Alpha, QStringLiteral("Alpha"));
        store->addUser(Beta, QStringLiteral("Beta"));
    }
    // Undoes the setup in reverse: the hooks go before the blob store is deleted. This body runs
    // ahead of the base class's own teardown, and the global is reset so that the next test does
    // not find a dangling pointer.
    ~IgnoreEnv()
    {
        MoxViewHooks::remove();
        delete g_savedData;
        g_savedData = nullptr;
    }
};

// Shows the editor window and picks out the parts the tests drive. It reads the manager's ignored
// users, so a test that wants rows from the start adds them before creating it.
struct Editor {
    Editor()
    {
        w.resize(300, 300);
        w.show();
        // Key presses meant as shortcuts take effect in an active window, and the list needs the
        // focus to get them.
        QApplication::setActiveWindow(&w);
        list = w.findChild<QListView*>();
        list->setFocus();
        proxy = qobject_cast<QSortFilterProxyModel*>(list->model());
        tester = std::make_unique<QAbstractItemModelTester>(proxy->sourceModel());
        filter = w.findChild<QLineEdit*>();
        // The action is found by its visible text. If that label changes, remove stays null, which
        // the removal test checks before using it.
        for (QAction* a : w.findChildren<QAction*>()) {
            if (a->text() == QStringLiteral("Remove Ignore"))
                remove = a;
        }
    }
    // The users of the shown rows, top to bottom.
    QVector<FlakeId> shown() const
    {
        QVector<FlakeId> out;
        for (int i = 0; i < proxy->rowCount(); ++i)
            out.append(proxy->index(i, 0).data(Qt::UserRole).value<FlakeId>());
        return out;
    }
    // Replaces the selection with the row of this user. For a user who is not shown the row is -1
    // and the index invalid, which leaves nothing selected.
    void select(FlakeId user)
    {
        const int row = shown().indexOf(user);
        list->selectionModel()->select(proxy->index(row, 0), QItemSelectionModel::ClearAndSelect);
    }
    void pressDelete() { QTest::keyClick(list, Qt::Key_Delete); }

    // Members are destroyed in reverse order, so the tester goes before the window whose model it
    // watches.
    DisIgnoreListEditor w{nullptr};
    QListView* list = nullptr;
    QSortFilterProxyModel* proxy = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester;
    QLineEdit* filter = nullptr;
    QAction* remove = nullptr;
};

// QDataStream writes big-endian by default, so Alpha, 0x1001, becomes the eight bytes
// 0000000000001001.
QByteArray id8(FlakeId id)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << id.value();
    return out;
}

class TestDisIgnoreList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void removingWritesTheStoredSet()
    {
        IgnoreEnv e;
        QVERIFY(e.signIn());
        for (FlakeId u : {Alpha, Beta, Stranger})
            g_disManager->addMutedUser(u);
        Editor ed;
        QCOMPARE(ed.shown().size(), 3);
        QVERIFY(ed.remove);

        // Nothing selected: the key does nothing.
        QVERIFY(!ed.remove->isEnabled());
        ed.pressDelete();
        QCOMPARE(g_disManager->mutedUsers().size(), 3);

        ed.select(Beta);
        QVERIFY(ed.remove->isEnabled());
        ed.pressDelete();
        const QByteArray blob = g_savedData->loadBlob(Key);
        // After Beta is removed two ids remain. They take 2 * 8 = 16 bytes behind the first eight,
        // which are compared separately, 24 in total.
        QCOMPARE(blob.size(), 8 + 16);
        QCOMPARE(blob.left(8), QByteArray::fromHex("0000000100000002"));
        const QByteArray ids = blob.mid(8);
        // The ignored users are kept as a set with no promised order, so both orders of the two
        // ids are accepted.
        QVERIFY(ids == id8(Alpha) + id8(Stranger) || ids == id8(Stranger) + id8(Alpha));
        QCOMPARE(ed.shown().size(), 2);
        QVERIFY(!ed.shown().contains(Beta));
        // Whether the removal leaves another row selected is left open. The action must merely
        // agree with the selection.
        QCOMPARE(ed.remove->isEnabled(), ed.list->selectionModel()->hasSelection());

        // Ignored meanwhile: at the bottom.
        g_disManager->addMutedUser(Late);
        QCOMPARE(ed.shown().size(), 3);
        QCOMPARE(ed.shown().last(), Late);

        // shown() returns a copy, so removing rows inside the loop does not disturb the iteration.
        for (FlakeId u : ed.shown()) {
            ed.select(u);
            ed.remove->trigger();
        }
        QCOMPARE(ed.shown().size(), 0);
        // With the last user gone the blob reads back empty, and not as leading bytes with no ids
        // behind them.
        QVERIFY(g_savedData->loadBlob(Key).isEmpty());
        Editor again;
        QCOMPARE(again.shown().size(), 0);
    }

    // Stranger is expected in each row: it has no name in the store, so no pattern can rule it
    // out. The patterns ignore case, as AL* finds Alpha, and may match inside a name, as et finds
    // Beta.
    void filterMatchesNamesLoosely_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QVector<FlakeId>>("shown");
        QTest::newRow("none") << QString() << QVector<FlakeId>{Alpha, Beta, Stranger};
        QTest::newRow("star") << "AL*" << QVector<FlakeId>{Alpha, Stranger};
        QTest::newRow("question mark") << "a?pha" << QVector<FlakeId>{Alpha, Stranger};
        QTest::newRow("inside") << "et" << QVector<FlakeId>{Beta, Stranger};
        QTest::newRow("no name matches") << "zzz" << QVector<FlakeId>{Stranger};
    }

    void filterMatchesNamesLoosely()
    {
        QFETCH(QString, pattern);
        QFETCH(QVector<FlakeId>, shown);
        IgnoreEnv e;
        QVERIFY(e.signIn());
        for (FlakeId u : {Alpha, Beta, Stranger})
            g_disManager->addMutedUser(u);
        Editor ed;
        QTest::keyClicks(ed.filter, pattern);
        QVector<FlakeId> got = ed.shown();
        // Both sides are sorted, since this test is about which users remain and not about their
        // order.
        std::sort(got.begin(), got.end());
        std::sort(shown.begin(), shown.end());
        QCOMPARE(got, shown);
    }

    void rowsShowNamesAndPruneAvatars()
    {
        IgnoreEnv e;
        QVERIFY(e.signIn());
        for (FlakeId u : {Alpha, Beta, Stranger})
            g_disManager->addMutedUser(u);
        Editor ed;
        auto* delegate = qobject_cast<DisIgnoreListEditorDelegate*>(ed.list->itemDelegate());
        QVERIFY(delegate);
        // grab renders the widget at once, so the delegate paints its rows without waiting for a
        // paint event.
        ed.list->grab();
        QCOMPARE(delegate->visCount(), 3);
        QTest::keyClicks(ed.filter, QStringLiteral("Beta"));
        // The filtered list is painted before the timer is fired. Three users were painted at
        // first, and pruning must drop Alpha alone, which leaves two.
        ed.list->grab();
        fire(findTimer(delegate, "pruneTimer"));
        QCOMPARE(findTimer(delegate, "pruneTimer")->interval(), 50);
        QCOMPARE(delegate->visCount(), 2); // Beta and the stranger
    }
};

MOX_TEST_MAIN(TestDisIgnoreList)

} // namespace
} // namespace tst_disignorelist

#include "tst_disignorelist.moc"
