/*
 * Drives the accounts page through fake service components, so that its tool bar, detail pane, row
 * painters and calls to a service can be checked with no real account. The fakes answer capability
 * questions from a static table and write each command to one shared list, which a test compares
 * as a whole. The factories must be installed before a view is built, because the view's model
 * gets its components from them. A test then adds rows through a fake, selects them, and reads or
 * triggers the page's actions by object name. The table, the list and the painter counters are
 * file-wide and outlive any view, so each test depends on their being reset.
 */
#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "shell/MoxAcctsModel.h"
#include "shell/MoxAcctsView.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxMainTabs.h"
#include "support/FakeTabPage.h"
#include "support/ModalDriver.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QTranslator>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidgetAction>

#include "support/TestMain.h"
#include <memory>

namespace tst_accountsview {
namespace {

// Commands of both services in the order they arrive, so a comparison also proves which service
// was called first.
QStringList g_calls;
// Painters now in existence: the FakeVis constructor adds one and the destructor takes one off.
// init() leaves the three counters alone; painterCache() zeroes them itself.
int g_visAlive = 0;
int g_visCreated = 0;
// Painters destroyed after their row had left the model. It grows only while g_checkRowOnDelete is
// set.
int g_visDeletedWithoutRow = 0;
// Set around a single removeRow(), so that painters dropped by scrolling or by the view's end are
// not judged.
bool g_checkRowOnDelete = false;

class FakeVis : public MoxAcct::AcctVis {
public:
    explicit FakeVis(const MoxAcct::AcctVisCreateParams& p) : MoxAcct::AcctVis(p)
    {
        ++g_visAlive;
        ++g_visCreated;
    }
    ~FakeVis() override
    {
        --g_visAlive;
        // A QStandardItem outside any model returns null from model(). The call also needs the
        // item itself to be alive, so the painter has to go before its row is deleted.
        if (g_checkRowOnDelete && !item()->model())
            ++g_visDeletedWithoutRow;
    }
    void paint(QPainter* p, const QRect& r, const MoxAcct::AcctVisPaintOption&) override
    {
        p->drawText(lineRect(0, r), item()->text());
    }
};

// Detail pane that remembers the last item it was given; null means that it was told to show
// nothing.
class FakeDetail : public MoxAcct::AcctsDetailWidget {
public:
    explicit FakeDetail(QWidget* parent) : MoxAcct::AcctsDetailWidget(parent) {}
    void setAcctItem(MoxAcct::AcctItem* item) override { shown = item; }
    MoxAcct::AcctItem* shown = nullptr;
};

// Component that has no accounts of its own: a test adds rows by hand, sets the capabilities it
// reports and reads back the commands it received.
class FakeComponent : public MoxAcct::AcctsModelComponent {
public:
    // Indexed by int(serviceType): 0 is Discord, 1 is Slack. The five values are connect,
    // disconnect, delete, enable auto-connect and disable auto-connect. In the expected results 1
    // gives an enabled action, while 2 and 0 give a disabled one; for the auto-connect pair 2
    // still counts as offered and 0 does not.
    static MoxAcct::SelectionCapabilities caps[2];
    // Makes removeAccts() delete the rows during the call, so the selection shrinks while the view
    // is still handing out the command.
    static bool removeOwnRows;

    FakeComponent(MoxAcct::ServiceType t, QObject* parent) : MoxAcct::AcctsModelComponent(t, parent)
    {
        groupItem = new MoxAcct::ServiceGroupItem();
        groupItem->setText(name());
    }
    QString name() const { return serviceType == MoxAcct::ServiceType::Discord ? "Discord" : "Slack"; }

    // The group item owns the new row, so the returned pointer is good only until that row is
    // removed or the model goes.
    MoxAcct::AcctItem* addAcct(const QString& text)
    {
        auto* item = new MoxAcct::AcctItem(serviceType);
        item->setText(text);
        groupItem->appendRow(item);
        return item;
    }

