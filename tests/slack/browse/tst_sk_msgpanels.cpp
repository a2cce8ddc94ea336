// The Slack panels that fetch messages on demand: a channel's pins, the
// message search, the mentions, and the side-view factory that the views
// open them through.
#include "slack/browse/SkChanPinsWidgetImpl.h"
#include "slack/browse/SkMsgPithWidgetsImpl.h"
#include "slack/browse/SkMsgQueryPanelsImpl.h"
#include "slack/model/SkManager.h"
#include "slack/ui/SkAlignedOverlay.h"
#include "slack/ui/SkChanWidget.h"
#include "slack/ui/SkMenu.h"
#include "slack/ui/SkSideView.h"
#include "support/ModalDriver.h"
#include "support/ShellTestGlobals.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"
#include "toolkit/MoxSpinner.h"

#include "support/TestMain.h"
#include "support/WidgetLookup.h"
#include <memory>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QPainter>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>

namespace tst_sk_msgpanels {
namespace {

// Runs the real panels against a loopback HTTP server with scripted JSON answers, and checks both
// the requests they send and their private state behind impl(). The reply builders make the
// bodies, and the two fixtures route them before the workspace is added, so that the first request
// already finds its answer. Tests fire the panels' timers by hand instead of waiting for them, but
// wait for network answers by polling. A response marked as held keeps a query running until the
// test releases it, which lets a test look at the state in between. The usual order is therefore:
// route, act, wait for the request, then wait for the query to end.
const SkId C1 = SkId::literal("C1");

// One pinned message of C1 as the service lists it.
QByteArray pinJson(int n, const char* user = "U2")
{
    // Adding 10 keeps the last part of the seconds at two digits: pin 0 gets 1700000010.000100 and
    // pin 3 gets 1700000013.000100. From n = 90 on the seconds would have eleven digits.
    return QByteArray(R"({"type":"message","channel":"C1","message":{"type":"message","user":")") + user
        + R"(","ts":"17000000)" + QByteArray::number(10 + n) + R"(.000100","text":"pin )" + QByteArray::number(n)
        + R"("}})";
}

QByteArray pinsReply(int count)
{
    QByteArray items;
    // The comma goes before each entry but the first, so a count of 0 gives an empty but valid
    // array.
    for (int i = 0; i < count; ++i)
        items += (i ? "," : "") + pinJson(i);
    return R"({"ok":true,"items":[)" + items + "]}";
}

// Message `i` of C1 as a search or the mentions find it.
QByteArray foundMessage(int i)
{
    return R"({"type":"message","user":"U2","ts":"17000000)" + QByteArray::number(10 + i) + R"(.000100","text":"found )"
        + QByteArray::number(i) + R"("})";
}

QByteArray searchReply(int count)
{
    QByteArray msgs;
    for (int i = 0; i < count; ++i)
        msgs += (i ? "," : "") + foundMessage(i);
    // The matches all sit in one entry for C1, so searchReply(3) has one item but three messages.
    // Tests compare the number of messages shown, not the number of items.
    return R"({"ok":true,"items":[{"team":"T1","channel":{"id":"C1"},"messages":[)" + msgs + "]}]}";
}

QByteArray mentionsReply(int count)
{
    QByteArray items;
    // The separator is made a QByteArray first because two plain string literals cannot be joined
    // with +.
    for (int i = 0; i < count; ++i)
        items += QByteArray(i ? "," : "") + R"({"type":"at","channel":"C1","message":)" + foundMessage(i) + "}";
    return R"({"ok":true,"mentions":[)" + items + "]}";
}

LoopbackHttpServer::Response held(const QByteArray& body)
{
    LoopbackHttpServer::Response r = LoopbackHttpServer::json(body);
    // The server keeps a held response back until releaseHeld(), so the panel's query stays
    // running for as long as the test needs.
    r.hold = true;
    return r;
}

QByteArray pinEvent(const char* chan)
{
    // The channel goes in at both levels, the event itself and the pinned item, so that the two
    // agree.
    return QByteArray(R"({"type":"pin_added","channel_id":")") + chan
        + R"(","pin_count":1,"item":{"type":"message","channel":")" + chan
        + R"(","message":{"type":"message","user":"U2","ts":"5.000002","text":"a"}}})";
}

// The fixture workspace with a pins panel on C1, its first answer in.
struct PinsEnv {
    // Declared before the panel so that it is destroyed after it: members go in reverse order, and
    // the panel works on a workspace that lives in here.
    SkTestWorld tw;
    SkWorld world = 0;
    std::unique_ptr<SkChanPinsWidget> panel;
    // Points into the panel, which owns it. It is null until start() has created the panel, so the
    // helpers below need a successful start().
    SkChanPinsWidgetImpl::Priv* d = nullptr;

