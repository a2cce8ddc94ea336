// The deny / neutral / allow toggle: where its parts lie, which presses
// count, and where the separators are painted.

#include "discord/guild/DisAllowDenyControl.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QProxyStyle>

#include "support/TestMain.h"
#include <memory>

namespace tst_disallowdenycontrol {
namespace {

using State = DisAllowDenyControl::State;
namespace {

// Draws no buttons, so only the separators (and icons, which stay clear of
// them) reach the image.
class NoButtonStyle : public QProxyStyle {
public:
    // A tool button falls through without any painting, while other complex controls still reach
    // the proxied style. In separators() this means a column that shows colour was painted by
    // something other than a button.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
        const QWidget* widget) const override
    {
        if (control != CC_ToolButton)
            QProxyStyle::drawComplexControl(control, option, painter, widget);
    }
};

} // namespace

// The cases build on one geometry. parts() pins the pixel ranges, and presses() and separators()
// then use the 56 wide layout with literal coordinates: deny 0-17, gap 18-19, neutral 20-37, allow
// 38-55. A change to the part width or the gap has to be carried into all three tables.
class TestDisAllowDenyControl : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        MoxGuiIcons::initGlobalData();
        // QSignalSpy stores signal arguments by their metatype, so the state type is registered
        // before presses() reads the recorded argument back with value<State>().
        qRegisterMetaType<DisAllowDenyControl::State>("DisAllowDenyControl::State");
    }
    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void parts_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QVector<int>>("spans"); // first, last per part
        QTest::newRow("54: no gap") << 54 << QVector<int>{0, 17, 18, 35, 36, 53};
        // Parts stay 18 wide, so 56 - 3 * 18 leaves 2 pixels. Both go between deny and neutral;
        // allow follows neutral directly at 38.
        QTest::newRow("56: gap 18-19") << 56 << QVector<int>{0, 17, 20, 37, 38, 55};
        QTest::newRow("55: gap 18") << 55 << QVector<int>{0, 17, 19, 36, 37, 54};
    }
    void parts()
    {
        QFETCH(int, width);
        QFETCH(QVector<int>, spans);
        for (State s : {State::Deny, State::Neutral, State::Allow}) {
            const QPair<int, int> span = DisAllowDenyControl::partSpan(s, width);
            // The state doubles as an index into the flat list, so Deny, Neutral and Allow must be
            // 0, 1 and 2. Allow, for instance, reads spans[4] and spans[5].
            QCOMPARE(span.first, spans[2 * s]);
            QCOMPARE(span.second, spans[2 * s + 1]);
        }
        DisAllowDenyControl control(nullptr);
        QCOMPARE(control.sizeHint(), QSize(54, 18));
        QCOMPARE(control.state(), State::Neutral);
    }

    void presses_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("edited"); // -1: no signal
        QTest::newRow("current part") << 56 << 25 << -1;
        QTest::newRow("gap 18") << 56 << 18 << -1;
        QTest::newRow("gap 19") << 56 << 19 << -1;
        // 17 is the last pixel of deny and 38 the first of allow, so these two rows check that the
        // ends of a part belong to it.
        QTest::newRow("deny edge") << 56 << 17 << int(State::Deny);
        QTest::newRow("allow") << 56 << 38 << int(State::Allow);
        // The same x as "gap 18", but at width 54 there is no gap and 18 is the first pixel of
        // neutral, the current part.
        QTest::newRow("54 neutral start") << 54 << 18 << -1;
        QTest::newRow("54 deny end") << 54 << 17 << int(State::Deny);
        QTest::newRow("54 allow") << 54 << 53 << int(State::Allow);
    }
    void presses()
    {
        QFETCH(int, width);
        QFETCH(int, x);
        QFETCH(int, edited);
        DisAllowDenyControl control(nullptr);
        control.resize(width, 18);
        QSignalSpy spy(&control, &DisAllowDenyControl::stateEdited);
        QTest::mousePress(&control, Qt::LeftButton, {}, QPoint(x, 9));
        QTest::mouseRelease(&control, Qt::LeftButton, {}, QPoint(x, 9));
        if (edited < 0) {
            QCOMPARE(spy.count(), 0);
            QCOMPARE(control.state(), State::Neutral);
            return;
        }
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].value<State>(), State(edited));
        QCOMPARE(control.state(), State(edited));
        // Pressing the part again, now current, and any button: still one.
        QTest::mousePress(&control, Qt::RightButton, {}, QPoint(x, 9));
        QCOMPARE(spy.count(), 1);
        // Set from outside: never a signal.
        control.setState(State::Neutral);
        // Going through Neutral first makes this a real change in the rows that already ended in
        // Allow, so the silent signal is not just the result of setting an equal state.
        control.setState(State::Allow);
        QCOMPARE(control.state(), State::Allow);
        QCOMPARE(spy.count(), 1);
    }

    void separators_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QVector<int>>("dark"); // offsets from L (neutral's left) / R
        QTest::addColumn<QVector<int>>("light");
        // Neutral of a 56 wide control: L = 20, R = 37.
        QTest::newRow("deny") << State::Deny << QVector<int>{19, 37} << QVector<int>{20, 36, 38};
        QTest::newRow("neutral") << State::Neutral << QVector<int>{20, 37} << QVector<int>{19, 38};
        QTest::newRow("allow") << State::Allow << QVector<int>{20, 38} << QVector<int>{21, 37, 19};
    }
    void separators()
    {
        QFETCH(State, state);
        QFETCH(QVector<int>, dark);
        QFETCH(QVector<int>, light);
        NoButtonStyle style;
        DisAllowDenyControl control(nullptr);
        // setStyle() does not take ownership, so the style is declared before the control and
        // outlives it.
        control.setStyle(&style);
        QPalette pal = control.palette();
        pal.setColor(QPalette::Window, QColor(100, 120, 140));
        control.setPalette(pal);
        control.resize(56, 18);
        control.setState(state);
        QImage img(control.size(), QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        // Without DrawWindowBackground the image stays transparent where nothing is painted, so
        // the alpha read below is that of the separator alone.
        control.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);

        QColor darkColor = QColor(100, 120, 140).darker(110);
        QColor lightColor = QColor(100, 120, 140).lighter(170);
        // The range reaches past both separators, so a line painted in a column that neither list
        // names fails on the expected alpha of 0.
        for (int x = 16; x <= 40; ++x) {
            int expectAlpha = 0;
            QColor expect;
            if (dark.contains(x)) {
                expectAlpha = 160;
                expect = darkColor;
            } else if (light.contains(x)) {
                expectAlpha = 100;
                expect = lightColor;
            }
            for (int y = 0; y < 18; ++y) {
                const QColor got = img.pixelColor(x, y);
                // The lines leave two clear rows at the top and two at the bottom of the 18.
                const bool onLine = y >= 2 && y <= 15;
                QCOMPARE(got.alpha(), onLine ? expectAlpha : 0);
                if (onLine && expectAlpha) {
                    // Blending at partial alpha rounds the colour channels, hence the tolerance of
                    // 2.
                    QVERIFY2(qAbs(got.red() - expect.red()) <= 2 && qAbs(got.blue() - expect.blue()) <= 2,
                        qPrintable(QStringLiteral("x %1 y %2").arg(x).arg(y)));
                }
            }
        }
    }
};

MOX_TEST_MAIN(TestDisAllowDenyControl)

} // namespace
} // namespace tst_disallowdenycontrol

#include "tst_disallowdenycontrol.moc"
