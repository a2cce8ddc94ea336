/*
 * Drives a real DisChannelView against a loopback HTTP server and a fake gateway, both reached
 * through DisTestEnv's rig. A typical test feeds kReady to the session with connectWithFixture,
 * builds a page with makePage, and then watches three outputs: the page's signals, the requests
 * that reached the server, and the private state behind priv(). Routes must be set before the
 * action that requests them, and the session must exist before a page whose names or rights are
 * checked. The tests share process-wide state (g_disClient, g_disManager, g_preferences and the
 * fake clock), so init and cleanup control how long an environment and a fake time live.
 */
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/TimerFire.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxClock.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisSession.h"
#include "discord/ui/DisChannelView.h"
#include "discord/ui/DisChannelViewImpl.h"
#include "discord/ui/DisChannelViewPriv.h"
#include "discord/ui/DisManager.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxGo.h"
#include "shell/MoxMainTabs.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"

#include "support/TestMain.h"
#include <functional>
#include <QtCore/QJsonDocument>
#include <QtCore/QSettings>
#include <QtGui/QPainter>
#include <QtTest/QtTest>
#include <QtWidgets/QAction>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QWidgetAction>

namespace tst_dischannelview {
namespace {

using FakeEtf::Term;

namespace {

// These ids repeat the ones written as strings in kReady, and most expected texts below depend on
// the pairing, so an id changed here must be changed in the JSON too.
const FlakeId Own(10);
const FlakeId General(1001); // guild without the invite right, has a topic
const FlakeId Unknown(4242); // not in the store: the listener has no name
const FlakeId Random(1003);
const FlakeId Lobby(2001); // guild where everyone may invite
const FlakeId Dm(3001);
const FlakeId Group(3002);

// Two guilds (the second lets everyone create invites), a direct message
// and a group; ten more members in the first guild to type.
const char kReady[] = R"({
  "session_id": "tab-session",
  "user": {"id": "10", "username": "me", "discriminator": "0010"},
  "guilds": [
    {"id": "100", "name": "Fixture", "owner_id": "99",
     "roles": [{"id": "100", "name": "@everyone", "permissions": 68608, "position": 0}],
     "channels": [
       {"id": "1001", "type": 0, "name": "general", "position": 0, "topic": "Fixture topic"},
       {"id": "1003", "type": 0, "name": "random", "position": 2}],
     "members": [
       {"user": {"id": "10", "username": "me", "discriminator": "0010"}, "roles": []},
       {"user": {"id": "20", "username": "alpha", "discriminator": "0020"}, "roles": []},
       {"user": {"id": "21", "username": "bravo", "discriminator": "0021"}, "roles": []},
       {"user": {"id": "22", "username": "charlie", "discriminator": "0022"}, "roles": []},
       {"user": {"id": "23", "username": "delta", "discriminator": "0023"}, "roles": []},
       {"user": {"id": "24", "username": "echo", "discriminator": "0024"}, "roles": []},
       {"user": {"id": "25", "username": "foxtrot", "discriminator": "0025"}, "roles": []},
       {"user": {"id": "26", "username": "golf", "discriminator": "0026"}, "roles": []},
       {"user": {"id": "27", "username": "hotel", "discriminator": "0027"}, "roles": []},
       {"user": {"id": "28", "username": "india", "discriminator": "0028"}, "roles": []},
       {"user": {"id": "29", "username": "juliet", "discriminator": "0029"}, "roles": []},
       {"user": {"id": "30", "username": "kilo", "discriminator": "0030"}, "roles": []}]},
    {"id": "200", "name": "Open", "owner_id": "99",
     "roles": [{"id": "200", "name": "@everyone", "permissions": 68609, "position": 0}],
     "channels": [{"id": "2001", "type": 0, "name": "lobby", "position": 0}],
     "members": [{"user": {"id": "10", "username": "me", "discriminator": "0010"}, "roles": []}]}],
  "private_channels": [
    {"id": "3001", "type": 1,
     "recipients": [{"id": "20", "username": "alpha", "discriminator": "0020"}]},
    {"id": "3002", "type": 3, "name": "crew",
     "recipients": [{"id": "20", "username": "alpha", "discriminator": "0020"},
                    {"id": "21", "username": "bravo", "discriminator": "0021"}]}]
})";

// Malformed text, or JSON whose top level is not an object, turns into an empty object without any
// error, so a typo in a literal shows up later as missing data rather than here.
Term json(const char* text)
{
    return Term::fromJson(QJsonDocument::fromJson(QByteArray(text)).object());
}

// Routes, queued answers and request counts are all matched through this one string; a count of
// zero is meaningful only while it is built the same way as the path the client asks for.
QByteArray historyPath(FlakeId channel)
{
    return "/api/v6/channels/" + channel.toString().toUtf8() + "/messages";
}

// The order of the page's action list is kept, so a comparison with an expected list checks the
// sequence as well as which actions are usable.
QStringList enabledActions(DisChannelView* page)
{
    QStringList out;
    for (QAction* a : page->actions()) {
        if (!a->isSeparator() && a->isEnabled())
            out << a->text();
    }
    return out;
}

QPlainTextEdit* inputOf(QWidget* page)
{
    return page->findChild<QPlainTextEdit*>();
}

// The search stops at direct children: a splitter nested deeper in the page must not be picked up,
// since the member list tests count and size the panes of the outer one.
QSplitter* outerSplitter(QWidget* page)
{
    return page->findChild<QSplitter*>(QString(), Qt::FindDirectChildrenOnly);
}

// Flags are flattened to plain numbers so that lists of them can be compared and counted. A signal
// sent with no flags stays in the list as 0 instead of vanishing.
QList<uint> flagsOf(const QSignalSpy& spy)
{
    QList<uint> out;
    for (const QList<QVariant>& args : spy)
        out << uint(args[0].value<MoxTabbedDataChangeFlags>());
    return out;
}

// Opens the settings file through its own QSettings object on each call, so the answer shows what
// was stored and not what g_preferences holds in memory. An absent key gives an invalid QVariant,
// which memberListSplit uses to prove that nothing was written yet.
QVariant settingsValue(const QString& key)
{
    return QSettings(MoxSettingsFile::settingsFilePath(), QSettings::IniFormat).value(key);
}

// The event takes the gateway route like a real one, so the page learns of it some time after this
// returns; callers have to poll or wait before they check the text.
void typing(DisTestEnv* env, FlakeId channel, FlakeId user)
{
    env->rig.gateway.sendDispatch("TYPING_START",
        json(QStringLiteral(R"({"channel_id":"%1","user_id":"%2","timestamp":1})")
                 .arg(channel.toString(), user.toString())
                 .toUtf8()
                 .constData()));
}

// A status area whose painting is handed to a function.
class StatusProbe : public QWidget {
public:
    // The fixed 60 by 20 size lets the grabs of two probes be compared pixel by pixel, and 60 is
    // also the elision width that typingLinePaint expects to find in the page.
    explicit StatusProbe(std::function<void(QWidget*, QPaintEvent*)> paint) : m_paint(std::move(paint))
    {
        resize(60, 20);
    }

protected:
    void paintEvent(QPaintEvent* e) override { m_paint(this, e); }

private:
    std::function<void(QWidget*, QPaintEvent*)> m_paint;
};

} // namespace