    bool start(int firstCount = 2)
    {
        if (!tw.start())
            return false;
        answerWith(firstCount);
        world = tw.addFixtureWorld();
        if (!world)
            return false;
        panel = std::make_unique<SkChanPinsWidget>(nullptr);
        d = panel->impl();
        panel->resize(500, 400);
        panel->show();
        // Sets off the first fetch, which must already be running on return. start() then waits
        // for its answer, so a test begins with one call counted and an idle query.
        panel->setParams(world, C1);
        return d->query.isRunning() && waitAnswered(firstCount);
    }
    void answerWith(int count)
    {
        tw.rig.slack.web.route("POST", "/api/pins.list", LoopbackHttpServer::json(pinsReply(count)));
    }
    int calls() const { return tw.rig.slack.calls("pins.list").size(); }
    bool waitCalls(int n) const
    {
        // Waits for at least n requests, then insists on exactly n, so a surplus request that has
        // already arrived fails the test. The count includes the fetch made by start(): the first
        // refetch of a test is call 2.
        return tw.rig.waitUntil([&] { return calls() >= n; }) && calls() == n;
    }
    bool waitAnswered(int count) const
    {
        // Returns at once if no query is running, so the fetch must have been started before. The
        // item count is read only after the query has ended, when the answer is already in the
        // list.
        return tw.rig.waitUntil([&] { return !d->query.isRunning(); }) && d->scroll->items.size() == count;
    }
    // A refetch once the throttle is over.
    bool refetch()
    {
        // While the throttle runs, a pin event would merely be noted as pending. Ending it first
        // makes the event below start its fetch at once, which the return value confirms.
        if (d->throttleTimer->isActive())
            fire(d->throttleTimer);
        tw.feed(world, pinEvent("C1"));
        return d->query.isRunning();
    }
};

// The fixture workspace, its answers to one web method scripted, and a
// panel of type P on it.
template <typename P>
struct QueryEnv {
    SkTestWorld tw;
    SkWorld world = 0;
    QByteArray method;
    std::unique_ptr<P> panel;
    // Takes whatever pointer type the panel's impl() returns, without creating a panel. The
    // helpers expect it to offer query, split and worldObs.
    decltype(std::declval<P>().impl()) d = nullptr;

    // Unlike the pins fixture this waits for no answer: the search sends nothing until its button
    // is clicked, and the mentions nothing until their fetch timer fires. Tests can therefore
    // still change the text, the filters or the route before the first request.
    bool start(const char* webMethod, const LoopbackHttpServer::Response& answer)
    {
        // Must come before answerWith(), which builds the route's path from it.
        method = webMethod;
        if (!tw.start())
            return false;
        answerWith(answer);
        world = tw.addFixtureWorld();
        if (!world)
            return false;
        panel = std::make_unique<P>(nullptr);
        d = panel->impl();
        panel->resize(900, 400);
        panel->show();
        panel->setWorld(world);
        return true;
    }
    void answerWith(const LoopbackHttpServer::Response& answer)
    {
        tw.rig.slack.web.route("POST", "/api/" + method, answer);
    }
    QVector<LoopbackHttpServer::Request> calls() const { return tw.rig.slack.calls(method); }
    bool waitCalls(int n) const
    {
        return tw.rig.waitUntil([&] { return calls().size() >= n; }) && calls().size() == n;
    }
    // Empty when no request has come yet, so that hasField() then fails instead of reading past an
    // empty list.
    QByteArray lastForm() const { return calls().isEmpty() ? QByteArray() : LoopbackSlack::formText(calls().last()); }
    // Compares whole fields, not parts of them: "exclude=channel" does not match a form with
    // "exclude=channel,everyone", and "exclude=" matches just an empty value.
    bool hasField(const QByteArray& field) const { return lastForm().split('|').contains(field); }
    bool waitAnswered() const
    {
        return tw.rig.waitUntil([&] { return !d->query.isRunning(); });
    }
    bool waitHeld(int n) const
    {
        // A held request has reached the server and is parked there. Tests wait for this before
        // they call releaseHeld(), because a request still on its way would not be among those
        // released.
        return tw.rig.waitUntil([&] { return tw.rig.slack.web.heldCount() >= n; });
    }
    QVector<Sk::MsgPith> shown() const { return d->split->list()->items(); }
    quint8 netState() const { return d->worldObs.netState(); }
    bool setConnected(bool on)
    {
        const Sk::MngSessId sess = tw.sessOf(world);
        if (on)
            tw.manager()->sessOpenConn(sess);
        else
            tw.manager()->sessCloseConn(sess);
        // Waits until the panel's own observer has seen the change, not just the manager. State 2
        // counts as connected; for a disconnect a state other than 2 will do.
        return tw.rig.waitUntil([&] { return (netState() == 2) == on; });
    }
};

using SearchEnv = QueryEnv<SkMsgSearchWidget>;
using MentionsEnv = QueryEnv<SkMentionsWidget>;

