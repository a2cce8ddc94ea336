/*
 * Checks the toolkit's tool buttons and the widget action that creates them. Some tests read the
 * result from outside, as pixels of a grabbed picture, size hints or signal counts from simulated
 * clicks. Others call the option-filling method directly or look at the buttons a tool bar and a
 * menu receive from one action. Expected sizes are computed from the metrics of the font in use,
 * because line heights differ between machines.
 */
#include "toolkit/MoxToolButton.h"

#include "support/TestMain.h"
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyleOptionToolButton>
#include <QtWidgets/QToolBar>

namespace tst_toolbuttons {
namespace {

// The 64 pixel source is larger than the biggest icon expected here (32), because QIcon scales a
// pixmap down to the asked size but does not enlarge it.
QIcon solidIcon(const QColor& c)
{
    QPixmap pm(64, 64);
    pm.fill(c);
    return QIcon(pm);
}

// The extent of pure red pixels in the widget's picture.
QSize redExtent(QWidget* w)
{
    // The picture is in device pixels, so the sizes compared with it hold at a pixel ratio of 1.
    const QImage img = w->grab().toImage();
    // Starts as a null rectangle, which leaves the first united pixel as it is. The result is a
    // bounding box, not a pixel count, and a picture without pure red gives 0 by 0.
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) == QColor(Qt::red))
                r |= QRect(x, y, 1, 1);
    return r.size();
}

// A pixel size whose font has the given line height, or 0.
int pixelSizeForLineHeight(int h)
{
    // Returns the smallest match. Neighbouring pixel sizes can skip a line height altogether, so a
    // caller must handle 0.
    for (int px = 4; px < 40; ++px) {
        QFont f;
        f.setPixelSize(px);
        if (QFontMetrics(f).height() == h)
            return px;
    }
    return 0;
}

// Qt Test runs a slot once for each row its _data partner adds, and fetches the columns by name.
class TestToolButtons : public QObject {
    Q_OBJECT

private slots:
    void iconPadding_data()
    {
        QTest::addColumn<QSize>("padding");
        QTest::addColumn<QSize>("drawn");
        // Without a usable padding the icon keeps the 16 by 16 icon size set on the button. A zero
        // padding counts as unusable, and so does one negative side, even beside a positive one.
        QTest::newRow("none") << QSize(-1, -1) << QSize(16, 16);
        QTest::newRow("zero") << QSize(0, 0) << QSize(16, 16);
        QTest::newRow("negative") << QSize(-4, 4) << QSize(16, 16);
        // One positive side is enough. The button is 40 by 40, so the space left is 32 by 40, and
        // the square icon fits as 32 by 32.
        QTest::newRow("width only") << QSize(8, 0) << QSize(32, 32);
        // The space left is 28 by 20, and the shorter side decides: 20 by 20.
        QTest::newRow("both") << QSize(12, 20) << QSize(20, 20);
    }
    void iconPadding()
    {
        QFETCH(QSize, padding);
        QFETCH(QSize, drawn);
        MoxToolButton b;
        b.setIconSize(QSize(16, 16));
        b.setIcon(solidIcon(Qt::red));
        b.setFixedSize(40, 40);
        b.setIconPadding(padding);
        // The padding reads back exactly as set, including values the drawing ignores.
        QCOMPARE(b.iconPadding(), padding);
        QCOMPARE(redExtent(&b), drawn);
    }

