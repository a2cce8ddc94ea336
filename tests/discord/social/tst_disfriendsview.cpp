// The Friends tab against the client's store, signed in on the loopback fakes.

#include "DisSocialTestEnv.h"

#include "discord/social/DisFriendsView.h"
#include "discord/social/DisRelationshipActionDialog.h"
#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisRelationship.h"
#include "toolkit/MoxToolButton.h"

#include <QtWidgets/QMenu>
#include <QtWidgets/QToolBar>

#include "support/TestMain.h"
#include <memory>

namespace tst_disfriendsview {
namespace {

const FlakeId Ann(101); // friend
const FlakeId Ben(102); // incoming request
const FlakeId Cat(103); // outgoing request
const FlakeId Dan(104); // blocked
const FlakeId Eve(105); // type 7
// Another own account, which no test signs in.
const FlakeId OtherOwn(43);

using Users = QSet<FlakeId>;

// One user of each relationship type, all belonging to Own. Eve's type 7 comes under none of the
// three toggles, so she must not be listed even with all of them on. It needs no signed-in user:
// the rows are stored and announced either way.
void fillRelationships(SocialEnv& e)
{
    e.store->addUser(Ann, QStringLiteral("ann"), QStringLiteral("0101"));
    e.store->addUser(Ben, QStringLiteral("ben"), QStringLiteral("0102"));
    e.store->addUser(Cat, QStringLiteral("cat"), QStringLiteral("0103"));
    e.store->addUser(Dan, QStringLiteral("dan"), QStringLiteral("0104"));
    e.store->addUser(Eve, QStringLiteral("eve"), QStringLiteral("0105"));
    e.relationship(Ann, 1);
    e.relationship(Ben, 3);
    e.relationship(Cat, 4);
    e.relationship(Dan, 2);
    e.relationship(Eve, 7);
}

// Signed in with the relationships above, and a page shown at 320×200.
struct ShownPage {
    // The relationships are in place before the page is created, so its first listing has them. A
    // failed sign-in skips the wait for the window but still leaves a page; tests check ok first.
    ShownPage()
    {
        ok = e.signIn();
        fillRelationships(e);
        page = std::make_unique<DisFriendsView>(nullptr);
        page->resize(320, 200);
        page->show();
        ok = ok && QTest::qWaitForWindowExposed(page.get());
    }

    // Declared before the page and so destroyed after it, since the page works on the globals this
    // sets up.
    SocialEnv e;
    bool ok = false;
    std::unique_ptr<DisFriendsView> page;
};

// A set, as the tests compare who is listed and not in which order.
Users listed(const DisFriendsView& page)
{
    const QVector<FlakeId> keys = page.listedUsers();
    return Users(keys.begin(), keys.end());
}

// Relies on the order of the actions: friends, pending, blocked. It uses trigger(), which acts
// like a user's click, and leaves alone those already as wanted: from the defaults to "blocked
// only" takes three triggers.
void setToggles(DisFriendsView& page, bool friends, bool pending, bool blocked)
{
    const bool wanted[] = {friends, pending, blocked};
    const QVector<QAction*> actions = page.friendsViewTypeActions();
    for (int i = 0; i < 3; ++i) {
        if (actions.at(i)->isChecked() != wanted[i])
            actions.at(i)->trigger();
    }
}

// itemVis() hands the record out through its argument. The pointer starts null and the callers
// dereference it unchecked, so ask for users with a row in the view.
QSharedPointer<DisFriendItemVis> visOf(const DisFriendsView& page, FlakeId user)
{
    QSharedPointer<DisFriendItemVis> vis;
    page.listView()->itemVis(user, &vis);
    return vis;
}

// The part of a row where the relationship icon goes, as painted.
QImage iconArea(const QImage& viewport, const QRect& row)
{
    // A QRect made of two points includes both corners. For a row 18 high this is from 18 to 5 px
    // left of the right edge, and 2 px in at top and bottom: 14 × 14 pixels.
    return viewport.copy(
        QRect(QPoint(row.right() - row.height(), row.top() + 2), QPoint(row.right() - 5, row.bottom() - 2)));
}

// The same area with `shape` painted on the row's background.
QImage expectedIconArea(const QImage& viewport, const QRect& row, int shape)
{
    // Same size and format as the grabbed viewport, so that the cut-out pieces compare as equal
    // images. The background is sampled from the row itself and need not be known.
    QImage out(viewport.size(), viewport.format());
    out.fill(viewport.pixelColor(row.right(), row.center().y()));
    QPainter p(&out);
    // Has to stay the same rectangle as in iconArea(), or the expected icon would be cut off or
    // shifted.
    const QRect rect(QPoint(row.right() - row.height(), row.top() + 2), QPoint(row.right() - 5, row.bottom() - 2));
    MoxGuiIcons::qiconOfShape(shape).paint(&p, rect, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    // The painter has to finish before the image is read.
    p.end();
    return iconArea(out, row);
}

// Looks for an exact match of red, green and blue and ignores alpha; an empty image has no colour.
bool hasColour(const QImage& image, const QColor& colour)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).rgb() == colour.rgb())
                return true;
        }
    }
    return false;
}

