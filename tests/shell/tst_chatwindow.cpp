/*
 * Exercises tab areas, chat windows and the router that picks a window for a location, with fake
 * pages in place of real ones. Tests on a bare tab area cover history, closing, reopening and
 * moving tabs, while window tests add the settings file, menus, keys and focus. The fake pages
 * record what they were handed, so the tests can see whether saved page state came back with a
 * history step. Page registrations, the settings file and the once-per-process tab restore are
 * shared, and are set up afresh for each test. Router calls are carried out through the event
 * loop, so their results are polled for.
 */
#include "core/gui/MoxSettings.h"
#include "core/MoxAppLifecycle.h"
#include "core/MoxGlobalEvents.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxGo.h"
#include "shell/MoxJumpView.h"
#include "shell/MoxMainTabs.h"
#include "support/FakeTabPage.h"
#include "support/ShellTestGlobals.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"
#include "toolkit/MoxToolButton.h"

#include "support/TestMain.h"
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QToolBar>

namespace tst_chatwindow {
namespace {

// A page with a chat-input-like line edit as its focus widget.
class InputPage : public FakeTabPage {
    Q_OBJECT
public:
    // With the focus proxy, focusing the page focuses the line edit, as with a real chat input.
    // The edit is a child of the page and goes away with it.
    explicit InputPage(QWidget* parent) : FakeTabPage(parent), input(new QLineEdit(this)) { setFocusProxy(input); }
    QLineEdit* input;
};

namespace {

constexpr auto Cur = MoxTabs::TargetHint::CurrentTab;
constexpr auto New = MoxTabs::TargetHint::NewTab;
constexpr auto Sub = MoxTabs::SubstitueHint::Substitute;
constexpr auto NoSub = MoxTabs::SubstitueHint::NoSubstitute;
constexpr auto Go = MoxTabs::ChangeToHint::ChangeTo;
constexpr auto Stay = MoxTabs::ChangeToHint::DontChangeTo;

MoxNavLoc chan(quint64 id)
{
    return MoxNavLoc::discordChannel(FlakeId(id));
}

FakeTabPage* fakeAt(MoxMainTabs* tabs, int i)
{
    // Gives null when the index has no tab or the tab holds something other than a FakeTabPage, so
    // use it only where a fake page was opened.
    return qobject_cast<FakeTabPage*>(tabs->widget(i));
}

QString plantOf(const MoxNavLoc& loc)
{
    // The saved state expected back for a location. It has to match the text FakeTabPage makes up
    // when it is asked for its state.
    return QStringLiteral("plant:") + FakeTabPage::describe(loc);
}

QSettings ini()
{
    // Opens the settings file anew on each call. QSettings can't be copied, so this must return
    // the temporary directly.
    return QSettings(MoxSettingsFile::settingsFilePath(), QSettings::IniFormat);
}

void writeTabsKey(const QByteArray& json)
{
    QDir().mkpath(QFileInfo(MoxSettingsFile::settingsFilePath()).absolutePath());
    QSettings s = ini();
    // Clears the whole file and not just the tab list, so stored window geometry and sidebar keys
    // go too. A null argument then leaves the key absent, which differs from storing an empty
    // text.
    s.clear();
    if (!json.isNull())
        s.setValue(QStringLiteral("layout/tabs"), QString::fromUtf8(json));
    // Writes the file now, so that a window created next reads the new content.
    s.sync();
}

QJsonObject storedTabs()
{
    QSettings s = ini();
    // A missing or unreadable key ends as an empty object, so its "tabs" array has size 0 and the
    // comparisons need no special case.
    return QJsonDocument::fromJson(s.value(QStringLiteral("layout/tabs")).toString().toUtf8()).object();
}

// A window built as if it were the first of the process.
MoxChatWindow* firstWindow()
{
    // Tabs are restored only for the first window of a process. Resetting that lets every test
    // start with a first window of its own.
    MoxChatWindowImpl::allowTabRestoreAgainForTesting();
    return MoxChatWindow::createInitialChatWindow();
}

void closeAllWindows()
{
    // Deletes the windows outright, so they are gone on return and no event loop has to run.
    for (MoxChatWindow* w : MoxChatWindow::chatWindows())
        delete w;
}
}

class TestChatWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ShellTestGlobals::init(); }
    void cleanupTestCase() { ShellTestGlobals::deinit(); }
    // Both page types are registered before any window exists, because opening a location needs
    // its page. The emptied settings file keeps tabs and geometry of one test out of the next.
    void init()
    {
        FakeTabPage::log.clear();
        FakeTabPage::acceptInPlace = false;
        QVERIFY(MoxTabs::registerPage<FakeTabPage>(MoxNav::Type::Discord, MoxNav::DiscordView::Channel));
        QVERIFY(MoxTabs::registerPage<InputPage>(MoxNav::Type::Discord, MoxNav::DiscordView::Mentions));
        writeTabsKey(QByteArray());
    }
    // Windows go first, while their pages are still registered. The short wait lets deferred
    // deletions run, and the count of living pages then reveals any page that was leaked. After
    // restoreTabList the channel page has already been unregistered by the test itself.
    void cleanup()
    {
        closeAllWindows();
        MoxTabs::unregisterPage(MoxNav::Type::Discord, MoxNav::DiscordView::Channel);
        MoxTabs::unregisterPage(MoxNav::Type::Discord, MoxNav::DiscordView::Mentions);
        QTest::qWait(1);
        QCOMPARE(FakeTabPage::alive, 0);
    }