// Qt Test runs the private slots in turn and gives a slot with a _data partner one run per row.
// Each test builds its fixture on its own stack, so panels and scripted answers do not carry over;
// the font, the locale and the shell globals are set once for the whole run.
class TestSkMsgPanels : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(!TestFont::install().isEmpty());
        TestFont::useAsApplicationFont(13);
        ShellTestGlobals::init();
        // Fixes the default locale, so that text formatted through it does not depend on the
        // machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void cleanupTestCase() { ShellTestGlobals::deinit(); }
    void cleanup()
    {
        // Runs after each test and each data row, also after a failed check that left windows
        // open.
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        // Objects marked with deleteLater() would otherwise still be around for the next test,
        // where a lookup among the top-level windows could find them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A pin event fetches at once and starts the throttle; one in the
    // meantime waits for it, and an answer sends nothing while it runs.
    void pinEventsAreThrottled()
    {
        PinsEnv e;
        QVERIFY(e.start());
        QVERIFY(!e.d->throttleTimer->isActive()); // the first fetch is not throttled
        QCOMPARE(e.d->throttleTimer->interval(), 2000);

        e.tw.feed(e.world, pinEvent("C1"));
        QVERIFY(e.d->query.isRunning());
        QVERIFY(e.d->throttleTimer->isActive());
        // This event falls into the throttle started by the one before, so it sends nothing and
        // leaves just the pending mark.
        e.tw.feed(e.world, pinEvent("C1"));
        QVERIFY(e.d->refetchPending);
        QVERIFY(e.waitAnswered(2));
        QVERIFY(e.d->refetchPending);
        // One call from start() and one from the first event. The answer has ended the query but
        // must not use up the pending refetch, which belongs to the throttle timer.
        QCOMPARE(e.calls(), 2);

        // The end of the throttle carries out the pending refetch, clears the mark and starts the
        // throttle anew, so a steady stream of events gives at most one fetch per interval.
        fire(e.d->throttleTimer);
        QVERIFY(e.d->query.isRunning());
        QVERIFY(!e.d->refetchPending);
        QVERIFY(e.d->throttleTimer->isActive());
        QVERIFY(e.waitCalls(3));
        QVERIFY(e.waitAnswered(2));

        // Another channel's pin is none of the panel's business.
        fire(e.d->throttleTimer);
        // The throttle has just been fired with nothing pending and is idle now. An event that was
        // wrongly accepted would therefore show at once, as a running query and an active timer.
        e.tw.feed(e.world, pinEvent("C2"));
        QVERIFY(!e.d->query.isRunning());
        QVERIFY(!e.d->refetchPending && !e.d->throttleTimer->isActive());

        // Connecting again refetches.
        e.tw.rig.slack.drop();
        // The dropped connection comes back by itself, and the panel then makes its fourth fetch
        // without a pin event.
        QVERIFY(e.waitCalls(4));
    }

    // Answers of 3, 1 and 4 pins: items are reused from the end, with no
    // highlight left, and the surplus goes.
    void answersReuseItems()
    {
        PinsEnv e;
        QVERIFY(e.start(3));
        // Keeps the items of the first answer alive after the panel lets go of them. Comparing
        // pointers is reliable only because of this: a freed item's address could be given to a
        // new one.
        const QVector<Util::RefCounted<SkChanPinsWidgetImpl::Item>> three = e.d->scroll->items;
        Sk::MsgViewHit::Highlight h;
        h.kind = Sk::MsgViewHit::Highlight::EmojiRxnKind;
        h.rxnName = QStringLiteral("tada");
        // Marks the last item, since that is the one the next answer reuses. A highlight left on
        // it would point into a message that is no longer shown.
        three[2]->view.setHighlight(h);

        e.answerWith(1);
        QVERIFY(e.refetch());
        QVERIFY(e.waitAnswered(1));
        const auto& one = e.d->scroll->items;
        QCOMPARE(one[0], three[2]);
        QCOMPARE(one[0]->view.highlight().kind, quint8(Sk::MsgViewHit::Highlight::None));
        QCOMPARE(one[0]->msg.text(), QStringLiteral("pin 0"));
        QCOMPARE(three[0]->refCount, 1); // only this test holds them
        QCOMPARE(three[1]->refCount, 1);
        // Held by this test and by the panel's list, while the two surplus items have lost the
        // list's reference.
        QCOMPARE(three[2]->refCount, 2);

        e.answerWith(4);
        QVERIFY(e.refetch());
        QVERIFY(e.waitAnswered(4));
        // This refers to the same live list as `one` above, which by now also has four entries.
        // Only `three` is a snapshot.
        const auto& four = e.d->scroll->items;
        QCOMPARE(four[0], three[2]);
        // With just one old item at hand, it takes the first place and the other three are made
        // new.
        for (int i = 1; i < 4; ++i) {
            QVERIFY(!three.contains(four[i]));
            QCOMPARE(four[i]->msg.text(), QStringLiteral("pin %1").arg(i));
            QCOMPARE(four[i]->line.feats(), Sk::UserLineFeats::Flags(21));
        }
    }

    // Items stack from the top: a band one and a half author lines high,
    // the message 5 pixels in below it, 15 pixels after each item.
    void geometryAndPainting()
    {
        PinsEnv e;
        QVERIFY(e.start(0));
        SkChanPinsWidgetImpl::Scroll* s = e.d->scroll;
        const SkTs ts = SkTs::parse(QStringLiteral("1700000010.000100"));
        // Hands the messages straight to the list, past the network. The second has an empty
        // timestamp, which is what should keep the time out of its band.
        e.d->scroll->setItems(e.world,
            {Sk::MsgPith::make(C1, ts, SkTs(), SkId::literal("U2"), QStringLiteral("timed"), {}, {}, {}, {}, {},
                 QString(), 0, 0),
                Sk::MsgPith::make(C1, SkTs(), SkTs(), SkId::literal("U2"), QStringLiteral("untimed"), {}, {}, {}, {},
                    {}, QString(), 0, 0)});
        const int width = s->viewport()->width();
        const auto* first = s->items[0].get();
        // The author line's height sets the rest. At u = 20 the band is 20 + 10 = 30 high and the
        // message starts at y = 35; with a message 40 high the item takes 30 + 5 + 40 + 15 = 90.
        // The half is rounded down, so u = 17 gives a band of 25.
        const int u = first->line.size().height();
        QVERIFY(u > 0);
        QCOMPARE(first->bandRect(width), QRect(0, 0, width, u + u / 2));
        QCOMPARE(first->msgRect().topLeft(), QPoint(5, u + u / 2 + 5));
        QCOMPARE(first->view.maxWidth(), width - 10);
        QCOMPARE(first->height(width), u + u / 2 + 5 + first->view.size().height() + 15);
        const QVector<SkChanPinsWidgetImpl::Placed> placed = s->positionedItems();
        QCOMPARE(placed.size(), 2);
        QCOMPARE(placed[1].rect.top(), first->height(width));

        // The time shows in the right part of a timed band only.
        QImage img(s->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        s->viewport()->render(&img);
        const QColor band = s->palette().color(QPalette::Active, QPalette::AlternateBase);
        // Tells whether something is drawn on the plain band: one pixel of another colour is
        // enough. The loops include the last row and column because QRect's bottom() and right()
        // still lie inside the rectangle.
        const auto inkIn = [&](const QRect& r) {
            for (int y = r.top(); y <= r.bottom(); ++y) {
                for (int x = r.left(); x <= r.right(); ++x) {
                    if (img.pixelColor(x, y) != band)
                        return true;
                }
            }
            return false;
        };
        // bandRect() is relative to its item, so it is moved to where the item was placed. The
        // right half is looked at, for a band 480 wide the pixels from 240 on; this works as long
        // as the author's name stays in the left half.
        const auto timeArea = [&](const SkChanPinsWidgetImpl::Placed& p) {
            const QRect b = p.item->bandRect(width).translated(p.rect.topLeft());
            return QRect(b.left() + b.width() / 2, b.top(), b.width() / 2, b.height());
        };
        QVERIFY(inkIn(timeArea(placed[0])));
        QVERIFY(!inkIn(timeArea(placed[1])));

        // Narrower than the margins: the messages get no width at all.
        s->resize(9 + s->width() - width, s->height());
        QCOMPARE(s->viewport()->width(), 9);
        // The margins take 5 pixels on either side, and 9 - 10 would be negative, so the width
        // must stop at 0. The author line has no such margins and keeps all 9.
        QCOMPARE(first->view.maxWidth(), 0);
        QCOMPARE(first->line.maxWidth(), 9);
    }

    // A right click on an item offers its message's actions; below the
    // last item nothing opens.
    void contextMenu()
    {
        PinsEnv e;
        QVERIFY(e.start(1));
        SkChanPinsWidgetImpl::Scroll* s = e.d->scroll;
        const QRect item = s->positionedItems().value(0).rect;
        // Makes sure that the second click, 5 pixels below the item, still lands inside the
        // viewport and really tests the empty area.
        QVERIFY(item.bottom() + 10 < s->viewport()->height());
        const auto rightClick = [&](const QPoint& at) {
            QContextMenuEvent ev(QContextMenuEvent::Mouse, at, s->viewport()->mapToGlobal(at));
            QCoreApplication::sendEvent(s->viewport(), &ev);
        };
        // The driver has to be ready before the click, as it notes the menu's actions and closes
        // it once it is open.
        ModalDriver driver;
        driver.closeWindow();
        rightClick(item.center());
        QTRY_VERIFY(driver.answered());
        QVERIFY2(driver.seen.actions.contains(QStringLiteral("Copy Message to Clipboard")),
            qPrintable(driver.seen.actions.join('|')));
        // Gets rid of the first menu if it is waiting to be deleted. Otherwise the findChild()
        // check below could find it and take it for a new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        rightClick(QPoint(item.center().x(), item.bottom() + 5));
        QVERIFY(!QApplication::activePopupWidget());
        QVERIFY(!s->findChild<QMenu*>());
    }

    // The busy overlay shows only over an active window, and goes with the
    // answer; without a session nothing is asked and nothing shows.
    void busyOverlay_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("session");
        QTest::newRow("active window") << true << true;
        QTest::newRow("inactive window") << false << true;
        QTest::newRow("no session") << true << false;
    }
    void busyOverlay()
    {
        QFETCH(bool, active);
        QFETCH(bool, session);
        PinsEnv e;
        QVERIFY(e.start(0));
        // Held, so that the query is still running when the overlay timer is fired below.
        LoopbackHttpServer::Response held = LoopbackHttpServer::json(pinsReply(1));
        held.hold = true;
        e.tw.rig.slack.web.route("POST", "/api/pins.list", held);
        QWidget other;
        other.show();
        QApplication::setActiveWindow(active ? static_cast<QWidget*>(e.panel.get()) : &other);
        // With the first answer in and nothing running, a timer tick must not bring up the
        // overlay. The result is ignored here because the timer need not be active at this point.
        fire(e.d, e.d->overlayTimer.timerId());
        QVERIFY(!e.d->overlay);

        // A world number that is offset by 1000 has no session behind it. The other channel makes
        // this a real change of parameters, so with a session a new fetch starts.
        e.panel->setParams(session ? e.world : e.world + 1000, SkId::literal("C3"));
        QCOMPARE(e.d->query.isRunning(), session);
        QVERIFY(fire(e.d, e.d->overlayTimer.timerId()));
        QCOMPARE(bool(e.d->overlay), active && session);
        if (e.d->overlay)
            QCOMPARE(e.d->overlay->target(), e.d->scroll->viewport());
        if (!session) {
            // Gives a request sent by mistake the chance to go out before the count is checked;
            // the one call is that of start().
            QCoreApplication::processEvents();
            QCOMPARE(e.calls(), 1);
            return;
        }
        QVERIFY(e.waitCalls(2));
        // The query must be parked at the server before the release, or the release would miss it.
        QVERIFY(e.tw.rig.waitUntil([&] { return e.tw.rig.slack.web.heldCount() == 1; }));
        e.tw.rig.slack.web.releaseHeld();
        QVERIFY(e.waitAnswered(1));
        fire(e.d, e.d->overlayTimer.timerId()); // unless the wait ran it
        QVERIFY(!e.d->overlay);
    }

    // Offline the button is off and Return does nothing; connected, Return
    // presses it visibly.
    void searchNeedsAConnection()
    {
        SearchEnv e;
        QVERIFY(e.start("search.modules", LoopbackHttpServer::json(searchReply(1))));
        QVERIFY(e.d->button->isEnabled());
        QCOMPARE(e.d->button->focusPolicy(), Qt::TabFocus);
        QCOMPARE(e.d->sort->focusPolicy(), Qt::TabFocus);
        QCOMPARE(e.panel->focusProxy(), e.d->field);

        QVERIFY(e.setConnected(false));
        QVERIFY(!e.d->button->isEnabled());
        e.d->field->setText(QStringLiteral("deploy"));
        QTest::keyClick(e.d->field, Qt::Key_Return);
        QVERIFY(!e.d->button->isDown());

        QVERIFY(e.setConnected(true));
        QVERIFY(e.d->button->isEnabled());
        QTest::keyClick(e.d->field, Qt::Key_Return);
        QVERIFY(e.d->button->isDown()); // released by its own timer, which this test never runs
        // Return has only pressed the button so far. The search starts with the click that comes
        // on release, so no request is out yet.
        QVERIFY(e.calls().isEmpty());
    }

    void searchSendsTheText_data()
    {
        QTest::addColumn<int>("sortIndex");
        QTest::addColumn<QByteArray>("sort");
        QTest::newRow("by relevance") << 0 << QByteArray("sort=score");
        QTest::newRow("by time") << 1 << QByteArray("sort=timestamp");
    }
    void searchSendsTheText()
    {
        QFETCH(int, sortIndex);
        QFETCH(QByteArray, sort);
        SearchEnv e;
        QVERIFY(e.start("search.modules", LoopbackHttpServer::json(searchReply(2))));
        e.d->sort->setCurrentIndex(sortIndex);
        // The trailing space must arrive as typed. The check compares the whole field, so a
        // trimmed query would fail it.
        e.d->field->setText(QStringLiteral("deploy "));
        e.d->button->click();
        QVERIFY(e.waitCalls(1));
        QVERIFY2(e.hasField("query=deploy ") && e.hasField(sort), e.lastForm().constData());
        QVERIFY(e.waitAnswered());
        QCOMPARE(e.shown().size(), 2);
        QCOMPARE(e.d->split->list()->world(), e.world);
    }

    // A search turns the button off for 3 s, or until 500 ms after its
    // answer; an answer after the cool-down starts nothing. The spinner
    // turns while the search runs, also when it ends in an error.
    void searchCoolDown_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("answered in time") << "in time";
        QTest::newRow("never answered") << "never";
        QTest::newRow("answered after the cool-down") << "late";
        QTest::newRow("failed after the cool-down") << "late error";
    }
    void searchCoolDown()
    {
        QFETCH(QString, answer);
        SearchEnv e;
        const QByteArray reply = answer == "late error" ? QByteArray(R"({"ok":false,"error":"not_allowed"})")
                                                        : searchReply(1);
        // Every row but "in time" gets a held response, so the cool-down can run out while the
        // search is still under way.
        QVERIFY(e.start("search.modules", answer == "in time" ? LoopbackHttpServer::json(reply) : held(reply)));
        e.d->field->setText(QStringLiteral("deploy"));
        e.d->button->click();
        QVERIFY(e.d->spinner->isActive());
        QCOMPARE(e.d->coolDown->interval(), 3000);
        QVERIFY(e.d->coolDown->isActive());
        // The button is turned off through a queued call, not during the click itself. This
        // delivers that call alone, without letting timers or the network run.
        QCoreApplication::sendPostedEvents(e.d, QEvent::MetaCall);
        QVERIFY(!e.d->button->isEnabled());

        // The answer replaces the rest of the 3 s by 500 ms: if it comes 800 ms after the click,
        // the button is back at 1300 ms. The spinner stops with the answer, while the button stays
        // off.
        if (answer == "in time") {
            QVERIFY(e.waitAnswered());
            QVERIFY(e.d->coolDown->isActive());
            QCOMPARE(e.d->coolDown->interval(), 500);
            QVERIFY(!e.d->button->isEnabled());
            QVERIFY(!e.d->spinner->isActive());
        }
        // Stands for the end of whichever wait is running, the 500 ms after an answer or the full
        // 3 s without one.
        fire(e.d->coolDown);
        QVERIFY(e.d->button->isEnabled());
        // The button is already on again here. A late answer, good or bad, must neither start
        // another cool-down nor turn it off.
        if (answer.startsWith(QLatin1String("late"))) {
            QVERIFY(e.waitHeld(1));
            e.tw.rig.slack.web.releaseHeld();
            QVERIFY(e.waitAnswered());
            QVERIFY(!e.d->coolDown->isActive());
            QVERIFY(e.d->button->isEnabled());
        }
        QVERIFY(e.waitCalls(1));
        // The whole comparison is the condition: the two rows with a successful answer show 1
        // message, while the failed and the unanswered one show 0.
        QCOMPARE(e.shown().size(), answer == "in time" || answer == "late" ? 1 : 0);
        QCOMPARE(e.d->spinner->isActive(), answer == "never");
    }

    // An empty query only clears the results.
    void emptySearchClears()
    {
        SearchEnv e;
        QVERIFY(e.start("search.modules", LoopbackHttpServer::json(searchReply(2))));
        e.d->field->setText(QStringLiteral("deploy"));
        e.d->button->click();
        QVERIFY(e.waitAnswered());
        QCOMPARE(e.shown().size(), 2);
        // Ends the cool-down first, since a click on a disabled button does nothing and the empty
        // search would go untested.
        fire(e.d->coolDown);

        e.d->field->clear();
        e.d->button->click();
        QVERIFY(e.shown().isEmpty());
        QVERIFY(!e.d->coolDown->isActive());
        QCoreApplication::processEvents();
        QCOMPARE(e.calls().size(), 1);
    }

    // Each fetch asks for 100 mentions of the checked kinds.
    void mentionFilters_data()
    {
        QTest::addColumn<QStringList>("unchecked");
        QTest::addColumn<QByteArray>("exclude");
        QTest::addColumn<QByteArray>("reactions");
        QTest::newRow("all") << QStringList() << QByteArray("exclude=") << QByteArray("reactions=1");
        // One filter can stand for several kinds: @channel excludes both "channel" and "everyone".
        // Reactions has a field of its own and never appears in the exclude list, as the row with
        // nothing checked shows.
        QTest::newRow("no @channel") << QStringList{"@channel"} << QByteArray("exclude=channel,everyone")
                                     << QByteArray("reactions=1");
        QTest::newRow("none") << QStringList{"@channel", "@groups", "Reactions"}
                              << QByteArray("exclude=channel,everyone,user_group") << QByteArray("reactions=0");
    }
    void mentionFilters()
    {
        QFETCH(QStringList, unchecked);
        QFETCH(QByteArray, exclude);
        QFETCH(QByteArray, reactions);
        MentionsEnv e;
        QVERIFY(e.start("activity.mentions", LoopbackHttpServer::json(mentionsReply(1))));
        QCOMPARE(e.d->filters.size(), 3);
        for (auto* a : qAsConst(e.d->filters)) {
            // All filters start out checked, and the rows name those to uncheck by their visible
            // text. Up to three toggles here must still lead to a single request.
            QVERIFY(a->isChecked());
            if (unchecked.contains(a->text()))
                a->setChecked(false);
        }
        // Opening wants one fetch on the 1 ms timer, however often toggled since.
        QVERIFY(e.d->fetchTimer->isActive());
        QCOMPARE(e.d->fetchTimer->interval(), 1);
        QVERIFY(!e.d->refreshAct->isEnabled());
        fire(e.d->fetchTimer);
        QVERIFY(e.d->spinner->isActive());
        QVERIFY(e.waitCalls(1));
        QVERIFY2(e.hasField("count=100") && e.hasField(exclude) && e.hasField(reactions), e.lastForm().constData());
        QVERIFY(e.waitAnswered());
        QCOMPARE(e.shown().size(), 1);
        // After an answer the timer's interval is the longer pause of 500 ms instead of the 1 ms
        // of the opening fetch. Refresh is available again during that pause.
        QCOMPARE(e.d->fetchTimer->interval(), 500);
        QVERIFY(e.d->refreshAct->isEnabled());
    }

    // Toggles during a fetch make one more fetch, 500 ms after its answer,
    // with the filters as they are then.
    void mentionTogglesWaitForTheAnswer()
    {
        MentionsEnv e;
        QVERIFY(e.start("activity.mentions", held(mentionsReply(1))));
        fire(e.d->fetchTimer);
        // The first request is out by now with all filters still on, so the toggles below cannot
        // reach it any more.
        QVERIFY(e.waitHeld(1));
        e.d->filters[0]->setChecked(false);
        e.d->filters[2]->setChecked(false);
        QVERIFY(!e.d->fetchTimer->isActive());
        // Applies to later requests. The held one still answers with its single mention, so the
        // count shown tells which of the two answers is in the list.
        e.answerWith(LoopbackHttpServer::json(mentionsReply(2)));
        e.tw.rig.slack.web.releaseHeld();
        QVERIFY(e.waitAnswered());
        QCOMPARE(e.shown().size(), 1);
        QCOMPARE(e.calls().size(), 1);
        QVERIFY(e.d->fetchTimer->isActive());
        QCOMPARE(e.d->fetchTimer->interval(), 500);

        fire(e.d->fetchTimer);
        QVERIFY(e.waitCalls(2));
        // Both toggles are in the one follow-up request, which reads the filters when it is sent,
        // not when the first toggle came.
        QVERIFY2(e.hasField("exclude=channel,everyone") && e.hasField("reactions=0"), e.lastForm().constData());
        QVERIFY(e.waitAnswered());
        QCOMPARE(e.shown().size(), 2);
        fire(e.d->fetchTimer); // the pause after the answer sends nothing
        QCoreApplication::processEvents();
        QCOMPARE(e.calls().size(), 2);
    }

    // Offline a wanted fetch is dropped; connecting fetches once.
    void mentionsWaitForAConnection()
    {
        MentionsEnv e;
        QVERIFY(e.start("activity.mentions", LoopbackHttpServer::json(mentionsReply(1))));
        fire(e.d->fetchTimer);
        QVERIFY(e.waitAnswered());
        // Ends the pause after the first answer, so that no fetch is left over when the connection
        // goes.
        fire(e.d->fetchTimer);

        QVERIFY(e.setConnected(false));
        e.d->filters[1]->setChecked(false);
        // The test does not insist on the timer running while offline; if it does, its tick must
        // not send anything.
        if (e.d->fetchTimer->isActive())
            fire(e.d->fetchTimer);
        QVERIFY(!e.d->query.isRunning());
        QVERIFY(!e.d->refreshAct->isEnabled());

        QVERIFY(e.setConnected(true));
        if (e.d->fetchTimer->isActive())
            fire(e.d->fetchTimer);
        QVERIFY(e.waitCalls(2));
        // The toggle made offline is not lost: the fetch made on connecting carries it.
        QVERIFY(e.hasField("exclude=user_group"));
    }

    // A list scrolled to the bottom stays there as answers come.
    void mentionsStayAtTheBottom()
    {
        MentionsEnv e;
        QVERIFY(e.start("activity.mentions", LoopbackHttpServer::json(mentionsReply(30))));
        // Anchors the list while it is still empty, so the first answer already has to keep it at
        // the bottom.
        QVERIFY(e.d->split->listAnchorScrollToBottom());
        fire(e.d->fetchTimer);
        QVERIFY(e.waitAnswered());
        QScrollBar* bar = e.d->split->list()->view()->verticalScrollBar();
        // Without an overflow, value and maximum would both be 0 and the comparison below would
        // prove nothing.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());

        e.answerWith(LoopbackHttpServer::json(mentionsReply(40)));
        const int before = bar->maximum();
        // Ends the pause after the first answer. Refresh then asks for a new fetch, which the
        // second firing sends.
        fire(e.d->fetchTimer);
        e.d->refreshAct->trigger();
        fire(e.d->fetchTimer);
        QVERIFY(e.waitCalls(2));
        QVERIFY(e.waitAnswered());
        QVERIFY(bar->maximum() > before);
        QCOMPARE(bar->value(), bar->maximum());
    }

    // Another workspace drops the fetch still running for the first: its
    // answer never shows.
    void mentionsBelongToTheirWorld()
    {
        SkTestWorld tw;
        QVERIFY(tw.startApp());
        // The two answers differ in size, 3 mentions for the first workspace and 1 for the second,
        // so the final count shows whose answer is in the list.
        tw.rig.slack.web.route("POST", "/api/activity.mentions", held(mentionsReply(3)));
        const QVector<SkWorld> ws = tw.openWorlds(SkTestWorld::twoWorkspaces());
        QCOMPARE(ws.size(), 2);
        SkMentionsWidget panel(nullptr);
        auto* d = panel.impl();
        panel.setWorld(ws[0]);
        fire(d->fetchTimer);
        QVERIFY(tw.rig.waitUntil([&] { return tw.rig.slack.web.heldCount() == 1; }));

        tw.rig.slack.web.route("POST", "/api/activity.mentions", LoopbackHttpServer::json(mentionsReply(1)));
        panel.setWorld(ws[1]);
        QVERIFY(!d->query.isRunning());
        fire(d->fetchTimer);
        QVERIFY(tw.rig.waitUntil([&] { return !d->query.isRunning(); }));
        // Released only after the second answer is in, which is the hardest order: a late answer
        // that was still accepted would overwrite the right one.
        tw.rig.slack.web.releaseHeld();
        QVERIFY(SkTestWorld::waitIdle());
        QCOMPARE(d->split->list()->world(), ws[1]);
        QCOMPARE(d->split->list()->items().size(), 1);
        QCOMPARE(tw.rig.slack.calls("activity.mentions").size(), 2);
    }

    // From a chat window's tab and workspace menu, the real panels under
    // their live titles, showing the fake's answers; an empty widget under
    // the same title once the factory is gone.
    void factoryOpensPanels()
    {
        SkTestWorld tw;
        QVERIFY(tw.startApp());
        tw.rig.slack.web.route("POST", "/api/pins.list", LoopbackHttpServer::json(pinsReply(1)));
        tw.rig.slack.web.route("POST", "/api/activity.mentions", LoopbackHttpServer::json(mentionsReply(2)));
        tw.rig.slack.web.route("POST", "/api/search.modules", LoopbackHttpServer::json(searchReply(3)));
        const QVector<SkWorld> ws = tw.openWorlds(SkTestWorld::twoWorkspaces());
        QCOMPARE(ws.size(), 2);
        auto tab = std::make_unique<SkChanWidget>();
        tab->setWorldAndChanAndThread(ws[0], C1, SkTs());
        SkWspaceMenu menu;
        menu.setWorld(ws[0]);
        const QList<QAction*> acts = menu.actions();
        // Triggers the action and looks the new window up by its title, so a wrong title fails
        // just like a missing window.
        const auto open = [&](QAction* a, const QString& title) {
            a->trigger();
            return windowTitled(title);
        };
        const QString pinsTitle = QStringLiteral("Pinned Messages - #general");
        const QString searchTitle = QStringLiteral("Search Messages - Acme");
        const QString mentionsTitle = QStringLiteral("Mentions - Acme");

        auto* pins = qobject_cast<SkChanPinsWidget*>(open(tab->action(SkChanWidget::PinsToolAction), pinsTitle));
        QVERIFY(pins);
        QCOMPARE(pins->world(), ws[0]);
        QCOMPARE(pins->chan(), C1);
        QCOMPARE(pins->frameStyle(), 0);
        QVERIFY(tw.rig.waitUntil([&] { return pins->impl()->scroll->items.size() == 1; }));

        // The menu's actions are taken by position here, 5 for the search and 3 for the mentions.
        // A change in the menu's order has to be followed here and in the loop below.
        auto* search = qobject_cast<SkMsgSearchWidget*>(open(acts[5], searchTitle));
        QVERIFY(search);
        QCOMPARE(search->world(), ws[0]);
        search->impl()->field->setText(QStringLiteral("engines"));
        search->impl()->button->click();
        QVERIFY(tw.rig.waitUntil([&] { return search->impl()->split->list()->items().size() == 3; }));

        auto* mentions = qobject_cast<SkMentionsWidget*>(open(acts[3], mentionsTitle));
        QVERIFY(mentions);
        QCOMPARE(mentions->world(), ws[0]);
        fire(mentions->impl()->fetchTimer);
        QVERIFY(tw.rig.waitUntil([&] { return mentions->impl()->split->list()->items().size() == 2; }));

        // The old panels must be gone from view first, as the next lookups use the same titles and
        // could find them instead of the new windows.
        for (QWidget* w : {static_cast<QWidget*>(pins), static_cast<QWidget*>(search), static_cast<QWidget*>(mentions)})
            w->close();
        Sk::setSideViewFactory(nullptr);
        for (auto [action, title] : {std::make_pair(tab->action(SkChanWidget::PinsToolAction), pinsTitle),
                 std::make_pair(acts[5], searchTitle), std::make_pair(acts[3], mentionsTitle)}) {
            QWidget* empty = open(action, title);
            QVERIFY2(empty, qPrintable(title));
            // Compares the exact class, because a cast to QWidget would also accept a real panel.
            QCOMPARE(empty->metaObject(), &QWidget::staticMetaObject);
        }
    }
};

MOX_TEST_MAIN(TestSkMsgPanels)

} // namespace
} // namespace tst_sk_msgpanels

#include "tst_sk_msgpanels.moc"