// Qt Test runs the private slots as test functions, calling init and cleanup around each data row
// and taking the rows from the slot with the same name plus "_data". Those names are therefore
// part of the contract: a renamed data slot no longer feeds its test.
class TestDisChannelView : public QObject {
    Q_OBJECT
private:
    QScopedPointer<DisTestEnv> env;
    // Name of the test function that env was built for; init compares it to tell a further row of
    // the same test from the first row of another.
    QByteArray envFunction;
    // Belongs to the current env, so it has to be cleared whenever env is replaced; left true, it
    // would make connectWithFixture skip the identify step on a new environment.
    bool connected = false;

    // The caller owns the returned page, which has no parent. With a null id setChannelId is not
    // called at all, so the page stays in the state its constructor left it in.
    DisChannelView* makePage(FlakeId channel = FlakeId())
    {
        auto* page = new DisChannelView;
        page->resize(800, 500);
        if (!channel.isNull())
            page->setChannelId(channel);
        return page;
    }

    // Can be called from every row of a data-driven test: the first call identifies, later ones
    // return at once. The result must be checked, as false means that no session came up.
    bool connectWithFixture()
    {
        if (connected)
            return true;
        // Set before identifying, so that a page opened on General right afterwards gets an empty
        // but valid history page.
        env->rig.http.route("GET", historyPath(General), LoopbackHttpServer::json("[]"));
        connected = env->rig.identifySession(Own, json(kReady)) != nullptr;
        return connected;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QSignalSpy stores signal arguments as QVariant, and needs this type registered to record
        // the flags of tabDataChanged.
        qRegisterMetaType<MoxTabbedDataChangeFlags>();
        MoxGuiIcons::initGlobalData();
        MoxBadgePaint::initGlobalData();
    }

