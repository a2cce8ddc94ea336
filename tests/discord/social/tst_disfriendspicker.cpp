// The friends picker of group direct messages: its rows follow the store,
// the group limit governs "Add", and accepting adds each picked friend.

#include "DisSocialTestEnv.h"

#include "discord/social/DisFriendsPicker.h"
#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisWindowHooks.h"

#include <QtTest/QAbstractItemModelTester>
#include <QtTest/qtest_gui.h>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>

#include "support/TestMain.h"
#include <memory>

namespace tst_disfriendspicker {
namespace {

// These ids turn up again in the REST paths the tests expect, such as channels/500/recipients/101.
const FlakeId Group(500);
// Friends; Dee is already in the group.
const FlakeId Ann(101);
const FlakeId Ben(102);
const FlakeId Cat(103);
const FlakeId Dee(104);

// Filler members count up from 200, clear of the friends' ids and the own user's.
FlakeId member(int i)
{
    return FlakeId(quint64(200 + i));
}

// Signs in, fills the store and then opens the picker, so its first rows come from finished data.
// Tests must check both ok and picker before using the helpers, which dereference the picker.
class PickerFixture {
public:
    // A group of `members` (the own user and Dee among them) and four friends.
    explicit PickerFixture(int members)
    {
        // The sign-in comes first, since the picker is created for the own user.
        ok = e.signIn();
        for (FlakeId f : {Ann, Ben, Cat, Dee}) {
            e.store->addUser(f, QStringLiteral("friend%1").arg(f.toString()));
            e.relationship(f, 1);
        }
        e.relationship(FlakeId(300), 3); // a request, not a friend
        QVector<FlakeId> participants{Own, Dee};
        // Own and Dee are there already, so 8 members add 200 to 205; a count of 2 or less adds
        // nobody.
        for (int i = 0; participants.size() < members; ++i)
            participants << member(i);
        e.store->addPrivateChannel(Group, participants, true, QStringLiteral("group"));
        // The factory's result is cast to the concrete class; if that fails, picker stays null and
        // no tester is made.
        picker = qobject_cast<DisFriendsPicker*>(DisSocialWindows::createFriendsPicker(nullptr, Own, Group));
        if (picker) {
            // Checks the model's signals and indexes during every later row change and reports a
            // breach as a test failure.
            tester = std::make_unique<QAbstractItemModelTester>(picker->model(),
                QAbstractItemModelTester::FailureReportingMode::QtTest);
            picker->show();
        }
    }

    // The user id of a row is read through Qt::UserRole, as the model has no display text.
    QVector<FlakeId> rows() const
    {
        QVector<FlakeId> out;
        for (int r = 0; r < picker->model()->rowCount(); ++r)
            out << picker->model()->index(r).data(Qt::UserRole).value<FlakeId>();
        return out;
    }

    // For checks that do not care about the order of the rows.
    QSet<FlakeId> rowSet() const
    {
        const QVector<FlakeId> r = rows();
        return QSet<FlakeId>(r.begin(), r.end());
    }

    // Looked up anew on each call, because rows move as friends come and go. A user who is not
    // listed gives row -1.
    QModelIndex indexOf(FlakeId user) const { return picker->model()->index(rows().indexOf(user)); }

    // Adds to the selection, so repeated calls collect picks. It goes straight to the selection
    // model, past the mouse handling that rowsAndLimit() tests with clicks.
    void pick(FlakeId user)
    {
        picker->listView()->selectionModel()->select(indexOf(user), QItemSelectionModel::Select);
    }

    QSet<FlakeId> picked() const
    {
        QSet<FlakeId> out;
        for (const QModelIndex& i : picker->listView()->selectionModel()->selectedIndexes())
            out << i.data(Qt::UserRole).value<FlakeId>();
        return out;
    }

    // Stores the row before announcing it, so that whatever reads the store on the change finds
    // the new member.
    void addMember(FlakeId user)
    {
        e.store->exec(qPrintable(QStringLiteral("insert into private_channel_participant (channel_id, user_id) "
                                                "values (%1, %2)")
                                     .arg(Group.toString(), user.toString())));
        e.announce(DisChangeBuilder().add(DisChange::PrivateRecipientAdded, Group, user));
    }

