/*
 * Drives a shown message log with synthetic mouse events and checks what the user would see and
 * what goes out to the service. One fixture world, one database and one log are built in
 * initTestCase and shared by the tests, which QtTest runs in declaration order. A typical test
 * finds a laid-out message by timestamp, turns a point in it into viewport coordinates, moves or
 * clicks there, then reads the highlight, menu, tabs or the requests recorded by the loopback
 * service. Layout is run by hand by firing the log's layout timer, so message pointers are looked
 * up again after a pass.
 */
#include "core/gui/MoxSettings.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxMainTabs.h"
#include "shell/MoxNotif.h"
#include "slack/session/SkJson.h"
#include "slack/ui/SkChatTextInput.h"
#include "slack/ui/SkMsgEdit.h"
#include "slack/ui/SkMsgLog.h"
#include "support/SkMsgDbFixture.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"
#include "toolkit/MoxGlobalTooltipWindow.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"

#include "support/TestMain.h"
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

namespace tst_sk_msglog_mouse {
namespace {

using namespace SkMsgLogImpl;
using Sk::MsgViewHit::Highlight;

namespace {

const SkId C1 = SkId::literal("C1");
const SkId U1 = SkId::literal("U1");
const SkId U2 = SkId::literal("U2");

// Timestamps count up from one fixed base, so tsAt(21) is 1700000021 seconds with a zero second
// argument. The same number gives the same key when a row is inserted and when it is looked up.
SkTs tsAt(unsigned secs)
{
    return SkTs::fromSecsSinceEpoch(1700000000 + secs, 0);
}

// A linear search over the laid-out entries. The result belongs to the log's shared pointers, so
// don't keep it across a layout pass. Null means that no message with this key is laid out.
Msg* findMsg(const SkMsgLog& log, MsgKey key)
{
    for (const QSharedPointer<Jig>& j : log.priv()->entries) {
        // Entries of other kinds, such as floating avatars, share the list, so the kind is tested
        // before the downcast.
        if (j->kind == Jig::KindMsg && static_cast<Msg*>(j.data())->key == key)
            return static_cast<Msg*>(j.data());
    }
    return nullptr;
}

Msg* msgAt(const SkMsgLog& log, SkTs ts)
{
    return findMsg(log, MsgKey(ts.value()));
}

// A point of the message's view, in viewport coordinates.
QPoint inView(const Msg* m, const QPoint& p)
{
    return m->rect.topLeft() + makeMsgSubRects(m)[1].topLeft() + p;
}

// The reaction's rectangle is relative to the message view, hence the trip through inView. A
// reaction that isn't there gives (-1, -1), outside the viewport, so that a click misses instead
// of landing on the view's corner.
QPoint onRxn(const Msg* m, const char* name)
{
    const QRect r = m->view.rectOfEmojiRxn(QString::fromLatin1(name));
    return r.isNull() ? QPoint(-1, -1) : inView(m, r.center());
}

// Separators are left out, so positions in the result count real entries. With enabledOnly, greyed
// entries are left out too.
QStringList menuTexts(const QMenu* menu, bool enabledOnly)
{
    QStringList out;
    for (QAction* a : menu->actions()) {
        if (!a->isSeparator() && (!enabledOnly || a->isEnabled()))
            out << a->text();
    }
    return out;
}

// Null both when no popup is open and when the open one isn't a QMenu. It works right after a
// press because the menus tested here don't block inside the mouse event.
QMenu* popup()
{
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// The inside of a JSON array, without brackets, holding n ids. U2 always comes first and the rest
// count from U101, so usersJson(25) ends with U124. For n below 1 it still yields U2.
QByteArray usersJson(int n)
{
    QByteArray out = R"("U2")";
    for (int i = 1; i < n; ++i)
        out += ",\"U" + QByteArray::number(100 + i) + '"';
    return out;
}

} // namespace

// State carries over between the tests. Those that look up the Plain message in the log stand
// before or in messageMenu, which asks for its deletion; appElements comes later but uses just its
// timestamp.
class TestSkMsgLogMouse : public QObject {
    Q_OBJECT

