/*
 * Tests a dial that turns drags and wheel turns into steps, a lock button, and a widget action
 * built from a function. Mouse and wheel events are made by hand and sent straight to the dial;
 * signal spies collect its real and integer steps, which reals() joins into a string that a data
 * row can spell out. Preferences and global events are globals made once for the class. A dial
 * reads the preferences when it is made and follows later changes when preferencesChanged is
 * emitted.
 */
#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "toolkit/DuzDragDial.h"
#include "toolkit/MoxGuiIcons.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace tst_dragdial {
namespace {

// Only the global y differs between calls while the local position stays at (5, 5), so the steps
// the tests expect have to come from the global position.
void sendMouse(QWidget* w, QEvent::Type type, int globalY, Qt::MouseButton button = Qt::LeftButton)
{
    const QPointF global(10, globalY);
    QMouseEvent e(type, QPointF(5, 5), global, button,
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton), Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

void sendWheel(QWidget* w, QPoint angle, QPoint pixel)
{
    // The constructor takes the pixel delta before the angle delta, the reverse of this function's
    // parameters.
    QWheelEvent e(QPointF(5, 5), QPointF(5, 5), pixel, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &e);
}

// Six significant digits hide binary rounding, so a step of -0.4 reads as just that. It serves the
// integer signal too, and a spy without signals gives an empty string.
QString reals(const QSignalSpy& spy)
{
    QStringList l;
    for (const QList<QVariant>& args : spy)
        l << QString::number(args.at(0).toDouble(), 'g', 6);
    return l.join(' ');
}

class TestDragDial : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        g_preferences = new MoxPreferences;
        g_globalEvents = new MoxGlobalEvents(nullptr);
        MoxGuiIcons::initGlobalData();
    }
    void cleanupTestCase()
    {
        // Taken down in the reverse order of initTestCase().
        MoxGuiIcons::deinitGlobalData();
        delete g_globalEvents;
        g_globalEvents = nullptr;
        delete g_preferences;
        g_preferences = nullptr;
    }
    // Assigns default values into the existing object, so the pointer stays the same and no
    // setting leaks from one data row into the next.
    void init() { *g_preferences = MoxPreferences(); }

    // A drag: press at the first y, then moves; the release is not sent.
    void drag_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("invert");
        QTest::addColumn<QList<int>>("ys");
        QTest::addColumn<QString>("real");
        QTest::addColumn<QString>("ints");
        QTest::addColumn<double>("remainder");