    void cleanupTestCase()
    {
        MoxBadgePaint::deinitGlobalData();
        MoxGuiIcons::deinitGlobalData();
    }

    // Rows of one data-driven test share their environment (and its session).
    void init()
    {
        // With the eight rows of typingLine, the first row builds an environment and the other
        // seven reuse it. A test without rows has a null data tag and so gets a new environment
        // each time.
        const QByteArray function(QTest::currentTestFunction());
        if (env && QTest::currentDataTag() && function == envFunction)
            return;
        env.reset(new DisTestEnv);
        QVERIFY(env->start());
        envFunction = function;
        connected = false;
    }

    // The fake clock is reset even when the environment is kept, so a row cannot inherit the time
    // of the one before. A failed row drops the environment, which makes init build a new one for
    // the next row; after the last passing row it stays until the next test's init replaces it.
    void cleanup()
    {
        MoxClockTest::reset();
        if (QTest::currentDataTag() && !QTest::currentTestFailed())
            return;
        env.reset();
    }

    // What the tab reports for each kind of channel.
    void tabContract_data()
    {
        QTest::addColumn<FlakeId>("channel");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<QString>("addUsersText");
        const QStringList tools{"Arrow Tool", "Text Selection Tool"};
        const QStringList common{"Pinned Messages", "&Users List", "Emoji", "Upload File"};
        // Four dots stand for a page without a channel, three for a channel whose name is empty,
        // so the two cases can be told apart by the tab text alone.
        QTest::newRow("no channel") << FlakeId() << "...." << tools << "Add Users…";
        // The @everyone permissions of the two guilds are 68608 and 68609, so they differ in the
        // lowest bit alone. Without it the action still reads "Invite…" but is disabled, which is
        // why that text is in the last column and not in the enabled list.
        QTest::newRow("guild, no invite right")
            << General << "#general" << tools + QStringList{"Channel Properties"} + common << "Invite…";
        QTest::newRow("guild, invite right")
            << Lobby << "#lobby" << tools + QStringList{"Channel Properties", "Invite…"} + common << "Invite…";
        // An id that is missing from the store still counts as a channel: the common actions and
        // the input are enabled, while the channel properties and adding users are not.
        QTest::newRow("empty name") << Unknown << "..." << tools + common << "Add Users…";
        QTest::newRow("direct message") << Dm << "alpha" << tools + QStringList{"Add Users…"} + common << "Add Users…";
        QTest::newRow("group") << Group << "crew" << tools + QStringList{"Add Users…"} + common << "Add Users…";
    }

    void tabContract()
    {
        QFETCH(FlakeId, channel);
        QFETCH(QString, text);
        QFETCH(QStringList, enabled);
        QFETCH(QString, addUsersText);
        QVERIFY(connectWithFixture());
        QScopedPointer<DisChannelView> page(makePage(channel));
        QCOMPARE(page->tabText(), text);
        QCOMPARE(page->tabBadge(), 0);
        QCOMPARE(page->tabNavLoc(), channel.isNull() ? MoxNavLoc::none() : MoxNavLoc::discordChannel(channel));
        QCOMPARE(enabledActions(page.data()), enabled);
        QCOMPARE(page->priv()->addUsersAction->text(), addUsersText);
        QCOMPARE(inputOf(page.data())->isHidden(), channel.isNull());
        QCOMPARE(inputOf(page.data())->isEnabled(), !channel.isNull());
        QCOMPARE(page->tabMenuBarActions().size(), 2);
        // A page can be pointed at no channel or at another channel, whereas mentions and accounts
        // need a different kind of page. batonCarriesInput relies on this when it goes through the
        // accounts page.
        QVERIFY(page->tabAcceptsNavLoc(MoxNavLoc::none()));
        QVERIFY(page->tabAcceptsNavLoc(MoxNavLoc::discordChannel(Dm)));
        QVERIFY(!page->tabAcceptsNavLoc(MoxNavLoc::discordMentions()));
        QVERIFY(!page->tabAcceptsNavLoc(MoxNavLoc::accounts()));
    }