    void historySteps()
    {
        MoxMainTabs tabs;
        // The area starts without tabs, so this first call creates tab 0 even though it asks for
        // the current tab; the next two replace its content and build up the history.
        tabs.openNavLoc(chan(1), Cur, NoSub, Go);
        tabs.openNavLoc(chan(2), Cur, NoSub, Go);
        tabs.openNavLoc(chan(3), Cur, NoSub, Go);
        tabs.goBackInCurrentTabHistory();
        tabs.goBackInCurrentTabHistory();
        QVERIFY(tabs.navLocAtIndex(0) == chan(1));
        // Going back hands the page the state saved when location 1 was left.
        QCOMPARE(fakeAt(&tabs, 0)->plantSeen, QVariant(plantOf(chan(1))));
        QVERIFY(!tabs.backAction()->isEnabled());
        QVERIFY(tabs.forwardAction()->isEnabled());
        tabs.goForwardInCurrentTabHistory();
        QVERIFY(tabs.navLocAtIndex(0) == chan(2)); // B was next
        tabs.goBackInCurrentTabHistory();

        // Opening anew clears the forward steps and gets no plant.
        tabs.openNavLoc(chan(4), Cur, NoSub, Go);
        QVERIFY(!tabs.forwardAction()->isEnabled());
        QVERIFY(!fakeAt(&tabs, 0)->plantSeen.isValid());
        // Location 1 is also in the history, yet opening it anew brings no saved state: the state
        // belongs to the history step, not to the location. The history is now 1, 4, 1, which the
        // two steps back confirm.
        tabs.openNavLoc(chan(1), Cur, NoSub, Go);
        QVERIFY(!fakeAt(&tabs, 0)->plantSeen.isValid());
        tabs.goBackInCurrentTabHistory();
        QVERIFY(tabs.navLocAtIndex(0) == chan(4));
        tabs.goBackInCurrentTabHistory();
        QVERIFY(tabs.navLocAtIndex(0) == chan(1));

        // Stepping back from an empty tab adds no forward step.
        tabs.openNavLoc(MoxNavLoc(), Cur, NoSub, Go);
        tabs.goBackInCurrentTabHistory();
        QVERIFY(tabs.navLocAtIndex(0) == chan(1));
        QVERIFY(!tabs.forwardAction()->isEnabled());
    }