        // Moving down the screen counts as negative: from 100 to 103 is -3 at scale 1.
        QTest::newRow("three pixels down") << 1.0 << false << QList<int>{100, 103} << "-3"
                                           << "-3" << 0.0;
        QTest::newRow("inverted") << 1.0 << true << QList<int>{100, 103} << "3"
                                  << "3" << 0.0;
        // The integer step is the carried sum rounded to the nearest number, not cut off. The
        // first move leaves -0.4 and sends nothing, the second makes -0.8, sends -1 and leaves
        // 0.2, and the third brings that to -0.2.
        QTest::newRow("fractions carry") << 0.4 << false << QList<int>{100, 101, 102, 103} << "-0.4 -0.4 -0.4"
                                         << "-1" << -0.2;
        QTest::newRow("no vertical travel") << 1.0 << false << QList<int>{100, 100, 100} << ""
                                            << "" << 0.0;
        // From 50 to 40 is 10 up, doubled to 20; going back 5 gives -10. Each move is measured
        // from the one before, not from the press.
        QTest::newRow("up and down") << 2.0 << false << QList<int>{50, 40, 45} << "20 -10"
                                     << "20 -10" << 0.0;
    }
    void drag()
    {
        QFETCH(double, scale);
        QFETCH(bool, invert);
        QFETCH(QList<int>, ys);
        QFETCH(QString, real);
        QFETCH(QString, ints);
        QFETCH(double, remainder);

        g_preferences->invert_drag_scroll = invert;
        emit g_globalEvents->preferencesChanged();
        DuzDragDial dial;
        dial.setDragScale(scale);
        QSignalSpy realSpy(&dial, &DuzDragDial::movedReal);
        QSignalSpy intSpy(&dial, &DuzDragDial::movedInt);
        sendMouse(&dial, QEvent::MouseButtonPress, ys.first());
        for (int i = 1; i < ys.size(); ++i)
            sendMouse(&dial, QEvent::MouseMove, ys[i]);
        QCOMPARE(reals(realSpy), real);
        QCOMPARE(reals(intSpy), ints);
        // The carry is built from fractions such as 0.4 that binary numbers cannot hold exactly,
        // so it is compared with a tolerance.
        QVERIFY(qAbs(dial.remainder() - remainder) < 1e-9);
        QCOMPARE(dial.value(), 0); // the scroll bar itself never moves
    }

    void dragNeedsPressAndReleaseClears()
    {
        DuzDragDial dial;
        dial.setDragScale(0.4);
        QSignalSpy realSpy(&dial, &DuzDragDial::movedReal);
        QSignalSpy intSpy(&dial, &DuzDragDial::movedInt);
        // No button was pressed on the dial before this move, so it must have no effect even
        // though the event says the left button is held.
        sendMouse(&dial, QEvent::MouseMove, 150);
        QCOMPARE(realSpy.count(), 0);
        sendMouse(&dial, QEvent::MouseButtonPress, 100);
        QVERIFY(dial.isPressed());
        QCOMPARE(dial.cursor().shape(), Qt::ClosedHandCursor);
        sendMouse(&dial, QEvent::MouseMove, 101);
        sendMouse(&dial, QEvent::MouseButtonRelease, 101);
        QVERIFY(!dial.isPressed());
        QCOMPARE(dial.cursor().shape(), Qt::OpenHandCursor);
        QCOMPARE(dial.remainder(), 0.0);
        sendMouse(&dial, QEvent::MouseMove, 200);
        // The one signal is from the move to 101; the moves before the press and after the release
        // add none.
        QCOMPARE(realSpy.count(), 1);
        QCOMPARE(intSpy.count(), 0); // the -0.4 left over was dropped
    }

    void wheel_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("invert");
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<QPoint>("pixel");
        QTest::addColumn<int>("events");
        QTest::addColumn<QString>("real");
        QTest::addColumn<QString>("ints");

        // 120 is one notch of a usual wheel in eighths of a degree, and 120 * 0.5 gives 60;
        // turning up is positive.
        QTest::newRow("one notch") << 0.5 << false << QPoint(0, 120) << QPoint() << 1 << "60"
                                   << "60";
        QTest::newRow("inverted notch") << 0.5 << true << QPoint(0, 120) << QPoint() << 1 << "-60"
                                        << "-60";
        QTest::newRow("pixel delta ignores scale and inversion")
            << 3.0 << true << QPoint(0, 0) << QPoint(0, 7) << 1 << "7"
            << "7";
        // Each event adds 2 * 0.25 = 0.5. The first sum rounds up to 1 and leaves -0.5, the second
        // comes to 0 and sends nothing, and the third sends 1 again, so three events give two
        // integer steps.
        QTest::newRow("fractions carry between events")
            << 0.25 << false << QPoint(0, 2) << QPoint() << 3 << "0.5 0.5 0.5"
            << "1 1";
        QTest::newRow("horizontal only") << 0.5 << false << QPoint(120, 0) << QPoint() << 1 << ""
                                         << "";
    }
    void wheel()
    {
        QFETCH(double, scale);
        QFETCH(bool, invert);
        QFETCH(QPoint, angle);
        QFETCH(QPoint, pixel);
        QFETCH(int, events);
        QFETCH(QString, real);
        QFETCH(QString, ints);

        g_preferences->invert_wheel_scroll = invert;
        DuzDragDial dial; // reads the preferences when made
        dial.setWheelScale(scale);
        QSignalSpy realSpy(&dial, &DuzDragDial::movedReal);
        QSignalSpy intSpy(&dial, &DuzDragDial::movedInt);
        for (int i = 0; i < events; ++i)
            sendWheel(&dial, angle, pixel);
        QCOMPARE(reals(realSpy), real);
        QCOMPARE(reals(intSpy), ints);

        // A wheel event given to another widget is handled the same way.
        realSpy.clear();
        QWheelEvent e(QPointF(), QPointF(), pixel, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // Cleared first, so that the accepted flag checked below was set by injectWheelEvent(). A
        // purely horizontal turn is accepted as well, although it sends no step.
        e.ignore();
        dial.injectWheelEvent(&e);
        QVERIFY(e.isAccepted());
        // One event is injected whatever the row's count says, so there is one signal at most.
        QCOMPARE(realSpy.count(), real.isEmpty() ? 0 : 1);
    }

    // The strip shows the flat look until pressed or high visibility is on.
    void dialLook()
    {
        DuzDragDial dial;
        dial.resize(16, 60);
        const QPalette pal = dial.palette();
        const QColor base = pal.color(QPalette::Active, QPalette::Base);
        // The separator is the base colour made darker, by a larger factor when the window colour
        // is dark.
        const QColor sep = base.darker(pal.color(QPalette::Active, QPalette::Window).lightness() < 128 ? 114 : 107);
        QImage flat = dial.grab().toImage();
        // Compared as 8-bit values, because darker() can return a finer colour than an image pixel
        // holds.
        QCOMPARE(flat.pixelColor(0, 30).rgba(), sep.rgba());
        QCOMPARE(flat.pixelColor(8, 30).rgba(), base.rgba());
        QCOMPARE(flat.pixelColor(15, 59).rgba(), base.rgba());

        sendMouse(&dial, QEvent::MouseButtonPress, 10);
        QVERIFY(dial.grab().toImage() != flat);
        sendMouse(&dial, QEvent::MouseButtonRelease, 10);
        // Releasing must bring back the very same pixels, so no trace of the pressed look may
        // stay.
        QCOMPARE(dial.grab().toImage(), flat);

        g_preferences->high_visibility_chat_scrollbar = true;
        // The dial already exists, so it has to be told that the preference changed before it is
        // painted again.
        emit g_globalEvents->preferencesChanged();
        QVERIFY(dial.grab().toImage() != flat);
    }

    void lockButton()
    {
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        // The host owns the button and the layout and deletes them when it goes out of scope.
        auto* button = new DuzLockButton(&host);
        layout->addWidget(button, 1);
        host.resize(30, 300);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // The layout has 300 pixels to give and a stretch of 1 for the button, yet the height has
        // to stay at 40. It is checked after the window is exposed, once the layout has been
        // applied.
        QCOMPARE(button->height(), 40);
        QCOMPARE(button->sizeHint(), QSize(1, 40));
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);

        // Disabled without high visibility: the flat look, no icon.
        button->setEnabled(false);
        const QImage disabled = button->grab().toImage();
        const QColor base = button->palette().color(QPalette::Active, QPalette::Base);
        // Column 0 is left out, as the flat look of the dial has its separator there.
        for (int y = 0; y < disabled.height(); ++y)
            for (int x = 1; x < disabled.width(); ++x)
                QCOMPARE(disabled.pixelColor(x, y).rgba(), base.rgba());

        button->setEnabled(true);
        const QImage enabled = button->grab().toImage();
        QVERIFY(enabled != disabled);
        QVERIFY(button->palettesValid());
        // The enabled look uses the highlight colour as its button colour.
        QCOMPARE(button->enabledPalette().color(QPalette::Active, QPalette::Button),
            button->palette().color(QPalette::Active, QPalette::Highlight));

        QPalette p = button->palette();
        p.setColor(QPalette::Highlight, QColor(1, 99, 2));
        button->setPalette(p);
        // Setting a palette only marks the derived palettes as out of date. The next painting,
        // forced here by grab(), builds them again from the new highlight.
        QVERIFY(!button->palettesValid());
        button->grab();
        QVERIFY(button->palettesValid());
        QCOMPARE(button->enabledPalette().color(QPalette::Active, QPalette::Button), QColor(1, 99, 2));
    }

    void lambdaWidgetAction()
    {
        QWidget parent;
        Util::LambdaWidgetAction* empty = Util::wrappedWidgetActionFn(&parent, {});
        // An action made with an empty function gives no widget instead of calling it.
        QCOMPARE(empty->requestWidget(&parent), nullptr);
        QWidget* made = nullptr;
        Util::LambdaWidgetAction* action = Util::wrappedWidgetActionFn(&parent, [&](QWidget* p) {
            // made is captured by reference, so it has to be alive when requestWidget() runs this
            // function.
            made = new QLabel(QStringLiteral("banner"), p);
            return made;
        });
        QCOMPARE(action->parent(), &parent);
        QWidget* w = action->requestWidget(&parent);
        QVERIFY(w);
        QCOMPARE(w, made);
        QCOMPARE(w->parentWidget(), &parent);
    }
};

MOX_TEST_MAIN(TestDragDial)

} // namespace
} // namespace tst_dragdial

#include "tst_dragdial.moc"