    // Declared first and so destroyed last: the tester goes while the Discord globals still exist.
    SocialEnv e;
    bool ok = false;
    // Guarded, because accepting the dialog deletes it while the fixture lives on.
    QPointer<DisFriendsPicker> picker;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

class TestDisFriendsPicker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rowsAndLimit()
    {
        PickerFixture f(8);
        QVERIFY(f.ok && f.picker);
        QCOMPARE(f.picker->windowTitle(), QStringLiteral("Add Friends"));
        QVERIFY(f.picker->testAttribute(Qt::WA_DeleteOnClose));
        // Dee is listed although already a member, while user 300, a mere request, is not.
        QCOMPARE(f.rowSet(), (QSet<FlakeId>{Ann, Ben, Cat, Dee}));
        // A member's row lacks the enabled and selectable flags that Ann's has.
        QCOMPARE(f.picker->model()->flags(f.indexOf(Dee)), Qt::ItemNeverHasChildren);
        QCOMPARE(f.picker->model()->flags(f.indexOf(Ann)),
            Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
        QVERIFY(!f.picker->model()->index(0).data(Qt::DisplayRole).isValid());
        // Nothing picked yet, so there is nobody to add.
        QVERIFY(!f.picker->addButton()->isEnabled());
        // 10 allowed less 8 members leaves 2.
        QCOMPARE(f.picker->countLabel()->text(),
            QStringLiteral("Adding 0 friend(s) (2 may be chosen; total limit 10)"));

        f.pick(Ann);
        f.pick(Ben);
        QVERIFY(f.picker->addButton()->isEnabled());
        QCOMPARE(f.picker->countLabel()->text(),
            QStringLiteral("Adding 2 friend(s) (2 may be chosen; total limit 10)"));
        f.pick(Cat);
        // The list does accept a pick beyond the limit; the button is what stops it, 3 being more
        // than 2.
        QVERIFY(!f.picker->addButton()->isEnabled());
        QCOMPARE(f.picker->countLabel()->text(),
            QStringLiteral("Adding 3 friend(s) (2 may be chosen; total limit 10)"));

        // A member joining while the dialog is open greys that friend and
        // moves the count.
        f.picker->listView()->selectionModel()->clearSelection();
        f.addMember(Ann);
        // Ann is the ninth member now, so the label below has 10 - 9 = 1 left.
        QCOMPARE(f.picker->model()->flags(f.indexOf(Ann)), Qt::ItemNeverHasChildren);
        QCOMPARE(f.picker->countLabel()->text(),
            QStringLiteral("Adding 0 friend(s) (1 may be chosen; total limit 10)"));
        // A click on a member's row selects nothing.
        QListView* list = f.picker->listView();
        // visualRect() is in viewport coordinates, so the click must go to the viewport and not to
        // the list.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(f.indexOf(Ann)).center());
        QVERIFY(f.picked().isEmpty());
        // The same kind of click on a friend does select, which shows that the click before was
        // refused and did not just miss.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(f.indexOf(Ben)).center());
        QCOMPARE(f.picked(), QSet<FlakeId>{Ben});
    }

    void fullGroupsTakeNoOne_data()
    {
        // One group exactly full and one over the limit: both must show 0 places, not -2 for the
        // group of 12.
        QTest::addColumn<int>("members");
        QTest::newRow("10") << 10;
        QTest::newRow("12") << 12;
    }

    void fullGroupsTakeNoOne()
    {
        QFETCH(int, members);
        PickerFixture f(members);
        QVERIFY(f.ok && f.picker);
        f.pick(Ann);
        QCOMPARE(f.picker->countLabel()->text(),
            QStringLiteral("Adding 1 friend(s) (0 may be chosen; total limit 10)"));
        // A friend can still be picked, but 1 is more than 0.
        QVERIFY(!f.picker->addButton()->isEnabled());
    }

    void acceptingAddsEachPick()
    {
        PickerFixture f(3);
        QVERIFY(f.ok && f.picker);
        f.pick(Ann);
        f.pick(Cat);
        f.picker->addButton()->click();
        // Compared as sets, since the order in which the picks are sent is not part of the check.
        // No body follows the paths, so the requests carry none.
        const QStringList sent = f.e.waitForSocialRequests(2);
        QCOMPARE(QSet<QString>(sent.begin(), sent.end()),
            (QSet<QString>{QStringLiteral("PUT /api/v6/channels/500/recipients/101"),
                QStringLiteral("PUT /api/v6/channels/500/recipients/103")}));
        // The closed dialog is deleted through a deferred event; it is delivered here so that the
        // guarded pointer is null at the next line.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!f.picker);
        // Nothing more follows: the next request is one sent afterwards.
        g_disClient->deleteRelationship(Own, Ben);
        // Ben's removal marks the end. A surplus recipient request would either raise the count
        // above 3 or take the last place, and one of the two checks would fail.
        QCOMPARE(f.e.waitForSocialRequests(3).size(), 3);
        QCOMPARE(f.e.socialRequests().last(), QStringLiteral("DELETE /api/v6/users/@me/relationships/102"));
    }

