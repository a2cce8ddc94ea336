/*
 * Drives a notifications list widget with synthetic key and mouse events, then checks the painted
 * pixels, the block geometry, the caret and the signals that come out. A test sets up the manager
 * first, then notifications and views, so that reverse destruction order takes the manager down
 * last. Views postpone layout to a timer, which the helpers fire by hand, so a test can look at
 * the state both before and after a relayout. Button positions are read from the view's visible
 * tuples and turned into click points, while a log of signal names records what the clicks and
 * keys did.
 */
#include "core/gui/MoxSettings.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxMainTabs.h"
#include "shell/MoxNotif.h"
#include "shell/MoxNotifsView.h"
#include "shell/MoxTextNotif.h"
#include "support/ShellTestGlobals.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"

#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>

#include "support/TestMain.h"
#include <memory>

namespace tst_notifsview {
namespace {

using Tuple = MoxNotifsViewImpl::VisRectTuple;

// Colours far apart, so every pixel says what painted it.
QPalette testPalette()
{
    // Starts from the application palette and overrides six roles. initTestCase installs the
    // result as the application palette, so a later call in a test yields the same six colours to
    // compare against.
    QPalette pal = QApplication::palette();
    pal.setColor(QPalette::Base, QColor(250, 250, 250));
    pal.setColor(QPalette::AlternateBase, QColor(0, 160, 0));
    pal.setColor(QPalette::Button, QColor(200, 200, 120));
    pal.setColor(QPalette::Highlight, QColor(30, 60, 220));
    pal.setColor(QPalette::HighlightedText, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    return pal;
}

// The manager for one test; views and notifications made after it go first.
struct Manager {
    Manager()
    {
        // Set before the global data is created, so the preference already holds while that data
        // is being built.
        g_preferences->show_system_tray_icon = false;
        MoxNotif::createGlobalData();
    }
    ~Manager() { MoxNotif::destroyGlobalData(); }
};

// A visual whose height the test sets.
class GrowVis : public MoxNotifVis {
public:
    GrowVis(const MoxNotif::VisCtorParams& params, int h) : MoxNotifVis(params), initial(h) {}
    // The height is applied when a width arrives, not in the constructor. Any later width change
    // puts it back to the initial value, so a height a test sets by hand lasts only while the
    // width stays the same.
    void widthChanged(int) override { setHeight(initial); }
    void paint(QPainter*, const QRect&, const QRegion&) override {}
    void mouseButtonPress(const QPoint& pos, const QMouseEvent*) override { log.append({"press", pos}); }
    void mouseButtonRelease(const QPoint& pos, const QMouseEvent*) override { log.append({"release", pos}); }
    void mouseMove(const QPoint& pos) override { log.append({"move", pos}); }

    int initial;
    QVector<QPair<QByteArray, QPoint>> log;
};

// Hands out a new GrowVis on each createVis call and keeps no pointer to it. A test reaches the
// visual of a given view through that view's visOf.
class GrowItem : public MoxNotifItem {
public:
    explicit GrowItem(int h) : h(h) {}
    MoxNotifVis* createVis(const MoxNotif::VisCtorParams& params) override { return new GrowVis(params, h); }
    int h;
};

// Enabling comes last, after the text, the dismissable flag and the actions, so a view that
// already exists never gets a half-built notification.
MoxTextNotif* textNotif(QObject* owner, const QString& text, bool dismissable, const QStringList& actions)
{
    auto* n = new MoxTextNotif(owner);
    n->setText(text);
    n->setDismissable(dismissable);
    QVector<MoxNotifAction> list;
    for (const QString& a : actions)
        list.append(MoxNotifAction(a));
    n->setActions(list);
    n->setEnabled(true);
    return n;
}

// `count` listed single-line notifications with Dismiss alone.
QVector<MoxTextNotif*> dismissableLines(QObject* owner, int count)
{
    // The texts count from 1 and the vector from 0, so n[69] reads "Notification 70".
    QVector<MoxTextNotif*> n;
    for (int i = 0; i < count; ++i)
        n.append(textNotif(owner, QStringLiteral("Notification %1").arg(i + 1), true, {}));
    return n;
}

// Every dismissal and action of the notifications, as "<name>:dismissed" and
// "<name>:action<i>"; actions record whether they came from `source`.
struct SignalLog {
    QStringList entries;
    // The lambdas capture this log, while the notification is the connection's context and ends it
    // when deleted. The log must therefore stay at one address and outlive any dismissal or action
    // emitted by what it watches.
    void watch(MoxTextNotif* n, const QString& name, QObject* source = nullptr)
    {
        QObject::connect(n, &MoxTextNotif::dismissed, n,
            [this, name] { entries << name + QStringLiteral(":dismissed"); });
        QObject::connect(n, &MoxTextNotif::actionTriggered, n, [this, name, source](int i, QObject* from) {
            // An action from an unexpected sender gets a trailing question mark, so "n1:action0?"
            // fails a comparison with "n1:action0". With the default null source, any real sender
            // is marked this way.
            entries << name + QStringLiteral(":action%1").arg(i) + (from == source ? QString() : QStringLiteral("?"));
        });
    }
};

// The three notifications most tests list: dismissable with an action,
// dismissable alone, and neither.
struct Three {
    QObject owner;
    MoxTextNotif* n[3];
    // The argument reaches only the first notification; the other two have no actions whatever is
    // passed. They are created and enabled in order, and the tests rely on them being listed in
    // that order.
    explicit Three(const QStringList& firstActions = {QStringLiteral("Open Website")})
    {
        n[0] = textNotif(&owner, QStringLiteral("A new version is available"), true, firstActions);
        n[1] = textNotif(&owner, QStringLiteral("Two friend requests"), true, {});
        n[2] = textNotif(&owner, QStringLiteral("Connected"), false, {});
    }
    // Log names are one-based: n[0] is logged as "n1" and n[2] as "n3".
    void watch(SignalLog* log, QObject* source)
    {
        for (int i = 0; i < 3; ++i)
            log->watch(n[i], QStringLiteral("n%1").arg(i + 1), source);
    }
};

void relayout(MoxNotifsView* view)
{
    // Fires a pending relayout at once instead of waiting for the event loop. With no timer, or an
    // idle one, it does nothing, so calling it twice is harmless.
    if (QTimer* t = findTimer(view, "notifsRelayout"); t && t->isActive())
        fire(t);
}

// Returns null if the window is not exposed in time, which is why callers verify the pointer
// before using it. The size is that of the whole view, so tests that need the drawing width ask
// the viewport.
std::unique_ptr<MoxNotifsView> shownView(QSize size = QSize(400, 300))
{
    auto view = std::make_unique<MoxNotifsView>();
    view->resize(size);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    // Settles any layout still pending after the show, so the visible tuples are usable as soon as
    // the caller has the view.
    relayout(view.get());
    return view;
}

QImage paintViewport(MoxNotifsView* view)
{
    // The grab paints synchronously, and some tests call this only for that effect and drop the
    // image. Callers index the image with widget coordinates, which match its pixels at a device
    // pixel ratio of 1.
    return view->scrollArea()->viewport()->grab().toImage();
}

// Null when the notification has no visible tuple. The pointer refers to an element of the view's
// list, so fetch it again after a relayout or a change of layout direction instead of keeping the
// old one.
const Tuple* tupleOf(MoxNotifsView* view, MoxTextNotif* n)
{
    for (const Tuple& t : view->visibleTuples()) {
        if (t.pair.item == n->item())
            return &t;
    }
    return nullptr;
}

// The held buttons follow Qt's convention of describing the state after the event: a press
// includes the left button and a release does not. A move during a drag must pass the left button
// explicitly, or it looks like plain hovering. Delivery is synchronous, so the effect can be
// checked right after the call.
void sendMouse(MoxNotifsView* view, QEvent::Type type, QPoint pos, Qt::MouseButtons held = Qt::NoButton)
{
    QWidget* vp = view->scrollArea()->viewport();
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, pos, vp->mapToGlobal(pos), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &e);
}

// A click as the pointer makes it: move there, press, release.
void click(MoxNotifsView* view, QPoint pos)
{
    sendMouse(view, QEvent::MouseMove, pos);
    sendMouse(view, QEvent::MouseButtonPress, pos, Qt::LeftButton);
    sendMouse(view, QEvent::MouseButtonRelease, pos);
}

// Inside the padding after a button's text, where only its background shows.
QPoint inPad(const QRect& button)
{
    // QRect::right() is the last column inside the rectangle. A button with left 5 and width 56
    // has right 60, so the sample is taken at x 58.
    return QPoint(button.right() - 2, button.center().y());
}

// Both ends are included, so a full row of width w runs from 0 to w - 1. An x1 below x0 compares
// nothing and gives true.
bool rowIs(const QImage& img, int y, int x0, int x1, QColor c)
{
    for (int x = x0; x <= x1; ++x) {
        if (img.pixelColor(x, y) != c)
            return false;
    }
    return true;
}

// Needs one exact match, which suits text whose edges are blended with the background. The bounds
// are inclusive: QRect(0, 0, 2, h) covers columns 0 and 1. An empty rectangle gives false.
bool anyPixelOf(const QImage& img, const QRect& r, QColor c)
{
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if (img.pixelColor(x, y) == c)
                return true;
        }
    }
    return false;
}

