// The Threads Overview tab on two workspaces of the fake, in one chat
// window: how it opens, what it names and badges, what it keeps per history
// step, its tool bar and its "Fetching…" indicator.
#include "shell/MoxChatWindow.h"
#include "shell/MoxGo.h"
#include "shell/MoxMainTabs.h"
#include "slack/browse/SkAllThreadsView.h"
#include "slack/browse/SkThreadsListImpl.h"
#include "slack/model/SkManagerPriv.h"
#include "slack/ui/SkAlignedOverlay.h"
#include "slack/ui/SkChanWidget.h"
#include "slack/ui/SkMenu.h"
#include "support/BadgeStyleGlobals.h"
#include "support/SkTestWorld.h"
#include "support/SkThreadsFixture.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"

#include "support/TestMain.h"
#include <memory>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>

namespace tst_sk_allthreads {
namespace {

using SkMngImpl::FullSession;

namespace {

// Badge pixels are found by exact comparison with this colour, so nothing else in the tab bar may
// use it.
const QColor kBadgeFill(255, 0, 255);
// Enough rows to overflow the 300 pixel high test window, which the scroll checks need. It must
// stay below 100: tsOf gives each thread 10 seconds and each workspace 1000, so more threads would
// run into the next workspace's times.
constexpr int ThreadCount = 16;
// The key under which the view stores its selection state when a history step is left.
const QLatin1String StateKey("slack_selected_threads");

// Timestamp of message number reply in thread i of a workspace, where reply 0 is the thread's
// root. For example tsOf(1, 3, 1) adds 1000 + 30 + 1 to the base and gives "1700001031.000101".
// Replies must stay below 10, or they reach the seconds of the next thread.
QString tsOf(int space, int i, int reply)
{
    return QStringLiteral("%1.000%2").arg(1700000000 + space * 1000 + i * 10 + reply).arg(100 + reply);
}

// One workspace whose only channel holds ThreadCount followed threads,
// each with one reply, latest reply ascending.
QJsonObject space(int n, const char* token, const char* team, const char* name, const char* chan)
{
    QJsonArray history;
    QJsonArray subs;
    for (int i = 0; i < ThreadCount; ++i) {
        const QJsonObject reply{{"ts", tsOf(n, i, 1)}, {"user", "U1"}, {"text", QStringLiteral("Reply %1").arg(i)}};
        // The root comes from U2 and its reply from U1, who is also the workspace's "self" user.
        history.append(QJsonObject{{"ts", tsOf(n, i, 0)}, {"user", "U2"},
            {"text", QStringLiteral("%1 thread %2").arg(QLatin1String(name)).arg(i)}, {"replies", QJsonArray{reply}}});
        // A subscription names its thread by the root's timestamp, so it must use the same tsOf(n,
        // i, 0) as the history entry.
        subs.append(QJsonObject{{"channel", chan}, {"thread", tsOf(n, i, 0)}});
    }
    const QJsonArray users{QJsonObject{{"id", "U1"}, {"name", "ada"}, {"display_name", "Ada"}, {"real_name", "Ada L"}},
        QJsonObject{{"id", "U2"}, {"name", "bob"}, {"display_name", "Bob"}, {"real_name", "Bob B"}}};
    const QJsonArray chans{QJsonObject{{"id", chan}, {"type", "channel"}, {"name", "general"}, {"general", true},
        {"member_count", 2}, {"history", history}}};
    return {{"token", token}, {"domain", QString::fromLatin1(name).toLower()},
        {"team", QJsonObject{{"id", team}, {"name", name}}}, {"self", "U1"}, {"users", users}, {"channels", chans},
        {"subscriptions", subs}};
}

// The order counts: initTestCase takes the first opened world as acme and the second as beta. The
// numbers 1 and 2 must agree with the channels that key() picks, C1 and C9.
QByteArray description()
{
    const QJsonArray spaces{space(1, "xoxc-acme", "T1", "Acme", "C1"), space(2, "xoxc-beta", "T2", "Beta", "C9")};
    return QJsonDocument(QJsonObject{{"workspaces", spaces}}).toJson(QJsonDocument::Compact);
}

// Key of thread i as the list holds it: the workspace's channel and the root's timestamp. For
// example key(2, 3) is C9 with 1700002030.000100.
Sk::HistKey key(int space, int i)
{
    return {SkId::literal(space == 1 ? "C1" : "C9"), SkTs::parse(tsOf(space, i, 0))};
}

// Announces the summary of the followed threads' unread replies, as the
// manager does once it has counted them.
void announceThreadUnreads(SkWorld world, qint32 count, bool plus)
{
    // The world must have a session, as the result is used unchecked.
    FullSession* s = SkMngImpl::getSessionForWorld(world);
    // Count and flag are written before the dispatch, so that observers told of the change read
    // the new values.
    s->subscrThreadsUnread = count;
    s->setFlag(FullSession::SubscrThreadsHaveUnread, plus);
    SkMngImpl::dispatchTopLevelUnreads(SkMngImpl::UsesGM(), s, 2);
}

// Tells the world's observers a net state, as the manager does.
void tellNetState(SkWorld world, quint8 net)
{
    // The first function picks the observers, the second updates them. Observers that did not ask
    // for the net state, or already hold this value, are passed over, so telling the same state
    // twice calls nobody. The change is made on the observers alone; the connection to the fake
    // stays as it is.
    SkRelayImpl::dispatchKey<16>(
        SkRelayImpl::maps()->worlds, world,
        [net](Sk::Obs::World* o) { return (o->props() & 4) && o->netState() != net; },
        [net](Sk::Obs::World* o) {
            // Stored before the callback runs, because the callback reads the state from the
            // observer.
            Sk::Obs::WorldAccess::netState(o) = net;
            if (o->callback())
                o->callback()(o, 4);
        });
}

// Counts signals, not flags: one signal carrying both Text and Icon counts once for either. The
// flags type must be registered as a metatype for the spy to record it, which initTestCase does.
int countFlag(const QSignalSpy& spy, MoxTabbedDataChangeFlag flag)
{
    int n = 0;
    for (const QList<QVariant>& args : spy)
        n += args.at(0).value<MoxTabbedDataChangeFlags>().testFlag(flag);
    return n;
}

// Blended pixels at the rounded edges differ from the fill and are left out, so results serve for
// comparison and not as an exact area.
int badgePixels(const QImage& img, const QRect& r)
{
    int n = 0;
    // QRect's bottom() and right() are the last row and column inside it, hence <=.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += img.pixelColor(x, y) == kBadgeFill;
    return n;
}

// Icons can't be compared directly. Drawn at one size and converted to one format, they can be
// compared as images, pixel by pixel.
QImage iconImage(const QIcon& icon)
{
    return icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// What a tool bar holds after the tab's own back and forward items: texts
// of buttons showing them, "|" for separators, "<->" for a widening spacer.
QStringList toolBarTexts(QToolBar* bar, int count)
{
    QStringList out;
    const QList<QAction*> actions = bar->actions();
    // Takes the last count actions. With nine actions and a count of 7 it starts at index 2, past
    // back and forward.
    for (QAction* a : actions.mid(actions.size() - count)) {
        QWidget* w = bar->widgetForAction(a);
        // Asked first, because a tool bar has a widget for a separator too, and that would
        // otherwise end up as "?".
        if (a->isSeparator())
            out << QStringLiteral("|");
        else if (auto* b = qobject_cast<QToolButton*>(w))
            out << (b->toolButtonStyle() == Qt::ToolButtonTextBesideIcon ? b->defaultAction()->text() : QString());
        else if (w && w->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding)
            out << QStringLiteral("<->");
        else
            out << QStringLiteral("?");
    }
    return out;
}

// Separators become "|", so the grouping is compared along with the texts and their order.
QStringList menuItems(const QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("|") : a->text());
    return out;
}

} // namespace

// All tests share one world and one window, and Qt Test runs the slots in the order they are
// declared. That order matters: fetchingOverlay leaves a fetch that does not end, and
// followsARename changes the title other tests expect. The world is declared before the window and
// so outlives it.
class TestSkAllThreads : public QObject {
    Q_OBJECT
    SkTestWorld tw;
    SkWorld acme = 0;
    SkWorld beta = 0;
    std::unique_ptr<MoxChatWindow> window;

