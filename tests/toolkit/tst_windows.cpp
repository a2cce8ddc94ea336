/*
 * Tests top-level window behaviour: icons, closing keys, flags, placement, a basic menu, and one
 * tooltip window shared between owners. Many checks follow lifetime through a QPointer, which
 * turns null when the window is deleted. Deletion mostly happens on a later turn of the event
 * loop, so those checks wait. The tooltip's global data is set up before each test and torn down
 * after it, so no test inherits a window from the one before.
 */
#include "toolkit/MoxGlobalTooltipWindow.h"
#include "toolkit/MoxStyledWindow.h"
#include "toolkit/WindowUtils.h"

#include "support/TestMain.h"
#include <QtGui/QWindow>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenuBar>

namespace tst_windows {
namespace {

class TestWindows : public QObject {
    Q_OBJECT

private slots:
    void init() { MoxGlobalTooltipWindow::initGlobalData(); }
    void cleanup()
    {
        MoxGlobalTooltipWindow::deinitGlobalData();
        // One turn of the event loop lets deletions still pending from this test finish before the
        // next one starts.
        QTest::qWait(0);
    }

    void styledWindowIcon()
    {
        // Icons are compared by cache key, which copies of one QIcon share, so a match means the
        // same icon and not merely a similar picture.
        const qint64 appKey = MoxStyledWindowLinuxImpl::appIcon().cacheKey();
        QVERIFY(!MoxStyledWindowLinuxImpl::appIcon().isNull());
        QCOMPARE(MoxStyledWindowLinuxImpl::appIcon().availableSizes().value(0), QSize(512, 512));

        QPixmap red(16, 16);
        red.fill(Qt::red);
        const QIcon custom(red);

        // Before a native window exists a custom icon is ignored; the first
        // show then gives the application icon.
        MoxStyledWindow a;
        a.setCustomWindowIcon(custom);
        QVERIFY(!a.windowHandle());
        a.show();
        QVERIFY(QTest::qWaitForWindowExposed(&a));
        QCOMPARE(a.windowHandle()->icon().cacheKey(), appKey);

        a.setCustomWindowIcon(custom);
        QCOMPARE(a.windowHandle()->icon().cacheKey(), custom.cacheKey());
        a.hide();
        a.show(); // a later show keeps the custom icon
        QCOMPARE(a.windowHandle()->icon().cacheKey(), custom.cacheKey());
        // A null icon takes the custom one away and brings back the application icon.
        a.setCustomWindowIcon(QIcon());
        QCOMPARE(a.windowHandle()->icon().cacheKey(), appKey);

        // An owner that sets its icon before the first show keeps it.
        MoxStyledWindow b;
        // Asking for the id creates the native window without showing it, so the custom icon has
        // something to be set on and the first show keeps it.
        b.winId();
        b.setCustomWindowIcon(custom);
        b.show();
        QCOMPARE(b.windowHandle()->icon().cacheKey(), custom.cacheKey());
        QVERIFY(b.windowIcon().cacheKey() != custom.cacheKey()); // never through QWidget::setWindowIcon

        // Several calls to appIcon() and two windows have used the icon by now, yet it was loaded
        // once.
        QCOMPARE(MoxStyledWindowLinuxImpl::appIconLoadCount(), 1);
    }

    void closingKeys_data()
    {
        QTest::addColumn<bool>("popover");
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("window, Escape") << false << QKeySequence(Qt::Key_Escape);
        QTest::newRow("window, Ctrl+W") << false << QKeySequence(Qt::CTRL | Qt::Key_W);
        QTest::newRow("window, Close key") << false << QKeySequence(QKeySequence::Close);
        QTest::newRow("popover, Escape") << true << QKeySequence(Qt::Key_Escape);
        QTest::newRow("popover, Ctrl+W") << true << QKeySequence(Qt::CTRL | Qt::Key_W);
    }
    void closingKeys()
    {
        QFETCH(bool, popover);
        QFETCH(QKeySequence, keys);
        // Allocated on the heap because closing deletes it; the QPointer then shows that the key
        // really closed the window.
        QPointer<QLabel> w = new QLabel(QStringLiteral("pane"));
        if (popover)
            WindowUtils::openWidgetAsTransientPopover(w);
        else
            WindowUtils::openWidgetAsSubWindow(w);
        QVERIFY(w->isVisible());
        QVERIFY(w->testAttribute(Qt::WA_DeleteOnClose));
        // Key events go to the active window, so the keys are sent only once this one is active.
        QVERIFY(QTest::qWaitForWindowActive(w));
        QTest::keySequence(w.data(), keys);
        QTRY_VERIFY(w.isNull());
    }