    SkTestWorld m_tw;
    SkWorld m_w = 0;
    // Declared after m_tw, so the connection is released before the test world is destroyed.
    Sk::DbConnRef m_write;
    MoxPreferences m_prefs;
    std::unique_ptr<SkMsgLog> m_log;

    // Ten seconds apart, which leaves room for the reply at tsAt(21) between Root and Many.
    const SkTs Plain = tsAt(0), Rxns = tsAt(10), Root = tsAt(20), Many = tsAt(30), Apps = tsAt(40);

    // Writes the row straight to the database, bypassing the service. The defaults mean no
    // reactions and no thread. The calls in this class come before the log is created, so its
    // first layout already finds the rows.
    void add(SkTs ts, SkId user, const QString& text, const QByteArray& reactions = QByteArray(), SkTs thread = SkTs())
    {
        SkMsgDbFixture::Row r;
        r.chan = C1;
        r.ts = ts;
        r.user = user;
        r.text = text;
        r.reactions = reactions;
        r.threadTs = thread;
        SkMsgDbFixture::insertMsg(m_write, r);
    }

    // Runs a pending layout now instead of waiting for the event loop. With no timer running it
    // does nothing, so a test that needs a pass for certain calls startLayoutTimer() first. A
    // failed QVERIFY here leaves this helper but not the calling test.
    void pass()
    {
        if (m_log->layoutTimerId())
            QVERIFY(fire(m_log.get(), m_log->layoutTimerId()));
    }

    QWidget* vp() const { return m_log->viewport(); }

    // The pointer moves there: the cursor for passes to come, and the event.
    void move(const QPoint& p, Qt::MouseButtons held = Qt::NoButton)
    {
        // The real cursor has to move too: a later pass takes the hover from the cursor position,
        // not from the last event. The event is then sent directly, so its effects are in place
        // when move() returns.
        QCursor::setPos(vp()->mapToGlobal(p));
        QMouseEvent e(QEvent::MouseMove, p, vp()->mapToGlobal(p), Qt::NoButton, held, Qt::NoModifier);
        QApplication::sendEvent(vp(), &e);
    }

    // The count runs over the whole test program. Tests therefore compare with a count taken
    // earlier, or with 1 where no earlier test makes that call.
    int calls(const char* method) const { return m_tw.rig.slack.calls(method).size(); }

private slots:
    void initTestCase()
    {
        QVERIFY(!TestFont::install().isEmpty());
        TestFont::useAsApplicationFont(13);
        // The global points at a member of this object, and is set before any widget is built.
        g_preferences = &m_prefs;
        MoxGuiIcons::initGlobalData();
        MoxBadgePaint::initGlobalData();
        MoxGlobalTooltipWindow::initGlobalData();
        MoxNotif::createGlobalData();
        QVERIFY(m_tw.start());
        m_w = m_tw.addFixtureWorld();
        QVERIFY(m_w);
        m_write = SkTestWorld::writeConn(m_w);
        QVERIFY(m_write.conn());
        add(Plain, U2, QStringLiteral("a plain message"));
        add(Rxns, U2, QStringLiteral("with reactions"),
            R"([{"name":"tada","users":["U1"],"count":1},{"name":"eyes","users":["U2"],"count":1}])");
        // A thread root carries its own timestamp as its thread; the reply below names the same
        // one.
        add(Root, U1, QStringLiteral("a thread root"), QByteArray(), Root);
        add(tsAt(21), U2, QStringLiteral("a reply"), QByteArray(), Root);
        // 25 users are more than the tooltip lists, which reactionTooltip relies on.
        add(Many, U2, QStringLiteral("popular"), R"([{"name":"star","users":[)" + usersJson(25) + R"(],"count":25}])");
        SkMsgDbFixture::Row app;
        app.chan = C1;
        app.ts = Apps;
        app.user = U2;
        app.text = QStringLiteral("hidden by the blocks");
        // An outer array of two lists: first the classic attachments, here one with a "yes"
        // button, then the Block Kit blocks, here one with a "go" button. appClicksInTheLog clicks
        // both.
        app.attachments =
            R"([[{"id":1,"callback_id":"cb","fallback":"f","text":"vote",)"
            R"("actions":[{"id":"1","name":"yes","type":"button","text":"Yes","value":"y"}]}],)"
            R"([{"type":"actions","block_id":"b1","elements":[)"
            R"({"type":"button","action_id":"go","text":{"type":"plain_text","text":"Go"},"value":"v"}]}]])";
        SkMsgDbFixture::insertMsg(m_write, app);
        m_log = std::make_unique<SkMsgLog>();
        m_log->resize(600, 700);
        m_log->setStyleInputs(SkMsgLog::NoAvatars, 0, TestFont::font(13));
        m_log->setParams(m_w, C1, SkTs());
        m_log->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_log.get()));
        pass();
        // Once these are known to be laid out, the tests use msgAt() for them without checking for
        // null.
        for (const SkTs ts : {Plain, Rxns, Root, Many, Apps})
            QVERIFY(msgAt(*m_log, ts));
    }

