/*
 * Exercises the tab area from outside. Except for the value store test, each test builds its own
 * MoxMainTabs, opens locations through open() and compares titles, indexes, signals, geometry or
 * pixels with exact expectations. The pages are mostly FakeTabPage objects, which report through
 * static members: log records the calls they get, acceptInPlace decides whether a page takes a new
 * location itself, and alive counts the instances. Because that state is shared, init() resets it
 * and registers the page class before a test, and cleanup() unregisters it and checks that no page
 * is left. Within a test the steps build on each other, so tab indexes depend on what was opened
 * or closed before.
 */
#include "core/gui/MoxAppTheme.h"
#include "shell/IMoxTabbedWidget.h"
#include "shell/MoxMainTabs.h"
#include "support/BadgeStyleGlobals.h"
#include "support/FakeTabPage.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"
#include "toolkit/MoxProxyStyles.h"

#include "support/TestMain.h"
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>

namespace tst_tabarea {
namespace {

// The same colour goes to BadgeStyleGlobals::init() and is searched for by badgePixels(); the two
// must stay equal or no badge pixel is found.
const QColor kBadgeFill(255, 0, 255);

MoxNavLoc chan(quint64 id)
{
    return MoxNavLoc::discordChannel(FlakeId(id));
}

FakeTabPage* fakeAt(MoxMainTabs& tabs, int i)
{
    // Gives null for an empty tab and for a page of another class, such as the placeholder; most
    // callers dereference the result at once, so they must know that a fake page is there.
    return qobject_cast<FakeTabPage*>(tabs.widget(i));
}

// Counts exact matches only, so edge pixels blended with the background are left out and callers
// should test for a minimum, not a precise number. The rectangle is used directly as image
// coordinates, which fits a grab at device pixel ratio 1.
int badgePixels(const QImage& img, const QRect& r)
{
    int n = 0;
    // QRect::bottom() and right() are the last row and column inside the rectangle, hence <= in
    // both loops.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.pixelColor(x, y) == kBadgeFill)
                ++n;
    return n;
}

// Opens the tab context menu of tab i and returns it.
QMenu* contextMenuOf(MoxMainTabs& tabs, int i)
{
    QTabBar* bar = tabs.tabBar();
    const QPoint pos = bar->tabRect(i).center();
    QContextMenuEvent ev(QContextMenuEvent::Mouse, pos, bar->mapToGlobal(pos));
    // sendEvent() returns only after the handler has run, so the menu can be looked up right away,
    // provided that the handler does not block while the menu is open.
    QApplication::sendEvent(bar, &ev);
    // Menus of earlier calls may still exist under the same object name, so the last one found is
    // taken as the newest.
    const QList<QMenu*> menus = tabs.findChildren<QMenu*>(QStringLiteral("TabCtxMenu"));
    return menus.isEmpty() ? nullptr : menus.last();
}

QAction* entry(QMenu* menu, const QString& text)
{
    // Compares the whole text, so a renamed entry gives null, which most callers would
    // dereference.
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

void open(MoxMainTabs& tabs, const MoxNavLoc& loc, MoxTabs::TargetHint t, MoxTabs::SubstitueHint s,
    MoxTabs::ChangeToHint c)
{
    tabs.openNavLoc(loc, t, s, c);
}

// Short names for the three hints in the order open() takes them: which tab to use, whether a tab
// already showing the place may serve instead, and whether to make the tab current.
constexpr auto Cur = MoxTabs::TargetHint::CurrentTab;
constexpr auto New = MoxTabs::TargetHint::NewTab;
constexpr auto Sub = MoxTabs::SubstitueHint::Substitute;
constexpr auto NoSub = MoxTabs::SubstitueHint::NoSubstitute;
constexpr auto Go = MoxTabs::ChangeToHint::ChangeTo;
constexpr auto Stay = MoxTabs::ChangeToHint::DontChangeTo;

class TestTabArea : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { BadgeStyleGlobals::init(kBadgeFill); }
    void cleanupTestCase() { BadgeStyleGlobals::deinit(); }
    void init()
    {
        FakeTabPage::log.clear();
        FakeTabPage::acceptInPlace = false;
        for (quint32 v : {0u, 1u, 2u})
            QVERIFY(MoxTabs::registerPage<FakeTabPage>(MoxNav::Type::Discord, v));
    }
    void cleanup()
    {
        for (quint32 v : {0u, 1u, 2u})
            MoxTabs::unregisterPage(MoxNav::Type::Discord, v);
        // Waiting runs the event loop, which carries out pending deleteLater() calls. The test's
        // own MoxMainTabs is gone by now, so a count above 0 means a page outlived its tabs.
        QTest::qWait(1);
        QCOMPARE(FakeTabPage::alive, 0);
    }

    void valueStores()
    {
        const QLatin1String a("a"), b("b"), c("c");
        MoxTabVarList list;
        MoxTabBatonStore store({&list});
        store.put(a, 1);
        store.put(b, 2);
        store.put(c, 3);
        // take() removes what it returns: a=1, b=2, c=3 becomes c=3, b=2, and a second take of a
        // finds nothing. The order of the entries is therefore not kept.
        MoxTabBatonLoad load({&list});
        QCOMPARE(load.take(a), QVariant(1));
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].key, c); // the last entry fills the freed place
        QCOMPARE(list[1].key, b);
        QVERIFY(!load.take(a).isValid());

