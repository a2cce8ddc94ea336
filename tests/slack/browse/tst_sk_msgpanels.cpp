// The Slack panels that fetch messages on demand: a channel's pins, and
// the side-view factory that the views open them through.
#include "slack/browse/SkChanPinsWidgetImpl.h"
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

#include <QtGui/QContextMenuEvent>
#include <QtGui/QPainter>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <memory>

namespace {

const SkId C1 = SkId::literal("C1");

// One pinned message of C1 as the service lists it.
QByteArray pinJson(int n, const char* user = "U2")
{
    return QByteArray(R"({"type":"message","channel":"C1","message":{"type":"message","user":")") + user +
           R"(","ts":"17000000)" + QByteArray::number(10 + n) + R"(.000100","text":"pin )" + QByteArray::number(n) +
           R"("}})";
}

QByteArray pinsReply(int count)
{
    QByteArray items;
    for (int i = 0; i < count; ++i)
        items += (i ? "," : "") + pinJson(i);
    return R"({"ok":true,"items":[)" + items + "]}";
}

QByteArray pinEvent(const char* chan)
{
    return QByteArray(R"({"type":"pin_added","channel_id":")") + chan +
           R"(","pin_count":1,"item":{"type":"message","channel":")" + chan +
           R"(","message":{"type":"message","user":"U2","ts":"5.000002","text":"a"}}})";
}

// The fixture workspace with a pins panel on C1, its first answer in.
struct PinsEnv {
    SkTestWorld tw;
    SkWorld world = 0;
    std::unique_ptr<SkChanPinsWidget> panel;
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
        return tw.rig.waitUntil([&] { return calls() >= n; }) && calls() == n;
    }
    bool waitAnswered(int count) const
    {
        return tw.rig.waitUntil([&] { return !d->query.isRunning(); }) && d->scroll->items.size() == count;
    }
    // A refetch once the throttle is over.
    bool refetch()
    {
        if (d->throttleTimer->isActive())
            fire(d->throttleTimer);
        tw.feed(world, pinEvent("C1"));
        return d->query.isRunning();
    }
};

QWidget* windowTitled(const QString& title)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowTitle() == title)
            return w;
    }
    return nullptr;
}

} // namespace

