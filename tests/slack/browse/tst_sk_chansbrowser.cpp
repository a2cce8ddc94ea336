/*
 * Drives the channel browser and the channel detail pane against a loopback fake of the Slack
 * service and checks the lists, enabled actions, requests and painted pixels that result. A test
 * first starts a World, which serves a workspace and waits until a channel deletion has reached
 * the local database, and then builds a Browser or a pane on it. Actions go out as requests that
 * the fake records, and their echoes come back into the model and the widgets. Timers are mostly
 * fired by hand instead of waited for, so a change to the filter or mode shows in the list only
 * after its reload has been run.
 */
#include "slack/browse/SkAllChansViewImpl.h"
#include "slack/browse/SkChanDetailWidgetImpl.h"
#include "slack/browse/SkSideViews.h"
#include "slack/model/SkManagerPriv.h"
#include "support/ShellTestGlobals.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"

#include "slack/ui/SkMenu.h"
#include "slack/ui/SkPlainString.h"
#include "slack/ui/SkSideView.h"
#include "slack/ui/SkSingleMsgWidget.h"
#include "toolkit/MoxSpinner.h"

#include "support/TestMain.h"
#include <memory>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>

namespace tst_sk_chansbrowser {
namespace {

using namespace SkAllChansListImpl;

namespace {

SkId id(const char* text)
{
    return SkId::literal(text);
}

// The number is padded to four digits, so 7 gives CN0007 and 1200 gives CN1200. The padding makes
// byte order agree with numeric order, which the expected lists rely on.
QString manyId(int i)
{
    return QStringLiteral("CN%1").arg(i, 4, 10, QLatin1Char('0'));
}

// More than the 1,000 rows at which a filtered listing stops, so filterTable can tell the capped
// listing from the full one.
const int ManyCount = 1200;

QByteArray description()
{
    return SkTestWorld::channelsWorkspace(ManyCount);
}

// Reads the row straight from the world's database, past the model. A missing row also gives
// false, so a wait on this needs the row both present and flagged.
bool deletedInDb(SkWorld world, SkId chan)
{
    Sk::Stmt st(Sk::getWorldDbConn(world), "select is_deleted from channel_normal where id = ?");
    st.bind(1, chan);
    return st.step() && st.st.colBool(0);
}

// The workspace, served and connected, with gone deleted.
struct World {
    SkTestWorld tw;
    SkWorld world = 0;

    // Returns false when the fake does not start, when the description does not open exactly one
    // world, or when the deletion is not seen in time. Callers must check it before using world,
    // which stays 0 until the world has opened.
    bool start()
    {
        if (!tw.start())
            return false;
        const QVector<SkWorld> ws = tw.openWorlds(description());
        if (ws.size() != 1)
            return false;
        world = ws[0];
        tw.rig.slack.deleteChannel(tw.tokenOf(world), "C6");
        // The deletion arrives asynchronously. Waiting for it in the database means a browser
        // built afterwards cannot still list C6, and the expected counts of ManyCount + 4 hold
        // from the first reload.
        return tw.rig.waitUntil([this] { return deletedInDb(world, id("C6")); });
    }
    // Counts what the fake has recorded so far under this method name, including calls made while
    // the world was connecting. A test that cares about new calls takes a baseline first.
    int calls(const char* method) const { return tw.rig.slack.calls(method).size(); }
    bool waitCalls(const char* method, int n) const
    {
        // At least n calls is enough, so extra calls do not fail the wait. A test that forbids
        // extras compares calls() afterwards.
        return tw.rig.waitUntil([&] { return calls(method) >= n; });
    }
};

// A browser on the world, its first reload done.
struct Browser {
    // Declared before d, because members are initialized in declaration order and d is taken from
    // the view.
    std::unique_ptr<SkAllChansView> view = std::make_unique<SkAllChansView>(nullptr);
    ChansListPriv* d = view->impl();

