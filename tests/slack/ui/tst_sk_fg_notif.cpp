/*
 * Checks which Slack conversations count as being in the foreground, and how Slack text
 * notifications turn into balloons, window alerts and navigation. A fixture world with one message
 * stands behind the cases, and a recording object keeps the balloons and alerts for inspection.
 * The cases depend on their order: the first needs that no chat window exists, the second opens
 * one and leaves it open, and the third uses it. Delays are not waited out; the test fires the
 * timer in question by its id and then looks at the result.
 */
#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxMainTabs.h"
#include "shell/MoxNotif.h"
#include "shell/MoxNotifTestSeam.h"
#include "slack/model/SkObs.h"
#include "slack/ui/SkDiaglopWidget.h"
#include "slack/ui/SkFgManager.h"
#include "slack/ui/SkMsgLog.h"
#include "slack/ui/SkTextNotif.h"
#include "support/SkMsgDbFixture.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_sk_fg_notif {
namespace {

const SkId C1 = SkId::literal("C1");

// Counts top-level dialog widgets whether they are visible or not, so one that was created but
// never shown would be noticed too.
int diaglopWindows()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<SkDiaglopWidget*>(w) != nullptr;
    return n;
}

class TestSkFgNotif : public QObject {
    Q_OBJECT

    SkTestWorld m_tw;
    SkWorld m_w = 0;
    // g_preferences points at this member from initTestCase() to cleanupTestCase(), so it has to
    // outlive the code that reads preferences in between.
    MoxPreferences m_prefs;

private slots:
    void initTestCase()
    {
        QVERIFY(!TestFont::install().isEmpty());
        TestFont::useAsApplicationFont(13);
        // The preferences are filled in and published before the notification manager is created
        // and told to update its tray icon.
        m_prefs.show_system_tray_icon = true;
        m_prefs.use_system_tray_messages = true;
        m_prefs.use_window_alerts = true;
        m_prefs.low_bandwidth_mode = true;
        g_preferences = &m_prefs;
        MoxGuiIcons::initGlobalData();
        MoxBadgePaint::initGlobalData();
        MoxNotif::createGlobalData();
        MoxNotif::g_moxNotifManager->updateTrayIconVisibility();
        QVERIFY(m_tw.start());
        m_w = m_tw.addFixtureWorld();
        QVERIFY(m_w);
        const Sk::DbConnRef write = SkTestWorld::writeConn(m_w);
        QVERIFY(write.conn());
        // One stored message in C1. Its time, 1700000000, is also the thread time that
        // notifications() navigates to.
        SkMsgDbFixture::Row r;
        r.chan = C1;
        r.ts = SkTs::fromSecsSinceEpoch(1700000000, 0);
        r.user = SkId::literal("U2");
        r.text = QStringLiteral("hello");
        SkMsgDbFixture::insertMsg(write, r);
    }

    void cleanupTestCase()
    {
        // Chat windows go first, while the notification, badge and icon data still exist. The
        // window from foreground() has delete-on-close turned off, so this loop is what frees it.
        for (MoxChatWindow* w : MoxChatWindow::chatWindows())
            delete w;
        MoxNotif::destroyGlobalData();
        MoxBadgePaint::deinitGlobalData();
        MoxGuiIcons::deinitGlobalData();
        g_preferences = nullptr;
    }

    void noChatWindow()
    {
        QVERIFY(MoxChatWindow::chatWindows().isEmpty());
        Sk::FgManager fg(nullptr);
        // With no chat window to belong to, the request is dropped and no dialog widget is made.
        fg.openDiaglop(m_w, "D1", Sk::Diaglop());
        QCOMPARE(diaglopWindows(), 0);
        QVERIFY(fg.makeFgChans().isEmpty());

        // Without a channel: no "Go", and a click on the balloon does nothing.
        MoxNotifTestSeam::Recording rec;
        Sk::TextNotif n(nullptr);
        n.setWorld(m_w);
        n.setText(QStringLiteral("<b>hi</b>"));
        QVERIFY(n.notif()->actions().isEmpty());
        n.showPopupIfAllowed();
        // Window alerts are switched on in the preferences, but there is no chat window to alert.
        QVERIFY(MoxNotifTestSeam::alerts().isEmpty());
        // The balloon is not shown at once but from a timer, so firing that timer is what makes
        // the popup appear. Its text arrives unchanged, markup included.
        QVERIFY(fire(&n, n.trayTimerId()));
        QCOMPARE(MoxNotifTestSeam::popups().size(), 1);
        QCOMPARE(MoxNotifTestSeam::popups().last().text, QStringLiteral("<b>hi</b>"));
        QVERIFY(MoxNotifTestSeam::clickPopup());
        // Lets anything the click may have queued run first; without this the check for no new
        // window could pass too early.
        QCoreApplication::processEvents();
        QVERIFY(MoxChatWindow::chatWindows().isEmpty());
    }