// Pages are made after the SocialEnv in each test and go before it. Most checks compare
// listingQueryCount() before and after a change, which tells a new query from a mere update of a
// row.
class TestDisFriendsView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        // Closing a window may just schedule its deletion. It is carried out here so that a dialog
        // of one test is not found by topLevels() in the next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void tabContract()
    {
        // Nobody signs in here: texts, toggles and tool bar items do not depend on an active user.
        SocialEnv e;
        DisFriendsView page(nullptr);
        QCOMPARE(page.tabText(), QStringLiteral("Discord Friends"));
        QVERIFY(!page.tabIcon().isNull());
        QCOMPARE(page.tabNavLoc(), MoxNavLoc::discordFriends());
        QCOMPARE(page.tabBadge(), 0);

        const QVector<QAction*> menus = page.tabMenuBarActions();
        QCOMPARE(menus.size(), 2);
        QCOMPARE(menus.at(0)->text(), QStringLiteral("Discord"));
        QCOMPARE(menus.at(1)->text(), QStringLiteral("Friends"));

        const QVector<QAction*> toggles = page.friendsViewTypeActions();
        // The Friends menu holds the very same action objects, so menu and tool bar cannot
        // disagree about a toggle.
        QCOMPARE(menus.at(1)->menu()->actions().toVector(), toggles);
        const char* texts[] = {"Friends", "Pending", "Blocked"};
        const bool checked[] = {true, true, false};
        for (int i = 0; i < 3; ++i) {
            QAction* a = toggles.at(i);
            QCOMPARE(a->text(), QString::fromLatin1(texts[i]));
            QCOMPARE(a->isChecked(), checked[i]);
            QVERIFY(a->isCheckable());
            QVERIFY(!a->isIconVisibleInMenu());
            // Ctrl+Alt+1 to Ctrl+Alt+3, in the order of the toggles.
            QCOMPARE(a->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+%1").arg(i + 1)));
        }

        // A spacer pushes the three toggles, with their texts, to the right end.
        QToolBar bar;
        page.tabAddToolBarItems(&bar);
        const QList<QAction*> items = bar.actions();
        QCOMPARE(items.size(), 4);
        QWidget* spacer = bar.widgetForAction(items.at(0));
        QVERIFY(spacer);
        QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        for (int i = 0; i < 3; ++i) {
            // Item 0 is the spacer, so the toggles start at 1.
            auto* item = qobject_cast<MoxToolBarWidgetAction*>(items.at(i + 1));
            QVERIFY(item);
            QVERIFY(item->showText());
        }

        QCOMPARE(page.listView()->_rowHeight, 18);
        // One scroll step moves by exactly one row.
        QCOMPARE(page.listView()->verticalScrollBar()->singleStep(), 18);
    }

    void listingFollowsTheToggles()
    {
        SocialEnv e;
        QVERIFY(e.signIn());
        fillRelationships(e);
        DisFriendsView page(nullptr);
        // The page was created after the sign-in and takes the user who is active already.
        QCOMPARE(page.ownUserId(), Own);

        struct Case {
            bool friends, pending, blocked;
            Users users;
        };
        // Each case starts from the toggles the one before left behind. Eve is in none of the
        // sets.
        const Case cases[] = {
            {true, true, false, {Ann, Ben, Cat}},
            {true, true, true, {Ann, Ben, Cat, Dan}},
            {false, false, true, {Dan}},
            {false, true, false, {Ben, Cat}},
            {false, false, false, {}},
        };
        for (const Case& c : cases) {
            setToggles(page, c.friends, c.pending, c.blocked);
            // The first toggle is flipped twice, which ends where it began: two more queries and
            // the same users. In the last case it goes on and off again, with nothing admitted at
            // the end.
            const int queries = page.listingQueryCount();
            page.friendsViewTypeActions().at(0)->trigger();
            page.friendsViewTypeActions().at(0)->trigger();
            // Every toggle re-runs the query, also when nothing is admitted.
            QCOMPARE(page.listingQueryCount(), queries + 2);
            QCOMPARE(listed(page), c.users);
        }
    }

    void noActiveUserListsNothing()
    {
        SocialEnv e;
        fillRelationships(e);
        DisFriendsView page(nullptr);
        setToggles(page, true, true, true);
        e.announce(DisChangeBuilder().overflow());
        QVERIFY(page.ownUserId().isNull());
        QVERIFY(page.listedUsers().isEmpty());
        // Neither the toggles nor the overflow start a query while there is no own user.
        QCOMPARE(page.listingQueryCount(), 0);

        // Signing in later lists the new active user's relationships.
        QVERIFY(e.signIn());
        QCOMPARE(page.ownUserId(), Own);
        // Dan is listed too, so the toggles set before the sign-in still hold.
        QCOMPARE(listed(page), (Users{Ann, Ben, Cat, Dan}));
    }

    void rowsPaintTheirRelationship()
    {
        ShownPage shown;
        QVERIFY(shown.ok);
        DisFriendsView& page = *shown.page;
        DisFriendsUniListView* list = page.listView();
        // With the default toggles these three are listed; Dan is not.
        for (FlakeId user : {Ann, Ben, Cat})
            QCOMPARE(list->visibleItemRect(user).height(), 18);
        QCOMPARE(visOf(page, Ann)->name, QStringLiteral("ann"));
        // The store holds "0101"; the "#" is added for the row.
        QCOMPARE(visOf(page, Ann)->discrim, QStringLiteral("#0101"));
        QCOMPARE(visOf(page, Ben)->relationship, 3);

        const QImage shot = list->viewport()->grab().toImage();
        const QRect friendRow = list->visibleItemRect(Ann);
        const QRect incomingRow = list->visibleItemRect(Ben);
        const QRect outgoingRow = list->visibleItemRect(Cat);
        // Expected and real icon are both painted here, so they can be compared pixel by pixel
        // without a stored picture.
        QCOMPARE(iconArea(shot, incomingRow), expectedIconArea(shot, incomingRow, 105));
        QCOMPARE(iconArea(shot, outgoingRow), expectedIconArea(shot, outgoingRow, 204));
        // Guards the two checks above: if both shapes looked alike, they could not tell incoming
        // from outgoing.
        QVERIFY(iconArea(shot, outgoingRow) != expectedIconArea(shot, outgoingRow, 105));
        // The friend's row has no icon: the area is bare background.
        QImage bare = iconArea(shot, friendRow);
        QImage background(bare.size(), bare.format());
        background.fill(shot.pixelColor(friendRow.right(), friendRow.center().y()));
        QCOMPARE(bare, background);
        // The name 33 px in, the discriminator one "_" after it, dimmer.
        const QFontMetrics fm(list->font());
        // If "ann" were 20 px wide and "_" 6 px, the discriminator would start at 33 + 20 + 6 =
        // 59.
        const int discrimX = 33 + fm.horizontalAdvance(QStringLiteral("ann")) + fm.horizontalAdvance(QLatin1Char('_'));
        const QPalette pal = list->palette();
        QVERIFY(hasColour(shot.copy(QRect(33, friendRow.top(), discrimX - 33, 18)), pal.color(QPalette::Text)));
        const QImage discrim = shot.copy(QRect(discrimX, friendRow.top(), fm.horizontalAdvance("#0101"), 18));
        QVERIFY(hasColour(discrim, pal.color(QPalette::Disabled, QPalette::Text)));
        // Without this, a discriminator painted partly in the normal text colour would still pass.
        QVERIFY(!hasColour(discrim, pal.color(QPalette::Text)));
    }

    void changeSetsUpdateVisibleRows()
    {
        ShownPage shown;
        QVERIFY(shown.ok);
        SocialEnv& e = shown.e;
        DisFriendsView& page = *shown.page;
        // The starting point; each later count is this plus the listings that had to run again.
        const int queries = page.listingQueryCount();

        // A rename of a listed user updates its row, without a new query.
        e.store->addUser(Ann, QStringLiteral("annie"), QStringLiteral("0101"));
        e.announce(DisChangeBuilder().add(DisChange::UserChanged, Ann));
        // The row shows the new name although no listing ran, so the user was read on its own.
        QCOMPARE(visOf(page, Ann)->name, QStringLiteral("annie"));
        QCOMPARE(page.listingQueryCount(), queries);

        // A relationship of another own account refreshes the row (here it
        // picks up a change of the own relationship not announced yet) but
        // does not re-run the listing.
        e.store->addRelationship(Own, Ben, 1);
        e.relationship(Ben, 1, OtherOwn);
        QCOMPARE(visOf(page, Ben)->relationship, 1);
        QCOMPARE(page.listingQueryCount(), queries);

        // Avatars only count at the row's size.
        const SharedImage picture = SharedImage::createPlain(QPixmap(32, 32), QSize(32, 32));
        emit g_disAvatarImages->avatarPresented(Ann, 32, picture);
        // Offered at 32 px for a row 18 px high: ignored. The 18 px picture below is taken.
        QVERIFY(visOf(page, Ann)->avatar != picture);
        const SharedImage small = SharedImage::createPlain(QPixmap(18, 18), QSize(18, 18));
        emit g_disAvatarImages->avatarPresented(Ann, 18, small);
        QVERIFY(visOf(page, Ann)->avatar == small);

        // Own relationships and own guild positions re-run the listing.
        e.relationship(FlakeId(106), 1);
        // A new relationship of the own user can change who is listed, so it costs one query,
        // unlike the rename above.
        QCOMPARE(page.listingQueryCount(), queries + 1);
        QVERIFY(listed(page).contains(FlakeId(106)));
        e.announce(DisChangeBuilder().add(DisChange::GuildPositionsChanged, Own));
        QCOMPARE(page.listingQueryCount(), queries + 2);
        e.announce(DisChangeBuilder().add(DisChange::GuildPositionsChanged, OtherOwn));
        e.announce(DisChangeBuilder().add(DisChange::PresenceChanged, Own));
        // Positions of another account and a presence change leave the listing alone.
        QCOMPARE(page.listingQueryCount(), queries + 2);
        e.removeRelationship(Ann);
        QVERIFY(!listed(page).contains(Ann));
    }

    void badgeCountsIncomingRequests()
    {
        SocialEnv e;
        QVERIFY(e.signIn());
        fillRelationships(e);
        e.relationship(FlakeId(106), 3);
        // Ben and user 106. Cat's outgoing request does not count.
        QCOMPARE(g_disManager->pendingFriendRequests(), 2);

        // Requests waiting before the page exists show at once.
        DisFriendsView page(nullptr);
        // Two waiting requests give a badge value of 4, so tabBadge() is not the bare count.
        QCOMPARE(page.tabBadge(), 4);

        QSignalSpy changed(&page, &DisFriendsView::tabDataChanged);
        // Both requests go in one statement and are announced in one change set, which is why a
        // single signal is expected below.
        e.store->exec("delete from user_relationship where type = 3");
        e.announce(DisChangeBuilder()
                       .add(DisChange::RelationshipRemoved, Own, Ben)
                       .add(DisChange::RelationshipRemoved, Own, FlakeId(106)));
        QCOMPARE(changed.count(), 1);
        // Only the badge is named as changed, not the tab's other data.
        QCOMPARE(changed.at(0).at(0).value<MoxTabbedDataChangeFlags>(),
            MoxTabbedDataChangeFlags(MoxTabbedDataChangeFlag::Badge));
        QCOMPARE(page.tabBadge(), 0);

        // The same count again is no change; a negative one shows no badge.
        emit g_disManager->pendingFriendRequestsCountChanged(0);
        QCOMPARE(changed.count(), 1);
        emit g_disManager->pendingFriendRequestsCountChanged(-1);
        // The count went from 0 to -1, which is announced although the badge is 0 both times: what
        // is compared is the count, not the badge made from it.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(page.tabBadge(), 0);
    }

    void contextMenuOffersTheRelationshipActions()
    {
        ShownPage shown;
        QVERIFY(shown.ok);
        SocialEnv& e = shown.e;
        DisFriendsView& page = *shown.page;
        DisFriendsUniListView* list = page.listView();
        const QRect row = list->visibleItemRect(Ben);
        // The event is sent straight to the viewport, so it needs the position twice: in viewport
        // coordinates to find the row, and in global ones.
        QContextMenuEvent event(QContextMenuEvent::Mouse, row.center(), list->viewport()->mapToGlobal(row.center()));
        QCoreApplication::sendEvent(list->viewport(), &event);
        QVERIFY(event.isAccepted());
        // The right click also selects the row and makes it current, so the menu acts on Ben.
        QCOMPARE(list->selectedKeys(), (QSet<FlakeId>{Ben}));
        QVERIFY(list->_hasCurrent && list->_currentKey == Ben);

        QMenu* menu = list->findChild<QMenu*>();
        QVERIFY(menu);
        // Polled, since the menu may open after the event has been handled.
        QTRY_VERIFY(menu->isVisible());
        QAction* accept = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->text() == DisRelationship::textForAction(DisRelationship::AcceptFriendRequest))
                accept = a;
        }
        // The action is found by its text; this fails if the menu does not offer it for an
        // incoming request.
        QVERIFY(accept);
        accept->trigger();
        // Triggering the action from code does not close the menu as a click would.
        menu->hide();
        const QVector<DisRelationshipActionDialog*> dialogs = topLevels<DisRelationshipActionDialog>();
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.at(0)->ownUserId(), Own);
        QCOMPARE(dialogs.at(0)->otherUserIds(), QVector<FlakeId>{Ben});
        QCOMPARE(dialogs.at(0)->actionType(), DisRelationship::AcceptFriendRequest);
        // Choosing the action opened a dialog for confirmation; the request goes out once that is
        // accepted.
        dialogs.at(0)->accept();
        // Accepting is a PUT on the other user's id with an empty JSON object as its body.
        QCOMPARE(e.waitForSocialRequests(1), QStringList{QStringLiteral("PUT /api/v6/users/@me/relationships/102 {}")});
    }
};

MOX_TEST_MAIN(TestDisFriendsView)

} // namespace
} // namespace tst_disfriendsview

#include "tst_disfriendsview.moc"