    void cleanupTestCase()
    {
        // The widgets go before the global data. The log goes first, then the chat window that
        // threadLine leaves behind, and the three globals are torn down in the reverse order of
        // their set-up.
        m_log.reset();
        for (MoxChatWindow* w : MoxChatWindow::chatWindows())
            delete w;
        MoxGlobalTooltipWindow::deinitGlobalData();
        MoxBadgePaint::deinitGlobalData();
        MoxGuiIcons::deinitGlobalData();
    }

    // Runs after each test, also a failed one, so that a menu left open isn't taken by popup() for
    // the next test's menu. The second step carries out pending deleteLater() calls.
    void cleanup()
    {
        if (QMenu* m = popup())
            m->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void reactionClicks()
    {
        Msg* m = msgAt(*m_log, Rxns);
        const int adds = calls("reactions.add"), removes = calls("reactions.remove");

        // Pressed, dragged off and released elsewhere: nothing sent, nothing lit.
        move(onRxn(m, "eyes"));
        // Hovering alone lights the reaction; the press below adds its flag without dropping this
        // one.
        QCOMPARE(int(m->view.highlight().kind), int(Highlight::EmojiRxnKind));
        QCOMPARE(int(m->view.highlight().flags), int(Highlight::Hovered));
        QTest::mousePress(vp(), Qt::LeftButton, Qt::NoModifier, onRxn(m, "eyes"));
        QCOMPARE(int(m->view.highlight().flags), int(Highlight::Hovered | Highlight::Pressed));
        // Still inside the same message but off the reaction: the press is remembered while the
        // hover flag goes.
        move(inView(m, QPoint(2, 2)), Qt::LeftButton);
        QCOMPARE(int(m->view.highlight().flags), int(Highlight::Pressed));
        const QPoint elsewhere = inView(msgAt(*m_log, Plain), QPoint(2, 2));
        move(elsewhere, Qt::LeftButton);
        QTest::mouseRelease(vp(), Qt::LeftButton, Qt::NoModifier, elsewhere);
        QCOMPARE(int(m->view.highlight().kind), int(Highlight::None));
        // Gives a request queued by mistake the chance to go out before the count is compared.
        QCoreApplication::processEvents();
        QCOMPARE(calls("reactions.add"), adds);

        // One's own reaction is taken back; another's is joined.
        QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, onRxn(m, "tada"));
        QVERIFY(m_tw.rig.waitUntil([&] { return calls("reactions.remove") == removes + 1; }));
        QVERIFY(LoopbackSlack::formText(m_tw.rig.slack.calls("reactions.remove").last()).contains("tada"));
        // The removal comes back as a stored change and a new layout that
        // moves the reactions: the click waits for both.
        QVERIFY(SkTestWorld::waitIdle());
        pass();
        // The pass may have replaced the entry, so the old pointer and the old reaction position
        // are both out of date.
        m = msgAt(*m_log, Rxns);
        move(onRxn(m, "eyes"));
        QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, onRxn(m, "eyes"));
        QVERIFY(m_tw.rig.waitUntil([&] { return calls("reactions.add") == adds + 1; }));
        QVERIFY(LoopbackSlack::formText(m_tw.rig.slack.calls("reactions.add").last()).contains("eyes"));
        // A pass re-runs hover under the still pointer.
        m_log->startLayoutTimer();
        pass();
        QCOMPARE(int(msgAt(*m_log, Rxns)->view.highlight().flags), int(Highlight::Hovered));
        QCOMPARE(msgAt(*m_log, Rxns)->view.highlight().rxnName, QStringLiteral("eyes"));
    }

