/*
 * Opens locations in the tabs of real chat windows and checks which tab receives them. Requests
 * arrive through the window's openAccountsTab, directly through MoxMainTabs::openNavLoc, or
 * through MoxGo, which picks the window from the tabs it is given. openAccountsTab is queued, so a
 * test has to let the event loop run before it looks at the result. Each test gets rid of its own
 * windows, since MoxChatWindow::chatWindows() is shared and the router test expects exactly two.
 */
#include "shell/IMoxTabbedWidget.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxGo.h"
#include "shell/MoxMainTabs.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_maintabs {
namespace {

class TestMainTabs : public QObject {
    Q_OBJECT
private slots:
    void accountsTabIsOpenedOnceAndReused()
    {
        MoxChatWindow w;
        // The window lives on the stack, so closing it must not delete it.
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        MoxMainTabs* tabs = w.mainTabs();
        QSignalSpy locSpy(tabs, &MoxMainTabs::navLocChanged);
        w.openAccountsTab();
        QCOMPARE(tabs->count(), 0); // queued
        QTRY_COMPARE(tabs->count(), 1);
        IMoxTabbedWidget* page = MoxTabs::tabbedOf(tabs->widget(0));
        QVERIFY(page);
        QVERIFY(page->tabNavLoc() == MoxNavLoc::accounts());
        QCOMPARE(page->tabBadge(), 0);
        QCOMPARE(tabs->tabBar()->tabText(0), QStringLiteral("Accounts"));
        QCOMPARE(locSpy.count(), 1);
        QVERIFY(tabs->currentNavLoc() == MoxNavLoc::accounts());

        // An empty tab is added and made current; it never matches a search.
        tabs->openNavLoc(MoxNavLoc(), MoxTabs::TargetHint::NewTab, MoxTabs::SubstitueHint::Substitute,
            MoxTabs::ChangeToHint::ChangeTo);
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->currentIndex(), 1);
        QVERIFY(!tabs->widget(1));
        QCOMPARE(tabs->tabBar()->tabText(1), QStringLiteral("New Tab"));
        QVERIFY(tabs->currentNavLoc().isNone());

        w.openAccountsTab();
        // The count is 2 before and after, so QTRY_COMPARE would return at once and prove nothing;
        // a fixed wait lets the queued request run.
        QTest::qWait(10);
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->currentIndex(), 0);

        tabs->setCurrentIndex(1);
        // Substitute wins over NewTab: the page at index 0 already shows this location, so no tab
        // is added, and DontChangeTo leaves index 1 current.
        tabs->openNavLoc(MoxNavLoc::accounts(), MoxTabs::TargetHint::NewTab, MoxTabs::SubstitueHint::Substitute,
            MoxTabs::ChangeToHint::DontChangeTo);
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->currentIndex(), 1);

        // The current (empty) tab is pointed at the location when not substituting.
        tabs->openNavLoc(MoxNavLoc::accounts(), MoxTabs::TargetHint::CurrentTab, MoxTabs::SubstitueHint::NoSubstitute,
            MoxTabs::ChangeToHint::ChangeTo);
        QCOMPARE(tabs->count(), 2);
        QVERIFY(MoxTabs::tabbedOf(tabs->widget(1)));
        QCOMPARE(tabs->indexOf(tabs->widget(1)), 1);
        // Both tabs now stand for the accounts location, each with a page of its own.
        QVERIFY(tabs->widget(0) != tabs->widget(1));

        QPointer<QWidget> closing = tabs->widget(0);
        tabs->closeTab(0);
        QCOMPARE(tabs->count(), 1);
        // The tab leaves the count at once, but its page may be destroyed only later, from the
        // event loop.
        QTRY_VERIFY(!closing);
        QVERIFY(!tabs->widget(5));
        QVERIFY(!tabs->widget(-1));
    }

    void initialWindowTakesStoredGeometry()
    {
        auto* w = MoxChatWindow::createInitialChatWindow();
        w->show();
        w->setGeometry(40, 50, 700, 450);
        // Read back instead of reusing the numbers above, since the window system may adjust the
        // requested geometry.
        const QRect stored = w->geometry();
        QPointer<MoxChatWindow> guard(w);
        w->close();
        // The second window may be created only after the first is gone, so that the stored
        // geometry is there to be read.
        QTRY_VERIFY(!guard);
        auto* again = MoxChatWindow::createInitialChatWindow();
        QCOMPARE(again->geometry().size(), stored.size());
        QCOMPARE(again->geometry().topLeft(), stored.topLeft());
        delete again;
    }

    void routerOpensInTheWindowOfTheOrigin()
    {
        auto* a = MoxChatWindow::createInitialChatWindow();
        auto* b = MoxChatWindow::createInitialChatWindow();
        a->show();
        b->show();
        MoxGo::openNavLoc(MoxNavLoc::accounts(), MoxGo::OpenMode::ExistingOrNewTab, b->mainTabs());
        QTRY_COMPARE(b->mainTabs()->count(), 1);
        QCOMPARE(a->mainTabs()->count(), 0);
        QVERIFY(MoxGo::navLocOf(b) == MoxNavLoc::accounts());
        QVERIFY(MoxGo::navLocOf(nullptr).isNone());
        QCOMPARE(MoxChatWindow::chatWindows().size(), 2);
        delete a;
        delete b;
    }

    // A shown tab pointed at a location of another kind gets a new page, and
    // that page is shown too (a new child of a shown widget starts hidden).
    void pageReplacedInAShownTabIsShown()
    {
        MoxChatWindow w;
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        MoxMainTabs* tabs = w.mainTabs();
        w.openAccountsTab();
        QTRY_COMPARE(tabs->count(), 1);
        QVERIFY(tabs->widget(0)->isVisible());
        // Kept only to compare addresses; the page may be deleted by the replacement, so it must
        // not be dereferenced afterwards.
        QWidget* first = tabs->widget(0);
        tabs->openNavLoc(MoxNavLoc::notifications(), MoxTabs::TargetHint::CurrentTab,
            MoxTabs::SubstitueHint::NoSubstitute, MoxTabs::ChangeToHint::ChangeTo);
        QCOMPARE(tabs->count(), 1);
        QVERIFY(tabs->widget(0) != first);
        QVERIFY(tabs->widget(0)->isVisible());
    }
};

MOX_TEST_MAIN(TestMainTabs)

} // namespace
} // namespace tst_maintabs

#include "tst_maintabs.moc"