    explicit Browser(SkWorld world)
    {
        // A fixed size keeps the viewport large enough for the four rows that rowPainting reads.
        view->resize(700, 400);
        view->setWorld(world);
        reload();
    }
    // Runs a waiting reload; false when none waits.
    bool reload() { return timerInterval(d, d->reloadTimer.timerId()) == 5 && fire(d, d->reloadTimer.timerId()); }
    // Switches the list mode and reloads.
    bool mode(int m)
    {
        d->modeBox->setCurrentIndex(m);
        return reload();
    }
    // Refers to the live list, so its contents change with the next reload. Copy it to keep the
    // ids of one mode while looking at another.
    const QVector<SkId>& keys() const { return d->list->keys; }
    // The result of the reload is dropped on purpose: setting the text the field already has emits
    // no change, so no reload may be waiting.
    void filter(const QString& text)
    {
        d->filter->setText(text);
        reload();
    }
    void select(SkId chan) { d->list->setCurrentKey(chan); }
    // Join, Leave, Open, Close.
    QVector<bool> enabled() const
    {
        return {d->joinAct->isEnabled(), d->leaveAct->isEnabled(), d->openAct->isEnabled(), d->closeAct->isEnabled()};
    }
    // Ends the hold-off at once instead of after its 750 ms, so tests can look at the state before
    // and after it without racing the clock.
    bool fireHoldOff() { return fire(d, d->holdTimer.timerId()); }
};

// The first count ids in numeric order, starting at 1 and not 0: manyIds(1000) runs from CN0001 to
// CN1000.
QVector<SkId> manyIds(int count)
{
    QVector<SkId> out;
    for (int i = 1; i <= count; ++i)
        out.append(SkId::pack(manyId(i)));
    return out;
}

// The leftmost column at or after x0 in the row band that differs from
// the background.
int firstInk(const QImage& img, const QRect& band, int x0, QRgb background)
{
    // Columns form the outer loop, so the first differing pixel found has the smallest x whatever
    // its height in the band. QRect's right() and bottom() are inclusive, hence the <= in both
    // loops.
    for (int x = x0; x <= band.right(); ++x)
        for (int y = band.top(); y <= band.bottom(); ++y)
            if (img.pixel(x, y) != background)
                return x;
    // No pixel differs from the background.
    return -1;
}

} // namespace

// Qt Test runs the private slots as test functions. The tests declare their World before the
// widgets, so the widgets are destroyed first, while the world still exists. QVERIFY and QCOMPARE
// return from the function they stand in, which is why the helpers report through bool and leave
// the checking to the slots.
class TestSkChansBrowser : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(!TestFont::install().isEmpty());
        TestFont::useAsApplicationFont(13);
        ShellTestGlobals::init();
        // Fixes number formatting whatever the machine's locale is: detailPaneFields expects a
        // member count of 1234 to read "1,234".
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void cleanupTestCase() { ShellTestGlobals::deinit(); }

    void filterTable()
    {
        World w;
        QVERIFY(w.start());
        Browser b(w.world);
        // Ordered by name, not by id. In gen-ops and general the fourth byte decides: '-' is 0x2D
        // and 'e' is 0x65, so C2 comes before C1.
        const QVector<SkId> named{id("C3"), id("C2"), id("C1"), id("C4")}; // design, gen-ops, general, partners
        struct Case {
            const char* filter;
            QVector<SkId> keys;
        };
        // Together these cases show a case-sensitive match anywhere in the name: "Gen" finds
        // nothing, while "rtn" finds partners by its middle. The empty filter is not capped and
        // lists 1,204 channels. It equals the text already in the field, so that case checks the
        // reload done by the constructor.
        const Case cases[] = {
            {"", manyIds(ManyCount) + named}, // byte order: "c…" < "design" < "gen-ops" < "general"
            {"gen", {id("C2"), id("C1")}},
            {"Gen", {}},
            {"c", manyIds(1000)}, // the filtered listing stops at 1,000
            {"rtn", {id("C4")}},
        };
        for (const Case& c : cases) {
            b.filter(QString::fromLatin1(c.filter));
            QCOMPARE(b.keys(), c.keys);
        }
    }