    // Writes one entry, such as "Slack connect b,c": service, command, then the account texts in
    // the order they were handed over.
    void record(const char* op, const QVector<MoxAcct::AcctItem*>& items)
    {
        QStringList names;
        for (auto* i : items)
            names << i->text();
        g_calls << QStringLiteral("%1 %2 %3").arg(name(), QLatin1String(op), names.join(','));
    }

    // The items are ignored: the answer depends on the service alone, and a test can change it
    // while the view lives.
    MoxAcct::SelectionCapabilities selectionCapabilities(const QVector<MoxAcct::AcctItem*>&) override
    {
        return caps[int(serviceType)];
    }
    void itemActivated(MoxAcct::AcctItem* item) override { record("activated", {item}); }
    MoxAcct::AcctsDetailWidget* createDetailWidget(QWidget* parent) override { return new FakeDetail(parent); }
    MoxAcct::AcctVis* createVis(MoxAcct::AcctItem*, const MoxAcct::AcctVisCreateParams& params) override
    {
        return new FakeVis(params);
    }
    QVector<QAction*> createAddAccountActions(QWidget* parent) const override
    {
        return {new QAction(QStringLiteral("Add %1 Account").arg(name()), parent)};
    }
    void connectAccts(const QVector<MoxAcct::AcctItem*>& items) override { record("connect", items); }
    void disconnectAccts(const QVector<MoxAcct::AcctItem*>& items) override { record("disconnect", items); }
    void removeAccts(const QVector<MoxAcct::AcctItem*>& items) override
    {
        // Recorded first, because removeRow() deletes the items whose texts the entry needs. Each
        // row number is read just before its removal, so earlier removals cannot make it stale.
        record("remove", items);
        if (removeOwnRows) {
            for (auto* i : items)
                groupItem->removeRow(i->row());
        }
    }
    void setAcctsAutoConnect(const QVector<MoxAcct::AcctItem*>& items, bool on) override
    {
        record(on ? "auto-on" : "auto-off", items);
    }
};

MoxAcct::SelectionCapabilities FakeComponent::caps[2];
bool FakeComponent::removeOwnRows = false;

// The factory is a plain function with no argument for the service, hence one function for each.
MoxAcct::AcctsModelComponent* newDiscordFake(QObject* parent)
{
    return new FakeComponent(MoxAcct::ServiceType::Discord, parent);
}

MoxAcct::AcctsModelComponent* newSlackFake(QObject* parent)
{
    return new FakeComponent(MoxAcct::ServiceType::Slack, parent);
}

MoxAcctsAggModel* modelOf(MoxAcctsView& v)
{
    return v.findChild<MoxAcctsAggModel*>();
}

// The cast is unchecked and holds only while the fakes' factories were in place when the view was
// built. The index is a position in the component list, 0 for Discord and 1 for Slack, and shifts
// once a component is removed.
FakeComponent* comp(MoxAcctsView& v, int i)
{
    return static_cast<FakeComponent*>(modelOf(v)->components().at(i));
}

// Null for an unknown name; callers use the result unchecked.
QAction* act(MoxAcctsView& v, const char* name)
{
    return v.findChild<QAction*>(QLatin1String(name));
}

// Replaces the selection, adding the items one at a time. The list's order matters: {b, a, c}
// makes b's service the first to be called. An empty list leaves nothing selected.
void select(MoxAcctsView& v, const QVector<MoxAcct::AcctItem*>& items)
{
    QItemSelectionModel* sel = v.treeView()->selectionModel();
    sel->clearSelection();
    for (auto* i : items)
        sel->select(i->index(), QItemSelectionModel::Select);
}

// Visibility, enabled state and check of the three auto-connect actions.
QString autoState(MoxAcctsView& v)
{
    // Three characters for each action, with "-" for a state that is off. "ve- --- ---" is a
    // visible, enabled, unchecked toggle with both separate actions hidden. QAction visibility is
    // a property of its own, so the view need not be shown.
    QStringList out;
    for (const char* n : {"acctAuto", "acctEnableAuto", "acctDisableAuto"}) {
        QAction* a = act(v, n);
        out << QStringLiteral("%1%2%3").arg(a->isVisible() ? "v" : "-", a->isEnabled() ? "e" : "-",
            a->isChecked() ? "c" : "-");
    }
    return out.join(' ');
}

// Qt Test runs initTestCase() and cleanupTestCase() once, and init() and cleanup() around each
// test function and each data row.
class TestAccountsView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Without the environment variable the path is just "/translations"; the failure message
        // prints the directory tried.
        const QString dir = qEnvironmentVariable("MOXTREL_BUILD_DIR") + QStringLiteral("/translations");
        QVERIFY2(translator.load(QStringLiteral("moxtrel_en.qm"), dir), qPrintable(dir));
        // The tests compare visible English text, so the translator has to be installed before a
        // view builds its labels.
        QCoreApplication::installTranslator(&translator);
        // These globals serve the whole run, so a state left in them carries over to the next
        // test.
        g_globalEvents = new MoxGlobalEvents(nullptr);
        g_preferences = new MoxPreferences();
        MoxGuiIcons::initGlobalData();
    }
    void cleanupTestCase()
    {
        MoxGuiIcons::deinitGlobalData();
        delete g_globalEvents;
        g_globalEvents = nullptr;
        delete g_preferences;
        g_preferences = nullptr;
    }
    // Statics keep their values between tests, so the capabilities, the removal switch and the
    // call list are put back here, before any view exists.
    void init()
    {
        MoxAcct::setComponentFactory(MoxAcct::ServiceType::Discord, &newDiscordFake);
        MoxAcct::setComponentFactory(MoxAcct::ServiceType::Slack, &newSlackFake);
        FakeComponent::caps[0] = {};
        FakeComponent::caps[1] = {};
        FakeComponent::removeOwnRows = false;
        g_calls.clear();
    }
    // A null factory makes the model fall back to placeholder components.
    void cleanup()
    {
        MoxAcct::setComponentFactory(MoxAcct::ServiceType::Discord, nullptr);
        MoxAcct::setComponentFactory(MoxAcct::ServiceType::Slack, nullptr);
    }