    void removedFriendLeavesTheOtherPicks()
    {
        PickerFixture f(3);
        QVERIFY(f.ok && f.picker);
        f.pick(Ann);
        f.pick(Cat);
        // Ben is not picked; his row leaving must shift neither of the picks to another friend.
        f.e.removeRelationship(Ben);
        QCOMPARE(f.rowSet(), (QSet<FlakeId>{Ann, Cat, Dee}));
        QCOMPARE(f.picked(), (QSet<FlakeId>{Ann, Cat}));
        // Now a picked row leaves, and its pick goes with it.
        f.e.removeRelationship(Ann);
        QCOMPARE(f.rowSet(), (QSet<FlakeId>{Cat, Dee}));
        QCOMPARE(f.picked(), QSet<FlakeId>{Cat});
        // The group still has 3 members, so 10 - 3 = 7 places; the count fell to 1 with Ann's row.
        QCOMPARE(f.picker->countLabel()->text(),
            QStringLiteral("Adding 1 friend(s) (7 may be chosen; total limit 10)"));
        // A friend who comes back is listed again, unpicked.
        f.e.relationship(Ann, 1);
        QCOMPARE(f.rows().size(), 3);
        QCOMPARE(f.picked(), QSet<FlakeId>{Cat});
    }

    void membersAreDrawnAtHalfOpacity()
    {
        PickerFixture f(3);
        QVERIFY(f.ok && f.picker);
        f.picker->resize(300, 300);
        QListView* list = f.picker->listView();
        QVERIFY(QTest::qWaitForWindowExposed(f.picker));
        list->viewport()->grab(); // paints once: the rows' listeners exist
        // A red avatar at whatever size the rows ask for.
        for (int size = 8; size <= 48; ++size) {
            // The size the rows want is not fixed here, so every size from 8 to 48 is offered, to
            // a friend and to a member alike.
            QPixmap red(size, size);
            red.fill(Qt::red);
            for (FlakeId user : {Ann, Dee})
                emit g_disAvatarImages->avatarPresented(user, size, SharedImage::createPlain(red, QSize(size, size)));
        }
        // The second painting, now with the avatars.
        const QImage shot = list->viewport()->grab().toImage();
        const QRect friendRow = list->visualRect(f.indexOf(Ann));
        const QRect memberRow = list->visualRect(f.indexOf(Dee));
        // Sampled half a row height in from the left, inside the avatar; the background is taken
        // near the right end of the member's own row.
        const QColor opaque = shot.pixelColor(friendRow.left() + friendRow.height() / 2, friendRow.center().y());
        const QColor half = shot.pixelColor(memberRow.left() + memberRow.height() / 2, memberRow.center().y());
        const QColor base = shot.pixelColor(memberRow.right() - 2, memberRow.center().y());
        QCOMPARE(opaque, QColor(Qt::red));
        // Red at half opacity over the background is (255 + base) / 2 in red and base / 2 in
        // green. On white that gives 255 and 127; the 2 allows for rounding.
        QVERIFY2(qAbs(half.red() - (255 + base.red()) / 2) <= 2 && qAbs(half.green() - base.green() / 2) <= 2,
            qPrintable(half.name() + QLatin1Char(' ') + base.name()));

        // Rows that leave the view drop their listeners when the prune timer fires.
        QTimer* prune = findTimer(f.picker->delegate(), "pruneTimer");
        QVERIFY(prune);
        QCOMPARE(prune->interval(), 50);
        QVERIFY(prune->isSingleShot());
        // One listener for each painted row, Dee's included.
        QCOMPARE(f.picker->delegate()->listenedUsers().size(), 4);
        f.e.removeRelationship(Ben);
        // Fired by hand in place of the 50 ms wait; only Ben's listener is gone after it.
        fire(prune);
        const QList<FlakeId> kept = f.picker->delegate()->listenedUsers();
        QCOMPARE(QSet<FlakeId>(kept.begin(), kept.end()), (QSet<FlakeId>{Ann, Cat, Dee}));
    }
};

MOX_TEST_MAIN(TestDisFriendsPicker)

} // namespace
} // namespace tst_disfriendspicker

#include "tst_disfriendspicker.moc"