    void groupDmsMode()
    {
        World w;
        QVERIFY(w.start());
        Browser b(w.world);
        // Leaves text in the filter so that the mode switch has something to clear.
        b.filter(QStringLiteral("gen"));
        b.d->modeBox->setCurrentIndex(GroupDmsMode);
        QVERIFY(!b.d->filter->isEnabled());
        QVERIFY(b.d->filter->text().isEmpty());
        QVERIFY(b.reload());
        QVector<SkId> keys = b.keys();
        // Only the set of group DMs is checked here, not their order, so a copy of the keys is
        // sorted first.
        std::sort(keys.begin(), keys.end());
        QCOMPARE(keys, (QVector<SkId>{id("G1"), id("G2"), id("G3")}));

        b.d->modeBox->setCurrentIndex(ChannelsMode);
        QVERIFY(b.d->filter->isEnabled());
        QVERIFY(b.d->filter->text().isEmpty());
        QVERIFY(b.reload());
        // The full count shows that the old "gen" filter did not come back with the channels mode.
        QCOMPARE(b.keys().size(), ManyCount + 4);
    }

    void arrowsInFilterMoveTheList()
    {
        World w;
        QVERIFY(w.start());
        Browser b(w.world);
        b.view->show();
        // Keyboard focus takes effect only in an active window, so the test activates it and waits
        // before typing.
        QApplication::setActiveWindow(b.view.get());
        QVERIFY(QTest::qWaitForWindowActive(b.view.get()));
        b.d->filter->setFocus();
        QTest::keyClicks(b.d->filter, QStringLiteral("gen"));
        QVERIFY(b.reload());
        // Between the first and second letter, so a key that also moved the caret to either end of
        // the text would be noticed.
        b.d->filter->setCursorPosition(1);
        const struct {
            Qt::Key key;
            // The list holds C2 and then C1. The first Down has no current row to start from and
            // lands on C2, the second moves to C1, and Up returns to C2.
            SkId current;
        } steps[] = {{Qt::Key_Down, id("C2")}, {Qt::Key_Down, id("C1")}, {Qt::Key_Up, id("C2")}};
        for (const auto& s : steps) {
            QTest::keyClick(b.d->filter, s.key);
            QVERIFY(b.d->list->_hasCurrent);
            QCOMPARE(b.d->list->_currentKey, s.current);
            QCOMPARE(b.d->filter->text(), QStringLiteral("gen"));
            QCOMPARE(b.d->filter->cursorPosition(), 1);
        }
        // The detail pane has followed the current row, although the focus was put in the filter.
        QCOMPARE(b.d->detail->chan(), id("C2"));
    }

    void actionsByTypeAndState()
    {
        World w;
        QVERIFY(w.start());
        Browser b(w.world);
        QVERIFY(b.mode(GroupDmsMode));
        // A copy, since the switch back to channels refills the list that keys() refers to.
        const QVector<SkId> groups = b.keys();
        QVERIFY(b.mode(ChannelsMode));
        // An id written without its type: the cache does not know it yet.
        {
            const Sk::DbConnRef write = SkTestWorld::writeConn(w.world);
            Sk::Stmt st(write,
                "insert into channel_normal (id, name, topic_text, topic_user_id, topic_timestamp, "
                "is_private, is_archived, is_deleted, is_shared, is_general, hash_sum) "
                "values (?, 'zz-untyped', '', 0, 0, 0, 0, 0, 0, 0, 0)");
            st.bind(1, id("C7"));
            // An insert yields no row, so step() returns false here.
            QVERIFY(!st.step());
        }
        QVERIFY(!b.reload()); // nothing told the browser: the next reload shows it
        b.d->startReload();
        QVERIFY(b.reload());
        // The name zz-untyped sorts after the other names in byte order, which puts C7 at the end.
        QCOMPARE(b.keys().last(), id("C7"));

        const struct {
            SkId chan;
            QVector<bool> enabled; // join, leave, open, close
        } cases[] = {
            {id("C1"), {false, true, false, false}},
            {id("C2"), {true, false, false, false}},
            {id("C7"), {false, false, false, false}},
        };
        // C1 is joined and can only be left, C2 is not joined and can only be joined, and C7 has
        // no known type, so it offers no action.
        for (const auto& c : cases) {
            b.select(c.chan);
            QCOMPARE(b.d->selected.chan(), c.chan);
            QCOMPARE(b.enabled(), c.enabled);
        }
        QVERIFY(b.mode(GroupDmsMode));
        for (const SkId g : groups) {
            b.select(g);
            // G3 is the one group DM that starts closed. It therefore offers Open, and G1 and G2
            // offer Close; Join and Leave stay off for group DMs.
            const bool open = g != id("G3");
            QCOMPARE(b.enabled(), (QVector<bool>{false, false, !open, open}));
        }
    }