    MoxMainTabs* tabs() const { return window->mainTabs(); }
    // Null when the current tab shows another kind of page, which is why tests check it after
    // opening.
    SkAllThreadsView* overview() const { return qobject_cast<SkAllThreadsView*>(tabs()->currentWidget()); }

    // Through the router, which opens on the next pass of the event loop.
    bool open(const MoxNavLoc& loc)
    {
        MoxGo::openNavLoc(loc, MoxGo::OpenMode::CurrentTab, window.get());
        // Succeeds at once if the tab is already at this location, as when two tests in a row open
        // the same overview.
        return tw.rig.waitUntil([&] { return tabs()->currentNavLoc() == loc; });
    }

    // The list shows all of the workspace's threads (fetched at the start).
    bool rowsShown(SkAllThreadsView* view)
    {
        // Lets callers pass overview() directly, even when the current page is something else.
        if (!view)
            return false;
        SkThreadsListImpl::Model* m = view->threadsList()->impl()->model;
        // Fires a pending refresh by hand instead of waiting for its interval. It does so on each
        // round, since the timer may be armed again while the wait goes on.
        const bool shown = tw.rig.waitUntil([&] {
            if (m->refreshTimer.isActive())
                fire(m, m->refreshTimer.timerId());
            return m->rowCount() == ThreadCount;
        });
        view->threadsList()->impl()->view->doItemsLayout(); // what the view's delayed layout does
        return shown;
    }
    static QScrollBar* scrollBar(SkAllThreadsView* view)
    {
        return view->threadsList()->impl()->view->verticalScrollBar();
    }
    static void select(SkAllThreadsView* view, const Sk::HistKey& k, int scroll)
    {
        SkThreadsListImpl::setSelectionState(view->threadsList(), k, {k});
        // Set after the selection, so that the position asked for is the one that remains. The
        // list must be filled by then, because a scroll bar clamps values above its maximum.
        scrollBar(view)->setValue(scroll);
    }
    // The workspace's fetch of its followed threads runs until the fake answers.
    bool stallFetch(SkWorld world)
    {
        // The stalling route must be in place before the timer fires, or the fake would answer the
        // fetch.
        tw.rig.slack.web.route("POST", "/api/subscriptions.thread.getView", LoopbackSlack::stall());
        FullSession* s = SkMngImpl::getSessionForWorld(world);
        // A fetch already running would have been sent before the route changed, so it can't stand
        // in for a stalled one.
        if (!s || s->flag(FullSession::OwnThreadsFetching))
            return false;
        s->setFlag(FullSession::OwnThreadsWanted, true);
        // Makes sure there is a timer to fire, whether or not one was already running.
        s->ownThreadsTimer.startUnlessActive(100, s);
        // True only if the timer fired and the session really entered its fetching state.
        return fire(s, s->ownThreadsTimer.id()) && s->flag(FullSession::OwnThreadsFetching);
    }

private slots:
    void initTestCase()
    {
        // Lets QSignalSpy record the argument of tabDataChanged.
        qRegisterMetaType<MoxTabbedDataChangeFlags>();
        QVERIFY(!TestFont::install().isEmpty());
        // A fixed font keeps text widths, and with them badge and row sizes, the same from one
        // machine to another.
        TestFont::useAsApplicationFont(13);
        // Comes before the window is made, so that every badge in these tests is painted with the
        // test's fill.
        BadgeStyleGlobals::init(kBadgeFill);
        // With the preferences and the event hub.
        QVERIFY(tw.startApp());
        const QVector<SkWorld> ws = tw.openWorlds(description());
        QCOMPARE(ws.size(), 2);
        acme = ws[0];
        beta = ws[1];
        // Both workspaces have their threads before the window opens, so rowsShown has no first
        // fetch to wait for.
        QVERIFY(SkThreadsFixture::fetched(tw, acme) && SkThreadsFixture::fetched(tw, beta));
        window = std::make_unique<MoxChatWindow>();
        window->resize(640, 300);
        window->show();
        QApplication::setActiveWindow(window.get());
        // The window must really be active, since the fetching indicator depends on it.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    void cleanupTestCase()
    {
        // The window goes first, while the badge style and the test world it uses still exist.
        window.reset();
        BadgeStyleGlobals::deinit();
    }

    // Through the router, then from a conversation's workspace menu into the same tab.
    void opens()
    {
        QVERIFY(open(MoxNavLoc::slackAllThreads(acme)));
        QVERIFY(overview());
        SkAllThreadsView* view = overview();
        QCOMPARE(view->world(), acme);
        QCOMPARE(tabs()->currentTitleText(), QStringLiteral("Threads - Acme"));
        QCOMPARE(tabs()->tabBar()->tabText(tabs()->currentIndex()), QStringLiteral("Threads - Acme"));
        // Compares what the icons draw, as separately made icons need not be the same object.
        QCOMPARE(iconImage(tabs()->currentIcon()), iconImage(MoxGuiIcons::qiconOfShape(47)));
        QVERIFY(tabs()->currentNavLoc() == MoxNavLoc::slackAllThreads(acme));
        const QVector<QAction*> menus = tabs()->currentMenuActions();
        QCOMPARE(menus.size(), 2);
        QCOMPARE(menus[0]->menu(), view->wspaceMenu());
        QCOMPARE(view->wspaceMenu()->world(), acme);
        QCOMPARE(menus[1]->menu(), view->threadMenu());
        QCOMPARE(view->threadMenu()->title(), QStringLiteral("Thread"));
        QCOMPARE(menuItems(view->threadMenu()),
            QStringList({"Open in New Tab", "|", "Mark Selection as Read", "Mark All as Read", "|", "Unsubscribe"}));

        // Leaves the overview for a conversation, so that the menu entry below has to bring it
        // back.
        QVERIFY(open(MoxNavLoc::slackChannel(acme, SkId::literal("C1"))));
        QTRY_VERIFY(qobject_cast<SkChanWidget*>(tabs()->currentWidget()));
        QMenu* wspace = tabs()->currentMenuActions().value(0)->menu();
        QVERIFY(wspace);
        QAction* threads = nullptr;
        for (QAction* a : wspace->actions())
            if (a->text() == QStringLiteral("Threads Overview"))
                threads = a;
        // Null if the menu has no entry with this text.
        QVERIFY(threads && threads->isEnabled());
        threads->trigger();
        QTRY_VERIFY(overview());
        // Still one tab: the menu entry reused the current one.
        QCOMPARE(tabs()->count(), 1);
        QVERIFY(tabs()->currentNavLoc() == MoxNavLoc::slackAllThreads(acme));
        QCOMPARE(tabs()->currentTitleText(), QStringLiteral("Threads - Acme"));
    }

    void toolBarItems()
    {
        QVERIFY(open(MoxNavLoc::slackAllThreads(acme)));
        QVERIFY(overview());
        QToolBar* bar = qobject_cast<QToolBar*>(tabs()->toolBarAt(tabs()->currentIndex()));
        QVERIFY(bar);
        QCOMPARE(toolBarTexts(bar, 7),
            QStringList(
                {"<->", "Open in New Tab", "|", "Mark Selection as Read", "Mark All as Read", "|", "Unsubscribe"}));
    }

    // Each history step keeps its own selection and scroll position.
    void historySlots()
    {
        QVERIFY(open(MoxNavLoc::slackAllThreads(acme)));
        QVERIFY(overview());
        SkAllThreadsView* view = overview();
        QVERIFY(rowsShown(view));
        // Leaves room for the scroll values 7 and 13 used below, which would otherwise be clamped.
        QVERIFY(scrollBar(view)->maximum() > 20);
        select(view, key(1, 1), 7);
        // Kept to show that coming back restores the same serialized state, not just a similar
        // selection.
        const QByteArray acmeState = view->threadsList()->serializedSelectionState();

        QVERIFY(open(MoxNavLoc::slackAllThreads(beta)));
        QCOMPARE(overview(), view); // the same page, re-aimed
        QCOMPARE(view->world(), beta);
        QCOMPARE(tabs()->currentTitleText(), QStringLiteral("Threads - Beta"));
        QVERIFY(rowsShown(view));
        select(view, key(2, 3), 13);

        // Going back has to store beta's state before loading acme's, as one page serves both
        // steps.
        tabs()->goBackInCurrentTabHistory();
        QCOMPARE(overview(), view);
        QCOMPARE(view->world(), acme);
        // The rows must be there before selection and scroll position can be compared, since the
        // page now lists the other workspace.
        QVERIFY(rowsShown(view));
        QCOMPARE(view->threadsList()->currentItem(), key(1, 1));
        QCOMPARE(view->threadsList()->selectedItems(), QVector<Sk::HistKey>{key(1, 1)});
        QCOMPARE(scrollBar(view)->value(), 7);
        QCOMPARE(view->threadsList()->serializedSelectionState(), acmeState);

        tabs()->goForwardInCurrentTabHistory();
        QCOMPARE(view->world(), beta);
        QVERIFY(rowsShown(view));
        // Beta's step was filled in when the tab went back, so going forward finds its thread and
        // position again.
        QCOMPARE(view->threadsList()->selectedItems(), QVector<Sk::HistKey>{key(2, 3)});
        QCOMPARE(scrollBar(view)->value(), 13);
    }

    // Leaving stores the state under its key; an empty one leaves the slot
    // without a value. Other kinds of locations are not taken.
    void stateValues()
    {
        // Stands outside any window's tabs, so the test calls the tab hooks itself and sees
        // exactly what they store.
        SkAllThreadsView view(nullptr);
        view.resize(400, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.tabSetNavLoc(MoxNavLoc::slackAllThreads(beta));
        QCOMPARE(view.world(), beta);
        QVERIFY(view.tabNavLoc() == MoxNavLoc::slackAllThreads(beta));
        QVERIFY(rowsShown(&view));
        select(&view, key(2, 4), 5);

        MoxTabVarList store;
        MoxTabVarList baton;
        // The options point at the two lists, so the same object serves again after store is
        // cleared.
        MoxTabNavEndOpts end{MoxTabPlantStore({&store}), MoxTabBatonStore({&baton})};
        view.tabNavEnd(end);
        QCOMPARE(store.size(), 1);
        QCOMPARE(store[0].key, StateKey);
        QCOMPARE(store[0].value.toByteArray(), view.threadsList()->serializedSelectionState());
        // The selection belongs to the history step; nothing is handed on through the baton.
        QVERIFY(baton.isEmpty());

        // Clears the current item along with the selection, which leaves no state worth storing.
        view.threadsList()->impl()->view->selectionModel()->clear();
        store.clear();
        view.tabNavEnd(end);
        // An empty state adds no entry at all, rather than one with an empty value.
        QVERIFY(store.isEmpty());
        MoxTabVarList entering;
        MoxTabNavUpdateOpts update{MoxTabPlantStore({&store}), MoxTabPlantLoad({&entering})};
        // Moves the view from beta to acme without leaving the page. Nothing is selected, so
        // nothing is stored for beta, and the empty entering list restores nothing for acme.
        view.tabNavUpdate(MoxNavLoc::slackAllThreads(acme), update);
        QVERIFY(store.isEmpty());
        QCOMPARE(view.world(), acme);

        view.tabSetNavLoc(MoxNavLoc::slackChannel(beta, SkId::literal("C9")));
        // The channel location named beta, so an unchanged acme shows that it was ignored as a
        // whole.
        QCOMPARE(view.world(), acme);
        QVERIFY(view.tabAcceptsNavLoc(MoxNavLoc::slackAllThreads(beta)));
        for (const MoxNavLoc& other : {MoxNavLoc::slackChannel(beta, SkId::literal("C9")),
                 MoxNavLoc::slackThread(beta, SkId::literal("C9"), key(2, 0).thread), MoxNavLoc::accounts(),
                 MoxNavLoc::none()})
            QVERIFY(!view.tabAcceptsNavLoc(other));
    }

    // A double click opens the thread in this tab; back brings the overview
    // with its selection.
    void doubleClickOpensTheThread()
    {
        QVERIFY(open(MoxNavLoc::slackAllThreads(acme)));
        QVERIFY(overview());
        SkAllThreadsView* view = overview();
        QVERIFY(rowsShown(view));
        SkThreadsListImpl::Priv* d = view->threadsList()->impl();
        const QModelIndex row = d->model->index(SkThreadsListImpl::keyToRow(d->model, key(1, 10)), 0);
        // Row 10 may lie below the visible part, and a click at its centre would then miss the
        // viewport.
        d->view->scrollTo(row);
        const QPoint at = d->view->visualRect(row).center();
        QWidget* viewport = view->threadsList()->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
        // Follows the press and release of the click above, which makes the pair arrive as a
        // double click does.
        QMouseEvent dbl(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &dbl);
        const int count = tabs()->count();
        QTRY_VERIFY(qobject_cast<SkChanWidget*>(tabs()->currentWidget()));
        // The thread replaced the overview in the same tab.
        QCOMPARE(tabs()->count(), count);
        QVERIFY(tabs()->currentNavLoc() == MoxNavLoc::slackThread(acme, SkId::literal("C1"), key(1, 10).thread));

        tabs()->goBackInCurrentTabHistory();
        QTRY_VERIFY(overview());
        // The overview may be a new page after coming back, so it is looked up again rather than
        // through view.
        QVERIFY(rowsShown(overview()));
        QCOMPARE(overview()->threadsList()->currentItem(), key(1, 10));
        QCOMPARE(overview()->threadsList()->selectedItems(), QVector<Sk::HistKey>{key(1, 10)});
    }

    // The list's unread word is the badge, and the tab bar paints it.
    void badge()
    {
        QVERIFY(open(MoxNavLoc::slackAllThreads(acme)));
        QVERIFY(overview());
        SkAllThreadsView* view = overview();
        QVERIFY(rowsShown(view));
        QCOMPARE(view->tabBadge(), 0);
        QTabBar* bar = tabs()->tabBar();
        const int index = tabs()->currentIndex();
        // Grabs the tab bar afresh on each call and counts within this tab alone, so it shows what
        // is painted at that moment.
        const auto painted = [&] { return badgePixels(bar->grab().toImage(), bar->tabRect(index)); };
        QCOMPARE(painted(), 0);

        QSignalSpy spy(view, &SkAllThreadsView::tabDataChanged);
        // No count but the plus flag set: there is something unread without a number for it.
        announceThreadUnreads(acme, 0, true);
        QCOMPARE(view->tabBadge(), 3);
        QCOMPARE(spy.count(), 1);
        // The single signal must carry the Badge flag.
        QCOMPARE(countFlag(spy, MoxTabbedDataChangeFlag::Badge), 1);
        const int plusOne = painted();
        // More than a few stray pixels, so a pill was really painted.
        QVERIFY(plusOne > 10);

        // Five with a mention counts five threads; one digit is a narrower pill than "1+".
        announceThreadUnreads(acme, 5, true);
        QCOMPARE(view->tabBadge(), 10);
        const int five = painted();
        QVERIFY(five > 10 && five < plusOne);

        announceThreadUnreads(acme, 0, false);
        QCOMPARE(view->tabBadge(), 0);
        // Three announcements, each with a different badge, give three signals in all.
        QCOMPARE(countFlag(spy, MoxTabbedDataChangeFlag::Badge), 3);
        QCOMPARE(painted(), 0);
    }

    // Shown only while the list fetches, the window is active and the
    // workspace is connected.
    void fetchingOverlay()
    {
        QVERIFY(open(MoxNavLoc::slackAllThreads(acme)));
        QVERIFY(overview());
        SkAllThreadsView* view = overview();
        QVERIFY(rowsShown(view));
        // Another window of the program takes the activation.
        QWidget other;
        other.resize(50, 50);
        other.show();
        // One combination of the three conditions, set up in turn on the same view.
        struct Case {
            bool fetching;
            bool active;
            quint8 net;
        };
        // The stalled fetch never ends: the cases without it come first.
        const Case cases[] = {{false, false, 0}, {false, false, 2}, {false, true, 0}, {false, true, 2},
            {true, false, 0}, {true, false, 2}, {true, true, 0}, {true, true, 2}, {true, false, 2}, {true, true, 2}};
        for (const Case& c : cases) {
            const QByteArray name = QByteArray("fetching ") + (c.fetching ? "1" : "0") + ", active "
                + (c.active ? "1" : "0") + ", net " + QByteArray::number(c.net);
            // Holds once, at the first fetching case. After that the stalled fetch is still
            // running.
            if (c.fetching && !view->threadsList()->isFetching()) {
                QVERIFY(stallFetch(acme));
                QVERIFY(view->threadsList()->isFetching());
            }
            QApplication::setActiveWindow(c.active ? static_cast<QWidget*>(window.get()) : &other);
            tellNetState(acme, c.net);
            const bool shown = c.fetching && c.active && c.net == 2;
            // A null pointer is expected when it is not shown; a hidden overlay kept by the view
            // would fail.
            QVERIFY2(bool(view->fetchingOverlay()) == shown, name.constData());
            if (shown) {
                QVERIFY(view->fetchingOverlay()->isVisible());
                // Laid over the list's viewport, not over the whole page.
                QCOMPARE(view->fetchingOverlay()->target(), view->threadsList()->viewport());
                const QList<QLabel*> labels = view->fetchingOverlay()->findChildren<QLabel*>();
                QCOMPARE(labels.size(), 1);
                QCOMPARE(labels[0]->text(), QStringLiteral("Fetching…"));
            }
        }
        // Watches the object itself, as the view lets go of its own pointer when hidden.
        QPointer<SkAlignedOverlay> overlay = view->fetchingOverlay();
        view->hide();
        QVERIFY(!view->fetchingOverlay());
        // Hidden at once but not yet deleted: the view leaves the deletion to the event loop.
        QVERIFY(overlay && !overlay->isVisible());
        // Carries out the deferred deletion now, without running the rest of the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!overlay);
        view->show();
        // The last case left all three conditions true, so showing the view again brings an
        // indicator back at once.
        QVERIFY(view->fetchingOverlay());
    }

    // Last: the fake restarts. The tab follows a renamed workspace.
    void followsARename()
    {
        QVERIFY(open(MoxNavLoc::slackAllThreads(acme)));
        QVERIFY(overview());
        SkAllThreadsView* view = overview();
        // Watches from before the rename, so that a signal sent during the reconnect is counted
        // too.
        QSignalSpy spy(view, &SkAllThreadsView::tabDataChanged);
        tw.renameTeam(acme, QStringLiteral("Acme Labs"));
        // The restart makes both workspaces connect again, and the new name reaches the session
        // that way. Both must be back before the title is checked.
        QVERIFY(tw.restartFake() && tw.waitConnected({acme, beta}));
        QTRY_COMPARE(tabs()->currentTitleText(), QStringLiteral("Threads - Acme Labs"));
        QCOMPARE(view->tabText(), QStringLiteral("Threads - Acme Labs"));
        // The tab may read the new text on another change before the text's
        // own batch is due; its signal follows when it is.
        QTRY_COMPARE(countFlag(spy, MoxTabbedDataChangeFlag::Text), 1);
        // A new name changes the text alone, so the icon must not be announced as changed.
        QCOMPARE(countFlag(spy, MoxTabbedDataChangeFlag::Icon), 0);
    }
};

MOX_TEST_MAIN(TestSkAllThreads)

} // namespace
} // namespace tst_sk_allthreads

#include "tst_sk_allthreads.moc"