    void switchingChannels()
    {
        QVERIFY(connectWithFixture());
        QScopedPointer<DisChannelView> page(makePage(General));
        // The first fetch has to arrive before clearRequests below; a late one would be counted
        // against the repeated setChannelId.
        QTRY_COMPARE(env->rig.http.requestCount(historyPath(General)), 1);
        QVERIFY(g_disClient->isChannelShown(General));
        QSignalSpy data(page.data(), &DisChannelView::tabDataChanged);
        QSignalSpy status(page.data(), &DisChannelView::tabStatusUpdated);
        env->rig.http.clearRequests();

        // Setting the channel that is already shown must be a complete no-op: no signal and no
        // request. The short wait gives a wrongly sent request time to reach the server.
        page->setChannelId(General);
        QCOMPARE(data.count(), 0);
        QCOMPARE(status.count(), 0);
        QTest::qWait(20);
        QCOMPARE(env->rig.http.requestCount(), 0);

        env->rig.http.route("GET", historyPath(Random), LoopbackHttpServer::json("[]"));
        // Past the client's spacing of history requests.
        MoxClockTest::setFakeNow(MoxClock::monotonicMs() + 1000);
        page->setChannelId(Random);
        QTRY_COMPARE(env->rig.http.requestCount(historyPath(Random)), 1);
        // Counts the signals whose flags equal NavLoc exactly. Separate signals for other changes
        // are tolerated, but NavLoc combined with another flag would not match.
        QCOMPARE(flagsOf(data).count(uint(MoxTabbedDataChangeFlag::NavLoc)), 1);
        QCOMPARE(page->tabText(), QStringLiteral("#random"));
        QCOMPARE(g_disManager->recentlyUsedChannels().value(0), Random);

        // The client knows which channels a tab shows, until it closes.
        QVERIFY(!g_disClient->isChannelShown(General));
        QVERIFY(g_disClient->isChannelShown(Random));
        // Two pages now show Random, so deleting the first must not release the channel. It is
        // released when the second moves to no channel, which shows that changing the channel
        // counts as well as closing.
        QScopedPointer<DisChannelView> second(makePage(Random));
        page.reset();
        QVERIFY(g_disClient->isChannelShown(Random));
        second->setChannelId(FlakeId());
        QVERIFY(!g_disClient->isChannelShown(Random));
    }

    // A first page that failed (an error status, then a body that is no
    // message list) is asked for again after a wait that doubles; opening the
    // channel again cuts the wait and asks at once, the doubling kept. The
    // good page is shown, each attempt sent exactly one request, and opening
    // the channel once it is shown asks nothing.
    void failedHistoryIsAskedAgainOnReopening()
    {
        QVERIFY(connectWithFixture());
        DisSession* session = g_disClient->sessions().first();
        const QByteArray path = historyPath(Random);
        const QByteArray goodPage = R"([{"id":"5001","channel_id":"1003","type":0,"content":"finally",)"
                                    R"("author":{"id":"20","username":"alpha","discriminator":"0020"}}])";
        // The two queued answers are used up first, in order, and the route answers from then on:
        // request 1 gets status 500, request 2 a good status with an unusable body, request 3 the
        // good page.
        env->rig.http.queue("GET", path, LoopbackHttpServer::Response::withStatus(500, "<html>Bad gateway</html>"));
        env->rig.http.queue("GET", path, LoopbackHttpServer::json("<html>not a page</html>"));
        env->rig.http.route("GET", path, LoopbackHttpServer::json(goodPage));
        QScopedPointer<DisChannelView> page;
        // Stopping historyTimer keeps its timeout from falling between these steps, and the second
        // added to the clock passes the spacing of history requests. Both are repeated before the
        // next opening.
        session->historyTimer->stop();
        MoxClockTest::setFakeNow(MoxClock::monotonicMs() + 1000);
        page.reset(makePage(Random));
        QTRY_COMPARE(env->rig.http.requestCount(path), 1);
        // The failure has to take the channel out of the fetched set again; if it stayed there,
        // reopening would find nothing to ask for.
        QTRY_VERIFY(!g_disClient->channelsWithFetchedHistory().contains(Random));
        QTRY_COMPARE(session->historyRetries.size(), 1);
        QCOMPARE(session->historyRetryTimer->interval(), 2000);

        // Opened again while the wait runs: asked at once.
        session->historyTimer->stop();
        MoxClockTest::setFakeNow(MoxClock::monotonicMs() + 1000);
        // makePage runs before reset deletes the old page, so both pages show Random for a moment
        // and the channel is never without a tab. The new page has to trigger the request by being
        // opened, not by the channel becoming shown.
        page.reset(makePage(Random));
        QTRY_COMPARE(env->rig.http.requestCount(path), 2);
        QTRY_COMPARE(session->historyRetries.size(), 1);
        // The wait doubles from 2000 to 4000 ms although this request came from reopening. Cutting
        // a wait short must not start the series over, or repeated opening would keep the delay at
        // its lowest value.
        QCOMPARE(session->historyRetryTimer->interval(), 4000);

        // Left alone, asked again once the wait is over.
        session->historyTimer->stop();
        MoxClockTest::setFakeNow(MoxClock::monotonicMs() + 4000);
        // The clock is moved by the full 4000 ms and the timer is fired by hand, so the end of the
        // wait is tested without spending four real seconds.
        fire(session->historyRetryTimer);
        QTRY_COMPARE(env->rig.http.requestCount(path), 3);
        QTRY_COMPARE(page->priv()->buff->groups().size(), 1);
        QCOMPARE(page->priv()->buff->groups().first().first.first.id, FlakeId(5001));
        QVERIFY(g_disClient->channelsWithFetchedHistory().contains(Random));
        // With the history fetched, one more opening must leave the count at 3: one request for
        // each of the two failures and one for the good page.
        page.reset(makePage(Random));
        QTest::qWait(20);
        QCOMPARE(env->rig.http.requestCount(path), 3);
    }