class TestSkMsgPanels : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(!TestFont::install().isEmpty());
        TestFont::useAsApplicationFont(13);
        ShellTestGlobals::init();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void cleanupTestCase() { ShellTestGlobals::deinit(); }
    void cleanup()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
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
        e.tw.feed(e.world, pinEvent("C1"));
        QVERIFY(e.d->refetchPending);
        QVERIFY(e.waitAnswered(2));
        QVERIFY(e.d->refetchPending);
        QCOMPARE(e.calls(), 2);

        fire(e.d->throttleTimer);
        QVERIFY(e.d->query.isRunning());
        QVERIFY(!e.d->refetchPending);
        QVERIFY(e.d->throttleTimer->isActive());
        QVERIFY(e.waitCalls(3));
        QVERIFY(e.waitAnswered(2));

        // Another channel's pin is none of the panel's business.
        fire(e.d->throttleTimer);
        e.tw.feed(e.world, pinEvent("C2"));
        QVERIFY(!e.d->query.isRunning());
        QVERIFY(!e.d->refetchPending && !e.d->throttleTimer->isActive());

        // Connecting again refetches.
        e.tw.rig.slack.drop();
        QVERIFY(e.waitCalls(4));
    }

    // Answers of 3, 1 and 4 pins: items are reused from the end, with no
    // highlight left, and the surplus goes.
    void answersReuseItems()
    {
        PinsEnv e;
        QVERIFY(e.start(3));
        const QVector<Util::RefCounted<SkChanPinsWidgetImpl::Item>> three = e.d->scroll->items;
        Sk::MsgViewHit::Highlight h;
        h.kind = Sk::MsgViewHit::Highlight::EmojiRxnKind;
        h.rxnName = QStringLiteral("tada");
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
        QCOMPARE(three[2]->refCount, 2);

        e.answerWith(4);
        QVERIFY(e.refetch());
        QVERIFY(e.waitAnswered(4));
        const auto& four = e.d->scroll->items;
        QCOMPARE(four[0], three[2]);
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
        e.d->scroll->setItems(e.world, {Sk::MsgPith::make(C1, ts, SkTs(), SkId::literal("U2"), QStringLiteral("timed"),
                                                          {}, {}, {}, {}, {}, QString(), 0, 0),
                                        Sk::MsgPith::make(C1, SkTs(), SkTs(), SkId::literal("U2"),
                                                          QStringLiteral("untimed"), {}, {}, {}, {}, {}, QString(), 0,
                                                          0)});
        const int width = s->viewport()->width();
        const auto* first = s->items[0].get();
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
        const auto inkIn = [&](const QRect& r) {
            for (int y = r.top(); y <= r.bottom(); ++y) {
                for (int x = r.left(); x <= r.right(); ++x) {
                    if (img.pixelColor(x, y) != band)
                        return true;
                }
            }
            return false;
        };
        const auto timeArea = [&](const SkChanPinsWidgetImpl::Placed& p) {
            const QRect b = p.item->bandRect(width).translated(p.rect.topLeft());
            return QRect(b.left() + b.width() / 2, b.top(), b.width() / 2, b.height());
        };
        QVERIFY(inkIn(timeArea(placed[0])));
        QVERIFY(!inkIn(timeArea(placed[1])));

        // Narrower than the margins: the messages get no width at all.
        s->resize(9 + s->width() - width, s->height());
        QCOMPARE(s->viewport()->width(), 9);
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
        QVERIFY(item.bottom() + 10 < s->viewport()->height());
        const auto rightClick = [&](const QPoint& at) {
            QContextMenuEvent ev(QContextMenuEvent::Mouse, at, s->viewport()->mapToGlobal(at));
            QCoreApplication::sendEvent(s->viewport(), &ev);
        };
        ModalDriver driver;
        driver.closeWindow();
        rightClick(item.center());
        QTRY_VERIFY(driver.answered());
        QVERIFY2(driver.seen.actions.contains(QStringLiteral("Copy Message to Clipboard")), qPrintable(driver.seen.actions.join('|')));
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
        LoopbackHttpServer::Response held = LoopbackHttpServer::json(pinsReply(1));
        held.hold = true;
        e.tw.rig.slack.web.route("POST", "/api/pins.list", held);
        QWidget other;
        other.show();
        QApplication::setActiveWindow(active ? static_cast<QWidget*>(e.panel.get()) : &other);
        fire(e.d, e.d->overlayTimer.timerId());
        QVERIFY(!e.d->overlay);

        e.panel->setParams(session ? e.world : e.world + 1000, SkId::literal("C3"));
        QCOMPARE(e.d->query.isRunning(), session);
        QVERIFY(fire(e.d, e.d->overlayTimer.timerId()));
        QCOMPARE(bool(e.d->overlay), active && session);
        if (e.d->overlay)
            QCOMPARE(e.d->overlay->target(), e.d->scroll->viewport());
        if (!session) {
            QCoreApplication::processEvents();
            QCOMPARE(e.calls(), 1);
            return;
        }
        QVERIFY(e.waitCalls(2));
        QVERIFY(e.tw.rig.waitUntil([&] { return e.tw.rig.slack.web.heldCount() == 1; }));
        e.tw.rig.slack.web.releaseHeld();
        QVERIFY(e.waitAnswered(1));
        fire(e.d, e.d->overlayTimer.timerId()); // unless the wait ran it
        QVERIFY(!e.d->overlay);
    }

    // The channel tab's pins open the real panel under the live title, or an
    // empty widget once the factory is gone.
    void factoryOpensPanels()
    {
        SkTestWorld tw;
        QVERIFY(tw.startApp());
        const QVector<SkWorld> ws = tw.openWorlds(SkTestWorld::twoWorkspaces());
        QCOMPARE(ws.size(), 2);
        auto tab = std::make_unique<SkChanWidget>();
        tab->setWorldAndChanAndThread(ws[0], C1, SkTs());

        tab->action(SkChanWidget::PinsToolAction)->trigger();
        auto* pins = qobject_cast<SkChanPinsWidget*>(windowTitled(QStringLiteral("Pinned Messages - #general")));
        QVERIFY(pins);
        QCOMPARE(pins->world(), ws[0]);
        QCOMPARE(pins->chan(), C1);
        QCOMPARE(pins->frameStyle(), 0);
        pins->close();

        Sk::setSideViewFactory(nullptr);
        tab->action(SkChanWidget::PinsToolAction)->trigger();
        QWidget* empty = windowTitled(QStringLiteral("Pinned Messages - #general"));
        QVERIFY(empty);
        QCOMPARE(empty->metaObject(), &QWidget::staticMetaObject);
    }
};

QTEST_MAIN(TestSkMsgPanels)
#include "tst_sk_msgpanels.moc"