    void closeAndReopen()
    {
        MoxMainTabs tabs;
        for (quint64 i = 1; i <= 5; ++i)
            tabs.openNavLoc(chan(i), New, NoSub, Go);
        // Tab B gets a history step first.
        tabs.setCurrentIndex(1);
        // Gives tab 1 the history 2, 20, so that reopening it later can show whether the history
        // was kept.
        tabs.openNavLoc(chan(20), Cur, NoSub, Go);
        // The indexes shift with each closing: 1, 20, 3, 4, 5 becomes 1, 3, 4, 5, then 1, 3, 5,
        // then 3, 5. The records hold the former indexes 1, 2 and 0.
        tabs.closeTab(1); // B (at 20)
        tabs.closeTab(2); // D
        tabs.closeTab(0); // A
        QCOMPARE(tabs.count(), 2);
        QCOMPARE(tabs.closedTabCount(), 3);
        QVERIFY(tabs.reopenAction()->isEnabled());
        // The newest record comes back first: location 1 at index 0, then 4 at index 2, then 20 at
        // index 1. Undoing the closings in reverse is what makes the former indexes fit again.
        for (int i = 0; i < 3; ++i)
            tabs.reopenAction()->trigger();
        QVERIFY(!tabs.reopenAction()->isEnabled());
        const QVector<MoxNavLoc> expect = {chan(1), chan(20), chan(3), chan(4), chan(5)};
        for (int i = 0; i < 5; ++i)
            QVERIFY2(tabs.navLocAtIndex(i) == expect[i], qPrintable(QString::number(i)));
        QCOMPARE(tabs.currentIndex(), 1); // the last reopened
        QVERIFY(tabs.backAction()->isEnabled());
        // A reopened page gets both the baton, handed over from the closed page, and the saved
        // state for its location.
        QCOMPARE(fakeAt(&tabs, 1)->batonSeen, QVariant(QStringLiteral("baton:") + FakeTabPage::describe(chan(20))));
        QCOMPARE(fakeAt(&tabs, 1)->plantSeen, QVariant(plantOf(chan(20))));
        tabs.goBackInCurrentTabHistory();
        QVERIFY(tabs.navLocAtIndex(1) == chan(2));

        // Close Other Tabs on tab 2 of 5: four records.
        tabs.closeOtherTabs(2);
        QCOMPARE(tabs.count(), 1);
        QVERIFY(tabs.navLocAtIndex(0) == chan(3));
        // Reopening used up the three earlier records, so these four are all from closing the
        // other tabs.
        QCOMPARE(tabs.closedTabCount(), 4);

        // Fewer tabs than the former index: the end.
        MoxMainTabs other;
        other.openNavLoc(MoxNavLoc(), New, NoSub, Go);
        other.openNavLoc(MoxNavLoc(), New, NoSub, Go);
        other.openNavLoc(chan(7), New, NoSub, Go);
        // Location 7 is recorded with index 2. One more tab is closed after it, so on reopening
        // only one tab is left and the record goes to the end, at index 1.
        other.closeTab(2);
        other.closeTab(0); // empty tabs leave no record
        QCOMPARE(other.closedTabCount(), 1);
        other.reopenClosedTab();
        QCOMPARE(other.count(), 2);
        QVERIFY(other.navLocAtIndex(1) == chan(7));

        // The newest 100 records are kept.
        for (int i = 0; i < 101; ++i) {
            // Closes 101 tabs, locations 100 to 200. The list was empty before, so one record, the
            // oldest, has to drop out, and the next reopening gives 200.
            other.openNavLoc(chan(quint64(100 + i)), New, NoSub, Go);
            other.closeTab(other.count() - 1);
        }
        QCOMPARE(other.closedTabCount(), 100);
        other.reopenClosedTab();
        QVERIFY(other.navLocAtIndex(other.count() - 1) == chan(200));
    }