    void simpleWindowFlags()
    {
        QWidget w;
        WindowUtils::setupWidgetAsSimpleWindow(&w);
        const Qt::WindowFlags f = w.windowFlags();
        QVERIFY(f & Qt::Window);
        QVERIFY(f & Qt::WindowCloseButtonHint);
        QVERIFY(f & Qt::WindowMaximizeButtonHint);
        QVERIFY(!(f & Qt::WindowMinimizeButtonHint));
        // This widget lives on the stack, so it must not be left marked for deletion on close.
        w.setAttribute(Qt::WA_DeleteOnClose, false);
    }

    void centring()
    {
        QWidget parent;
        parent.setGeometry(300, 200, 200, 100);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        // Read back from the shown window, because the window system may have placed it somewhere
        // other than requested.
        const QPoint origin = parent.mapToGlobal(QPoint(0, 0));

        // Larger than its parent: still centred on the parent's centre.
        auto* big = new QWidget(&parent);
        big->setFixedSize(400, 300);
        WindowUtils::openWidgetAsSubWindow(big);
        // Half the size difference on each axis: (200 - 400) / 2 = -100 and (100 - 300) / 2 =
        // -100. The offset stays negative and is not clamped to the parent's corner.
        QCOMPARE(big->geometry(), QRect(origin + QPoint(-100, -100), QSize(400, 300)));
        big->close();

        QWidget child;
        child.resize(50, 20);
        WindowUtils::alignParentChildWindow(&parent, &child, Qt::AlignRight | Qt::AlignBottom);
        // Right and bottom edges meet: 200 - 50 = 150 across and 100 - 20 = 80 down.
        QCOMPARE(child.geometry(), QRect(origin + QPoint(150, 80), QSize(50, 20)));

        // Without a parent the window is not moved.
        QPointer<QWidget> lone = new QWidget;
        lone->setFixedSize(120, 80);
        lone->move(17, 23);
        const QPoint before = lone->pos();
        WindowUtils::openWidgetAsSubWindow(lone);
        QVERIFY(lone->isVisible());
        QCOMPARE(lone->pos(), before);
        lone->close();
        QTRY_VERIFY(lone.isNull());
    }

    void basicWindowMenu()
    {
        QPointer<QMainWindow> win = new QMainWindow;
        win->setAttribute(Qt::WA_DeleteOnClose);
        // Asks for menuWidget() because menuBar() would create a menu bar and spoil the check.
        QVERIFY(!win->menuWidget());
        WindowUtils::addBasicWindowMenu(win);
        QVERIFY(win->menuWidget());
        const QList<QAction*> menus = win->menuBar()->actions();
        QCOMPARE(menus.size(), 1);
        QCOMPARE(menus[0]->text(), QStringLiteral("Window"));
        QAction* close = menus[0]->menu()->actions().value(0);
        QCOMPARE(close->text(), QStringLiteral("Close"));
        QCOMPARE(close->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));
        win->show();
        // Triggering the action closes the window, and the attribute set above turns that into a
        // deletion.
        close->trigger();
        QTRY_VERIFY(win.isNull());
    }

