// The overlay window kept over its target's top corner: placement, the align
// timer's life, and when a widget may show one.
#include "support/TimerFire.h"

#include "slack/ui/SkAlignedOverlay.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

namespace tst_sk_alignedoverlay {
namespace {

// An overlay whose size hint is 80 by 20.
std::unique_ptr<SkAlignedOverlay> makeOverlay()
{
    auto o = std::make_unique<SkAlignedOverlay>();
    auto* layout = new QVBoxLayout(o.get());
    // With the margins at zero, the layout adds nothing to its one child, so the size hint is
    // exactly the child's fixed 80 by 20.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget(o.get());
    content->setFixedSize(80, 20);
    layout->addWidget(content);
    return o;
}

// The target covers x 100 to 500 and y 50 to 350 on screen, and the positions expected below are
// worked out from those edges. It is shown here because the overlay is placed against a window
// already on screen.
std::unique_ptr<QWidget> makeTarget(Qt::LayoutDirection dir = Qt::LeftToRight)
{
    auto t = std::make_unique<QWidget>();
    t->setLayoutDirection(dir);
    t->setGeometry(100, 50, 400, 300);
    t->show();
    return t;
}

class TestSkAlignedOverlay : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void windowSetup()
    {
        SkAlignedOverlay o;
        const Qt::WindowFlags f = o.windowFlags();
        // Qt::ToolTip is made of several bits that other window types share, so the whole type
        // field is compared; testFlag could not tell it from a type holding more bits.
        QCOMPARE(f & Qt::WindowType_Mask, Qt::ToolTip);
        for (Qt::WindowType t : {Qt::X11BypassWindowManagerHint, Qt::FramelessWindowHint, Qt::WindowTransparentForInput,
                 Qt::WindowDoesNotAcceptFocus, Qt::NoDropShadowWindowHint})
            QVERIFY(f.testFlag(t));
        QVERIFY(o.testAttribute(Qt::WA_ShowWithoutActivating));
    }

    void placedInTheTopCorner_data()
    {
        QTest::addColumn<int>("dir");
        QTest::addColumn<QRect>("expected");
        // The gap to the target's edges is 5 pixels. Left to right, the overlay ends at 500 - 5 =
        // 495 and so starts at 495 - 80 = 415; right to left, it starts at 100 + 5 = 105. The top
        // is 50 + 5 = 55 in both rows.
        QTest::newRow("left to right") << int(Qt::LeftToRight) << QRect(415, 55, 80, 20);
        QTest::newRow("right to left") << int(Qt::RightToLeft) << QRect(105, 55, 80, 20);
    }
    void placedInTheTopCorner()
    {
        QFETCH(int, dir);
        QFETCH(QRect, expected);
        auto target = makeTarget(Qt::LayoutDirection(dir));
        auto o = makeOverlay();
        QCOMPARE(o->sizeHint(), QSize(80, 20));
        o->setTarget(target.get());
        o->alignShowAndRaise();
        QCOMPARE(o->geometry(), expected);
        QVERIFY(o->isVisible());
    }

    // The timer runs exactly while shown with a target; a tick follows a
    // moved target and writes nothing when nothing moved.
    void followsItsTarget()
    {
        auto target = makeTarget();
        auto o = makeOverlay();
        o->setTarget(target.get());
        QCOMPARE(o->alignTimerId(), 0); // hidden: no timer
        o->alignShowAndRaise();
        const int id = o->alignTimerId();
        QVERIFY(id != 0);
        o->setTarget(target.get()); // the same target changes nothing
        QCOMPARE(o->alignTimerId(), id);

        // The right edge stays at 200 + 300 = 500, so x remains 415 and only y changes, from 55 to
        // 80 + 5 = 85. Until the tick runs, the overlay keeps its old place.
        target->setGeometry(200, 80, 300, 300);
        QCOMPARE(o->pos(), QPoint(415, 55));
        QVERIFY(fire(o.get(), o->alignTimerId()));
        QCOMPARE(o->geometry(), QRect(415, 85, 80, 20));

        int moves = 0;
        struct MoveCounter : QObject {
            int* n;
            explicit MoveCounter(int* n) : n(n) {}
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::Move || e->type() == QEvent::Resize)
                    ++*n;
                // Returning false passes the event on, so counting does not alter how the overlay
                // handles it.
                return false;
            }
        } counter(&moves);
        o->installEventFilter(&counter);
        QVERIFY(fire(o.get(), o->alignTimerId()));
        QCOMPARE(moves, 0);
        o->removeEventFilter(&counter);

        // Hiding stops the timer, and a plain show() starts it again because the target is still
        // set. Clearing the target then stops it although the overlay is still visible.
        o->hide();
        QCOMPARE(o->alignTimerId(), 0);
        o->show();
        QVERIFY(o->alignTimerId() != 0);
        o->setTarget(nullptr);
        QCOMPARE(o->alignTimerId(), 0);
    }

    // Deleting the target clears target() by itself. The next tick finds no target and stops the
    // timer, but neither moves nor hides the overlay.
    void deletedTargetStopsTheTimer()
    {
        auto target = makeTarget();
        auto o = makeOverlay();
        o->setTarget(target.get());
        o->alignShowAndRaise();
        const int id = o->alignTimerId();
        target.reset();
        QVERIFY(!o->target());
        QVERIFY(fire(o.get(), id));
        QCOMPARE(o->alignTimerId(), 0);
        QCOMPARE(o->geometry(), QRect(415, 55, 80, 20));
        QVERIFY(o->isVisible());
    }

    void viableStates_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("viable");
        QTest::newRow("active window") << "active" << true;
        QTest::newRow("hidden widget") << "hidden" << false;
        QTest::newRow("minimised window") << "minimised" << false;
        QTest::newRow("inactive window") << "inactive" << false;
        QTest::newRow("no widget") << "null" << false;
    }
    // The window is shown and active in the first row, and the other rows each change one thing
    // from there. The null row keeps the window active, so its refusal comes from the null
    // argument alone.
    void viableStates()
    {
        QFETCH(QString, state);
        QFETCH(bool, viable);
        QWidget window;
        // Created before window.show(), so it is shown along with its parent. The check is given
        // this child, not the window, and must therefore look at the state of both.
        auto* child = new QWidget(&window);
        window.show();
        QWidget other;
        other.show();
        QApplication::setActiveWindow(state == QLatin1String("inactive") ? &other : &window);
        if (state == QLatin1String("hidden"))
            child->hide();
        if (state == QLatin1String("minimised"))
            window.setWindowState(Qt::WindowMinimized);
        QCOMPARE(SkAlignedOverlay::widgetHasViableStateForShowingOverlay(
                     state == QLatin1String("null") ? nullptr : child),
            viable);
    }
};

MOX_TEST_MAIN(TestSkAlignedOverlay)

} // namespace
} // namespace tst_sk_alignedoverlay

#include "tst_sk_alignedoverlay.moc"