    void duplicateAndMove()
    {
        MoxMainTabs tabs;
        // The click below needs a laid-out tool bar, so the tab area is given a size and shown
        // first.
        tabs.resize(500, 300);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        tabs.openNavLoc(chan(1), New, NoSub, Go);
        tabs.openNavLoc(chan(2), Cur, NoSub, Go);
        QToolBar* bar = qobject_cast<QToolBar*>(tabs.toolBarAt(0));
        MoxToolBarButton* backButton = nullptr;
        // The button is found by the text of its action, since the tool bar gives no direct access
        // to it.
        for (auto* b : bar->findChildren<MoxToolBarButton*>()) {
            if (b->defaultAction() && b->defaultAction()->text() == QStringLiteral("Go Back"))
                backButton = b;
        }
        QVERIFY(backButton);
        // Ctrl+click on Back opens the previous location in a new tab behind the current one, so
        // the count grows while the current index stays 0.
        QTest::mouseClick(backButton, Qt::LeftButton, Qt::ControlModifier);
        QCOMPARE(tabs.count(), 2);
        QCOMPARE(tabs.currentIndex(), 0);
        QVERIFY(tabs.navLocAtIndex(0) == chan(2)); // the source is unchanged
        QVERIFY(tabs.navLocAtIndex(1) == chan(1));
        QCOMPARE(fakeAt(&tabs, 1)->plantSeen, QVariant(plantOf(chan(1))));
        tabs.setCurrentIndex(1);
        // The new tab was copied and then stepped back, so it has nothing behind it, and the
        // source's location 2 lies ahead of it.
        QVERIFY(!tabs.backAction()->isEnabled());
        tabs.goForwardInCurrentTabHistory();
        QVERIFY(tabs.navLocAtIndex(1) == chan(2));

        // Duplicate Tab: same location, right of it, current.
        tabs.duplicateTab(0, 1, Go);
        QCOMPARE(tabs.count(), 3);
        QCOMPARE(tabs.currentIndex(), 1);
        QVERIFY(tabs.navLocAtIndex(1) == chan(2));
        // The copy takes the history along, not just the location shown.
        QVERIFY(tabs.backAction()->isEnabled());

        // A moved tab keeps its history and reports to its new tab area.
        MoxMainTabs target;
        // Takes the page out of one tab area and puts it in the other. The target had no tabs, so
        // the moved tab becomes its current one.
        MoxMainTabs::transferTab(&tabs, 1, &target);
        QCOMPARE(tabs.count(), 2);
        QCOMPARE(target.count(), 1);
        QCOMPARE(target.currentIndex(), 0);
        QVERIFY(target.backAction()->isEnabled());
        // Changing the page's text after the move shows that its signals now reach the new tab
        // area.
        fakeAt(&target, 0)->setText(QStringLiteral("Renamed"));
        QCOMPARE(target.tabBar()->tabText(0), QStringLiteral("Renamed"));
        target.goBackInCurrentTabHistory();
        QVERIFY(target.navLocAtIndex(0) == chan(1));
    }