    void typingLine_data()
    {
        QTest::addColumn<int>("typists");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("text");
        QTest::newRow("nobody") << 0 << true << "";
        QTest::newRow("one") << 1 << true << "alpha is typing…";
        QTest::newRow("two") << 2 << true << "alpha and bravo are typing…";
        QTest::newRow("three") << 3 << true << "alpha, bravo, and charlie are typing…";
        QTest::newRow("five") << 5 << true << "5 users are typing…";
        // Ten typists already give the general text, where five still give a number. The eleventh,
        // user 30, must not change it, so the row checks that going past the limit does no harm.
        QTest::newRow("the maximum") << 10 << true << "Many users are typing…";
        QTest::newRow("eleven: still the maximum") << 11 << true << "Many users are typing…";
        QTest::newRow("indicators off") << 2 << false << "";
    }

    void typingLine()
    {
        QFETCH(int, typists);
        QFETCH(bool, shown);
        QFETCH(QString, text);
        QVERIFY(connectWithFixture());
        // The preference is off just while the page is built and is back on before anyone types.
        // The "indicators off" row therefore checks that the page keeps the value it was created
        // with.
        g_preferences->show_typing_indicators = shown;
        QScopedPointer<DisChannelView> page(makePage(General));
        g_preferences->show_typing_indicators = true;
        page->tabSetStatusIsVisible(true);
        QSignalSpy status(page.data(), &DisChannelView::tabStatusUpdated);
        // Ids run from 20 upwards in the order of the guild's members, so three typists are alpha,
        // bravo and charlie. The names in the expected text follow that order.
        for (int i = 0; i < typists; ++i)
            typing(env.data(), General, FlakeId(quint64(20 + i)));
        // Someone typing elsewhere and the own user change nothing.
        typing(env.data(), Random, FlakeId(quint64(29)));
        // An expected empty text cannot be polled for, because the page starts with it and the
        // check would pass before any event arrived. Those rows wait a fixed time instead, and the
        // comparison below covers both paths.
        if (typists > 0 && shown)
            QTRY_COMPARE(DisChannelViewImpl::typingText(page.data()), text);
        else
            QTest::qWait(100);
        QCOMPARE(DisChannelViewImpl::typingText(page.data()), text);
        if (!shown)
            QCOMPARE(status.count(), 0);
    }