    void joinHoldsOffUntilEcho()
    {
        World w;
        QVERIFY(w.start());
        Browser b(w.world);
        b.filter(QStringLiteral("gen"));
        b.select(id("C2"));
        const QVector<bool> off{false, false, false, false};
        // Turning while the channel list is fetched.
        QVERIFY(w.tw.rig.waitUntil([&] { return !b.d->spinner->isActive(); }));
        b.d->joinAct->trigger();
        QCOMPARE(b.enabled(), off);
        QVERIFY(b.d->spinner->isActive());
        QCOMPARE(timerInterval(b.d, b.d->holdTimer.timerId()), 750);
        QVERIFY(w.waitCalls("conversations.join", 1));
        QVERIFY(LoopbackSlack::formText(w.tw.rig.slack.calls("conversations.join").first()).contains("channel=C2"));
        // The echo marks the channel joined; the hold-off keeps the actions off.
        QVERIFY(w.tw.rig.waitUntil([&] { return b.d->selected.isJoined(); }));
        QCOMPARE(b.enabled(), off);
        Util::RefCounted<Vis> row;
        // The list's own row must show the join too, not just the selection behind the actions.
        QVERIFY(b.d->list->itemVis(id("C2"), &row));
        QVERIFY(row->isJoined());
        QVERIFY(b.fireHoldOff());
        // With the hold-off over, the actions follow the echoed state: C2 is now joined, so Leave
        // is on and Join is off.
        QCOMPARE(b.enabled(), (QVector<bool>{false, true, false, false}));
        QVERIFY(!b.d->spinner->isActive());
        // Still exactly one request after the echo and the end of the hold-off.
        QCOMPARE(w.calls("conversations.join"), 1);

        // A selection change ends the hold-off at once.
        b.d->leaveAct->trigger();
        QVERIFY(b.d->spinner->isActive());
        b.select(id("C1"));
        QVERIFY(!b.d->holdTimer.isActive());
        QVERIFY(!b.d->spinner->isActive());
        QCOMPARE(b.enabled(), (QVector<bool>{false, true, false, false}));
        // Moving the selection ends only the hold-off; the request for C2 still reaches the fake.
        QVERIFY(w.waitCalls("conversations.leave", 1));
    }

    void openAndCloseDm()
    {
        World w;
        QVERIFY(w.start());
        Browser b(w.world);
        QVERIFY(b.mode(GroupDmsMode));
        b.select(id("G3"));
        b.d->openAct->trigger();
        QVERIFY(b.d->spinner->isActive());
        // Ends the hold-off of the open before the next row is selected and closed.
        QVERIFY(b.fireHoldOff());
        b.select(id("G1"));
        b.d->closeAct->trigger();
        QVERIFY(w.waitCalls("conversations.open", 1));
        QVERIFY(w.waitCalls("conversations.close", 1));
        QVERIFY(LoopbackSlack::formText(w.tw.rig.slack.calls("conversations.open").first()).contains("channel=G3"));
        QVERIFY(LoopbackSlack::formText(w.tw.rig.slack.calls("conversations.close").first()).contains("channel=G1"));
    }