    void restoreTabList_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("current");
        // The unknown entry becomes an empty tab and isn't dropped. Dropping it would shift the
        // later tabs, and foreground_index 1 would no longer point at the right one.
        QTest::newRow("v2 with a bogus entry") << QByteArray(
            R"({"version":2,"tabs":[{"type":"builtin","data":{"type":"accounts"}},{"type":"bogus"}],"foreground_index":1})")
                                               << QStringList({"Accounts", "New Tab"}) << 1;
        // A location without a registered page still gets a tab, titled after its type. With no
        // foreground_index given, the first tab becomes current.
        QTest::newRow("v2 unregistered channel")
            << QByteArray(R"({"version":2,"tabs":[{"type":"discord","data":{"type":"channel","channel_id":"42"}}]})")
            << QStringList({"Discord"}) << 0;
        // A version other than 1 or 2 makes the whole list unreadable: there are no tabs and the
        // current index is -1, just as when the version is missing.
        QTest::newRow("version 3") << QByteArray(
            R"({"version":3,"tabs":[{"type":"builtin","data":{"type":"accounts"}}]})")
                                   << QStringList() << -1;
        QTest::newRow("no version") << QByteArray(R"({"tabs":[{"type":"builtin","data":{"type":"accounts"}}]})")
                                    << QStringList() << -1;
        // Version 1 stores plain strings: a page name, or the id of a channel such as "42".
        QTest::newRow("v1") << QByteArray(R"({"version":1,"tabs":["notifications","42"]})")
                            << QStringList({"Notifications", "Discord"}) << 0;
        // Index 5 doesn't exist among two tabs, so the first one is chosen.
        QTest::newRow("foreground out of range") << QByteArray(
            R"({"version":2,"tabs":[{"type":"builtin","data":{"type":"accounts"}},{"type":"none"}],"foreground_index":5})")
                                                 << QStringList({"Accounts", "New Tab"}) << 0;
    }
    void restoreTabList()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, texts);
        QFETCH(int, current);
        // Undoes the registration made in init(), so that channel "42" really has no page in these
        // rows. The settings are written before the window is made, because it reads them when it
        // is built.
        MoxTabs::unregisterPage(MoxNav::Type::Discord, MoxNav::DiscordView::Channel);
        writeTabsKey(json);
        MoxChatWindow* w = firstWindow();
        QTest::qWait(5);
        MoxMainTabs* tabs = w->mainTabs();
        QStringList got;
        for (int i = 0; i < tabs->count(); ++i)
            got << tabs->tabBar()->tabText(i);
        QCOMPARE(got, texts);
        QCOMPARE(tabs->currentIndex(), current);

        // Only the first window restores.
        auto* second = MoxChatWindow::createInitialChatWindow();
        QCOMPARE(second->mainTabs()->count(), 0);
        // The first window is still open here, so this deletion must not touch the stored list.
        delete second;

        // The only window writes its list back when it goes.
        delete w;
        // Whatever version was read, version 2 is written back. Rows that restored nothing are
        // left out.
        if (!texts.isEmpty()) {
            const QJsonObject stored = storedTabs();
            QCOMPARE(stored.value("version").toInt(), 2);
            QCOMPARE(stored.value("tabs").toArray().size(), texts.size());
            // A tab whose page isn't available must go back to the file unchanged, or the user
            // would lose it just by starting once without that page.
            if (QTest::currentDataTag() == QByteArray("v2 unregistered channel"))
                QCOMPARE(stored.value("tabs"), QJsonDocument::fromJson(json).object().value("tabs"));
        }
    }

    void geometryAndSidebarKeys()
    {
        {
            // No window geometry is stored, so these two keys must be ignored: the window comes up
            // with a visible sidebar of 180, not hidden with 300. The scope ends the QSettings
            // object, which writes the values before the window is built.
            QSettings s = ini();
            s.setValue(QStringLiteral("sidebar/width"), 300);
            s.setValue(QStringLiteral("sidebar/visible"), false);
        }
        MoxChatWindow* w = firstWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCOMPARE(w->rememberedSidebarWidth(), 180);
        QTRY_COMPARE(w->splitter()->sizes().value(0), 180);
        QVERIFY(w->windowAction("Show Sidebar")->isChecked());

        // Collapse by dragging; Alt+0 brings back the remembered width.
        const int total = w->splitter()->sizes().value(0) + w->splitter()->sizes().value(1);
        w->splitter()->setSizes({0, total});
        // QSplitter reports only handle moves through this signal, not setSizes(), so the drag has
        // to be finished by hand.
        emit w->splitter()->splitterMoved(0, 1);
        QVERIFY(!w->windowAction("Show Sidebar")->isChecked());
        w->windowAction("Show Sidebar")->trigger();
        QCOMPARE(w->splitter()->sizes().value(0), 180);
        QVERIFY(w->windowAction("Show Sidebar")->isChecked());
        // Hides the sidebar again before closing, so the file must record it as hidden while
        // keeping the width 180 and not the current 0.
        w->windowAction("Show Sidebar")->trigger();
        w->close();
        QSettings s = ini();
        QVERIFY(s.contains(QStringLiteral("geometries/chat_window")));
        QCOMPARE(s.value(QStringLiteral("sidebar/width")).toInt(), 180);
        QCOMPARE(s.value(QStringLiteral("sidebar/visible")).toBool(), false);

        // With stored geometry the keys are read.
        MoxChatWindow* again = firstWindow();
        // The same two keys are honoured this time because closing the window has stored its
        // geometry. A hidden sidebar has size 0, but the width to return to is still remembered.
        QCOMPARE(again->rememberedSidebarWidth(), 180);
        QCOMPARE(again->splitter()->sizes().value(0), 0);
        QVERIFY(!again->windowAction("Show Sidebar")->isChecked());
    }

    void lastActiveWindowKeepsTheList()
    {
        MoxChatWindow* a = firstWindow();
        MoxChatWindow* b = MoxChatWindow::createInitialChatWindow();
        a->show();
        b->show();
        // One tab in this window and two in the other, so the size of the stored list tells which
        // window wrote it.
        a->mainTabs()->openNavLoc(chan(1), New, NoSub, Go);
        b->mainTabs()->openNavLoc(chan(2), New, NoSub, Go);
        b->mainTabs()->openNavLoc(chan(3), New, NoSub, Go);
        b->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(b));
        a->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(a));

        // Disconnected: only the last active window writes.
        g_globalEvents->updateConnStatus(MoxGenericConnStatus::Disconnected);
        QCOMPARE(storedTabs().value("tabs").toArray().size(), 1);

        // A window closed while another stays open writes nothing.
        writeTabsKey(QByteArray());
        delete a;
        QVERIFY(!ini().contains(QStringLiteral("layout/tabs")));
        // Now the last window goes, and its list is written: two tabs, with the second current
        // because it was opened last.
        delete b;
        QCOMPARE(storedTabs().value("tabs").toArray().size(), 2);
        QCOMPARE(storedTabs().value("foreground_index").toInt(), 1);
        // The connection status is global, so it is put back for the tests that follow.
        g_globalEvents->updateConnStatus(MoxGenericConnStatus::Connected);
    }

    void titleMenusAndShortcuts()
    {
        MoxChatWindow* w = firstWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        MoxMainTabs* tabs = w->mainTabs();
        // An empty tab has no text of its own to show, so the title is just the application's
        // name.
        w->windowAction("New Tab")->trigger();
        QTRY_COMPARE(w->windowTitle(), QStringLiteral("Moxtrel"));
        tabs->openNavLoc(chan(1), Cur, NoSub, Go);
        QTRY_COMPARE(w->windowTitle(), QStringLiteral("Fake"));
        // Any unread badge on the current page puts an asterisk before the title. The title
        // follows a little later, so it is polled.
        fakeAt(tabs, 0)->setBadge(2);
        QTRY_COMPARE(w->windowTitle(), QStringLiteral("* Fake"));
        fakeAt(tabs, 0)->setBadge(0);
        QTRY_COMPARE(w->windowTitle(), QStringLiteral("Fake"));

        // The page's menus sit between View and Tools.
        QMenu pageMenu(QStringLiteral("Page"));
        // The menus are given to a page that is already current, so the test goes to another tab
        // and back to have the menu bar pick them up.
        fakeAt(tabs, 0)->menuActions = {pageMenu.menuAction()};
        tabs->openNavLoc(MoxNavLoc(), New, NoSub, Go);
        tabs->setCurrentIndex(0);
        QStringList bar;
        for (QAction* a : w->menuBar()->actions())
            bar << a->text();
        QCOMPARE(bar.mid(0, 3), QStringList({"&View", "Page", "&Tools"}));
        tabs->setCurrentIndex(1);
        QVERIFY(!w->menuBar()->actions().contains(pageMenu.menuAction()));

        // Previous Tab on the first of three gives the third.
        tabs->openNavLoc(chan(3), New, NoSub, Go);
        tabs->setCurrentIndex(0);
        // The tabs wrap around at both ends: from index 0 back to 2, and from there forward to 0.
        w->windowAction("Previous Tab")->trigger();
        QCOMPARE(tabs->currentIndex(), 2);
        w->windowAction("Next Tab")->trigger();
        QCOMPARE(tabs->currentIndex(), 0);

        // Ctrl+W closes tabs, then the window.
        QPointer<MoxChatWindow> guard(w);
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        // Three tabs take three presses, and the window must outlive them. Only the fourth press,
        // with no tab left, closes it.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(w, Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(tabs->count(), 0);
        QCOMPARE(w->windowAction("Close")->text(), QStringLiteral("Close"));
        QTest::keyClick(w, Qt::Key_W, Qt::ControlModifier);
        QTRY_VERIFY(!guard);
    }

    void keysMouseAndJump()
    {
        MoxChatWindow* w = firstWindow();
        w->resize(700, 500);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        MoxMainTabs* tabs = w->mainTabs();
        tabs->openNavLoc(chan(1), Cur, NoSub, Go);
        // Opened over location 1 in the same tab, which gives the page with the line edit and also
        // the history step that the mouse buttons use below.
        tabs->openNavLoc(MoxNavLoc::discordMentions(), Cur, NoSub, Go);
        auto* page = qobject_cast<InputPage*>(tabs->currentWidget());
        QVERIFY(page);

        // Typing outside the page types into its input; Return stays out.
        if (QWidget* fw = w->focusWidget())
            fw->clearFocus();
        QSignalSpy returns(page->input, &QLineEdit::returnPressed);
        QTest::keyClick(w, Qt::Key_A);
        QCOMPARE(page->input->text(), QStringLiteral("a"));
        page->input->clearFocus();
        QTest::keyClick(w, Qt::Key_Return);
        // Letters are passed on to the input but Return isn't, as it would submit whatever text is
        // there.
        QCOMPARE(returns.count(), 0);

        // The mouse's back button steps the tab back, the forward button forward.
        QTest::mousePress(w, Qt::BackButton, Qt::NoModifier, QPoint(5, 5));
        QVERIFY(tabs->navLocAtIndex(0) == chan(1));
        QTest::mousePress(w, Qt::ForwardButton, Qt::NoModifier, QPoint(5, 5));
        QVERIFY(tabs->navLocAtIndex(0) == MoxNavLoc::discordMentions());

        // Go to…: over the tab area's lower left, at most 300 × 250.
        w->windowAction("Go to…")->trigger();
        MoxJumpView* jump = w->jumpView();
        QVERIFY(jump);
        // QRect counts its bottom edge as part of the rectangle, so the lowest row is height minus
        // one.
        const QPoint corner = tabs->mapToGlobal(QPoint(0, tabs->height() - 1));
        QCOMPARE(jump->geometry().bottomLeft(), corner);
        // The area's own size caps the view: a tab area 520 wide gives 300, one only 200 wide
        // gives 200.
        QCOMPARE(jump->size(), QSize(qMin(tabs->width(), 300), qMin(tabs->height(), 250)));
        emit jump->dismissed();
        QVERIFY(!jump->isVisible());
    }

    void moveToNewWindow()
    {
        MoxChatWindow* w = firstWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->mainTabs()->openNavLoc(chan(1), New, NoSub, Go);
        w->mainTabs()->openNavLoc(chan(2), Cur, NoSub, Go);
        w->mainTabs()->openNavLoc(chan(3), New, NoSub, Go);
        // Stands in for the user's request on tab 0, which shows location 2 with location 1 behind
        // it.
        emit w->mainTabs()->moveToNewWindowRequested(0);
        const QVector<MoxChatWindow*> all = MoxChatWindow::chatWindows();
        QCOMPARE(all.size(), 2);
        // Picks out the new window without relying on the order in which windows are listed.
        MoxChatWindow* other = all.first() == w ? all.last() : all.first();
        QCOMPARE(other->mainTabs()->count(), 1);
        QCOMPARE(w->mainTabs()->count(), 1);
        QVERIFY(other->mainTabs()->navLocAtIndex(0) == chan(2));
        QVERIFY(other->mainTabs()->backAction()->isEnabled());
        // Shown windows may gain frame offsets; the new one sits at least 15 pixels down and right.
        QVERIFY(other->x() >= w->x() + 15 && other->y() >= w->y() + 15);
        QCOMPARE(other->size(), w->size());
    }

    void router()
    {
        MoxChatWindow* a = firstWindow();
        MoxChatWindow* b = MoxChatWindow::createInitialChatWindow();
        a->show();
        b->show();
        a->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(a));

        // The window of the origin, which comes to the front.
        MoxGo::openNavLoc(chan(1), MoxGo::OpenMode::CurrentTab, b->mainTabs());
        QCOMPARE(b->mainTabs()->count(), 0); // queued
        QTRY_COMPARE(b->mainTabs()->count(), 1);
        QCOMPARE(a->mainTabs()->count(), 0);
        QTRY_VERIFY(b->isActiveWindow());

        // The four modes.
        MoxMainTabs* tabs = b->mainTabs();
        tabs->openNavLoc(chan(2), New, NoSub, Go); // current: 1
        // Location 1 is already in tab 0, so neither a tab nor a switch may follow. With no change
        // to poll for, the test waits briefly and then compares.
        MoxGo::openNavLoc(chan(1), MoxGo::OpenMode::ExistingOrNewBackgroundTab, b);
        QTest::qWait(5);
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->currentIndex(), 1);
        // Unlike the mode before, this one doesn't look for an existing tab: location 1 now
        // appears twice, and the current tab stays as it was.
        MoxGo::openNavLoc(chan(1), MoxGo::OpenMode::NewBackgroundTab, b);
        QTRY_COMPARE(tabs->count(), 3);
        QCOMPARE(tabs->currentIndex(), 1);
        // Two tabs show location 1, and the first of them, index 0, becomes current.
        MoxGo::openNavLoc(chan(1), MoxGo::OpenMode::ExistingOrNewTab, b);
        QTRY_COMPARE(tabs->currentIndex(), 0);
        QCOMPARE(tabs->count(), 3);
        MoxGo::openNavLoc(chan(9), MoxGo::OpenMode::CurrentTab, b);
        QTRY_VERIFY(tabs->navLocAtIndex(0) == chan(9));
        QCOMPARE(tabs->count(), 3);

        // From a notification: the background window that shows it.
        a->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(a));
        // Puts another tab in front, so that the switch to index 1 can be seen. The active window
        // doesn't show location 2 and must stay empty.
        tabs->setCurrentIndex(2);
        MoxGo::openNavLocAsIfFromNotification(chan(2));
        QTRY_COMPARE(tabs->currentIndex(), 1);
        QTRY_VERIFY(b->isActiveWindow());
        QCOMPARE(a->mainTabs()->count(), 0);

        // All minimised: the first is restored and used.
        a->showMinimized();
        b->showMinimized();
        QTRY_VERIFY(a->isMinimized() && b->isMinimized());
        // Clears the active window, so the choice can't rest on it and falls to the first window
        // in the list.
        QApplication::setActiveWindow(nullptr);
        MoxChatWindow* first = MoxChatWindow::chatWindows().first();
        QCOMPARE(MoxGo::mostViableWindow(), first);
        MoxGo::openNavLoc(chan(5), MoxGo::OpenMode::ExistingOrNewTab, nullptr);
        QTRY_VERIFY(first->mainTabs()->hasAnyTabWithNavLoc(chan(5)));
        QTRY_VERIFY(!first->isMinimized());

        // No window: a new one.
        closeAllWindows();
        MoxGo::openNavLoc(chan(6), MoxGo::OpenMode::ExistingOrNewTab, nullptr);
        // The window exists as soon as the call returns, while its tab arrives through the event
        // loop and has to be polled for.
        QCOMPARE(MoxChatWindow::chatWindows().size(), 1);
        QTRY_VERIFY(MoxChatWindow::chatWindows().first()->mainTabs()->hasAnyTabWithNavLoc(chan(6)));
        QVERIFY(MoxChatWindow::chatWindows().first()->isVisible());
    }

    // Once the quit has begun the router opens, creates and raises nothing.
    void routerQuitGuard()
    {
        // Reports a quit in progress from the moment it is installed. Its destructor takes it out
        // again, even if a QVERIFY leaves the test early, so no pointer to this local object
        // remains.
        struct Quitting : IMoxAppLifecycle {
            ~Quitting() override { MoxAppLifecycle::setInstance(nullptr); }
            bool didBeginQuit() const override { return true; }
            void chatWindowShown() override {}
            void chatWindowClosed() override {}
        } quitting;
        MoxChatWindow* a = firstWindow();
        a->show();
        QVERIFY(QTest::qWaitForWindowExposed(a));
        // Minimised before the quit is announced, so that any attempt to raise the window would
        // show as a restored one.
        a->showMinimized();
        QTRY_VERIFY(a->isMinimized());
        MoxAppLifecycle::setInstance(&quitting);
        MoxGo::openNavLoc(chan(1), MoxGo::OpenMode::CurrentTab, a);
        MoxGo::openNavLocAsIfFromNotification(chan(2));
        MoxGo::activateAnyChatWindow();
        // Openings are queued, so comparing right after the calls would pass even if a tab were
        // still on its way. The wait gives it time to appear.
        QTest::qWait(20);
        QCOMPARE(a->mainTabs()->count(), 0);
        QVERIFY(a->isMinimized());

        // Nor does it make a window when there is none.
        closeAllWindows();
        MoxGo::openNavLoc(chan(3), MoxGo::OpenMode::ExistingOrNewTab, nullptr);
        MoxGo::openNavLocAsIfFromNotification(chan(4));
        MoxGo::activateAnyChatWindow();
        QTest::qWait(20);
        QCOMPARE(MoxChatWindow::chatWindows().size(), 0);
    }
};

MOX_TEST_MAIN(TestChatWindow)

} // namespace
} // namespace tst_chatwindow

#include "tst_chatwindow.moc"