    void firstStartWithoutComponents()
    {
        // Undoes init() before the tabs build the page. Qt Test calls it again afterwards, which
        // only sets the same nulls.
        cleanup();
        MoxMainTabs tabs;
        tabs.openNavLoc(MoxNavLoc::accounts(), MoxTabs::TargetHint::NewTab, MoxTabs::SubstitueHint::Substitute,
            MoxTabs::ChangeToHint::ChangeTo);
        auto* v = qobject_cast<MoxAcctsView*>(tabs.widget(0));
        QVERIFY(v);
        QCOMPARE(tabs.tabBar()->tabText(0), QStringLiteral("Accounts"));
        QCOMPARE(v->tabBadge(), 0);
        QCOMPARE(v->tabMenuBarActions().size(), 1);
        MoxAcctsAggModel* model = modelOf(*v);
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->item(0)->text(), QStringLiteral("Discord"));
        QCOMPARE(model->item(1)->text(), QStringLiteral("Slack"));
        QCOMPARE(model->item(0)->rowCount(), 0);
        // Service rows cannot be selected, so a selection made by the user holds accounts only.
        QVERIFY(!(model->item(0)->flags() & Qt::ItemIsSelectable));
        QVERIFY(qobject_cast<MoxAcctPlaceholderComponent*>(model->components().at(0)));