    // The line is drawn as plain text, elided to the status width.
    void typingLinePaint()
    {
        QVERIFY(connectWithFixture());
        QScopedPointer<DisChannelView> page(makePage(General));
        page->tabSetStatusIsVisible(true);
        typing(env.data(), General, FlakeId(quint64(20)));
        QTRY_VERIFY(!DisChannelViewImpl::typingText(page.data()).isEmpty());
        StatusProbe painted([&](QWidget* w, QPaintEvent* e) { page->tabPaintStatus(w, e); });
        QString elided;
        // Repeats the expected drawing with the same font metrics, width and alignment, and keeps
        // the shortened text. It runs during grab(), so elided is empty until the image comparison
        // has been made.
        StatusProbe expected([&](QWidget* w, QPaintEvent*) {
            QPainter p(w);
            elided = p.fontMetrics().elidedText(QStringLiteral("alpha is typing…"), Qt::ElideRight, w->width());
            p.drawText(w->rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, elided);
        });
        QCOMPARE(painted.grab().toImage(), expected.grab().toImage());
        // The full text is 16 characters long and itself ends in an ellipsis, so the ending alone
        // proves nothing; a length below 16 shows that text was really cut.
        QVERIFY(elided.endsWith(QChar(0x2026)) && elided.size() < 16);
        // The page keeps the shortened text together with the width it was made for, and both must
        // match what was just painted.
        QCOMPARE(page->priv()->typingTextElided, elided);
        QCOMPARE(page->priv()->typingTextElidedWidth, 60);
        // Hiding the status drops the text.
        page->tabSetStatusIsVisible(false);
        QVERIFY(page->priv()->typingText.isEmpty());
    }