    void foreground()
    {
        Sk::FgManager fg(nullptr);
        // The constructor publishes the manager through this global pointer, which is how the logs
        // created below find it without being handed a reference.
        QCOMPARE(Sk::g_fgManager, &fg);
        auto* window = new MoxChatWindow();
        // Closing must not delete the window, as notifications() still uses it after this case has
        // ended.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        MoxMainTabs* tabs = window->mainTabs();
        tabs->openNavLoc(MoxNavLoc::accounts(), MoxTabs::TargetHint::NewTab, MoxTabs::SubstitueHint::NoSubstitute,
            MoxTabs::ChangeToHint::ChangeTo);
        window->show();
        window->activateWindow();
        // The window has to be active before the checks, because the manager reports no foreground
        // conversation while no window is active, as shown further down.
        QVERIFY(QTest::qWaitForWindowActive(window));
        QWidget* tab = window->tabbedWidgetAt(window->currentTabIndex());
        QVERIFY(tab);

        // Two logs of one conversation in the current tab: one pair.
        auto* a = new SkMsgLog(tab);
        auto* b = new SkMsgLog(tab);
        for (SkMsgLog* log : {a, b}) {
            log->resize(400, 300);
            // Setting the parameters leaves the layout to a timer. It is fired here so that the
            // log is laid out and stands at its newest message before the manager is asked.
            log->setParams(m_w, C1, SkTs());
            QVERIFY(fire(log, log->layoutTimerId()));
            QVERIFY(log->isAtNewest());
        }
        // Both logs have registered themselves, giving two candidates, but they share the same
        // world, channel and null thread, so the result holds one entry.
        QCOMPARE(fg.candidateCount(), 2);
        Sk::FgChans chans = fg.makeFgChans();
        QCOMPARE(chans.size(), 1);
        QVERIFY(chans[0] == (Sk::FgChan{m_w, Sk::HistKey{C1, SkTs()}}));

        // A candidate outside the current tab, and an inactive application.
        QWidget outside;
        fg.addCandidateWidget(&outside, m_w, Sk::HistKey{SkId::literal("C2"), SkTs()});
        QCOMPARE(fg.makeFgChans().size(), 1);
        tabs->openNavLoc(MoxNavLoc::notifications(), MoxTabs::TargetHint::NewTab, MoxTabs::SubstitueHint::NoSubstitute,
            MoxTabs::ChangeToHint::ChangeTo);
        QVERIFY(window->tabbedWidgetAt(window->currentTabIndex()) != tab);
        QVERIFY(fg.makeFgChans().isEmpty());
        // The new tab was added at the end, so the one with the logs is next to last: with two
        // tabs, index 2 - 2 = 0.
        window->setCurrentTabIndex(window->tabbedWidgetCount() - 2);
        QCOMPARE(fg.makeFgChans().size(), 1);
        QApplication::setActiveWindow(nullptr);
        QVERIFY(fg.makeFgChans().isEmpty());

        // Adding a widget again keeps one entry, with the latest key.
        const int count = fg.candidateCount();
        fg.addCandidateWidget(&outside, m_w, Sk::HistKey{SkId::literal("C3"), SkTs()});
        QCOMPARE(fg.candidateCount(), count);
        fg.removeCandidateWidget(&outside);
        fg.removeCandidateWidget(&outside);
        QCOMPARE(fg.candidateCount(), count - 1);
        delete a;
        QCOMPARE(fg.candidateCount(), count - 2);

        // A burst of focus changes makes one refresh, when the 10 ms timer fires.
        if (fg.refreshTimerId())
            QVERIFY(fire(&fg, fg.refreshTimerId()));
        // The spy is made after a refresh left over from the steps above has been flushed, so it
        // counts nothing but the burst below.
        QSignalSpy refresh(&fg, &Sk::FgManager::refreshTriggered);
        for (int i = 0; i < 10; ++i)
            emit qApp->focusChanged(nullptr, nullptr);
        QCOMPARE(refresh.count(), 0);
        QVERIFY(fire(&fg, fg.refreshTimerId()));
        QCOMPARE(refresh.count(), 1);
        // An id of 0 means that no refresh is pending; the next focus change may start the timer
        // again.
        QCOMPARE(fg.refreshTimerId(), 0);
        // Deleted by hand while the manager still exists. Its parent tab lives on after this case,
        // so the log would otherwise outlast the manager it registered with.
        delete b;
    }