        MoxTabPlantStore plant({&list});
        // Putting an existing key replaces its value: b goes from 2 to 20 to 21 while the list
        // stays at two entries.
        plant.put(b, 20);
        plant.put(b, 21);
        QCOMPARE(list.size(), 2);
        MoxTabPlantLoad plantLoad({&list});
        QCOMPARE(plantLoad.get(b), QVariant(21));
        QCOMPARE(plantLoad.get(b), QVariant(21)); // reading keeps it
        // Keys match as a whole; the stored b is not found under bb.
        QVERIFY(!plantLoad.get(QLatin1String("bb")).isValid());

        // A null list is allowed: put() has no effect and both kinds of load answer with an
        // invalid QVariant.
        MoxTabBatonStore noStore({nullptr});
        noStore.put(a, 1);
        MoxTabPlantStore noPlant({nullptr});
        noPlant.put(a, 1);
        QVERIFY(!MoxTabBatonLoad({nullptr}).take(a).isValid());
        QVERIFY(!MoxTabPlantLoad({nullptr}).get(a).isValid());
    }

    void pageCallOrder()
    {
        MoxMainTabs tabs;
        open(tabs, chan(1), New, NoSub, Go);
        // The exact list fixes the order: the page is constructed, begun while not yet connected,
        // asked for its tool bar once connected, and told its status last.
        QCOMPARE(FakeTabPage::log, QStringList({"ctor", "begin connected=0", "toolbar connected=1", "status 1"}));
        // A QPointer, because this page is deleted further down and the test watches it turn null.
        QPointer<FakeTabPage> first = fakeAt(tabs, 0);
        QVERIFY(first);
        QCOMPARE(tabs.tabBar()->tabText(0), QStringLiteral("Fake"));
        QCOMPARE(tabs.toolBarAt(0)->actions().size(), 4); // Back, Forward, the page's two

        // A background tab: no status call.
        FakeTabPage::log.clear();
        open(tabs, chan(9), New, NoSub, Stay);
        QCOMPARE(FakeTabPage::log, QStringList({"ctor", "begin connected=0", "toolbar connected=1"}));
        QCOMPARE(tabs.currentIndex(), 0);

        // Accepted in place: same page, the step left is the plant store.
        FakeTabPage::acceptInPlace = true;
        FakeTabPage::log.clear();
        open(tabs, chan(2), Cur, NoSub, Go);
        QCOMPARE(FakeTabPage::log, QStringList({"update"}));
        QCOMPARE(fakeAt(tabs, 0), first.data());
        QVERIFY(tabs.backAction()->isEnabled());
        QVERIFY(!tabs.forwardAction()->isEnabled());
        // In-place acceptance is still on, so the same page object returns to channel 1 and is
        // handed the plant value stored when it left that channel.
        tabs.goBackInCurrentTabHistory();
        QCOMPARE(first->plantSeen, QVariant(QStringLiteral("plant:") + FakeTabPage::describe(chan(1))));
        QVERIFY(first->loc == chan(1));
        QVERIFY(tabs.forwardAction()->isEnabled());

        // Refused: the old page ends and is deleted later; its tool-bar items go with it.
        FakeTabPage::acceptInPlace = false;
        FakeTabPage::log.clear();
        open(tabs, chan(3), Cur, NoSub, Go);
        QCOMPARE(FakeTabPage::log,
            QStringList({"end", "ctor", "begin connected=0", "toolbar connected=1", "status 1"}));
        // Still alive but without a parent: deletion must wait for the event loop, which first
        // runs again in the QTRY_VERIFY below. Deleting the page at once would fail here.
        QVERIFY(first);
        QVERIFY(!first->parent());
        QVERIFY(fakeAt(tabs, 0) != first.data());
        QCOMPARE(tabs.toolBarAt(0)->actions().size(), 4);
        // The baton passes from the outgoing page to its replacement. It names channel 1, not 2,
        // because the step back had returned the old page there.
        QCOMPARE(fakeAt(tabs, 0)->batonSeen, QVariant(QStringLiteral("baton:") + FakeTabPage::describe(chan(1))));
        QTRY_VERIFY(!first);
    }