class TestNotifsView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A known font at a fixed size has to be in place before any view is made, since text
        // measurements decide the block heights and button widths.
        QVERIFY(!TestFont::install().isEmpty());
        TestFont::useAsApplicationFont(13);
        QApplication::setPalette(testPalette());
        ShellTestGlobals::init();
        // QSignalSpy can record an argument of this type only once it is registered;
        // badgeAndDismissAll reads it back from the spy.
        qRegisterMetaType<MoxTabbedDataChangeFlags>();
    }
    void cleanupTestCase() { ShellTestGlobals::deinit(); }

    // Checks geometry and colours together on one view: first the blocks and their separators,
    // then the caret after one Down, and last the mirrored row in a right-to-left layout.
    void pixels()
    {
        Manager m;
        Three three;
        auto view = shownView();
        QVERIFY(view);
        const QPalette pal = testPalette();
        const int w = view->scrollArea()->viewport()->width();
        QImage img = paintViewport(view.get());

        const Tuple* t[3];
        for (int i = 0; i < 3; ++i) {
            t[i] = tupleOf(view.get(), three.n[i]);
            QVERIFY(t[i]);
        }
        // First: Dismiss then Open Website, rounded, with their texts.
        QVERIFY(!t[0]->dismissRect.isEmpty());
        QCOMPARE(t[0]->actionRects.size(), 1);
        QCOMPARE(t[0]->dismissRect.left(), 5);
        // Strictly more than right() + 4 leaves at least four clear columns between the two
        // buttons.
        QVERIFY(t[0]->actionRects[0].left() > t[0]->dismissRect.right() + 4);
        for (const QRect& b : {t[0]->dismissRect, t[0]->actionRects[0]}) {
            QVERIFY(t[0]->actionsRect.contains(b));
            QCOMPARE(img.pixelColor(inPad(b)), pal.color(QPalette::Button));
            // The corner pixel must not have the plain fill colour, because the rounding cuts it
            // away.
            QVERIFY(img.pixelColor(b.topRight()) != pal.color(QPalette::Button));
            QVERIFY(anyPixelOf(img, b, pal.color(QPalette::Text)));
        }
        // Second: Dismiss alone; third: no row at all.
        QVERIFY(!t[1]->dismissRect.isEmpty());
        QVERIFY(t[1]->actionRects.isEmpty());
        QVERIFY(t[2]->actionsRect.isEmpty());
        // bottom() is the last row inside the block, the next row is the separator and the one
        // after starts the following block. With a bottom of 49 the separator is at 50 and the
        // next visual at 51.
        QCOMPARE(t[1]->visRect.top(), t[0]->actionsRect.bottom() + 2);
        QCOMPARE(t[2]->visRect.top(), t[1]->actionsRect.bottom() + 2);
        QCOMPARE(t[0]->actionsRect.height(), view->actionsHeight());
        // Each block ends with a line of AlternateBase, then Base follows.
        const QColor sep = pal.color(QPalette::AlternateBase);
        // The third block has no button row, so its separator follows the visual itself rather
        // than the actions rectangle.
        for (int y : {t[0]->actionsRect.bottom() + 1, t[1]->actionsRect.bottom() + 1, t[2]->visRect.bottom() + 1}) {
            QVERIFY2(rowIs(img, y, 0, w - 1, sep), qPrintable(QStringLiteral("separator at %1").arg(y)));
            // The row under the separator has another colour, which limits the line to one pixel
            // in height.
            QVERIFY(img.pixelColor(w / 2, y + 1) != sep);
        }
        // Two rows past the last separator, so this samples the empty area below the list.
        QCOMPARE(img.pixelColor(1, t[2]->visRect.bottom() + 3), pal.color(QPalette::Base));

        // The caret: a 2-pixel Highlight bar down the first block, its Dismiss active.
        QVERIFY(!anyPixelOf(img, QRect(0, 0, 2, img.height()), pal.color(QPalette::Highlight)));
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QTest::keyClick(view.get(), Qt::Key_Down);
        QCOMPARE(view->caretItem(), three.n[0]->item());
        img = paintViewport(view.get());
        const QColor hl = pal.color(QPalette::Highlight);
        for (int y = t[0]->visRect.top(); y <= t[0]->actionsRect.bottom(); ++y) {
            QVERIFY(rowIs(img, y, 0, 1, hl));
            // Column 2 must differ, which fixes the bar at exactly two pixels wide.
            QVERIFY(img.pixelColor(2, y) != hl);
        }
        // The bar stops at the end of the block and does not run into the separator.
        QVERIFY(img.pixelColor(0, t[0]->actionsRect.bottom() + 1) != hl);
        QCOMPARE(img.pixelColor(inPad(t[0]->dismissRect)), hl);
        QCOMPARE(img.pixelColor(inPad(t[0]->actionRects[0])), pal.color(QPalette::Button));

        // Right to left: the row starts at the right edge.
        view->setLayoutDirection(Qt::RightToLeft);
        img = paintViewport(view.get());
        // Mirroring moves the rectangles, so the tuple is looked up again after the repaint.
        t[0] = tupleOf(view.get(), three.n[0]);
        // The 5-pixel margin seen at the left before is now at the right: for a viewport 400 wide
        // the last column is 399 and the button ends at 394.
        QCOMPARE(t[0]->dismissRect.right(), w - 1 - 5);
        QVERIFY(t[0]->actionRects[0].right() < t[0]->dismissRect.left() - 4);
        // Samples two pixels in from the left edge, the mirror image of inPad.
        QCOMPARE(img.pixelColor(t[0]->actionRects[0].left() + 2, t[0]->actionRects[0].center().y()),
            pal.color(QPalette::Button));
    }

    void keys_data()
    {
        // Each row gives keys to press in turn and the exact log they must leave. The expected
        // list is compared whole, so an extra signal fails as surely as a missing one.
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QStringList>("expected");
        const QStringList none;
        QTest::newRow("Down Right Return")
            << QList<int>{Qt::Key_Down, Qt::Key_Right, Qt::Key_Return} << QStringList{"n1:action0"};
        QTest::newRow("Down Return") << QList<int>{Qt::Key_Down, Qt::Key_Return} << QStringList{"n1:dismissed"};
        QTest::newRow("Space on the second")
            << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Space} << QStringList{"n2:dismissed"};
        // Four Downs for three notifications: the last must stay put. If the caret wrapped round,
        // Enter would reach the first one and log "n1:dismissed". The third has no buttons, so
        // nothing is logged.
        QTest::newRow("Return on the third")
            << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Enter} << none;
        // Left at button 0 has to stay there; wrapping to the last button would log "n1:action0"
        // instead.
        QTest::newRow("Left on the first button")
            << QList<int>{Qt::Key_Down, Qt::Key_Left, Qt::Key_Return} << QStringList{"n1:dismissed"};
        // The second Right has nowhere to go. Wrapping back to button 0 would log "n1:dismissed".
        QTest::newRow("Right on the last button")
            << QList<int>{Qt::Key_Down, Qt::Key_Right, Qt::Key_Right, Qt::Key_Return} << QStringList{"n1:action0"};
        // J and K act as Down and Up, and L as Right: J, J, K ends on the first notification and L
        // moves to its action button.
        QTest::newRow("J and K") << QList<int>{Qt::Key_J, Qt::Key_J, Qt::Key_K, Qt::Key_L, Qt::Key_Return}
                                 << QStringList{"n1:action0"};
        QTest::newRow("J on the second") << QList<int>{Qt::Key_J, Qt::Key_J, Qt::Key_Return}
                                         << QStringList{"n2:dismissed"};
        // The caret is on the action button, yet Delete dismisses the notification instead of
        // triggering that action.
        QTest::newRow("Delete") << QList<int>{Qt::Key_Down, Qt::Key_Right, Qt::Key_Delete}
                                << QStringList{"n1:dismissed"};
        // Whether the opening Up puts the caret on the first or the last notification, two Downs
        // end on the third. It is not dismissable, so Backspace must leave the log empty.
        QTest::newRow("Delete on the third")
            << QList<int>{Qt::Key_Up, Qt::Key_Down, Qt::Key_Down, Qt::Key_Backspace} << none;
    }

    void keys()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QStringList, expected);
        Manager m;
        Three three;
        auto view = shownView();
        QVERIFY(view);
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        SignalLog log;
        // The view itself is the expected sender, so an action reported with any other object
        // shows up as a mismatch.
        three.watch(&log, view.get());
        for (int k : keys)
            QTest::keyClick(view.get(), Qt::Key(k));
        QCOMPARE(log.entries, expected);
    }

    void mouse()
    {
        Manager m;
        Three three({QStringLiteral("Open Website"), QStringLiteral("Mute")});
        auto view = shownView();
        QVERIFY(view);
        SignalLog log;
        three.watch(&log, view.get());
        const QPalette pal = testPalette();
        paintViewport(view.get());
        const Tuple* t = tupleOf(view.get(), three.n[0]);
        const QPoint dismiss = inPad(t->dismissRect);
        // A point level with the button but near the right end of the row, past the last button.
        const QPoint off(t->actionsRect.right() - 3, dismiss.y());
        const QPoint open = inPad(t->actionRects[0]);
        const QPoint mute = inPad(t->actionRects[1]);

        // Dragged off: the pressed look, and no dismissal.
        sendMouse(view.get(), QEvent::MouseMove, dismiss);
        sendMouse(view.get(), QEvent::MouseButtonPress, dismiss, Qt::LeftButton);
        sendMouse(view.get(), QEvent::MouseMove, off, Qt::LeftButton);
        // Compared as 8-bit values because darker() calculates through HSV, and its finer channel
        // values need not equal those of a colour read back from a pixel.
        QCOMPARE(paintViewport(view.get()).pixel(dismiss), pal.color(QPalette::Base).darker(120).rgb());
        sendMouse(view.get(), QEvent::MouseButtonRelease, off);
        QVERIFY(log.entries.isEmpty());
        QCOMPARE(paintViewport(view.get()).pixelColor(dismiss), pal.color(QPalette::Button));

        // Off and back again: active, and released on it dismisses.
        sendMouse(view.get(), QEvent::MouseMove, dismiss);
        sendMouse(view.get(), QEvent::MouseButtonPress, dismiss, Qt::LeftButton);
        sendMouse(view.get(), QEvent::MouseMove, off, Qt::LeftButton);
        sendMouse(view.get(), QEvent::MouseMove, dismiss, Qt::LeftButton);
        QCOMPARE(paintViewport(view.get()).pixelColor(dismiss), pal.color(QPalette::Highlight));
        sendMouse(view.get(), QEvent::MouseButtonRelease, dismiss);
        // Dismissing only emits a signal here. Nothing disables the notification, so it stays
        // listed and the points worked out above remain valid for the next steps.
        QCOMPARE(log.entries, QStringList{"n1:dismissed"});

        // Pressed on one action, released on another.
        log.entries.clear();
        sendMouse(view.get(), QEvent::MouseMove, open);
        sendMouse(view.get(), QEvent::MouseButtonPress, open, Qt::LeftButton);
        sendMouse(view.get(), QEvent::MouseMove, mute, Qt::LeftButton);
        sendMouse(view.get(), QEvent::MouseButtonRelease, mute);
        QVERIFY(log.entries.isEmpty());
        // A plain click straight after the mismatched press and release shows that no pressed
        // state was left behind.
        click(view.get(), mute);
        QCOMPARE(log.entries, QStringList{"n1:action1"});
    }

    void caretFollowsRemoval()
    {
        Manager m;
        Three three;
        three.n[1]->setActions({MoxNotifAction(QStringLiteral("Accept"))});
        auto view = shownView();
        QVERIFY(view);
        // Two J presses reach the second notification, and L moves from Dismiss to Accept.
        for (const char c : QByteArray("JJL"))
            QTest::keyClick(view.get(), c);
        QCOMPARE(view->caretItem(), three.n[1]->item());
        // Dismiss counts as button 0 when present, so the first action is 1.
        QCOMPARE(view->caretActionIndex(), 1);
        // To its successor, which has no buttons.
        three.n[1]->setEnabled(false);
        QCOMPARE(view->caretItem(), three.n[2]->item());
        QCOMPARE(view->caretActionIndex(), 0);
        // The last one goes: the new last takes the caret on the preferred button.
        delete three.n[2];
        QCOMPARE(view->caretItem(), three.n[0]->item());
        // The index returns to 1, Open Website, although it read 0 on the notification without
        // buttons. The view has to remember the preferred index separately from the one in effect.
        QCOMPARE(view->caretActionIndex(), 1);
        three.n[0]->setEnabled(false);
        QVERIFY(!view->caretItem());
        QVERIFY(view->visibleTuples().isEmpty());
    }

    void seventyInView()
    {
        Manager m;
        QObject owner;
        const QVector<MoxTextNotif*> n = dismissableLines(&owner, 70);
        auto probe = std::make_unique<MoxNotifsView>();
        // A view that is never shown measures one block: the visual, the button row and the
        // one-pixel separator. The single-line texts make the other blocks equally high.
        const int block = probe->visOf(n[0]->item())->height() + probe->actionsHeight() + 1;
        probe.reset();
        // Room for the 70 blocks plus 20 spare pixels, so none is left out of view. Blocks of 48
        // pixels would need a height of 3380.
        auto view = shownView(QSize(300, 70 * block + 20));
        QVERIFY(view);
        QCOMPARE(view->visibleTuples().size(), 70);
        paintViewport(view.get());
        SignalLog log;
        log.watch(n[69], QStringLiteral("n70"));
        // Aims at the last block, so the hit test has to work at the far end of a long list too.
        click(view.get(), inPad(tupleOf(view.get(), n[69])->dismissRect));
        QCOMPARE(log.entries, QStringList{"n70:dismissed"});
    }

    void rowAppearsAtRelayout()
    {
        Manager m;
        Three three;
        MoxTextNotif* fourth = textNotif(&three.owner, QStringLiteral("Below"), true, {});
        auto view = shownView();
        QVERIFY(view);
        paintViewport(view.get());
        SignalLog log;
        three.watch(&log, view.get());
        log.watch(fourth, QStringLiteral("n4"));
        const Tuple* t = tupleOf(view.get(), three.n[2]);
        // The row will start just under the visual, and Dismiss starts at x 5, so x 7 lies inside
        // it. With a visual ending at 99 and a row 24 high, the point is at y 112. Until the
        // relayout that spot is below the third block, which is why the fourth notification is
        // watched too.
        const QPoint whereRowWillBe(7, t->visRect.bottom() + 1 + view->actionsHeight() / 2);

        // The change only schedules a new layout. Until it runs, clicks must go by the geometry
        // still in the tuples, so the first click triggers nothing.
        three.n[2]->setDismissable(true);
        click(view.get(), whereRowWillBe);
        QVERIFY(log.entries.isEmpty());
        QVERIFY(tupleOf(view.get(), three.n[2])->actionsRect.isEmpty());

        relayout(view.get());
        paintViewport(view.get());
        // The relayout gives the third notification its button row, so the tuple is read afresh.
        t = tupleOf(view.get(), three.n[2]);
        QVERIFY(t->dismissRect.contains(whereRowWillBe));
        click(view.get(), whereRowWillBe);
        QCOMPARE(log.entries, QStringList{"n3:dismissed"});
    }

    void buttonsHitAfterScrollBeforePaint()
    {
        Manager m;
        QObject owner;
        const QVector<MoxTextNotif*> n = dismissableLines(&owner, 20);
        auto view = shownView(QSize(300, 200));
        QVERIFY(view);
        paintViewport(view.get());
        const Tuple* t = tupleOf(view.get(), n[3]);
        QVERIFY(t && !t->dismissRect.isEmpty());
        const QPoint before = inPad(t->dismissRect);
        QScrollBar* bar = view->scrollArea()->verticalScrollBar();
        // Nothing in the test paints between this scroll and the click, so the hit test cannot
        // depend on rectangles from the last paint.
        bar->setValue(bar->value() + 50);
        SignalLog log;
        log.watch(n[3], QStringLiteral("n4"));
        // Scrolling down by 50 moves the content up by 50: a button seen at y 120 is now at y 70.
        click(view.get(), before - QPoint(0, 50));
        QCOMPARE(log.entries, QStringList{"n4:dismissed"});
    }

    void grownVisualMovesBlocksBelow()
    {
        Manager m;
        GrowItem grow(30);
        QObject owner;
        // Enabled before the text notification is created, so that it is listed above and its
        // growth pushes the other one down.
        grow.setEnabled(true);
        MoxTextNotif* below = textNotif(&owner, QStringLiteral("Below"), true, {});
        auto view = shownView();
        QVERIFY(view);
        const int top = tupleOf(view.get(), below)->visRect.top();
        // The cast holds because GrowItem creates nothing but GrowVis objects.
        auto* vis = static_cast<GrowVis*>(view->visOf(&grow));
        vis->setHeight(50);
        QTimer* timer = findTimer(view.get(), "notifsRelayout");
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 0);
        // The new height alone moves nothing; the blocks below shift only when the zero-interval
        // timer fires.
        QCOMPARE(tupleOf(view.get(), below)->visRect.top(), top);
        fire(timer);
        // The visual grew from 30 to 50, so the block below moves down by exactly 20.
        QCOMPARE(tupleOf(view.get(), below)->visRect.top(), top + 20);
        QCOMPARE(view->scrollArea()->verticalScrollBar()->maximum(), 0);
        // Withdrawn while the view and the manager still exist, before the item on the stack is
        // destroyed.
        grow.setEnabled(false);
    }

    // Deleted while one tab holds it pressed and another hovers over it.
    void deletedWhilePressedAndHovered()
    {
        Manager m;
        Three three;
        auto a = shownView();
        auto b = shownView();
        QVERIFY(a && b);
        paintViewport(a.get());
        paintViewport(b.get());
        // Both points are taken as plain coordinates beforehand, because the tuples they come from
        // vanish with the notification.
        const QPoint inVis = tupleOf(a.get(), three.n[1])->visRect.center();
        const QPoint dismissB = inPad(tupleOf(b.get(), three.n[1])->dismissRect);
        sendMouse(a.get(), QEvent::MouseMove, inVis);
        sendMouse(a.get(), QEvent::MouseButtonPress, inVis, Qt::LeftButton);
        sendMouse(b.get(), QEvent::MouseMove, dismissB);
        sendMouse(b.get(), QEvent::MouseButtonPress, dismissB, Qt::LeftButton);
        delete three.n[1];
        // Carries out any deleteLater calls now, so the moves and releases that follow meet a
        // notification whose objects are really gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        sendMouse(a.get(), QEvent::MouseMove, inVis + QPoint(1, 0), Qt::LeftButton);
        sendMouse(a.get(), QEvent::MouseButtonRelease, inVis);
        sendMouse(b.get(), QEvent::MouseMove, dismissB + QPoint(1, 0), Qt::LeftButton);
        sendMouse(b.get(), QEvent::MouseButtonRelease, dismissB);
        paintViewport(a.get());
        paintViewport(b.get());

        SignalLog log;
        log.watch(three.n[0], QStringLiteral("n1"));
        for (MoxNotifsView* v : {a.get(), b.get()}) {
            // Both views must have dropped the deleted block and still take clicks on the
            // remaining ones.
            QCOMPARE(v->visibleTuples().size(), 2);
            click(v, inPad(tupleOf(v, three.n[0])->dismissRect));
        }
        // One notification is shared by two views, so a click in each gives two identical entries.
        QCOMPARE(log.entries, (QStringList{"n1:dismissed", "n1:dismissed"}));
    }

    void badgeAndDismissAll()
    {
        Manager m;
        auto view = std::make_unique<MoxNotifsView>();
        QCOMPARE(view->tabBadge(), 0);
        QVERIFY(!view->dismissAllAction()->isEnabled());
        // Connected before any notification exists, so the count starts at zero and later totals
        // cover exactly the changes made below.
        QSignalSpy changes(view.get(), SIGNAL(tabDataChanged(MoxTabbedDataChangeFlags)));
        Three three;
        QCOMPARE(view->tabBadge(), 6);
        QCOMPARE(changes.count(), 3);
        for (const QList<QVariant>& c : changes)
            QCOMPARE(c.at(0).value<MoxTabbedDataChangeFlags>(),
                MoxTabbedDataChangeFlags(MoxTabbedDataChangeFlag::Badge));
        // Taking the actions off a listed notification leaves the badge alone, so no further
        // change is announced.
        three.n[0]->setActions({});
        QCOMPARE(changes.count(), 3);

        QVERIFY(view->dismissAllAction()->isEnabled());
        const QVector<QAction*> menus = view->tabMenuBarActions();
        QCOMPARE(menus.size(), 1);
        QCOMPARE(menus[0]->text(), QStringLiteral("Notification"));
        QVERIFY(menus[0]->menu()->actions().contains(view->dismissAllAction()));
        SignalLog log;
        three.watch(&log, view.get());
        view->dismissAllAction()->trigger();
        // The third notification is not dismissable and is skipped. The first still counts, since
        // losing its actions did not take away its Dismiss.
        QCOMPARE(log.entries, (QStringList{"n1:dismissed", "n2:dismissed"}));

        for (MoxTextNotif* n : three.n)
            n->setEnabled(false);
        QCOMPARE(view->tabBadge(), 0);
        // Three changes from enabling and three from disabling make six.
        QCOMPARE(changes.count(), 6);
        QVERIFY(!view->dismissAllAction()->isEnabled());

        QToolBar bar;
        view->tabAddToolBarItems(&bar);
        QCOMPARE(bar.actions().size(), 2);
        // The first entry is an expanding spacer, which pushes the button to the far end of the
        // toolbar.
        QCOMPARE(bar.widgetForAction(bar.actions()[0])->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        auto* button = qobject_cast<QToolButton*>(bar.widgetForAction(bar.actions()[1]));
        QVERIFY(button);
        QCOMPARE(button->defaultAction(), view->dismissAllAction());
        QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        QCOMPARE(view->dismissAllAction()->text(), QStringLiteral("Dismiss All"));
    }

    void twoTabsKeepTheirCarets()
    {
        Manager m;
        Three three;
        auto a = shownView();
        auto b = shownView();
        QVERIFY(a && b);
        // Keys sent to one view must not move the caret of the other, though both list the same
        // notifications.
        QTest::keyClick(a.get(), Qt::Key_J);
        QTest::keyClick(a.get(), Qt::Key_J);
        QTest::keyClick(b.get(), Qt::Key_J);
        QCOMPARE(a->caretItem(), three.n[1]->item());
        QCOMPARE(b->caretItem(), three.n[0]->item());
        // Each view has its own visual for the same item, so per-view state such as width or hover
        // is not shared.
        QVERIFY(a->visOf(three.n[0]->item()) != b->visOf(three.n[0]->item()));
    }

    void chatWindowOpensTheList()
    {
        Manager m;
        Three three;
        auto* w = new MoxChatWindow();
        w->openTabWithNavLoc(MoxNavLoc::notifications());
        // Retries while events are processed, so the tab may open either at once or a little
        // later.
        QTRY_VERIFY(w->mainTabs()->count() > 0);
        auto* view = qobject_cast<MoxNotifsView*>(w->mainTabs()->currentWidget());
        QVERIFY(view);
        QCOMPARE(view->tabText(), QStringLiteral("Notifications"));
        QVERIFY(view->tabNavLoc() == MoxNavLoc::notifications());
        for (MoxTextNotif* n : three.n)
            QVERIFY(view->visOf(n->item()));
        // Deleted by hand because the window must go before the notifications and the manager,
        // which are destroyed at the end of the scope.
        delete w;
    }
};

MOX_TEST_MAIN(TestNotifsView)

} // namespace
} // namespace tst_notifsview

#include "tst_notifsview.moc"