    // The shared tooltip window changes hands; the old owner's holder empties.
    void tooltipHandedOver()
    {
        QObject ownerA, ownerB;
        QPointer<MoxOverlayWindow> holderA, holderB;
        // The call returns true when the holder receives a new window and false when it already
        // has the current one, which tells the caller whether the window still has to be filled.
        QVERIFY(Mox::takeGlobalTooltipWindow(&holderA, &ownerA));
        QVERIFY(holderA);
        QCOMPARE(holderA->pseudoParent(), &ownerA);
        QVERIFY(!holderA->isVisible());
        QPointer<MoxOverlayWindow> first = holderA;

        QVERIFY(!Mox::takeGlobalTooltipWindow(&holderA, &ownerA));
        QCOMPARE(holderA.data(), first.data());

        QVERIFY(Mox::takeGlobalTooltipWindow(&holderB, &ownerB));
        QVERIFY(holderB && holderB != first);
        QCOMPARE(MoxGlobalTooltipWindow::current(), holderB.data());
        // The new window is current at once, while the old one goes later, so there is a short
        // time in which both holders are set.
        QTRY_VERIFY(holderA.isNull());

        // Ownership can come back: the first holder, emptied above, is filled again and the second
        // one loses its window.
        QVERIFY(Mox::takeGlobalTooltipWindow(&holderA, &ownerA));
        QTRY_VERIFY(holderB.isNull());
        QVERIFY(holderA);
    }

    void textTooltip()
    {
        QWidget main;
        main.resize(200, 200);
        main.show();
        main.activateWindow();
        // Some window has to be active beforehand, or the later check that the tooltip did not
        // take activation would show nothing.
        QVERIFY(QTest::qWaitForWindowActive(&main));

        auto* owner = new QObject;
        QPointer<MoxOverlayWindow> holder;
        const QPoint at(400, 300);
        Mox::takeAndSetTextTooltipWindow(&holder, owner, QStringLiteral("Hello"), at);
        QVERIFY(holder);
        QVERIFY(holder->isVisible());
        QVERIFY(holder->windowFlags() & Qt::WindowTransparentForInput);
        QVERIFY(holder->windowFlags() & Qt::WindowDoesNotAcceptFocus);
        QCOMPARE(QApplication::activeWindow(), &main); // showing did not activate it
        auto* label = holder->findChild<QLabel*>();
        QCOMPARE(label->text(), QStringLiteral("Hello"));
        QCOMPARE(label->textFormat(), Qt::PlainText);
        const QColor plate = label->palette().color(QPalette::Window);
        QCOMPARE(plate.alpha(), 190);
        QRect g = holder->geometry();
        // Centred above the point with the bottom edge on it. A tooltip of 60 by 20 at (400, 300)
        // would start at (370, 280).
        QCOMPARE(g.topLeft(), QPoint(at.x() - g.width() / 2, at.y() - g.height()));

        // Same text and point: nothing changes.
        MoxOverlayWindow* same = holder;
        Mox::takeAndSetTextTooltipWindow(&holder, owner, QStringLiteral("Hello"), at);
        QCOMPARE(holder.data(), same);
        QCOMPARE(holder->geometry(), g);

        // A longer text widens it and recentres it on the same point.
        Mox::takeAndSetTextTooltipWindow(&holder, owner, QStringLiteral("Hello, a much longer text"), at);
        // The window is wider now, so its left edge must move by half the gain to stay centred on
        // the same point.
        const QRect g2 = holder->geometry();
        QVERIFY(g2.width() > g.width());
        QCOMPARE(g2.topLeft(), QPoint(at.x() - g2.width() / 2, at.y() - g2.height()));

        // The owner's end ends the tooltip on the next turn of the loop.
        delete owner;
        // Still there right after its owner's end: the deletion is deferred, so code running in
        // this turn does not lose the window under its feet.
        QVERIFY(holder);
        QTRY_VERIFY(holder.isNull());
        QCOMPARE(MoxGlobalTooltipWindow::current(), nullptr);
    }

    void overlayPseudoParent()
    {
        auto* a = new QObject;
        QObject b;
        QPointer<MoxOverlayWindow> w = new MoxOverlayWindow(a);
        // Moving to another pseudo parent has to cut the tie to the first, or deleting that object
        // below would take the window along.
        w->setPseudoParent(&b);
        delete a; // no longer its owner
        QTest::qWait(0);
        QVERIFY(w);
        QCOMPARE(w->pseudoParent(), &b);
        QVERIFY(w->testAttribute(Qt::WA_ShowWithoutActivating));
        // Its pseudo parent is still alive at this point, so nothing else has ended the window and
        // the test deletes it itself.
        delete w.data();
    }
};

MOX_TEST_MAIN(TestWindows)

} // namespace
} // namespace tst_windows

#include "tst_windows.moc"