    void notifications()
    {
        // Relies on the window that foreground() left open; run alone, this case stops here.
        QVERIFY(!MoxChatWindow::chatWindows().isEmpty());
        MoxNotifTestSeam::Recording rec;

        // A thread notification goes to the thread view.
        Sk::TextNotif n(nullptr);
        n.setWorld(m_w);
        n.setChan(C1);
        n.setThread(SkTs::fromSecsSinceEpoch(1700000000, 0));
        n.setText(QStringLiteral("reply"));
        QCOMPARE(n.notif()->actions().size(), 1);
        QCOMPARE(n.notif()->actions().first().text(), QStringLiteral("Go"));
        n.showPopupIfAllowed();
        // The alert comes straight from the call, on the first chat window, without waiting for
        // the balloon timer.
        QCOMPARE(MoxNotifTestSeam::alerts().size(), 1);
        QCOMPARE(MoxNotifTestSeam::alerts().first().widget.data(), MoxChatWindow::chatWindows().first());
        QCOMPARE(MoxNotifTestSeam::alerts().first().durationMs, 0);
        QSignalSpy dismissed(&n, &Sk::TextNotif::dismissed);
        // Index 0 is "Go", the single action that a notification with a channel has. Triggering it
        // dismisses the notification at once; the tab is checked after events have been processed.
        emit n.notif()->actionTriggered(0, nullptr);
        QCOMPARE(dismissed.count(), 1);
        QCoreApplication::processEvents();
        MoxMainTabs* tabs = MoxChatWindow::chatWindows().first()->mainTabs();
        QVERIFY(tabs->currentNavLoc() == MoxNavLoc::slackThread(m_w, C1, SkTs::fromSecsSinceEpoch(1700000000, 0)));

        // A new text before the balloon's 200 ms drops the balloon.
        MoxChatWindow::chatWindows().first()->showMinimized();
        const int before = MoxNotifTestSeam::popups().size();
        // The timer is running but the balloon is not up yet. Changing the text now stops the
        // timer, so the popup count stays the same until showPopupIfAllowed() is called again.
        n.showPopupIfAllowed();
        QVERIFY(n.trayTimerId());
        n.setText(QStringLiteral("edited"));
        QCOMPARE(n.trayTimerId(), 0);
        QCOMPARE(MoxNotifTestSeam::popups().size(), before);

        // Titles: the team's name, or a fixed text for an unnamed team.
        Sk::Obs::Team team;
        team.setParams(m_w, Sk::getWorldTeam(m_w), 1, 0);
        n.showPopupIfAllowed();
        QVERIFY(fire(&n, n.trayTimerId()));
        QCOMPARE(MoxNotifTestSeam::popups().last().title,
            team.name().isEmpty() ? QStringLiteral("New Slack Message") : team.name());
        Sk::TextNotif unnamed(nullptr);
        // No team stands behind this world number, so the title must fall back to the fixed text.
        unnamed.setWorld(SkWorld(9999));
        unnamed.setChan(C1);
        unnamed.setText(QStringLiteral("x"));
        unnamed.showPopupIfAllowed();
        QVERIFY(fire(&unnamed, unnamed.trayTimerId()));
        QCOMPARE(MoxNotifTestSeam::popups().last().title, QStringLiteral("New Slack Message"));
    }
};

MOX_TEST_MAIN(TestSkFgNotif)

} // namespace
} // namespace tst_sk_fg_notif

#include "tst_sk_fg_notif.moc"