    void channelListFetchedOncePerConnection()
    {
        World w;
        QVERIFY(w.start());
        // A baseline, because connecting may already have listed channels. The checks below count
        // from here.
        const int before = w.calls("conversations.list");
        LoopbackHttpServer::Response held = LoopbackHttpServer::json(R"({"ok":true,"channels":[]})");
        // The held answer keeps the fetch in flight while both browsers are created, so the second
        // one meets a request that is still pending. It has to be queued before the first browser
        // exists, since that browser starts the fetch.
        held.hold = true;
        w.tw.rig.slack.web.queue("POST", "/api/conversations.list", held);
        Browser one(w.world);
        Browser two(w.world);
        QVERIFY(w.waitCalls("conversations.list", before + 1));
        QVERIFY(LoopbackSlack::formText(w.tw.rig.slack.calls("conversations.list").last()).contains("limit=1000"));
        QVERIFY(one.d->spinner->isActive());
        // Only the browser that started the fetch spins. The second neither sends its own request
        // nor shows the pending one.
        QVERIFY(!two.d->spinner->isActive());
        // The reload's timer is short: held back, it is still waiting when
        // the test looks.
        TimerHold reloadHold(one.d, &one.d->reloadTimer);
        w.tw.rig.slack.web.releaseHeld();
        QVERIFY(w.tw.rig.waitUntil([&] { return !one.d->spinner->isActive(); }));
        QVERIFY(one.d->reloadTimer.isActive()); // the change announcement reloads
        reloadHold.release();
        QCOMPARE(w.calls("conversations.list"), before + 1);

        // Taken before the restart and read after it, so the test depends on the session object
        // outliving its connection.
        const SkMngImpl::FullSession* s = SkMngImpl::getSessionForWorld(w.world);
        QVERIFY(w.tw.restartFake());
        // Seeing the flag drop first proves that the old connection's state is gone before the
        // test waits for the new connection. The fetch is remembered per connection, so a new one
        // is then allowed.
        QVERIFY(w.tw.rig.waitUntil([&] { return !s->flag(SkMngImpl::FullSession::BasicChansListFetched); }));
        QVERIFY(w.tw.waitConnected({w.world}));
        one.d->modeBox->setCurrentIndex(GroupDmsMode);
        QVERIFY(w.waitCalls("conversations.list", before + 2));
    }

    void reloadLosingSelectionUnbindsPane()
    {
        World w;
        QVERIFY(w.start());
        Browser b(w.world);
        b.filter(QStringLiteral("gen"));
        b.select(id("C1"));
        QCOMPARE(b.d->detail->chan(), id("C1"));
        QVERIFY(b.d->detail->isEnabled());
        // Matches gen-ops but not general, so the reload drops the selected C1 from the list.
        b.filter(QStringLiteral("ops"));
        QCOMPARE(b.d->detail->chan(), SkId());
        // The world is cleared along with the channel, so the pane keeps no half of the old pair.
        QCOMPARE(b.d->detail->world(), SkWorld(0));
        QVERIFY(!b.d->detail->isEnabled());
        QCOMPARE(b.enabled(), (QVector<bool>{false, false, false, false}));
    }