    void openNavLocCases()
    {
        MoxMainTabs tabs;
        tabs.resize(500, 300);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));

        // With no tabs, CurrentTab adds one.
        open(tabs, chan(1), Cur, NoSub, Go);
        QCOMPARE(tabs.count(), 1);
        // The tabs are now channel 1 at index 0, friends at 1 and channel 3 at 2; the index checks
        // below rely on this.
        open(tabs, MoxNavLoc::discordFriends(), New, NoSub, Go);
        open(tabs, chan(3), New, NoSub, Go);
        QCOMPARE(tabs.count(), 3);
        QCOMPARE(tabs.currentIndex(), 2);

        // An existing tab with DontChangeTo: nothing at all.
        FakeTabPage::log.clear();
        open(tabs, chan(1), New, Sub, Stay);
        QCOMPARE(tabs.count(), 3);
        QCOMPARE(tabs.currentIndex(), 2);
        QVERIFY(FakeTabPage::log.isEmpty());

        // With ChangeTo it becomes current and nothing else happens.
        open(tabs, chan(1), Cur, Sub, Go);
        QCOMPARE(tabs.currentIndex(), 0);
        QCOMPARE(tabs.count(), 3);
        // Status 0 must come before status 1 in the log; a switch that announced the new state
        // first would fail.
        QCOMPARE(FakeTabPage::log, QStringList({"status 0", "status 1"}));
        // Substitution won over CurrentTab: tab 2 was not navigated, and tab 0, now current,
        // gained no history step.
        QVERIFY(!tabs.backAction()->isEnabled());

        // Any two friends locations are the same place.
        MoxNavLoc otherFriends = MoxNavLoc::discordFriends();
        // Makes the two locations differ in one field, so the match must ignore that field for
        // friends.
        otherFriends.disChannel = FlakeId(quint64(77));
        open(tabs, otherFriends, New, Sub, Go);
        QCOMPARE(tabs.count(), 3);
        QCOMPARE(tabs.currentIndex(), 1);

        // The current tab's own location: no step, no page, focus unchanged.
        QLineEdit* outside = new QLineEdit(&tabs);
        outside->show();
        outside->setFocus();
        QWidget* page = tabs.currentWidget();
        FakeTabPage::log.clear();
        // NoSubstitute rules out the search for a matching tab, so this tests the comparison with
        // the current tab's own location.
        open(tabs, MoxNavLoc::discordFriends(), Cur, NoSub, Go);
        QCOMPARE(tabs.currentWidget(), page);
        QVERIFY(FakeTabPage::log.isEmpty());
        QVERIFY(!tabs.backAction()->isEnabled());
        QCOMPARE(QApplication::focusWidget(), outside);

        // An empty tab never matches, not even the none location.
        open(tabs, MoxNavLoc(), New, NoSub, Go);
        QCOMPARE(tabs.count(), 4);
        QCOMPARE(tabs.tabBar()->tabText(3), QStringLiteral("New Tab"));
        // Tab 3 already has the none location, yet Substitute adds a fifth tab instead of going to
        // it.
        open(tabs, MoxNavLoc(), New, Sub, Go);
        QCOMPARE(tabs.count(), 5);
        QVERIFY(!tabs.widget(4));
    }

    void badgeTotal()
    {
        MoxMainTabs tabs;
        QSignalSpy spy(&tabs, &MoxMainTabs::badgeTotalChanged);
        open(tabs, chan(1), New, NoSub, Go);
        open(tabs, chan(2), New, NoSub, Go);
        fakeAt(tabs, 0)->setBadge(3);
        QVERIFY(!tabs.badgeTotal()); // the timer recomputes it
        QTRY_COMPARE(spy.count(), 1);
        QVERIFY(tabs.badgeTotal());
        fakeAt(tabs, 0)->setBadge(0);
        QTRY_COMPARE(spy.count(), 2);
        QVERIFY(!tabs.badgeTotal());
        // Leaves time for a stray timer shot; an unchanged total must not be signalled again.
        QTest::qWait(5);
        QCOMPARE(spy.count(), 2);

        // A departing page takes its badge with it.
        fakeAt(tabs, 1)->setBadge(6);
        QTRY_VERIFY(tabs.badgeTotal());
        // Tab 1 is current, so opening the none location there removes the page that holds the
        // badge of 6, and the total must fall back to zero.
        open(tabs, MoxNavLoc(), Cur, NoSub, Go);
        QTRY_VERIFY(!tabs.badgeTotal());
    }

    void contextMenuAndClosing()
    {
        MoxMainTabs tabs;
        tabs.resize(600, 300);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        open(tabs, chan(1), New, NoSub, Go);

        QMenu* menu = contextMenuOf(tabs, 0);
        QVERIFY(menu);
        // With a single tab there are no others to close, and nothing has been closed yet that
        // could be reopened.
        QVERIFY(!entry(menu, "Close Other Tabs")->isEnabled());
        QVERIFY(entry(menu, "Close Tab")->isEnabled());
        QVERIFY(!entry(menu, "Reopen Tab")->isEnabled());
        menu->close();

        open(tabs, chan(2), New, NoSub, Go);
        open(tabs, chan(3), New, NoSub, Go);
        menu = contextMenuOf(tabs, 0);
        QVERIFY(entry(menu, "Close Other Tabs")->isEnabled());
        // The new tab goes right after the clicked one, not at the end: channel 1, empty, channel
        // 2, channel 3. Channel 2 thereby moves from index 1 to 2.
        entry(menu, "New Tab")->trigger();
        QCOMPARE(tabs.count(), 4);
        QVERIFY(!tabs.widget(1));
        QCOMPARE(tabs.currentIndex(), 1);
        QVERIFY(tabs.navLocAtIndex(2) == chan(2));

        // The handlers check the index again: a stale menu does nothing.
        menu = contextMenuOf(tabs, 3);
        QAction* closeTab = entry(menu, "Close Tab");
        QSignalSpy close(&tabs, &MoxMainTabs::tabCloseRequested);
        // Closing from the right keeps the second index valid. Two tabs remain, so the menu's
        // index 3 is out of range. The count of 0 below also shows that closeTab() itself emits no
        // request.
        tabs.closeTab(3);
        tabs.closeTab(2);
        closeTab->trigger();
        QCOMPARE(close.count(), 0);
        menu->close();
        // So does a stale "Reopen Tab": its tab is gone.
        menu = contextMenuOf(tabs, 1);
        QAction* reopen = entry(menu, "Reopen Tab");
        QVERIFY(reopen->isEnabled());
        tabs.closeTab(1);
        reopen->trigger();
        QCOMPARE(tabs.count(), 1);
        menu->close();
        // Called directly, the same operation turns one tab into two, so it was the menu's lost
        // tab that stopped it above and not an empty list of closed tabs.
        tabs.reopenClosedTab();
        QCOMPARE(tabs.count(), 2);

        // A middle click asks to close, also with close buttons hidden.
        tabs.setTabsClosable(false);
        QTest::mouseClick(tabs.tabBar(), Qt::MiddleButton, Qt::NoModifier, tabs.tabBar()->tabRect(1).center());
        QCOMPARE(close.count(), 1);
        QCOMPARE(close.at(0).at(0).toInt(), 1);
        QCOMPARE(tabs.count(), 2); // the owner decides
    }

    void statusArea()
    {
        MoxMainTabs tabs;
        open(tabs, chan(1), New, NoSub, Go);
        // DontChangeTo keeps tab 0 current, which makes this the page whose updates must be
        // ignored below.
        open(tabs, chan(2), New, NoSub, Stay);
        QWidget* area = tabs.statusWidget();
        QCOMPARE(tabs.statusWidget(), area);
        area->resize(200, 20);
        area->show();
        QVERIFY(QTest::qWaitForWindowExposed(area));
        FakeTabPage* cur = fakeAt(tabs, 0);
        FakeTabPage* other = fakeAt(tabs, 1);
        QTRY_VERIFY(cur->statusPaints > 0);
        // Lets repaints still under way finish, so that the count taken next is stable.
        QTest::qWait(20);
        const int before = cur->statusPaints;
        emit other->tabStatusUpdated(QRect());
        QTest::qWait(20);
        QCOMPARE(cur->statusPaints, before);
        QCOMPARE(other->statusPaints, 0);
        emit cur->tabStatusUpdated(QRect(0, 0, 5, 5));
        QTRY_VERIFY(cur->statusPaints > before);

        // The test deletes the area itself, so the tabs must notice that and build a fresh widget
        // on the next call instead of returning the dead pointer.
        delete area;
        QWidget* again = tabs.statusWidget();
        QVERIFY(again);
        delete again;
    }

    void registry()
    {
        // init() registered the fake page for this view; without this step hasRegisteredPage()
        // would see that one. cleanup() unregisters the view once more, so doing it twice must be
        // harmless.
        MoxTabs::unregisterPage(MoxNav::Type::Discord, MoxNav::DiscordView::Channel);
        QVERIFY(!MoxTabs::registerPage<MisspelledTabPage>(MoxNav::Type::Discord, MoxNav::DiscordView::Channel));
        QVERIFY(!MoxTabs::hasRegisteredPage(MoxNav::Type::Discord, MoxNav::DiscordView::Channel));

        MoxMainTabs tabs;
        // With no page class registered, the tab still keeps its location, takes the service's
        // name as title and can be found again by Substitute.
        open(tabs, chan(42), New, NoSub, Go);
        auto* placeholder = qobject_cast<MoxPlaceholderPage*>(tabs.widget(0));
        QVERIFY(placeholder);
        QVERIFY(tabs.navLocAtIndex(0) == chan(42));
        QCOMPARE(tabs.tabBar()->tabText(0), QStringLiteral("Discord"));
        QVERIFY(placeholder->children().isEmpty());
        // Makes tab 1 current, so that the return to tab 0 in the next step shows up in
        // currentIndex().
        open(tabs, MoxNavLoc(), New, NoSub, Go);
        open(tabs, chan(42), New, Sub, Go);
        QCOMPARE(tabs.count(), 2);
        QCOMPARE(tabs.currentIndex(), 0);

        const MoxNavLoc skChan = MoxNavLoc::slackChannel(5, SkId::literal("C1"));
        const MoxNavLoc notifs = MoxNavLoc::notifications();
        open(tabs, skChan, New, NoSub, Go);
        open(tabs, notifs, New, NoSub, Go);
        QCOMPARE(tabs.tabBar()->tabText(2), QStringLiteral("Slack"));
        QCOMPARE(tabs.tabBar()->tabText(3), QStringLiteral("Notifications"));
        QVERIFY(tabs.navLocAtIndex(2) == skChan);

        // The accounts page is the shell's own.
        open(tabs, MoxNavLoc::accounts(), New, NoSub, Go);
        QVERIFY(!qobject_cast<MoxPlaceholderPage*>(tabs.widget(4)));
        QCOMPARE(tabs.tabBar()->tabText(4), QStringLiteral("Accounts"));
    }

    void tabBarPixels()
    {
        // Pixels and tab widths depend on the style, so a fixed one is used. It is set for the
        // whole application and stays in place for the test after this one.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        MoxMainTabs tabs;
        for (int i = 0; i < 3; ++i)
            open(tabs, chan(quint64(i + 1)), New, NoSub, Stay);
        fakeAt(tabs, 1)->setBadge(6);
        tabs.resize(700, 200);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        QTabBar* bar = tabs.tabBar();
        // The bar may be narrower than the window, so the window is resized by the bar's
        // shortfall: a bar of 690 in a window of 700 gives 611. A width of 601 is three times 200
        // with 1 left over, and the last tab must get that extra pixel.
        tabs.resize(700 + 601 - bar->width(), 200);
        QTRY_COMPARE(bar->width(), 601);
        QTRY_COMPARE(bar->tabRect(2).width(), 201);
        QCOMPARE(bar->tabRect(0).width(), 200);
        QCOMPARE(bar->tabRect(1).width(), 200);
        const QImage img = bar->grab().toImage();
        QCOMPARE(badgePixels(img, bar->tabRect(0)), 0);
        QVERIFY(badgePixels(img, bar->tabRect(1)) > 10);
        QCOMPARE(badgePixels(img, bar->tabRect(2)), 0);
    }

    void toolBarAndLayout()
    {
        MoxMainTabs tabs;
        QCOMPARE(tabs.minimumSizeHint(), QSize(200, 200));
        open(tabs, chan(1), New, NoSub, Go);
        tabs.resize(400, 300);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        auto* bar = qobject_cast<QToolBar*>(tabs.toolBarAt(0));
        QVERIFY(bar);
        QWidget* host = bar->parentWidget();
        const int h = bar->sizeHint().height();
        // The bar keeps 1 pixel free at each side and the page starts 2 pixels below it. For a
        // host 400 wide and a bar height of 30, the bar is 398 wide and the page begins at y 32.
        QTRY_COMPARE(bar->geometry(), QRect(1, 0, host->width() - 2, h));
        QCOMPARE(tabs.widget(0)->geometry(), QRect(0, h + 2, host->width(), host->height() - h - 2));
        QCOMPARE(bar->layout()->spacing(), 0);
        QCOMPARE(bar->actions().at(0)->isEnabled(), true); // the widget action; the button follows Back
        // This is the object name Qt gives the overflow button of a QToolBar.
        auto* ext = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
        QVERIFY(ext);
        // The cast gives both sides the type QStyle*, as QCOMPARE needs; the check is for the one
        // shared instance, not just the same class.
        QCOMPARE(ext->style(), static_cast<QStyle*>(MoxMainToolBarProxyStyle::instance()));
    }
};

MOX_TEST_MAIN(TestTabArea)

} // namespace
} // namespace tst_tabarea

#include "tst_tabarea.moc"