        // The tool bar: a spacer, Connect, Disconnect, a separator, Add Account, Delete.
        auto* bar = qobject_cast<QToolBar*>(tabs.toolBarAt(0));
        QStringList items;
        // The bar's first two actions are skipped. Each remaining one becomes a word: "|" for a
        // separator, or a button's text with "+" if enabled and "-" if not. Nothing is selected,
        // so only Add Account gets a "+".
        for (QAction* a : bar->actions().mid(2)) {
            auto* wa = qobject_cast<QWidgetAction*>(a);
            QWidget* w = bar->widgetForAction(a);
            if (a->isSeparator())
                items << "|";
            else if (auto* b = qobject_cast<QToolButton*>(w))
                items << b->defaultAction()->text() + (b->defaultAction()->isEnabled() ? "+" : "-");
            else
                items << (wa ? "spacer" : a->text());
        }
        QCOMPARE(items, QStringList({"spacer", "Connect-", "Disconnect-", "|", "Add Account+", "Delete-"}));
        // The class name is compared because a cast to QWidget would accept any pane or label as
        // well.
        QCOMPARE(v->currentDetailPage()->metaObject()->className(), "QWidget");
        QVERIFY(!v->currentDetailPage()->findChild<QWidget*>());
    }

    void capabilityTable_data()
    {
        QTest::addColumn<int>("e");
        QTest::addColumn<int>("d");
        QTest::addColumn<QString>("state"); // Auto-connect, Enable, Disable
        // With one side at 0 the single toggle is shown. At 1,0 it is unchecked and can be
        // switched on; at 0,1 it is checked and can be switched off.
        QTest::newRow("1,0") << 1 << 0 << "ve- --- ---";
        QTest::newRow("0,1") << 0 << 1 << "vec --- ---";
        QTest::newRow("0,0") << 0 << 0 << "v-- --- ---";
        // A hidden action always reads as disabled.
        QTest::newRow("1,1") << 1 << 1 << "--- ve- ve-";
        // Neither side is 0, so the two separate actions replace the toggle: 2 shows Enable
        // disabled, 1 shows Disable enabled. The hidden toggle still carries its check, hence
        // "--c".
        QTest::newRow("2,1") << 2 << 1 << "--c v-- ve-";
        QTest::newRow("1,2") << 1 << 2 << "--- ve- v--";
    }
    void capabilityTable()
    {
        QFETCH(int, e);
        QFETCH(int, d);
        QFETCH(QString, state);
        MoxAcctsView v;
        MoxAcct::AcctItem* a = comp(v, 0)->addAcct("a");
        // Set before select(), since the change of selection is what makes the view ask. Connect
        // gets 1 and is enabled; Disconnect gets 2 and Delete 0, and both are disabled.
        FakeComponent::caps[0] = {1, 2, 0, e, d};
        select(v, {a});
        QCOMPARE(autoState(v), state);
        QVERIFY(act(v, "acctConnect")->isEnabled());
        QVERIFY(!act(v, "acctDisconnect")->isEnabled());
        QVERIFY(!act(v, "acctDelete")->isEnabled());
        QCOMPARE(static_cast<FakeDetail*>(v.currentDetailPage())->shown, a);
    }

    void mergeAndEmptySelection()
    {
        MoxAcctsView v;
        MoxAcct::AcctItem* a = comp(v, 0)->addAcct("a");
        MoxAcct::AcctItem* b = comp(v, 1)->addAcct("b");
        // Each capability merges to the larger of the two answers: connect max(1,2)=2, disconnect
        // max(1,0)=1, delete 1, enable 1, disable 0. The auto-connect state is therefore that of
        // the "1,0" row.
        FakeComponent::caps[0] = {1, 1, 1, 1, 0};
        FakeComponent::caps[1] = {2, 0, 1, 0, 0};
        select(v, {a, b});
        QVERIFY(!act(v, "acctConnect")->isEnabled()); // the larger answer, 2
        QVERIFY(act(v, "acctDisconnect")->isEnabled());
        QVERIFY(act(v, "acctDelete")->isEnabled());
        QCOMPARE(autoState(v), QStringLiteral("ve- --- ---"));
        QCOMPARE(qobject_cast<QLabel*>(v.currentDetailPage())->text(), QStringLiteral("2 accounts selected"));

        // A capability change of a component re-reads an unchanged selection.
        FakeComponent::caps[1] = {1, 0, 1, 0, 0};
        emit comp(v, 1)->selectionCapabilitiesChanged();
        // Connect now merges 1 and 1 to 1.
        QVERIFY(act(v, "acctConnect")->isEnabled());

        select(v, {a});
        // FakeDetail has no Q_OBJECT, so qobject_cast cannot identify it.
        auto* pane = dynamic_cast<FakeDetail*>(v.currentDetailPage());
        QVERIFY(pane);
        QCOMPARE(pane->shown, a);
        select(v, {});
        // The pane survives the deselection and is handed null, so it keeps no pointer to an
        // account that may be deleted later.
        QCOMPARE(pane->shown, nullptr);
        for (const char* n : {"acctConnect", "acctDisconnect", "acctDelete", "acctAuto", "acctEnableAuto"})
            QVERIFY2(!act(v, n)->isEnabled(), n);
        QCOMPARE(autoState(v), QStringLiteral("v-- --- ---"));
        QCOMPARE(v.currentDetailPage()->metaObject()->className(), "QWidget");

        // A pane destroyed early leaves the list: the service then shows the error label.
        delete pane;
        select(v, {a});
        QCOMPARE(qobject_cast<QLabel*>(v.currentDetailPage())->text(),
            QStringLiteral("Internal error: unable to find appropriate details widget"));
    }

    void commandsReachBothServices()
    {
        MoxAcctsView v;
        MoxAcct::AcctItem* a = comp(v, 0)->addAcct("a");
        MoxAcct::AcctItem* b = comp(v, 1)->addAcct("b");
        MoxAcct::AcctItem* c = comp(v, 1)->addAcct("c");
        FakeComponent::caps[0] = {1, 1, 1, 1, 1};
        FakeComponent::caps[1] = {1, 1, 1, 1, 1};
        // Slack's b and c are selected on either side of Discord's a. The items are still grouped
        // into one call for each service, and Slack goes first because b was selected first.
        select(v, {b, a, c});
        act(v, "acctConnect")->trigger();
        act(v, "acctEnableAuto")->trigger();
        act(v, "acctDisableAuto")->trigger();
        QCOMPARE(g_calls,
            QStringList({"Slack connect b,c", "Discord connect a", "Slack auto-on b,c", "Discord auto-on a",
                "Slack auto-off b,c", "Discord auto-off a"}));

        // Deleting asks first; Cancel calls nothing.
        g_calls.clear();
        select(v, {b, a});
        ModalDriver driver;
        // The answer is arranged before the trigger, because trigger() does not return until the
        // box is closed.
        driver.pressButton("Cancel");
        act(v, "acctDelete")->trigger();
        QVERIFY(driver.answered());
        QCOMPARE(driver.seen.title, QStringLiteral("Confirm Account Deletion"));
        QCOMPARE(driver.seen.texts.value(0), QStringLiteral("Are you sure you want to delete these 2 accounts?"));
        QVERIFY(driver.seen.buttons.contains("Delete 2 Accounts"));
        QVERIFY(g_calls.isEmpty());

        // The first component removes its rows; the second still gets its call.
        FakeComponent::removeOwnRows = true;
        driver.pressButton("Delete 2 Accounts");
        act(v, "acctDelete")->trigger();
        QVERIFY2(driver.error().isEmpty(), qPrintable(driver.error()));
        // The selection is still {b, a} after the cancelled attempt. Slack deletes b's row inside
        // its own call, yet Discord must still receive a.
        QCOMPARE(g_calls, QStringList({"Slack remove b", "Discord remove a"}));
        QCOMPARE(comp(v, 0)->groupItem->rowCount(), 0);
        // Only b was deleted; c was not selected and stays.
        QCOMPARE(comp(v, 1)->groupItem->rowCount(), 1);
    }

    // Quitting deletes the windows inside the box's loop: the view goes,
    // and its box with it, before the question is answered.
    void viewGoesWhileAskingToDelete()
    {
        // Held by pointer so that the callback can destroy the view while the trigger() call on it
        // is still running.
        auto v = std::make_unique<MoxAcctsView>();
        MoxAcct::AcctItem* a = comp(*v, 0)->addAcct("a");
        FakeComponent::caps[0] = {1, 1, 1, 1, 1};
        select(*v, {a});
        // Becomes null when the box is deleted, which shows that it went together with the view.
        QPointer<QWidget> box;
        ModalDriver driver;
        driver.whileOpen([&](QWidget* w) {
            box = w;
            v.reset();
        });
        act(*v, "acctDelete")->trigger();
        QVERIFY2(driver.answered(), qPrintable(driver.error()));
        QCOMPARE(driver.seen.title, QStringLiteral("Confirm Account Deletion"));
        QVERIFY(!v && !box);
        // A box that vanishes unanswered must not count as consent.
        QVERIFY(g_calls.isEmpty());
    }

    void rowsAndActivation()
    {
        MoxAcctsView v;
        v.resize(400, 300);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        MoxAcct::AcctItem* a = comp(v, 0)->addAcct("a");
        QTreeView* tree = v.treeView();
        const QModelIndex group = modelOf(v)->item(0)->index();
        // The group opened by itself when its first account was added.
        QVERIFY(tree->isExpanded(group));
        const int lh = QFontMetrics(tree->font()).height();
        // A service row is two text lines high, each with a fifth of the font height added in
        // integer division: a height of 16 gives 2 * (16 + 3) = 38.
        QCOMPARE(tree->visualRect(group).height(), 2 * (lh + lh / 5));
        QTest::mousePress(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(group).center());
        // The press alone collapses the group, before any release.
        QVERIFY(!tree->isExpanded(group));
        QVERIFY(tree->selectionModel()->selectedIndexes().isEmpty()); // service rows are not selectable
        QTest::mouseRelease(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(group).center());
        // Opened again so that the account row is on screen when it becomes current and takes the
        // Return key.
        tree->expand(group);
        tree->setCurrentIndex(a->index());
        tree->setFocus();
        QTest::keyClick(tree, Qt::Key_Return);
        QCOMPARE(g_calls, QStringList({"Discord activated a"}));
    }

    void painterCache()
    {
        g_visAlive = 0;
        g_visCreated = 0;
        g_visDeletedWithoutRow = 0;
        {
            // The inner scope ends the view before the last check, which expects its painters to
            // be gone too.
            MoxAcctsView v;
            v.resize(400, 300);
            // Far more rows than 300 pixels can show, so a painter kept for every row would be
            // noticed.
            for (int i = 0; i < 200; ++i)
                comp(v, 0)->addAcct(QString::number(i));
            v.treeView()->expandAll();
            v.show();
            QVERIFY(QTest::qWaitForWindowExposed(&v));
            QTreeView* tree = v.treeView();
            tree->scrollToBottom();
            QTest::qWait(100);

            // Counts a row as visible if any part of it touches the viewport, since a partly shown
            // row is painted too.
            auto visibleAccts = [&] {
                int n = 0;
                for (int i = 0; i < 200; ++i) {
                    const QRect r = tree->visualRect(comp(v, 0)->groupItem->child(i)->index());
                    if (r.isValid() && r.intersects(tree->viewport()->rect()))
                        ++n;
                }
                return n;
            };
            // Keeps the next comparison from passing on 0 == 0.
            QVERIFY(visibleAccts() > 3);
            // Polled, because painters of rows scrolled out of sight may be dropped some time
            // after the paint.
            QTRY_COMPARE(g_visAlive, visibleAccts());
            QVERIFY(g_visCreated > g_visAlive || g_visCreated == g_visAlive);

            // A removed row's painter goes before the row.
            MoxAcct::AcctItem* last = static_cast<MoxAcct::AcctItem*>(comp(v, 0)->groupItem->child(199));
            // Row 199 is on screen after the scroll to the bottom, so it has a live painter to
            // lose.
            const int before = g_visAlive;
            g_checkRowOnDelete = true;
            comp(v, 0)->groupItem->removeRow(last->row());
            g_checkRowOnDelete = false;
            // Compared at once, with no event loop in between: the painter has to go within
            // removeRow() itself.
            QCOMPARE(g_visAlive, before - 1);
            QCOMPARE(g_visDeletedWithoutRow, 0);

            // Without a component for its service, a row paints through the fallback.
            auto* delegate = tree->findChild<MoxAcctsAggItemDelegate*>();
            QVERIFY(delegate);
            // From here comp(v, 0) would be the Slack fake, so the orphan is added through the
            // model's own row.
            modelOf(v)->removeComponent(comp(v, 0));
            QCOMPARE(modelOf(v)->components().size(), 1);
            const int created = g_visCreated;
            auto* orphan = new MoxAcct::AcctItem(MoxAcct::ServiceType::Discord);
            orphan->setText("orphan");
            modelOf(v)->item(0)->appendRow(orphan);
            tree->scrollToBottom();
            const int cachedBefore = delegate->cachedPainterCount();
            // repaint() paints before it returns. The cache grows while g_visCreated stays the
            // same, so the new painter did not come from a fake.
            tree->viewport()->repaint();
            QCOMPARE(g_visCreated, created);
            QVERIFY(delegate->cachedPainterCount() > cachedBefore);
        }
        QCOMPARE(g_visAlive, 0);
    }

    void connectionProblemFlag()
    {
        QWidget window;
        auto* v = new MoxAcctsView(&window);
        window.resize(400, 300);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        g_globalEvents->addAccountConnectionProblem("lost");
        QVERIFY(g_globalEvents->anyAccountConnectionProblem());
        // The flag is cleared a little after it is raised, so it is polled for up to 200 ms.
        QTRY_VERIFY_WITH_TIMEOUT(!g_globalEvents->anyAccountConnectionProblem(), 200);

        // A hidden page (another tab is current) leaves the flag until it shows.
        v->hide();
        g_globalEvents->addAccountConnectionProblem("lost again");
        // Gives a wrong clearing time to happen; checking at once would prove nothing.
        QTest::qWait(40);
        QVERIFY(g_globalEvents->anyAccountConnectionProblem());
        v->show();
        // Showing the page is enough to clear the flag, with no new problem raised.
        QTRY_VERIFY_WITH_TIMEOUT(!g_globalEvents->anyAccountConnectionProblem(), 200);
    }

    void backButtonReachesTheWindow()
    {
        // Opening a Discord channel location needs a page registered for that type.
        QVERIFY(MoxTabs::registerPage<FakeTabPage>(MoxNav::Type::Discord, MoxNav::DiscordView::Channel));
        auto* w = MoxChatWindow::createInitialChatWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        MoxMainTabs* tabs = w->mainTabs();
        // Both locations open in the current tab without substitution, so the accounts page has
        // the channel behind it in the tab's history.
        tabs->openNavLoc(MoxNavLoc::discordChannel(FlakeId(quint64(1))), MoxTabs::TargetHint::CurrentTab,
            MoxTabs::SubstitueHint::NoSubstitute, MoxTabs::ChangeToHint::ChangeTo);
        tabs->openNavLoc(MoxNavLoc::accounts(), MoxTabs::TargetHint::CurrentTab, MoxTabs::SubstitueHint::NoSubstitute,
            MoxTabs::ChangeToHint::ChangeTo);
        auto* v = qobject_cast<MoxAcctsView*>(tabs->currentWidget());
        QVERIFY(v);
        // The press lands on the tree's viewport, deep inside the page, and has to find its way up
        // to the window's navigation.
        QTest::mousePress(v->treeView()->viewport(), Qt::BackButton, Qt::NoModifier, QPoint(5, 5));
        QVERIFY(tabs->navLocAtIndex(0) == MoxNavLoc::discordChannel(FlakeId(quint64(1))));
        // The window goes before the page type is unregistered, so no page of that type outlives
        // its registration.
        delete w;
        MoxTabs::unregisterPage(MoxNav::Type::Discord, MoxNav::DiscordView::Channel);
    }

private:
    // The application does not take ownership of an installed translator, so it lives as long as
    // the test object.
    QTranslator translator;
};

MOX_TEST_MAIN(TestAccountsView)

} // namespace
} // namespace tst_accountsview

#include "tst_accountsview.moc"