    void detailPaneFields()
    {
        World w;
        QVERIFY(w.start());
        // Prepares the answer for C9, which the pane has to look up because its details are not
        // known locally.
        w.tw.rig.slack.setFlannelAnswer("channel_query_request",
            R"("ok":true,"results":[{"id":"C9","name":"late","is_channel":true,"is_private":false,"is_archived":false,)"
            R"("is_shared":false,"is_general":false,"is_member":false,"topic":{"value":"Late news","creator":"","last_set":0}}])");
        SkChanDetailWidget pane;
        SkChanDetailWidgetImpl::Priv* p = pane.impl();
        // Reads the widgets anew on each call, in the order name, id, type, members, topic.
        const auto fields = [p] {
            return QStringList{p->nameEdit->text(), p->idEdit->text(), p->typeEdit->text(), p->membersEdit->text(),
                p->topic->msgText()};
        };
        const QString unknown = Sk::unknownUserName();

        pane.setWorldAndChan(w.world, id("C9"));
        // Before the lookup answers, the id is shown at once, the name and type show the
        // placeholder, and the members and topic stay empty.
        QCOMPARE(fields(), (QStringList{unknown, "C9", unknown, "", ""}));
        QCOMPARE(p->topic->world(), w.world);
        QVERIFY(w.tw.rig.waitUntil([&] { return p->typeEdit->text() == QLatin1String("Normal"); }));
        QCOMPARE(p->nameEdit->text(), QStringLiteral("#late"));
        QCOMPARE(p->topic->msgText(), QStringLiteral("Late news"));

        pane.setWorldAndChan(w.world, id("D1"));
        QVERIFY(w.tw.rig.waitUntil([&] { return p->nameEdit->text() != unknown; }));
        QCOMPARE(fields(), (QStringList{"Bob", "D1", "DM", "2", ""}));

        pane.setWorldAndChan(w.world, id("C1"));
        // The member count is waited for separately, since it can arrive after the name and type.
        QVERIFY(w.tw.rig.waitUntil([&] { return !p->membersEdit->text().isEmpty(); }));
        QCOMPARE(fields(),
            (QStringList{"#general", "C1", "Normal", "1,234",
                "Launch notes at <https://example.com/launch|the launch page>"}));

        // The same pair again does not reload anything.
        p->nameEdit->setText(QStringLiteral("kept"));
        pane.setWorldAndChan(w.world, id("C1"));
        QCOMPARE(p->nameEdit->text(), QStringLiteral("kept"));

        // The zero pair unbinds the pane: it empties the fields, placeholders included, and
        // releases the topic's world.
        pane.setWorldAndChan(0, SkId());
        QCOMPARE(fields(), (QStringList{"", "", "", "", ""}));
        QCOMPARE(p->topic->world(), SkWorld(0));
        QVERIFY(pane.sizeHint().width() >= 50 * pane.fontMetrics().averageCharWidth());
    }

    void rowPainting()
    {
        World w;
        QVERIFY(w.start());
        Browser b(w.world);
        b.filter(QStringLiteral("e")); // design, gen-ops, general, partners
        QCOMPARE(b.keys(), (QVector<SkId>{id("C3"), id("C2"), id("C1"), id("C4")}));
        ListView* list = b.d->list;
        b.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.view.get()));
        // Only the viewport is rendered, so the four rows must fit in it for their pixels to be
        // compared.
        QVERIFY(list->viewport()->height() >= 4 * list->_rowHeight);
        QImage img(list->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        list->viewport()->render(&img);
        // The top right corner is taken as plain background, since names and marks are laid out
        // from the left.
        const QRgb background = img.pixel(img.width() - 1, 0);
        const int h = list->_rowHeight;
        const QRect cell = ListView::checkCell(QRect(0, 0, img.width(), h), Qt::LeftToRight);
        // Joined state by row: design and general carry the check mark, gen-ops and partners do
        // not.
        const bool checked[] = {true, false, true, false};
        int nameX = -1;
        for (int row = 0; row < 4; ++row) {
            const QRect band(0, row * h, img.width(), h);
            const int ink = firstInk(img, band, 0, background);
            // In a joined row the first ink is the check mark, inside the check cell. In the
            // others it is the name, which begins at or beyond the cell's width.
            QCOMPARE(ink < cell.width(), checked[row]);
            const int x = firstInk(img, band, cell.width(), background);
            if (nameX < 0)
                nameX = x;
            // The first row sets the column and the rest must match it, so names line up with or
            // without a check mark.
            QCOMPARE(x, nameX);
        }
        // The private and shared marks after the name, each as the icon set draws it.
        const auto markAt = [&](int row, int shape) {
            // Recomputes where the mark belongs from the row's text, then compares that square
            // pixel by pixel with an icon drawn on the same background. The background must match
            // because the icon's soft edges blend with it.
            const SkId chan = b.keys()[row];
            Util::RefCounted<Vis> v;
            if (!list->itemVis(chan, &v))
                return false;
            const QRect rest(cell.width(), row * h, img.width() - cell.width(), h);
            const QRect text = QFontMetrics(list->font())
                                   .boundingRect(rest, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                                       Sk::chanDisplayText(v->type(), v->displayName()));
            // QRect's right() is the last column inside the rectangle, so the + 1 steps just past
            // the text before the gap is added.
            const QRect icon(text.right() + 1 + IconGap, row * h, h, h);
            QImage expected(icon.size(), img.format());
            expected.fill(background);
            QPainter painter(&expected);
            MoxGuiIcons::qiconOfShape(shape).paint(&painter, expected.rect(), Qt::AlignCenter, QIcon::Normal);
            painter.end();
            return img.copy(icon) == expected;
        };
        QVERIFY(markAt(0, LockShape));
        QVERIFY(!markAt(0, SharedShape));
        QVERIFY(markAt(3, SharedShape));
        QVERIFY(!markAt(1, LockShape) && !markAt(1, SharedShape));
    }

