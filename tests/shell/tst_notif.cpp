/*
 * Exercises the notification manager, its tray icon and pop-ups, and the visuals that draw text
 * notifications. The manager is a global which the Manager struct creates and destroys for one
 * test; a notification joins its list when enabled and leaves it when disabled or deleted. Pop-ups
 * and window alerts are read back from MoxNotifTestSeam while a Recording exists. The drawing
 * tests get their visuals from a NotifVisHost, which notes height changes and dirtied rectangles,
 * and use the installed test font so that heights can be predicted. The test that needs an
 * inactive application has to run first, because it activates a window at its end.
 */
#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxNotif.h"
#include "shell/MoxNotifTestSeam.h"
#include "shell/MoxTextNotif.h"
#include "support/NotifVisHost.h"
#include "support/ShellTestGlobals.h"
#include "support/TestFont.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>
#include <QtWidgets/QMenu>

namespace tst_notif {
namespace {

using ActionsChange = std::tuple<MoxNotifItem*, bool, int>;

// The notification manager with the tray preferences given, for one test.
struct Manager {
    explicit Manager(bool trayIcon = true, bool trayMessages = true)
    {
        // Set before the manager is created, so that it starts out with these preferences; later
        // changes go through setTrayPreference.
        g_preferences->show_system_tray_icon = trayIcon;
        g_preferences->use_system_tray_messages = trayMessages;
        MoxNotif::createGlobalData();
    }
    ~Manager()
    {
        // trayMenuAndPreference has already destroyed the manager when this runs, so
        // destroyGlobalData must stand being called twice.
        MoxNotif::destroyGlobalData();
        // Removes windows that a test or a tray click has opened, since later tests expect the
        // list to start empty.
        for (MoxChatWindow* w : MoxChatWindow::chatWindows())
            delete w;
    }
    MoxNotifManager* operator->() const { return MoxNotif::g_moxNotifManager; }
    // The icon is looked up as a child of the manager, so the pointer must not be used after the
    // manager is destroyed.
    QSystemTrayIcon* icon() const { return MoxNotif::g_moxNotifManager->findChild<QSystemTrayIcon*>(); }
};

void setTrayPreference(bool on)
{
    // The field must change before the signal goes out, because the signal carries no value and
    // the manager has to look the preference up.
    g_preferences->show_system_tray_icon = on;
    emit g_globalEvents->preferencesChanged();
}

// The manager's additions and removals, in order, as "added" and "removed".
void logSignals(MoxNotifManager* m, QObject* context, QStringList* log)
{
    // The log is captured as a pointer, so it must live as long as the connection, which ends when
    // the context object is destroyed.
    QObject::connect(m, &MoxNotifManager::itemAdded, context, [log] { log->append(QStringLiteral("added")); });
    QObject::connect(m, &MoxNotifManager::itemRemoved, context, [log] { log->append(QStringLiteral("removed")); });
}

// Writes a separator as "-", so that a single comparison covers the entries, their order and the
// grouping.
QStringList menuTexts(const QMenu* menu)
{
    QStringList out;
    for (const QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

class TestNotif : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(!TestFont::install().isEmpty());
        // Lets QSignalSpy store the item pointer in a QVariant, from which actionChanges reads it
        // back.
        qRegisterMetaType<MoxNotifItem*>();
        ShellTestGlobals::init();
    }
    void cleanupTestCase() { ShellTestGlobals::deinit(); }

    // First, while no window has been shown and the application is not active.
    void connectionProblemWhileInactive()
    {
        Manager m;
        MoxNotifTestSeam::Recording rec;
        QVERIFY(QGuiApplication::applicationState() != Qt::ApplicationActive);
        // The windows are not kept in variables: they are found through chatWindows() and deleted
        // by Manager. There are two of them to show that only the first is alerted.
        new MoxChatWindow();
        new MoxChatWindow();
        MoxChatWindow* first = MoxChatWindow::chatWindows().first();
        MoxTextNotif earlier;
        QSignalSpy earlierClicked(&earlier, &MoxTextNotif::trayMessageClicked);
        // This is pop-up 0, so the connection problem's own pop-up is expected at index 1.
        earlier.showTrayMessage(QStringLiteral("t"), QStringLiteral("b"), QIcon());

        g_globalEvents->addAccountConnectionProblem(QStringLiteral("gone"));
        QCOMPARE(MoxNotifTestSeam::alerts().size(), 1);
        QCOMPARE(MoxNotifTestSeam::alerts().at(0).widget.data(), first);
        // For QApplication::alert, a duration of 0 keeps the alert going until the window becomes
        // active.
        QCOMPARE(MoxNotifTestSeam::alerts().at(0).durationMs, 0);
        QCOMPARE(MoxNotifTestSeam::popups().size(), 2);
        const MoxNotifTestSeam::Popup p = MoxNotifTestSeam::popups().at(1);
        QCOMPARE(p.title, QStringLiteral("Connection Failure"));
        QCOMPARE(p.text, QStringLiteral("Account connection lost"));
        QCOMPARE(p.standardIcon, QSystemTrayIcon::Information);
        QCOMPARE(p.durationMs, 10000);
        // A click on it is no longer the earlier notification's.
        QVERIFY(MoxNotifTestSeam::clickPopup());
        QCOMPARE(earlierClicked.count(), 0);

        // The problem going away raises nothing.
        g_globalEvents->clearAccountConnectionProblems();
        QCOMPARE(MoxNotifTestSeam::popups().size(), 2);
        QCOMPARE(MoxNotifTestSeam::alerts().size(), 1);

        // With the tray off only the window is alerted.
        setTrayPreference(false);
        g_globalEvents->addAccountConnectionProblem(QStringLiteral("gone"));
        g_globalEvents->clearAccountConnectionProblems();
        QCOMPARE(MoxNotifTestSeam::alerts().size(), 2);
        QCOMPARE(MoxNotifTestSeam::popups().size(), 2);

        // The user is looking at a chat window: neither.
        setTrayPreference(true);
        first->show();
        QApplication::setActiveWindow(first);
        // Activation arrives through the event loop, so the application state is meaningful only
        // after this wait.
        QVERIFY(QTest::qWaitForWindowActive(first));
        QCOMPARE(QGuiApplication::applicationState(), Qt::ApplicationActive);
        g_globalEvents->addAccountConnectionProblem(QStringLiteral("gone"));
        g_globalEvents->clearAccountConnectionProblems();
        QCOMPARE(MoxNotifTestSeam::alerts().size(), 2);
        QCOMPARE(MoxNotifTestSeam::popups().size(), 2);
    }

    void listingSignals()
    {
        Manager m;
        QObject ctx;
        QStringList log;
        // Manager is a wrapper, so operator->() is called by name wherever the bare manager
        // pointer is needed.
        logSignals(m.operator->(), &ctx, &log);
        QSignalSpy counts(m.operator->(), &MoxNotifManager::countChanged);

        // Item signals at once, the count once afterwards.
        MoxTextNotif a;
        a.setEnabled(true);
        a.setEnabled(false);
        a.setEnabled(true);
        a.setEnabled(true);
        // Four calls give three entries, because enabling a notification that is already enabled
        // does nothing.
        QCOMPARE(log, (QStringList{"added", "removed", "added"}));
        QCOMPARE(counts.count(), 0);
        // The count signal is deferred, so the three list changes above end in one countChanged.
        // The second round of events shows that none was left over.
        QCoreApplication::processEvents();
        QCOMPARE(counts.count(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(counts.count(), 1);
        QCOMPARE(m->items(), QVector<MoxNotifItem*>{a.item()});

        // A listed item leaves the list while it still exists.
        auto* b = new MoxTextNotif();
        b->setEnabled(true);
        // The item goes away with b, and the QPointer then turns null, which lets the probe below
        // tell whether it was still alive.
        QPointer<MoxNotifItem> bItem = b->item();
        bool aliveWhenRemoved = false;
        QObject probe;
        connect(m.operator->(), &MoxNotifManager::itemRemoved, &probe, [&](MoxNotifItem* item) {
            // Handlers of itemRemoved may still use the item, but must find it already missing
            // from items().
            aliveWhenRemoved = item == bItem.data() && bItem && m->items() == QVector<MoxNotifItem*>{a.item()};
        });
        log.clear();
        delete b;
        QCOMPARE(log, QStringList{"removed"});
        QVERIFY(aliveWhenRemoved);
        QCoreApplication::processEvents();
        // Up by one and not two: b was added and removed without events being processed in
        // between, so both changes share one signal.
        QCOMPARE(counts.count(), 2);
        QCOMPARE(m->count(), 1);
    }

    void actionChanges()
    {
        Manager m;
        QSignalSpy changes(m.operator->(), &MoxNotifManager::itemActionsChanged);
        // Takes the record out of the spy, so each step can expect a count of 1 instead of a
        // running total.
        auto last = [&] {
            const QList<QVariant> args = changes.takeLast();
            return ActionsChange(args.at(0).value<MoxNotifItem*>(), args.at(1).toBool(), args.at(2).toInt());
        };
        MoxTextNotif n;
        MoxNotifItem* item = n.item();
        const MoxNotifAction open(QStringLiteral("Open"));
        const MoxNotifAction close(QStringLiteral("Close"));

        // Not listed: stored, not announced.
        item->setActions({open});
        item->setDismissable(false);
        QCOMPARE(changes.count(), 0);
        // Puts the item back to no actions and dismissable, the state from which the table below
        // starts counting.
        item->clearActions();
        item->setDismissable(true);
        n.setEnabled(true);

        // Listed: empty to empty is nothing; every other list announces the
        // row as it was.
        item->setActions({});
        QCOMPARE(changes.count(), 0);
        // The previous column holds the number of actions set by the row before: 0, then 1, 2 and
        // 2. The third row sets the same two actions again and is still announced.
        const struct {
            QVector<MoxNotifAction> set;
            int previous;
        } table[] = {{{open}, 0}, {{open, close}, 1}, {{open, close}, 2}, {{}, 2}};
        for (const auto& row : table) {
            item->setActions(row.set);
            QCOMPARE(changes.count(), 1);
            QCOMPARE(last(), ActionsChange(item, true, row.previous));
            QCOMPARE(item->actions(), row.set);
        }

        // The item announces a dismissable flag even when unchanged; the text
        // notification only a change.
        item->setActions({open});
        // Drops the announcement made by setActions just above, so that only the flag is counted.
        changes.clear();
        item->setDismissable(true);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(last(), ActionsChange(item, true, 1));
        n.setDismissable(true);
        QCOMPARE(changes.count(), 0);
        n.setDismissable(false);
        QCOMPARE(changes.count(), 1);
        // The signal carries the old flag, so it says true although the notification has just
        // become not dismissable.
        QCOMPARE(last(), ActionsChange(item, true, 1));
        QVERIFY(!n.isDismissable());

        // Equal actions share a key.
        QCOMPARE(MoxNotifAction(QStringLiteral("Open")).cacheKey(), open.cacheKey());
        QVERIFY(open.cacheKey() != close.cacheKey());
        const QIcon icon = MoxGuiIcons::qiconOfShape(75);
        // The icon is part of the key, so the same text with and without an icon gives two
        // different keys.
        QVERIFY(MoxNotifAction(icon, QStringLiteral("Open")).cacheKey() != open.cacheKey());
        QCOMPARE(MoxNotifAction(icon, QStringLiteral("Open")), MoxNotifAction(icon, QStringLiteral("Open")));
    }

    void dismissAll()
    {
        Manager m;
        // a deletes c from its handler; b is not dismissable; d is no longer
        // listed by the time its turn comes.
        auto* a = new MoxTextNotif();
        auto* b = new MoxTextNotif();
        auto* c = new MoxTextNotif();
        auto* d = new MoxTextNotif();
        auto* e = new MoxTextNotif();
        b->setDismissable(false);
        QStringList dismissed;
        QPointer<MoxTextNotif> cGuard(c);
        for (MoxTextNotif* n : {a, b, c, d, e}) {
            n->setEnabled(true);
            // The name is read when the signal fires, so it can be set after this loop. b and c
            // get no name, so a wrong dismissal of either would show up as an empty entry.
            connect(n, &MoxTextNotif::dismissed, [&dismissed, n] { dismissed << n->objectName(); });
        }
        a->setObjectName(QStringLiteral("a"));
        d->setObjectName(QStringLiteral("d"));
        e->setObjectName(QStringLiteral("e"));
        // Slots run in the order they were connected, so "a" is logged before this handler deletes
        // c and disables d. It alters the list while dismissAll is still going through it.
        connect(a, &MoxTextNotif::dismissed, [&] {
            delete cGuard.data();
            d->setEnabled(false);
        });
        m->dismissAll();
        QCOMPARE(dismissed, (QStringList{"a", "e"}));
        QVERIFY(!cGuard);
        // Dismissing leaves removal to the owners.
        QCOMPARE(m->count(), 3);
        // c is left out because the handler has already deleted it.
        for (MoxTextNotif* n : {a, b, d, e})
            delete n;
    }

    void trayMenuAndPreference()
    {
        Manager m(false);
        QSystemTrayIcon* icon = m.icon();
        QVERIFY(icon);
        QVERIFY(!icon->isVisible());
        // With the tray off from the start no menu has been built; it appears once the preference
        // is first turned on.
        QVERIFY(!icon->contextMenu());
        QVERIFY(!m->isTrayIconShown());
        // Set while the icon is hidden, to show later that turning the preference on reuses this
        // icon object.
        icon->setToolTip(QStringLiteral("kept"));

        setTrayPreference(true);
        QVERIFY(icon->isVisible());
        QCOMPARE(icon->toolTip(), QStringLiteral("kept"));
        QVERIFY(!icon->icon().isNull());
        QPointer<QMenu> menu = icon->contextMenu();
        QVERIFY(menu);
        const QString version = QStringLiteral("Moxtrel ") + QStringLiteral(MOXTREL_VERSION_STRING);
        QCOMPARE(menuTexts(menu), (QStringList{"Open Chat Window", "-", version, "-", "Quit Moxtrel"}));
        // The version entry is only a label, so it cannot be chosen.
        QVERIFY(!menu->actions().at(2)->isEnabled());
        QVERIFY(menu->actions().at(0)->isEnabled());

        // Off hides the icon and keeps the menu; on again reuses it.
        setTrayPreference(false);
        QVERIFY(!icon->isVisible());
        QVERIFY(menu);
        setTrayPreference(true);
        QVERIFY(icon->isVisible());
        QCOMPARE(icon->contextMenu(), menu.data());
        // Still five entries, so showing the icon again did not fill the menu a second time.
        QCOMPARE(menu->actions().size(), 5);

        // A context click leaves the windows alone; a click opens one.
        emit icon->activated(QSystemTrayIcon::Context);
        QVERIFY(MoxChatWindow::chatWindows().isEmpty());
        emit icon->activated(QSystemTrayIcon::Trigger);
        QCOMPARE(MoxChatWindow::chatWindows().size(), 1);
        QVERIFY(MoxChatWindow::chatWindows().at(0)->isVisible());

        // The menu goes with the manager.
        MoxNotif::destroyGlobalData();
        QVERIFY(!menu);
    }

    void popups()
    {
        Manager m;
        MoxNotifTestSeam::Recording rec;
        auto* n = new MoxTextNotif();
        // The spy outlives n, which is deleted further down; after that it simply records nothing
        // more.
        QSignalSpy clicked(n, &MoxTextNotif::trayMessageClicked);
        QVERIFY(n->trayMessagesEnabled());
        QVERIFY(n->shouldCreateTrayMessages());

        const QString body = QStringLiteral("<b>x</b> & <img src=\"file:///etc/passwd\">");
        const QIcon icon = MoxGuiIcons::qiconOfShape(75);
        n->showTrayMessage(QStringLiteral("<Bob>"), body, icon);
        QCOMPARE(MoxNotifTestSeam::popups().size(), 1);
        const MoxNotifTestSeam::Popup p = MoxNotifTestSeam::popups().at(0);
        QCOMPARE(p.title, QStringLiteral("<Bob>"));
        // The pop-up's text is the body exactly as given; only shownText, checked below, has its
        // markup characters turned into entities.
        QCOMPARE(p.text, body);
        QCOMPARE(p.icon.cacheKey(), icon.cacheKey());
        // The caller passed an icon of its own, so no standard icon is used, unlike for the
        // connection problem.
        QCOMPARE(p.standardIcon, QSystemTrayIcon::NoIcon);
        QCOMPARE(p.durationMs, 10000);
        QCOMPARE(p.shownText, QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp; &lt;img src=\"file:///etc/passwd\"&gt;"));

        // A click reaches the notification that showed the pop-up.
        QVERIFY(MoxNotifTestSeam::clickPopup());
        QCOMPARE(clicked.count(), 1);
        // The notification took the click, so no chat window was opened for it.
        QVERIFY(MoxChatWindow::chatWindows().isEmpty());

        // A notification that leaves the list is no longer reached.
        n->setEnabled(true);
        // Leaving the list ends the notification's claim on the pop-up it showed, so the next
        // click opens a chat window and is not delivered to it.
        n->setEnabled(false);
        QVERIFY(MoxNotifTestSeam::clickPopup());
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(MoxChatWindow::chatWindows().size(), 1);
        // Starts again from no window, so that the count of 1 below can only come from the next
        // click.
        delete MoxChatWindow::chatWindows().at(0);

        // Nor is a deleted one: a chat window comes forward instead.
        n->showTrayMessage(QStringLiteral("t"), QStringLiteral("b"), QIcon());
        delete n;
        QVERIFY(MoxNotifTestSeam::clickPopup());
        QCOMPARE(MoxChatWindow::chatWindows().size(), 1);
        QVERIFY(MoxChatWindow::chatWindows().at(0)->isVisible());

        // Without the tray icon nothing is shown.
        setTrayPreference(false);
        MoxTextNotif quiet;
        QVERIFY(!quiet.trayMessagesEnabled());
        quiet.showTrayMessage(QStringLiteral("t"), QStringLiteral("b"), QIcon());
        // Both belong to n, so the request from quiet added nothing.
        QCOMPARE(MoxNotifTestSeam::popups().size(), 2);
    }

    void visualBasics()
    {
        NotifVisHost host(TestFont::font());
        MoxTextNotif n;
        auto* vis = n.item()->createVis(host.params());
        QCOMPARE(vis->parent(), &host.widget);
        QCOMPARE(vis->container(), &host);
        QCOMPARE(vis->style(), &host.visStyle);
        QCOMPARE(vis->containingWidget(), &host.widget);
        // A width of -1 means that no width has been given yet, and until then the height stays 0.
        QCOMPARE(vis->width(), -1);
        QCOMPARE(vis->height(), 0);

        // Heights reach the container only once it asks for them.
        vis->setWidthInContainer(200);
        QCOMPARE(vis->rect(), QRect(0, 0, 200, vis->height()));
        QVERIFY(vis->height() > 0);
        // The container made this call itself and can read the new height afterwards, so it is not
        // told about it.
        QVERIFY(host.heightChanges.isEmpty());
        vis->setContainerReady(false);
        vis->setHeight(vis->height());
        QVERIFY(host.heightChanges.isEmpty());
        // From here on a height change is reported, but only a real one: setting the same height
        // above left the list empty.
        vis->setHeight(vis->height() + 1);
        QCOMPARE(host.heightChanges, QVector<MoxNotifVis*>{vis});
        vis->invalidate(QRect(1, 2, 3, 4));
        QCOMPARE(host.dirtied.size(), 1);
        QCOMPARE(host.dirtied.at(0), qMakePair(static_cast<MoxNotifVis*>(vis), QRect(1, 2, 3, 4)));
    }

    void textLayout_data()
    {
        QTest::addColumn<int>("fontHeight");
        QTest::addColumn<int>("lineHeight");
        QTest::addColumn<int>("singleLine");
        // In both rows a single line takes the line height plus 5: 16 + 5 = 21 and 14 + 5 = 19.
        QTest::newRow("15") << 15 << 16 << 21;
        QTest::newRow("14") << 14 << 14 << 19;
    }
    void textLayout()
    {
        QFETCH(int, fontHeight);
        QFETCH(int, lineHeight);
        QFETCH(int, singleLine);
        const QFont font = TestFont::ofHeight(fontHeight);
        QVERIFY(font.pixelSize() > 0);
        NotifVisHost host(font);
        QCOMPARE(host.visStyle.lineHeight, lineHeight);
        QCOMPARE(host.visStyle.margins, QMargins(5, 3, 5, 0));
        QCOMPARE(host.visStyle.font.family(), font.family());
        QCOMPARE(host.visStyle.font.pixelSize(), font.pixelSize());

        MoxTextNotif n;
        n.setText(QStringLiteral("one two three four five six seven eight nine ten"));
        MoxNotifVis* vis = n.item()->createVis(host.params());
        vis->setWidthInContainer(120);
        // Single-line mode does not wrap, so this narrow width leaves the height of one line
        // although the text is longer.
        QCOMPARE(vis->height(), singleLine);

        // Wrapped at the width less the side margins.
        n.setMultiline(true);
        // Switching the mode does not change the height by itself; the text is laid out again when
        // the next width is set.
        QCOMPARE(vis->height(), singleLine);
        const QFontMetrics fm(font);
        for (int width : {120, 300, 2000}) {
            vis->setWidthInContainer(width);
            // The side margins are 5 each, so a visual 120 wide wraps its text at 110. The height
            // of 5000 is only there to be large enough not to limit the result.
            const QRect box = fm.boundingRect(QRect(0, 0, width - 10, 5000), Qt::TextWordWrap | Qt::AlignTop, n.text());
            QCOMPARE(vis->height(), box.height() + 4);
        }
        // The loop ended at width 2000, where the whole text fits on one line; at 120 it needs
        // more than three.
        QVERIFY(vis->height() < fm.lineSpacing() * 2);
        vis->setWidthInContainer(120);
        QVERIFY(vis->height() > fm.lineSpacing() * 3);
    }

    void textPainting()
    {
        NotifVisHost host(TestFont::ofHeight(15));
        MoxTextNotif n;
        n.setText(QStringLiteral("alpha beta gamma delta epsilon zeta eta theta"));
        MoxNotifVis* vis = n.item()->createVis(host.params());
        vis->setWidthInContainer(400);
        // With margins of 5, 3, 5 and 0, a visual 400 wide leaves 390 for the text, starting at x
        // 5 and y 3.
        const QRect inner = vis->rect().marginsRemoved(host.visStyle.margins);

        // One line, in the text colour, inside the margins.
        QImage img = host.paint(vis);
        QRect ink = inkBounds(img);
        QVERIFY(!ink.isEmpty());
        QVERIFY2(inner.contains(ink), qPrintable(QStringLiteral("%1 %2").arg(ink.width()).arg(ink.height())));
        QCOMPARE(ink.left(), inner.left());
        QVERIFY(ink.height() < host.visStyle.lineHeight);
        QCOMPARE(img.pixelColor(ink.center()).red(), img.pixelColor(ink.center()).blue());

        // Wrapped: several lines down from the top margin.
        n.setMultiline(true);
        vis->setWidthInContainer(120);
        ink = inkBounds(host.paint(vis));
        // The margins are taken off again because the size has changed since inner was computed.
        QVERIFY(vis->rect().marginsRemoved(host.visStyle.margins).contains(ink));
        QVERIFY(ink.height() > 2 * QFontMetrics(host.visStyle.font).lineSpacing());
        // Only the top of the older inner is used, which does not depend on the size. Ink this
        // close to it shows that the text starts at the top and is not centred.
        QVERIFY(ink.top() < inner.top() + 5);
    }

    void textChangesAndLifetime()
    {
        Manager m;
        NotifVisHost host(TestFont::ofHeight(15));
        auto* n = new MoxTextNotif();
        n->setMultiline(true);
        n->setText(QStringLiteral("short"));
        n->setEnabled(true);
        QVector<MoxNotifVis*> visuals;
        for (int i = 0; i < 6; ++i) {
            visuals << n->item()->createVis(host.params());
            visuals.last()->setWidthInContainer(150);
        }
        // Measured before the text changes, since the visuals are expected to keep this height
        // until they are given a width again.
        const int oneLine = visuals.at(0)->height();

        // Every visual repaints whole; heights wait for the next width.
        delete visuals.takeAt(4);
        // The higher index goes first, so that removing it does not shift the lower one. The gaps
        // show that the remaining visuals are still reached, in the order they were created.
        delete visuals.takeAt(1);
        n->setText(QStringLiteral("a much longer text that wraps over several lines at this width"));
        QCOMPARE(host.dirtied.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(host.dirtied.at(i).first, visuals.at(i));
            QCOMPARE(host.dirtied.at(i).second, QRect(0, 0, 150, oneLine));
            QCOMPARE(visuals.at(i)->height(), oneLine);
        }
        // The width is the same as before, yet setting it lays the text out again, so the call
        // must not be skipped for an unchanged width.
        visuals.at(0)->setWidthInContainer(150);
        QVERIFY(visuals.at(0)->height() > oneLine);
        const int wrapped = visuals.at(0)->height();
        QVERIFY(host.heightChanges.isEmpty());

        // Gone while listed: out of the list at once; the visuals keep their
        // height and paint nothing.
        delete n;
        QCOMPARE(m->count(), 0);
        for (MoxNotifVis* vis : visuals) {
            // The visuals outlive their item, so both setting a width and painting must work
            // without one. The new width of 400 no longer affects the height.
            vis->setWidthInContainer(400);
            QVERIFY(inkBounds(host.paint(vis)).isEmpty());
        }
        QCOMPARE(visuals.at(0)->height(), wrapped);
        // This visual was given no width between the change of text and the deletion, so it still
        // has its one-line height.
        QCOMPARE(visuals.at(1)->height(), oneLine);
        // Deleted while the host they were created for still exists.
        qDeleteAll(visuals);
    }
};

MOX_TEST_MAIN(TestNotif)

} // namespace
} // namespace tst_notif

#include "tst_notif.moc"