    // The tool bar in its order, with the topic first; change sets refresh the topic.
    void toolBarTopicAndChangeSets()
    {
        QVERIFY(connectWithFixture());
        QScopedPointer<DisChannelView> page(makePage(General));
        QToolBar bar;
        page->tabAddToolBarItems(&bar);
        auto* topic = qobject_cast<QLabel*>(bar.widgetForAction(bar.actions().value(0)));
        QVERIFY(topic);
        QCOMPARE(topic->text(), QStringLiteral("Fixture topic"));
        // Plain text format makes markup in a topic appear literally instead of being rendered by
        // the label.
        QCOMPARE(topic->textFormat(), Qt::PlainText);
        QStringList order;
        for (QAction* a : bar.actions()) {
            auto* w = qobject_cast<QWidgetAction*>(a);
            // The topic label sits in the bar as a QWidgetAction with a default widget and has no
            // useful action text, so it is recognised by that widget. Separators are tested first
            // and become "|".
            order << (a->isSeparator()        ? QStringLiteral("|")
                    : w && w->defaultWidget() ? QStringLiteral("topic")
                                              : a->text());
        }
        QCOMPARE(order.size(), 12);
        QCOMPARE(order.mid(0, 2), (QStringList{"topic", "|"}));
        QCOMPARE(order[4], QStringLiteral("|"));

        // The page's own first fetch must be over before the requests are cleared, or it would be
        // mistaken for one caused by the change sets.
        QTRY_COMPARE(env->rig.http.requestCount(historyPath(General)), 1);
        env->rig.http.clearRequests();
        // Writes straight to the client's database without telling the client, so the page can
        // learn of a new topic from the change sets emitted below and from nothing else.
        DisStoreFixture store(g_disClient->dbPath());

        store.exec("update guild_channel set topic = 'first' where id = 1001");
        // An overflowed change set lists no single changes, so the page has to reread its channel.
        // Doing it twice shows that the refresh is not a one-time effect, and the count of 0
        // afterwards shows that it does not fetch the history again.
        emit g_disClient->disChanges(DisChangeBuilder().overflow());
        QCOMPARE(topic->text(), QStringLiteral("first"));
        store.exec("update guild_channel set topic = 'second' where id = 1001");
        emit g_disClient->disChanges(DisChangeBuilder().overflow());
        QCOMPARE(topic->text(), QStringLiteral("second"));
        QTest::qWait(50);
        QCOMPARE(env->rig.http.requestCount(historyPath(General)), 0);

        // Listed changes: only the shown channel's refresh the topic.
        store.exec("update guild_channel set topic = 'third' where id = 1001");
        // "third" is already in the store, yet the label must still say "second": a change listed
        // for Random gives this page no reason to read again.
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::ChannelChanged, Random));
        QCOMPARE(topic->text(), QStringLiteral("second"));
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::ChannelChanged, General));
        QCOMPARE(topic->text(), QStringLiteral("third"));
    }

    // An unfetched channel shown before anyone connects is fetched once by
    // overflowed change sets.
    void overflowFetchesOnce()
    {
        env->rig.http.route("GET", historyPath(General), LoopbackHttpServer::json("[]"));
        // The page exists before the session here, so its first attempt has no one to ask. The
        // fetch has to come later, and two overflows in a row must still add up to a single
        // request.
        QScopedPointer<DisChannelView> page(makePage(General));
        QVERIFY(env->rig.connectSession());
        emit g_disClient->disChanges(DisChangeBuilder().overflow());
        emit g_disClient->disChanges(DisChangeBuilder().overflow());
        QTRY_COMPARE(env->rig.http.requestCount(historyPath(General)), 1);
        QTest::qWait(50);
        QCOMPARE(env->rig.http.requestCount(historyPath(General)), 1);
    }

    void unreadBadge()
    {
        QVERIFY(connectWithFixture());
        QScopedPointer<DisChannelView> page(makePage(General));
        QSignalSpy data(page.data(), &DisChannelView::tabDataChanged);
        // Counts as the service reports them at start, through the manager.
        emit g_disClient->userUnreadCountersInitialized(FlakeId(), {{Random, 4}});
        // A count for another channel must not even cause a signal, so a tab is not redrawn for
        // unread messages elsewhere.
        QCOMPARE(data.count(), 0);
        emit g_disClient->userUnreadCountersInitialized(FlakeId(), {{General, 3}});
        // The badge value is not the plain count: 3 unread messages give 6. Comparisons with
        // tabBadge() have to use this form.
        QCOMPARE(page->tabBadge(), 6);
        QCOMPARE(flagsOf(data), QList<uint>{uint(MoxTabbedDataChangeFlag::Badge)});
        // Name and image refreshes also report when nothing changed.
        emit page->priv()->channelListener->propertiesChanged(DisListen::ChannelProps::Identity);
        // The signal is sent with empty flags, so a receiver must be ready for a report that names
        // no change.
        QCOMPARE(flagsOf(data).last(), 0u);
        QCOMPARE(page->tabBadge(), 6);
        // An announcement that arrives late carries an old count: the tab reads
        // the manager's current one.
        emit g_disManager->unreadsChanged({{General, 0}});
        QCOMPARE(page->tabBadge(), 6);
        emit g_disManager->unreadsChanged({{Random, 0}});
        QCOMPARE(page->tabBadge(), 6);
    }

    void toolPairIsExclusive()
    {
        QScopedPointer<DisChannelView> page(makePage());
        DisChannelViewPriv* d = page->priv();
        QVERIFY(d->arrowToolAction->isChecked());
        // Unchecking the active tool is refused, so one of the two stays chosen. Leaving the arrow
        // tool takes choosing the other one, which also switches text selection on in the buffer.
        d->arrowToolAction->setChecked(false);
        QVERIFY(d->arrowToolAction->isChecked());
        d->textSelectToolAction->setChecked(true);
        QVERIFY(!d->arrowToolAction->isChecked());
        QVERIFY(d->buff->textSelectionEnabled());
        d->arrowToolAction->trigger();
        QVERIFY(d->arrowToolAction->isChecked());
        QVERIFY(!d->textSelectToolAction->isChecked());
        QVERIFY(!d->buff->textSelectionEnabled());
    }

    void memberListSplit()
    {
        // Visibility and width are set before the page is created, because the splitter is
        // expected to start with them. The page must also be exposed, since pane sizes mean little
        // before the first layout.
        g_preferences->user_list_visible = true;
        g_preferences->user_list_width = 150;
        QVERIFY(connectWithFixture());
        QScopedPointer<DisChannelView> page(makePage(General));
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.data()));
        QSplitter* splitter = outerSplitter(page.data());
        QCOMPARE(splitter->count(), 2);
        QCOMPARE(splitter->sizes().value(1), 150);
        QVERIFY(page->priv()->usersListAction->isChecked());

        // A drag of 20 steps: the width is kept at once, the file written once.
        QSplitterHandle* handle = splitter->handle(1);
        const QPoint start = handle->rect().center();
        // The handle moves with the drag: positions are fixed on the screen.
        const QPoint origin = handle->mapToGlobal(start);
        // Each position is converted back to the handle's coordinates at the moment of sending.
        // The handle has moved since the previous step, so a local point computed in advance would
        // add that movement a second time.
        auto send = [handle, start, origin](QEvent::Type type, QPoint at, Qt::MouseButton button,
                        Qt::MouseButtons buttons) {
            const QPoint global = origin + (at - start);
            QMouseEvent e(type, handle->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
            QApplication::sendEvent(handle, &e);
        };
        send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        // Twenty moves of 2 pixels go 40 pixels to the left, which widens the right pane from 150
        // to about 190. The check for at least 185 leaves a few pixels for the layout.
        for (int i = 1; i <= 20; ++i)
            send(QEvent::MouseMove, start - QPoint(i * 2, 0), Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, start - QPoint(40, 0), Qt::LeftButton, Qt::NoButton);
        const int dragged = splitter->sizes().value(1);
        QVERIFY(dragged >= 185);
        QCOMPARE(g_preferences->user_list_width, dragged);
        // Right after the drag the file has no width at all, although the preference is already
        // current; the polling line after it then waits for the delayed write.
        QVERIFY(!settingsValue("discord/user_list_width").isValid());
        QTRY_COMPARE(settingsValue("discord/user_list_width").toInt(), dragged);

        // Turning the list off stores it at once and deletes the list.
        page->priv()->usersListAction->trigger();
        QVERIFY(!page->userListEnabled());
        QCOMPARE(splitter->count(), 1);
        QCOMPARE(settingsValue("discord/user_list_visible").toBool(), false);
        QVERIFY(!g_preferences->user_list_visible);
    }

    // A pending width is written when the page goes.
    void pendingWidthWrittenOnClose()
    {
        g_preferences->user_list_visible = true;
        QScopedPointer<DisChannelView> page(makePage(General));
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.data()));
        QSplitter* splitter = outerSplitter(page.data());
        QCOMPARE(splitter->count(), 2);
        splitter->setSizes({500, 200});
        // setSizes does not emit splitterMoved, so the signal is sent by hand to make the page
        // treat the new width as a user's drag and leave a write pending.
        emit splitter->splitterMoved(600, 1);
        page.reset();
        // The stored width is compared with the preference and not with 200: the sizes passed add
        // up to 700 on a page made 800 wide, and QSplitter spreads the difference. Checking
        // without a wait shows that the destructor wrote it.
        QCOMPARE(settingsValue("discord/user_list_width").toInt(), g_preferences->user_list_width);
    }

    // Unsent input survives a trip through another kind of page.
    void batonCarriesInput()
    {
        QVERIFY(connectWithFixture());
        QScopedPointer<MoxChatWindow> window(MoxChatWindow::createInitialChatWindow());
        window->show();
        MoxGo::openNavLoc(MoxNavLoc::discordChannel(General), MoxGo::OpenMode::CurrentTab, window.data());
        MoxMainTabs* tabs = window->mainTabs();
        QTRY_VERIFY(qobject_cast<DisChannelView*>(tabs->currentWidget()));
        auto* first = qobject_cast<DisChannelView*>(tabs->currentWidget());
        QCOMPARE(first->channelId(), General);
        QCOMPARE(tabs->currentTitleText(), QStringLiteral("#general"));
        QPlainTextEdit* input = inputOf(first);
        input->setPlainText(QStringLiteral("draft"));
        QTextCursor c = input->textCursor();
        // Puts the cursor after "dra", away from both ends, so a restored text with a cursor reset
        // to the start or the end would be noticed.
        c.setPosition(3);
        input->setTextCursor(c);

        tabs->openNavLoc(MoxNavLoc::accounts(), MoxTabs::TargetHint::CurrentTab, MoxTabs::SubstitueHint::NoSubstitute,
            MoxTabs::ChangeToHint::ChangeTo);
        QTRY_VERIFY(!qobject_cast<DisChannelView*>(tabs->currentWidget()));
        // The draft was written in General and the tab now opens Dm, so the input is expected to
        // follow the tab and not the channel.
        tabs->openNavLoc(MoxNavLoc::discordChannel(Dm), MoxTabs::TargetHint::CurrentTab,
            MoxTabs::SubstitueHint::NoSubstitute, MoxTabs::ChangeToHint::ChangeTo);
        QTRY_VERIFY(qobject_cast<DisChannelView*>(tabs->currentWidget()));
        // The page is looked up again because the tab went through another kind of page; the
        // earlier pointer must not be used after the navigation.
        auto* second = qobject_cast<DisChannelView*>(tabs->currentWidget());
        QCOMPARE(second->channelId(), Dm);
        QCOMPARE(inputOf(second)->toPlainText(), QStringLiteral("draft"));
        QCOMPARE(inputOf(second)->textCursor().position(), 3);
    }
};

MOX_TEST_MAIN(TestDisChannelView)

} // namespace
} // namespace tst_dischannelview

#include "tst_dischannelview.moc"