    // From the workspace menu to a join that reaches the fake, the check
    // mark following its echo; the channel tab's kind is the bound pane.
    void openedFromTheWorkspaceMenu()
    {
        World w;
        QVERIFY(w.start());
        // The factory is global and must be set before the menu action runs, as it builds the
        // window. It is reset at the end so that later code does not inherit it.
        Sk::setSideViewFactory(SkBrowse::createSideView);
        QWidget context;
        SkWspaceMenu menu;
        menu.setContextWidget(&context);
        menu.setWorld(w.world);
        menu.actions().first()->trigger();
        QWidget* window = nullptr;
        // Triggering the action returns nothing, so the window is found by its title among the
        // visible top-level widgets.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->windowTitle() == QLatin1String("Channels - Acme"))
                window = top;
        }
        auto* view = dynamic_cast<SkAllChansView*>(window);
        // Fails both when no window matched and when the match is not a channel browser, since
        // dynamic_cast gives null in either case.
        QVERIFY(view);
        QCOMPARE(view->world(), w.world);
        ChansListPriv* d = view->impl();
        TimerHold reloadHold(d, &d->reloadTimer);
        // The list fetch the window started answers with the channels as
        // they were: it lands before the join, not over it.
        QVERIFY(w.tw.rig.waitUntil([&] { return !d->spinner->isActive(); }));
        QVERIFY(reloadHold.fire());
        QCOMPARE(d->list->keys.size(), ManyCount + 4);
        // The hyphen narrows the list to gen-ops, as general does not contain "gen-".
        d->filter->setText(QStringLiteral("gen-"));
        QVERIFY(reloadHold.fire());
        d->list->setCurrentKey(id("C2"));
        Util::RefCounted<Vis> row;
        QVERIFY(d->list->itemVis(id("C2"), &row));
        QVERIFY(!row->isJoined());
        d->joinAct->trigger();
        QVERIFY(w.waitCalls("conversations.join", 1));
        // The row object fetched before the join is the one that changes, so the echo updates it
        // in place.
        QVERIFY(w.tw.rig.waitUntil([&] { return row->isJoined(); }));
        row = Util::RefCounted<Vis>(); // its callback reaches into the list
        delete window;

        // Created without a parent, so the unique_ptr is its owner.
        std::unique_ptr<QWidget> pane(SkBrowse::createSideView(Sk::SideView::ChanDetails, w.world, id("C1"), nullptr));
        auto* detail = dynamic_cast<SkChanDetailWidget*>(pane.get());
        QVERIFY(detail);
        // Read without waiting: the type of C1 is already known, so the pane fills it in while
        // being bound.
        QCOMPARE(detail->impl()->typeEdit->text(), QStringLiteral("Normal"));
        Sk::setSideViewFactory(nullptr);
    }
};

MOX_TEST_MAIN(TestSkChansBrowser)

} // namespace
} // namespace tst_sk_chansbrowser

#include "tst_sk_chansbrowser.moc"