    void sizeFollowsFont_data()
    {
        QTest::addColumn<int>("lineHeight");
        QTest::addColumn<int>("side");
        // The side is 2 * ((line height + 7) / 2) in integer division, which makes it even: 12
        // gives 2 * 9 = 18 and 13 gives 2 * 10 = 20.
        QTest::newRow("12 -> 18") << 12 << 18;
        QTest::newRow("13 -> 20") << 13 << 20;
    }
    void sizeFollowsFont()
    {
        QFETCH(int, lineHeight);
        QFETCH(int, side);
        const int px = pixelSizeForLineHeight(lineHeight);
        // The installed fonts decide whether the height exists, so a missing one skips this row
        // instead of failing it.
        if (!px)
            QSKIP("no font of that line height here");
        MoxToolBarButton b;
        QFont f;
        f.setPixelSize(px);
        b.setFont(f);
        b.setToolButtonStyle(Qt::ToolButtonIconOnly);
        QCOMPARE(b.sizeHint(), QSize(side, side));

        // A font change is measured again.
        QFont bigger;
        bigger.setPixelSize(px + 10);
        b.setFont(bigger);
        QVERIFY(b.sizeHint().height() > side);
        // The new line height is unknown, but the side must still be even.
        QCOMPARE(b.sizeHint().height() % 2, 0);
    }

    void textBesideIconHeight()
    {
        MoxToolBarButton b;
        b.setText(QStringLiteral("Back"));
        b.setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // Same rule as for icon-only buttons: with text, the side sets only the height.
        const int side = 2 * ((QFontMetrics(b.font()).height() + 7) / 2);
        QCOMPARE(b.sizeHint().height(), side);
        const int noIconWidth = b.sizeHint().width();
        // The qualified call bypasses the override and gives the plain Qt width to compare with.
        QCOMPARE(noIconWidth, b.QToolButton::sizeHint().width());
        b.setIcon(solidIcon(Qt::red));
        // With an icon the hint is half a side narrower than Qt's. At a line height of 13 the side
        // is 20 and the button loses 10 pixels.
        QCOMPARE(b.sizeHint().width(), b.QToolButton::sizeHint().width() - side / 2);
    }