    void reactionTooltip()
    {
        move(onRxn(msgAt(*m_log, Many), "star"));
        const QStringList lines = msgAt(*m_log, Many)->tipText().split(QLatin1Char('\n'));
        QCOMPARE(lines.value(0), QStringLiteral("star"));
        QCOMPARE(lines.value(1), QString());
        // The reaction's name, an empty line, 20 users and the closing line make 23. With 25
        // users, 25 - 20 leaves the 5 that the closing line mentions.
        QCOMPARE(lines.size(), 23);
        // U2, the first id from usersJson().
        QCOMPARE(lines.value(2), QStringLiteral("@Bob"));
        QCOMPARE(lines.last(), QStringLiteral("…and 5 more not shown"));
        // Names resolving later refresh the shown tooltip.
        m_tw.renameFixtureUser(m_w, "U2", QStringLiteral("Robert"));
        // The new name arrives through the event loop, so the comparison is retried until it holds
        // or times out.
        QTRY_COMPARE(msgAt(*m_log, Many)->tipText().split(QLatin1Char('\n')).value(2), QStringLiteral("@Robert"));
        // The shared world gets its old name back for the tests that follow.
        m_tw.renameFixtureUser(m_w, "U2", QStringLiteral("Bob"));
        // Off the reaction, the tooltip goes.
        move(inView(msgAt(*m_log, Many), QPoint(2, 2)));
        QVERIFY(msgAt(*m_log, Many)->tipText().isEmpty());
    }

