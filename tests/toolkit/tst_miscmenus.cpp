/*
 * Checks the context menus offered for links and the help menu of a menu bar. Handlers registered
 * with QDesktopServices send opened addresses to a catcher instead of the desktop, so a test can
 * trigger an action and compare what was caught. They are process-wide, hence set before the first
 * test and removed after the last. The popup tests use QPointer to see when a menu is destroyed.
 */
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxMiscMenus.h"

#include "support/UrlCatcher.h"
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>

#include "support/TestMain.h"
#include <QtTest/QtTest>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

namespace tst_miscmenus {
namespace {

class TestMiscMenus : public QObject {
    Q_OBJECT
    UrlCatcher catcher;
private Q_SLOTS:
    void initTestCase()
    {
        MoxGuiIcons::initGlobalData();
        // Schemes for which opening must not be offered are caught as well, so no row can start a
        // real program.
        for (const char* scheme : {"http", "https", "mailto", "file", "ftp", "javascript", "steam"})
            QDesktopServices::setUrlHandler(scheme, &catcher, "openUrl");
    }
    void cleanupTestCase()
    {
        for (const char* scheme : {"http", "https", "mailto", "file", "ftp", "javascript", "steam"})
            QDesktopServices::unsetUrlHandler(scheme);
        MoxGuiIcons::deinitGlobalData();
    }
    // QtTest calls this before each data row too, so a test can compare the whole list of caught
    // addresses.
    void init() { catcher.urls.clear(); }

    void linkActions_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("disableOpen");
        QTest::addColumn<bool>("openOffered");
        QTest::newRow("https") << "https://example.com/a?b=c#d" << false << true;
        QTest::newRow("http upper-case scheme") << "HTTP://example.com/" << false << true;
        QTest::newRow("mailto") << "mailto:someone@example.com" << false << true;
        // Disabling keeps the open action in the menu but greyed out; an unsupported scheme leaves
        // it out altogether.
        QTest::newRow("https, open disabled") << "https://example.com/" << true << true;
        QTest::newRow("file") << "file:///etc/passwd" << false << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false << false;
        QTest::newRow("custom handler") << "steam://run/1" << false << false;
        QTest::newRow("ftp") << "ftp://example.com/x" << false << false;
    }
    void linkActions()
    {
        QFETCH(QString, url);
        QFETCH(bool, disableOpen);
        QFETCH(bool, openOffered);
        const QUrl link(url);
        QMenu menu;
        MoxMiscContextMenus::addUrlContextMenuActions(&menu, link, disableOpen);
        const QList<QAction*> actions = menu.actions();
        QCOMPARE(actions.size(), openOffered ? 2 : 1);

        QCOMPARE(actions[0]->text(), QString("Copy Link to Clipboard"));
        QVERIFY(!actions[0]->icon().isNull());
        // Cleared so that text from an earlier row cannot pass for a fresh copy.
        QGuiApplication::clipboard()->clear();
        actions[0]->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), link.toString());

        if (openOffered) {
            QCOMPARE(actions[1]->text(), QString("Open Link in Web Browser"));
            QCOMPARE(actions[1]->isEnabled(), !disableOpen);
            // Triggering a disabled QAction emits nothing, so with disableOpen the catcher stays
            // empty.
            actions[1]->trigger();
            QCOMPARE(catcher.urls, disableOpen ? QList<QUrl>() : QList<QUrl>{link});
        }
    }

    void poppedUpMenuDeletesItself()
    {
        QWidget parent;
        MoxMiscContextMenus::showUrlContextMenu(QUrl("https://example.com"), QPoint(10, 10), &parent, true);
        QPointer<QMenu> menu = parent.findChild<QMenu*>();
        QVERIFY(menu);
        QVERIFY(menu->isVisible());
        QVERIFY(!menu->actions().at(1)->isEnabled());
        menu->close();
        // The deletion may wait for the event loop, so this keeps processing events until the
        // QPointer is null.
        QTRY_VERIFY(!menu);
    }

    void modalMenuDeletedAfterExec()
    {
        QPointer<QMenu> seen;
        bool found = false;
        // exec blocks, so the inspection is queued first and runs inside its nested event loop;
        // closing the menu there lets exec return. found keeps the result because seen is null by
        // the end.
        QTimer::singleShot(0, [&] {
            seen = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            found = seen;
            if (seen) {
                QCOMPARE(seen->actions().size(), 2);
                QVERIFY(seen->actions().at(1)->isEnabled());
                seen->close();
            }
        });
        MoxMiscContextMenus::execUrlContextMenu(QUrl("https://example.com"), QPoint(5, 5));
        QVERIFY(found);
        QVERIFY(!seen); // gone as soon as exec returned
    }

    void helpMenu()
    {
        QMenuBar bar;
        QMenu* help = MoxMiscMenus::addHelpMenu(&bar);
        QCOMPARE(help->parent(), &bar);
        QCOMPARE(bar.actions(), QList<QAction*>{help->menuAction()});
        QCOMPARE(help->title(), QString("&Help"));
        const QList<QAction*> a = help->actions();
        QCOMPARE(a.size(), 4);
        QCOMPARE(a[0]->text(), QString("Moxtrel Website"));
        QCOMPARE(a[1]->text(), QString("About Qt"));
        // Without a role, macOS leaves the entry here instead of moving it to the application
        // menu.
        QCOMPARE(a[1]->menuRole(), QAction::NoRole);
        QVERIFY(a[2]->isSeparator());
        QCOMPARE(a[3]->text(), QString("Moxtrel Version 0.4.21"));
        QVERIFY(!a[3]->isEnabled());
        // This entry is disabled, so of the two triggers just the website's reaches the catcher.
        a[3]->trigger();
        a[0]->trigger();
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl(MoxMiscMenus::websiteUrl)});
    }
};

MOX_TEST_MAIN(TestMiscMenus)

} // namespace
} // namespace tst_miscmenus

#include "tst_miscmenus.moc"