    void alternateAction_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("withAlternate");
        // The last two columns are how often each action must trigger for one click.
        QTest::addColumn<int>("normal");
        QTest::addColumn<int>("alternate");
        QTest::newRow("middle, alternate") << int(Qt::MiddleButton) << 0 << true << 0 << 1;
        QTest::newRow("ctrl+left, alternate") << int(Qt::LeftButton) << int(Qt::ControlModifier) << true << 0 << 1;
        QTest::newRow("left, alternate") << int(Qt::LeftButton) << 0 << true << 1 << 0;
        // Without an alternate action, Ctrl+left falls back to the default action, while a middle
        // click does nothing.
        QTest::newRow("ctrl+left, none") << int(Qt::LeftButton) << int(Qt::ControlModifier) << false << 1 << 0;
        QTest::newRow("middle, none") << int(Qt::MiddleButton) << 0 << false << 0 << 0;
    }
    void alternateAction()
    {
        QFETCH(int, button);
        QFETCH(int, modifiers);
        QFETCH(bool, withAlternate);
        QFETCH(int, normal);
        QFETCH(int, alternate);
        // Both actions are declared before the button, so they outlive it.
        QAction act(QStringLiteral("Back"));
        QAction alt(QStringLiteral("Back in new tab"));
        MoxToolBarButton b;
        b.setDefaultAction(&act);
        if (withAlternate)
            b.setAlternateAction(&alt);
        b.resize(30, 30);
        b.show();
        QVERIFY(QTest::qWaitForWindowExposed(&b));
        QSignalSpy normalSpy(&act, &QAction::triggered);
        // Watched even when the alternate is not set on the button, so that its count of 0 is
        // checked too.
        QSignalSpy altSpy(&alt, &QAction::triggered);
        QTest::mouseClick(&b, Qt::MouseButton(button), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(normalSpy.count(), normal);
        QCOMPARE(altSpy.count(), alternate);
    }

    void paintOption()
    {
        MoxToolBarButton b;
        b.setAutoRaise(true);
        b.setToolButtonStyle(Qt::ToolButtonIconOnly);
        b.setIconScale(0.9);
        b.resize(24, 24);
        // Stands in for a hovering pointer: the button is never shown, and the raised state
        // depends on this flag.
        b.setAttribute(Qt::WA_UnderMouse);
        QStyleOptionToolButton opt;
        b.paintOption(&opt);
        // Not the plain product, which would be 24 * 0.9 = 21.6.
        QCOMPARE(opt.iconSize, QSize(19, 19));
        QVERIFY(opt.state & QStyle::State_Raised);
        QVERIFY(!(opt.state & QStyle::State_AutoRaise));

        b.setEnabled(false);
        // The same option is filled again. The first call had cleared State_AutoRaise, so finding
        // it here shows that the state is rebuilt on each call.
        b.paintOption(&opt);
        QVERIFY(opt.state & QStyle::State_AutoRaise); // not shown raised

        b.setToolButtonStyle(Qt::ToolButtonTextOnly);
        b.setIconSize(QSize(7, 7));
        b.paintOption(&opt);
        // In the text-only style the icon size set on the button is passed on unscaled.
        QCOMPARE(opt.iconSize, QSize(7, 7));
    }

    void widgetAction()
    {
        QToolBar bar;
        QMenu menu;
        auto* menuAct = new QAction(QStringLiteral("Menu"), &bar);
        menuAct->setMenu(new QMenu(&bar));
        auto* act = new QAction(QStringLiteral("Count"), &bar);
        QAction alt(QStringLiteral("Alt"));
        auto* wa = new MoxToolBarWidgetAction(act, &bar);
        // These settings come before addAction, which creates the bar's button, so the new button
        // has to pick them up.
        wa->setIconScale(0.9);
        wa->setAlternateAction(&alt);
        wa->setMinDigitHack(3);
        wa->setShowText(true);
        bar.addAction(wa);
        auto* b = qobject_cast<MoxToolBarButton*>(bar.widgetForAction(wa));
        QVERIFY(b);
        QCOMPARE(b->defaultAction(), act);
        QCOMPARE(b->alternateAction(), &alt);
        QCOMPARE(b->iconScale(), 0.9);
        QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        const int zero = QFontMetrics(b->font()).horizontalAdvance(QLatin1Char('0'));
        const int side = 2 * ((QFontMetrics(b->font()).height() + 7) / 2);
        // A digit hack of 3 gives room for five zeros plus one side. With a zero 7 wide and a line
        // height of 13 that is 35 + 20 = 55.
        QCOMPARE(b->minimumWidth(), 5 * zero + side);

        // A later change must reach the button that already exists.
        wa->setShowText(false);
        QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonIconOnly);

        // Made after setShowText on an action already in a bar: no digit width.
        auto* wa2 = new MoxToolBarWidgetAction(menuAct, &bar);
        bar.addAction(wa2);
        auto* b2 = qobject_cast<MoxToolBarButton*>(bar.widgetForAction(wa2));
        // The wrapped action carries a menu, so a click opens it at once.
        QCOMPARE(b2->popupMode(), QToolButton::InstantPopup);
        wa2->setShowText(true);
        QCOMPARE(b2->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        QCOMPARE(b2->minimumWidth(), 0);

        // In a menu: text beside icon, auto-raised.
        auto* b3 = qobject_cast<MoxToolBarButton*>(wa2->requestWidget(&menu));
        QVERIFY(b3);
        QCOMPARE(b3->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        QVERIFY(b3->autoRaise());

        // The wrapped action is gone: the button has no default action.
        auto* gone = new QAction(QStringLiteral("Gone"));
        MoxToolBarWidgetAction wa3(gone, nullptr);
        delete gone;
        auto* b4 = qobject_cast<MoxToolBarButton*>(wa3.requestWidget(&bar));
        QVERIFY(b4);
        QCOMPARE(b4->defaultAction(), nullptr);
        // Hands the button back to the action that made it, while that action still exists.
        wa3.releaseWidget(b4);
    }
};

MOX_TEST_MAIN(TestToolButtons)

} // namespace
} // namespace tst_toolbuttons

#include "tst_toolbuttons.moc"