    void selectionClicks()
    {
        m_log->clearSelection();
        const Msg* m = msgAt(*m_log, Plain);
        const QPoint p = inView(m, QPoint(3, 3));
        const Sk::MsgLogKey key = keyToExtKey(m->key);
        // Shift with nothing selected has no range to extend and selects nothing. A plain click
        // then selects, a Shift click on the selected message keeps it, and a second plain click
        // clears it.
        QTest::mouseClick(vp(), Qt::LeftButton, Qt::ShiftModifier, p);
        QVERIFY(!m_log->hasSelection());
        QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, p);
        QVERIFY(m_log->selection() == key);
        QTest::mouseClick(vp(), Qt::LeftButton, Qt::ShiftModifier, p);
        QVERIFY(m_log->selection() == key);
        QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, p);
        QVERIFY(!m_log->hasSelection());
    }

    void threadLine()
    {
        // Without an owner here; cleanupTestCase deletes it through MoxChatWindow::chatWindows().
        auto* window = new MoxChatWindow();
        window->mainTabs()->openNavLoc(MoxNavLoc::accounts(), MoxTabs::TargetHint::NewTab,
            MoxTabs::SubstitueHint::NoSubstitute, MoxTabs::ChangeToHint::ChangeTo);
        window->resize(300, 200);
        window->show();
        window->move(1200, 0); // away from the log, where the pointer moves
        const MoxNavLoc thread = MoxNavLoc::slackThread(m_w, C1, Root);
        const Msg* m = msgAt(*m_log, Root);
        QVERIFY(m->threadData);
        // Sub-rectangle 3 is the thread line, relative to the message's own rectangle; inView()
        // uses number 1 for the view.
        const QPoint line = m->rect.topLeft() + makeMsgSubRects(m)[3].center();

        move(line);
        QCOMPARE(vp()->cursor().shape(), Qt::PointingHandCursor);
        const int tabs = window->tabbedWidgetCount();
        // The middle button opens the thread in the background: one tab more, while the accounts
        // tab stays current.
        QTest::mouseClick(vp(), Qt::MiddleButton, Qt::NoModifier, line);
        QCoreApplication::processEvents();
        QCOMPARE(window->tabbedWidgetCount(), tabs + 1);
        QVERIFY(window->mainTabs()->hasAnyTabWithNavLoc(thread));
        QVERIFY(window->mainTabs()->currentNavLoc() == MoxNavLoc::accounts());

        // Makes some other tab current first, so that the thread being current afterwards can come
        // only from the left click.
        window->mainTabs()->openNavLoc(MoxNavLoc::notifications(), MoxTabs::TargetHint::NewTab,
            MoxTabs::SubstitueHint::NoSubstitute, MoxTabs::ChangeToHint::ChangeTo);
        m = msgAt(*m_log, Root);
        QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, m->rect.topLeft() + makeMsgSubRects(m)[3].center());
        QCoreApplication::processEvents();
        QVERIFY(window->mainTabs()->currentNavLoc() == thread);

        // The right button offers the thread in a new tab.
        m = msgAt(*m_log, Root);
        QTest::mousePress(vp(), Qt::RightButton, Qt::NoModifier, m->rect.topLeft() + makeMsgSubRects(m)[2].center());
        QVERIFY(popup());
        QCOMPARE(menuTexts(popup(), false), QStringList{QStringLiteral("Open Thread in New Tab")});
        popup()->close();
        QTest::mouseRelease(vp(), Qt::RightButton);
    }

    void messageMenu()
    {
        const Msg* m = msgAt(*m_log, Plain);
        QTest::mousePress(vp(), Qt::RightButton, Qt::NoModifier, inView(m, QPoint(3, 3)));
        QVERIFY(popup());
        // The right press also selects the message under it.
        QVERIFY(m_log->selection() == keyToExtKey(m->key));
        QCOMPARE(menuTexts(popup(), false).value(0), QStringLiteral("Copy Message to Clipboard"));
        QVERIFY(menuTexts(popup(), true).contains(QStringLiteral("Delete Message"))); // the own user owns the team
        popup()->close();
        QTest::mouseRelease(vp(), Qt::RightButton);

        // Pinning, deleting and editing from the log reach the service.
        const auto use = [this](SkTs ts, const char* entry) {
            // Menus open on the press, so the entry is triggered before the release. An entry that
            // is missing or disabled triggers nothing, and the caller's wait for the request then
            // fails.
            QTest::mousePress(vp(), Qt::RightButton, Qt::NoModifier, inView(msgAt(*m_log, ts), QPoint(3, 3)));
            QMenu* menu = popup();
            QVERIFY(menu);
            for (QAction* a : menu->actions()) {
                if (a->text() == QString::fromUtf8(entry))
                    a->trigger();
            }
            menu->close();
            QTest::mouseRelease(vp(), Qt::RightButton);
        };
        use(Plain, "Pin Message");
        QVERIFY(m_tw.rig.waitUntil([&] { return calls("pins.add") == 1; }));
        use(Plain, "Delete Message");
        QVERIFY(m_tw.rig.waitUntil([&] { return calls("chat.delete") == 1; }));
        use(Root, "Edit Message…");
        SkMsgEdit* edit = nullptr;
        // The editor opens as a window of its own and isn't handed back, so it is picked out of
        // the top-level widgets by type.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* e = qobject_cast<SkMsgEdit*>(w))
                edit = e;
        }
        QVERIFY(edit && edit->isVisible());
        QCOMPARE(edit->input()->toPlainText(), QStringLiteral("a thread root"));
        edit->input()->setPlainText(QStringLiteral("a thread root, edited"));
        edit->acceptButton()->click();
        QVERIFY(m_tw.rig.waitUntil([&] { return calls("chat.update") == 1; }));
    }

    void pendingMenu()
    {
        const Sk::PendMsgId flying = SkTestWorld::addPendingMsg(m_w, C1, SkTs(), 1800000000000,
            QStringLiteral("flying"));
        const Sk::PendMsgId failed = SkTestWorld::addPendingMsg(m_w, C1, SkTs(), 1800000001000,
            QStringLiteral("failed"), 2);
        QVERIFY(flying && failed);
        // The two messages were added after the log's last layout. Restarting the timer makes sure
        // that pass() has one to fire, so that both have entries below.
        m_log->priv()->adj.flushAll();
        m_log->startLayoutTimer();
        pass();
        for (const auto& [id, enabled] : {std::pair<Sk::PendMsgId, bool>{flying, false}, {failed, true}}) {
            const Msg* m = nullptr;
            for (const QSharedPointer<Jig>& j : m_log->priv()->entries) {
                if (j->kind != Jig::KindMsg)
                    continue;
                const auto* e = static_cast<Msg*>(j.data());
                // Pending messages have keys of their own, so msgAt() can't find them. The id is
                // taken from the key only after the key is known to be a pending one.
                if (isPendingKey(e->key) && pendIdOfKey(e->key) == id)
                    m = e;
            }
            QVERIFY(m);
            QTest::mousePress(vp(), Qt::RightButton, Qt::NoModifier, inView(m, QPoint(3, 3)));
            QMenu* menu = popup();
            QVERIFY(menu);
            QCOMPARE(menuTexts(menu, false),
                (QStringList{QStringLiteral("Resend"), QStringLiteral("Cancel"),
                    QStringLiteral("Copy Message to Clipboard")}));
            // While a message is on its way one of the three entries is enabled; once it has
            // failed all three are. Only the number is checked.
            QCOMPARE(menuTexts(menu, true).size(), enabled ? 3 : 1);
            menu->close();
            QTest::mouseRelease(vp(), Qt::RightButton);
        }
    }

    void appElements()
    {
        const SkJs::Doc doc = SkJs::parseCopy(
            QByteArray(R"({"type":"actions","block_id":"b1","elements":[)"
                       R"({"type":"button","action_id":"go","text":{"type":"plain_text","text":"Go"},"value":"v"},)"
                       R"({"type":"datepicker","action_id":"day","initial_date":"2024-02-29"}]})"));
        // The blocks come from this JSON and not from a stored message, so bupWagClicked() is
        // tested without layout or mouse. Plain lends just its timestamp.
        const QVector<Sk::TopBup> blocks{Sk::TopBup::ofJs(doc.rootObj(), 1)};
        const SkId app = SkId::literal("B1");
        const int before = calls("blocks.actions");
        bupWagClicked(m_log.get(), nullptr, app, Plain, false, blocks, Sk::BupWagPath{"b1", "go"});
        QVERIFY(m_tw.rig.waitUntil([&] { return calls("blocks.actions") == before + 1; }));
        QVERIFY(LoopbackSlack::formText(m_tw.rig.slack.calls("blocks.actions").last()).contains("go"));
        // A path no longer in the message does nothing.
        bupWagClicked(m_log.get(), nullptr, app, Plain, false, blocks, Sk::BupWagPath{"b1", "gone"});
        // A date picker opens a window instead of sending at once.
        bupWagClicked(m_log.get(), nullptr, app, Plain, false, blocks, Sk::BupWagPath{"b1", "day"});
        QWidget* picker = m_log->priv()->openPicker;
        QVERIFY(picker && picker->isVisible());
        QCOMPARE(picker->windowTitle(), QStringLiteral("Select Date"));
        picker->close();
        // Closing only schedules the deletion. It is carried out here, and openPicker must then
        // read as null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!m_log->priv()->openPicker);
        // Neither the unknown path nor the picker closed without a choice has sent anything.
        QCOMPARE(calls("blocks.actions"), before + 1);
    }

    // Clicks on a message's Block Kit button and attachment button reach the peer.
    void appClicksInTheLog()
    {
        Msg* m = msgAt(*m_log, Apps);
        // With blocks present the message's plain text gets no rectangle.
        QVERIFY(m->view.textRect().isNull());
        const QRect go = m->view.rectOfBupWag(Sk::BupWagPath{"b1", "go"});
        QVERIFY(!go.isNull());
        const int actions = calls("blocks.actions");
        move(inView(m, go.center()));
        QCOMPARE(int(m->view.highlight().kind), int(Highlight::BupWagKind));
        QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, inView(m, go.center()));
        QVERIFY(m_tw.rig.waitUntil([&] { return calls("blocks.actions") == actions + 1; }));
        QVERIFY(LoopbackSlack::formText(m_tw.rig.slack.calls("blocks.actions").last()).contains("go"));

        m = msgAt(*m_log, Apps);
        QCOMPARE(m->view.attachCount(), 1);
        // The button's rectangle is relative to its attachment. It is shifted by the attachment's
        // position into the message view, and inView() then takes it to the viewport.
        const QRect yes = m->view.attachView(0).axnRect(0).translated(m->view.attachPos(0));
        const int attachActions = calls("chat.attachmentAction");
        move(inView(m, yes.center()));
        QCOMPARE(int(m->view.highlight().kind), int(Highlight::AttachAxnKind));
        QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, inView(m, yes.center()));
        QVERIFY(m_tw.rig.waitUntil([&] { return calls("chat.attachmentAction") == attachActions + 1; }));
        QVERIFY(LoopbackSlack::formText(m_tw.rig.slack.calls("chat.attachmentAction").last()).contains("yes"));
    }

    void floatingAvatar()
    {
        m_log->setStyleInputs(SkMsgLog::FloatingAvatars, 0, TestFont::font(13));
        // The new style shows in the entries only after a layout pass.
        pass();
        const FloatingAvatar* avatar = nullptr;
        for (const QSharedPointer<Jig>& j : m_log->priv()->entries) {
            if (j->kind == Jig::KindFloatingAvatar)
                avatar = static_cast<FloatingAvatar*>(j.data());
        }
        QVERIFY(avatar);
        const QPoint p = avatar->rect.center();
        // Makes sure that the avatar, and not the message it floats beside, is what the log finds
        // at this point.
        QVERIFY(findEntryAtViewportPos(m_log.get(), p).data() == avatar);
        move(p);
        QCOMPARE(vp()->cursor().shape(), Qt::PointingHandCursor);
        QTest::mousePress(vp(), Qt::LeftButton, Qt::NoModifier, p);
        QVERIFY(popup());
        const QStringList texts = menuTexts(popup(), false);
        QCOMPARE(texts.mid(0, 2), (QStringList{QStringLiteral("Direct Message"), QStringLiteral("Member Details")}));
        popup()->close();
        QTest::mouseRelease(vp(), Qt::LeftButton, Qt::NoModifier, p);
        // Off every entry the custom cursor goes.
        move(QPoint(vp()->width() + 5, 5));
        QVERIFY(!m_log->priv()->hovered);
        // Back to the style the log was set up with.
        m_log->setStyleInputs(SkMsgLog::NoAvatars, 0, TestFont::font(13));
        pass();
    }
};

MOX_TEST_MAIN(TestSkMsgLogMouse)

} // namespace
} // namespace tst_sk_msglog_mouse

#include "tst_sk_msglog_mouse.moc"
