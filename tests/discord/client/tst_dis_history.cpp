#include "support/DiscordRig.h"
#include "support/EvLogText.h"
#include "support/FakeClock.h"
#include "support/GzipBody.h"
#include "support/TimerFire.h"

#include "core/MoxClock.h"
#include "core/MoxEvLog.h"
#include "core/MoxInvoke.h"
#include "core/MoxSql.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientOps.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisClientTestSeam.h"
#include "discord/client/DisDbStretch.h"
#include "discord/client/DisSession.h"

#include "support/TestMain.h"
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSemaphore>
#include <QtCore/QThreadPool>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QtTest>

namespace tst_dis_history {
namespace {

// A page of `count` messages for `channel`, ids counting down from `firstId`.
QByteArray messagePage(quint64 channel, int count, quint64 firstId, bool pinned = false)
{
    QByteArray out = "[";
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ',';
        out += QStringLiteral(R"({"id":"%1","channel_id":"%2","type":0,"content":"m%3","pinned":%4,)"
                              R"("author":{"id":"7","username":"auth","discriminator":"0007"}})")
                   .arg(firstId - quint64(i))
                   .arg(channel)
                   .arg(i)
                   .arg(pinned ? "true" : "false")
                   .toUtf8();
    }
    return out + "]";
}

QByteArray channelPath(quint64 channel, const char* tail = "/messages")
{
    return "/api/v6/channels/" + QByteArray::number(channel) + tail;
}

int countRows(sqlite3* db, const char* sql, quint64 arg)
{
    MoxStmt s(db, sql);
    s.bind(1, FlakeId(arg));
    return s.step() ? s.colInt(0) : -1;
}

int messagesIn(DisClient* c, quint64 channel)
{
    return countRows(c->db, "select count(*) from message where channel_id = ?", channel);
}

void addGuildChannel(DisClient* c, quint64 channel, quint64 guild)
{
    MoxStmt s(c->db,
        "insert into guild_channel (id, guild_id, parent_id, position, rate_limit_per_user) "
        "values (?, ?, -1, 0, 0)");
    s.bind(1, FlakeId(channel));
    s.bind(2, FlakeId(guild));
    s.step();
}

// "<channel>/messages?..." of every history request, in order.
QStringList historyTargets(const LoopbackHttpServer& http)
{
    QStringList out;
    for (const LoopbackHttpServer::Request& r : http.requests()) {
        if (r.path.startsWith("/api/v6/channels/") && r.path.endsWith("/messages"))
            out << QString::fromUtf8(r.target.mid(int(strlen("/api/v6/channels/"))));
    }
    return out;
}

// The session's one unfinished reply, or null.
QNetworkReply* runningReply(DisSession* s)
{
    for (QNetworkReply* r : s->networkManager()->findChildren<QNetworkReply*>()) {
        if (!r->isFinished())
            return r;
    }
    return nullptr;
}

void addRow(DisClient* c, const char* sql, quint64 a, quint64 b)
{
    MoxStmt s(c->db, sql);
    s.bind(1, FlakeId(a));
    s.bind(2, FlakeId(b));
    s.step();
}

// The channel's stretches, lowest first: "lo-hi", " live" when some account keeps it live.
QStringList stretches(DisClient* c, quint64 channel)
{
    QStringList out;
    MoxStmt s(c->db,
        "select lo, hi, exists (select 1 from history_stretch_live l where l.stretch_id = s.id) "
        "from history_stretch s where channel_id = ? order by lo");
    s.bind(1, FlakeId(channel));
    while (s.step())
        out << QStringLiteral("%1-%2%3").arg(s.colInt64(0)).arg(s.colInt64(1)).arg(s.colBool(2) ? " live" : "");
    return out;
}

// The channel's stored messages, lowest first, each deleted one marked.
QString listed(DisClient* c, quint64 channel)
{
    QStringList out;
    MoxStmt s(c->db, "select id, deleted from message where channel_id = ? order by id");
    s.bind(1, FlakeId(channel));
    while (s.step())
        out << QString::number(s.colInt64(0)) + (s.colBool(1) ? ":deleted" : "");
    return out.join(' ');
}

QJsonObject messageJson(quint64 channel, quint64 id)
{
    return QJsonObject{{QStringLiteral("id"), QString::number(id)},
        {QStringLiteral("channel_id"), QString::number(channel)}, {QStringLiteral("type"), 0},
        {QStringLiteral("content"), QStringLiteral("m%1").arg(id)},
        {QStringLiteral("author"),
            QJsonObject{{QStringLiteral("id"), QStringLiteral("7")},
                {QStringLiteral("username"), QStringLiteral("auth")},
                {QStringLiteral("discriminator"), QStringLiteral("0007")}}}};
}

// A page of `channel` listing `ids` in the order given.
QByteArray pageOf(quint64 channel, const QVector<quint64>& ids)
{
    QJsonArray out;
    for (quint64 id : ids)
        out.append(messageJson(channel, id));
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

// hi down to lo, without `skip`.
QVector<quint64> idsDown(quint64 hi, quint64 lo, const QVector<quint64>& skip = {})
{
    QVector<quint64> out;
    for (quint64 id = hi; id >= lo; --id) {
        if (!skip.contains(id))
            out.append(id);
    }
    return out;
}

// The channel's deleted rows as runs of ids, "a-b" or "a", lowest first.
QString deletedRuns(DisClient* c, quint64 channel)
{
    QStringList out;
    MoxStmt s(c->db, "select id from message where channel_id = ? and deleted = 1 order by id");
    s.bind(1, FlakeId(channel));
    qint64 start = -1, last = -1;
    auto flush = [&] {
        if (start >= 0)
            out << (start == last ? QString::number(start) : QStringLiteral("%1-%2").arg(start).arg(last));
    };
    while (s.step()) {
        const qint64 id = s.colInt64(0);
        if (id != last + 1) {
            flush();
            start = id;
        }
        last = id;
    }
    flush();
    return out.join(' ');
}

// Guild 9 as the gateway sends it: @everyone may do nothing, role 11 (held
// by `own`) has `rolePerms`; its channel `ch` carries `overwrites`.
QJsonObject guildJson(quint64 ch, quint64 own, int rolePerms, const QJsonArray& overwrites = QJsonArray())
{
    const QJsonObject member{{"user",
                                 QJsonObject{{"id", QString::number(own)}, {"username", "own"},
                                     {"discriminator", "0001"}}},
        {"roles", QJsonArray{"11"}}};
    return QJsonObject{{"id", "9"}, {"name", "g"}, {"owner_id", "1"},
        {"roles",
            QJsonArray{QJsonObject{{"id", "9"}, {"name", "@everyone"}, {"permissions", 0}},
                QJsonObject{{"id", "11"}, {"name", "r"}, {"permissions", rolePerms}}}},
        {"members", QJsonArray{member}},
        {"channels",
            QJsonArray{QJsonObject{{"id", QString::number(ch)}, {"guild_id", "9"}, {"type", 0}, {"name", "c"},
                {"position", 0}, {"permission_overwrites", overwrites}}}}};
}

constexpr int kRead = 0x400;
constexpr int kReadAndHistory = 0x10400;

// A page of the channel asked past the pacing; `before` 0 for the newest.
void requestPage(DiscordRig& rig, DisSession* s, quint64 ch, quint64 before)
{
    MoxClockTest::advance(1000);
    s->historyTimer->stop();
    if (before)
        rig.client->fetchChannelHistoryEarlierThanMessage(FlakeId(ch), FlakeId(before));
    else
        rig.client->fetchRecentHistoryForChannel(FlakeId(ch));
}

// One account against the fakes, with guild 9 and its channel received.
struct GuildRig {
    DiscordRig rig;
    DisSession* s = nullptr;
    FlakeId own;
    quint64 ch = 0;
    QSignalSpy* fetched = nullptr;
    QSignalSpy* created = nullptr;

    ~GuildRig()
    {
        delete fetched;
        delete created;
    }
    bool start(quint64 ownId, quint64 channel, int rolePerms)
    {
        own = FlakeId(ownId);
        ch = channel;
        if (!rig.start())
            return false;
        s = rig.identifySession(own, QStringLiteral("tok-%1").arg(ownId), QStringLiteral("sess-a"));
        if (!s)
            return false;
        fetched = new QSignalSpy(rig.client, &DisClient::channelHistoryFetched);
        created = new QSignalSpy(rig.client, &DisClient::messageCreated);
        return guild(rolePerms);
    }
    // GUILD_CREATE, waited for until stored.
    bool guild(int rolePerms, const QJsonArray& overwrites = QJsonArray())
    {
        QSignalSpy changes(rig.client, &DisClient::disChanges);
        rig.gateway.sendDispatch("GUILD_CREATE",
            FakeEtf::Term::fromJson(guildJson(ch, own.value(), rolePerms, overwrites)));
        return DiscordRig::waitUntil([&] { return changes.count() > 0; });
    }
    // Any dispatch, waited for until its announcement.
    bool dispatch(const QByteArray& name, const QJsonObject& d)
    {
        QSignalSpy changes(rig.client, &DisClient::disChanges);
        rig.gateway.sendDispatch(name, FakeEtf::Term::fromJson(d));
        return DiscordRig::waitUntil([&] { return changes.count() > 0; });
    }
    bool away()
    {
        rig.gateway.sendDispatch("GUILD_DELETE",
            FakeEtf::Term::map({{FakeEtf::Term::bin("id"), FakeEtf::Term::bin("9")},
                {FakeEtf::Term::bin("unavailable"), FakeEtf::Term::boolean(true)}}));
        return DiscordRig::waitUntil([&] { return s->awayGuilds.contains(FlakeId(9)); });
    }
    bool deliver(quint64 id)
    {
        const int before = created->count();
        rig.gateway.sendDispatch("MESSAGE_CREATE", FakeEtf::Term::fromJson(messageJson(ch, id)));
        return DiscordRig::waitUntil([&] { return created->count() > before; });
    }
    // A page answered with `answer`, asked past the pacing; `before` 0 for the newest.
    void ask(const LoopbackHttpServer::Response& answer, quint64 before = 0)
    {
        rig.http.queue("GET", channelPath(ch), answer);
        request(before);
    }
    void request(quint64 before = 0) { requestPage(rig, s, ch, before); }
    bool page(const QByteArray& body, quint64 before = 0)
    {
        const int was = fetched->count();
        ask(LoopbackHttpServer::json(body), before);
        return DiscordRig::waitUntil([&] { return fetched->count() > was; });
    }
    bool marked() const { return rig.client->channelsWithFetchedHistory().contains(FlakeId(ch)); }
    int asked() const { return rig.http.requestCount(channelPath(ch)); }
};

// Debug-output lines, kept while the test runs; everything else goes on to QtTest.
QStringList g_warnings;
QtMessageHandler g_previousHandler = nullptr;
void recordWarnings(QtMsgType type, const QMessageLogContext& ctx, const QString& text)
{
    if (type == QtWarningMsg && text.startsWith(QLatin1String("Did not get a Dread::List"))) {
        g_warnings << text;
        return;
    }
    g_previousHandler(type, ctx, text);
}

class TestDisHistory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        MoxEvLog::init();
        g_previousHandler = qInstallMessageHandler(recordWarnings);
    }
    void cleanupTestCase()
    {
        qInstallMessageHandler(g_previousHandler);
        MoxEvLog::deinit();
    }
    void cleanup()
    {
        MoxClockTest::reset();
        g_warnings.clear();
    }

    void queueSendsOnePerSecondWithoutDuplicates()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(FlakeId(500), QStringLiteral("tok-hist"));
        QVERIFY(s);
        addGuildChannel(rig.client, 30, 9);
        rig.http.route("GET", channelPath(10), LoopbackHttpServer::Response::withStatus(500, "{}"));
        rig.http.route("GET", channelPath(20), LoopbackHttpServer::json("[]"));
        rig.http.route("GET", channelPath(30), LoopbackHttpServer::json("[]"));
        MoxClockTest::setFakeNow(1000000);

        // An idle queue sends at once; the marker is set on sending.
        rig.client->fetchRecentHistoryForChannel(FlakeId(10));
        QVERIFY(rig.client->channelsWithFetchedHistory().contains(FlakeId(10)));
        QVERIFY(s->historyTimer->isActive());
        QCOMPARE(s->historyTimer->interval(), 1000);
        rig.client->fetchRecentHistoryForChannel(FlakeId(20));
        rig.client->fetchRecentHistoryForChannel(FlakeId(20));
        rig.client->fetchChannelHistoryEarlierThanMessage(FlakeId(20), FlakeId(900));
        rig.client->fetchChannelHistoryEarlierThanMessage(FlakeId(20), FlakeId(900));
        rig.client->fetchChannelHistoryEarlierThanMessage(FlakeId(20), FlakeId(800));
        rig.client->fetchRecentHistoryForChannel(FlakeId(30));
        QCOMPARE(s->historyQueue.size(), 4);
        QVERIFY(!rig.client->channelsWithFetchedHistory().contains(FlakeId(20)));

        // A tick that comes early waits out the rest of the second.
        MoxClockTest::advance(400);
        s->fetchRecentChannelHistoryTimeout();
        QCOMPARE(s->historyQueue.size(), 4);
        QCOMPARE(s->historyTimer->interval(), 600);
        QTRY_COMPARE(historyTargets(rig.http).size(), 1);
        for (int sent = 1; sent <= 4; ++sent) {
            MoxClockTest::advance(sent == 1 ? 600 : 1000);
            s->fetchRecentChannelHistoryTimeout();
            QCOMPARE(s->historyQueue.size(), 4 - sent);
            QCOMPARE(s->historyTimer->interval(), 1000);
            // Requests sent back to back may use parallel connections and
            // arrive in any order; a second apart they arrive in order.
            QTRY_COMPARE(historyTargets(rig.http).size(), sent + 1);
        }
        QTRY_COMPARE(historyTargets(rig.http).size(), 5);
        for (const LoopbackHttpServer::Request& r : rig.http.requests()) {
            if (r.path.startsWith("/api/v6/channels/")) {
                QCOMPARE(r.header("authorization"), QByteArray("tok-hist"));
                QCOMPARE(r.header("content-type"), QByteArray("application/json"));
            }
        }
        QCOMPARE(historyTargets(rig.http),
            QStringList({"10/messages?limit=100", "20/messages?limit=100", "20/messages?limit=100&before=900",
                "20/messages?limit=100&before=800", "30/messages?limit=100"}));
        // The failed reply dropped its marker, so the channel can ask again;
        // the guild channel asked for its guild.
        QTRY_VERIFY(logText().contains(QStringLiteral("Channel history fetch error: {} --- ")));
        QTRY_VERIFY(!rig.client->channelsWithFetchedHistory().contains(FlakeId(10)));
        QVERIFY(rig.client->channelsWithFetchedHistory().contains(FlakeId(30)));
        QTRY_COMPARE(rig.gateway.framesWithOp(12).size(), 1);
        QCOMPARE(rig.gateway.framesWithOp(12).first().json.value(QStringLiteral("d")).toArray(),
            QJsonArray({QStringLiteral("9")}));
    }

    void pagesAreStoredAndAnEmptyOneMarksTheOldest()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(FlakeId(501), QStringLiteral("tok-pages"));
        QVERIFY(s);
        QSignalSpy fetched(rig.client, &DisClient::channelHistoryFetched);
        rig.http.route("GET", channelPath(41), LoopbackHttpServer::json(messagePage(41, 100, 5000)));
        rig.http.queue("GET", channelPath(42), LoopbackHttpServer::json(messagePage(42, 99, 6000)));
        rig.http.queue("GET", channelPath(42), LoopbackHttpServer::json("[]"));
        rig.http.route("GET", channelPath(43),
            LoopbackHttpServer::json(R"({"message":"Missing Access","code":50001})"));
        MoxClockTest::setFakeNow(1000000);

        rig.client->fetchChannelHistoryEarlierThanMessage(FlakeId(41), FlakeId(9999));
        QTRY_COMPARE(fetched.count(), 1);
        QCOMPARE(fetched.at(0).at(0).value<FlakeId>(), FlakeId(41));
        QCOMPARE(messagesIn(rig.client, 41), 100);
        QVERIFY(rig.client->channelsWithOldestMessageFetched().isEmpty());
        QVERIFY(!rig.client->channelsWithFetchedHistory().contains(FlakeId(41)));

        MoxClockTest::advance(1000);
        s->historyTimer->stop();
        rig.client->fetchChannelHistoryEarlierThanMessage(FlakeId(42), FlakeId(9999));
        QTRY_COMPARE(fetched.count(), 2);
        QCOMPARE(messagesIn(rig.client, 42), 99);
        // Short: it may be a lagging or a cut read. The empty page below
        // it proves the beginning.
        QVERIFY(rig.client->channelsWithOldestMessageFetched().isEmpty());
        MoxClockTest::advance(1000);
        s->historyTimer->stop();
        rig.client->fetchChannelHistoryEarlierThanMessage(FlakeId(42), FlakeId(5902));
        QTRY_COMPARE(fetched.count(), 3);
        QCOMPARE(rig.client->channelsWithOldestMessageFetched(), QSet<FlakeId>({FlakeId(42)}));
        QTRY_VERIFY(logText().contains(QStringLiteral("Fetched oldest message for channel 42")));
        QVERIFY(!logText().contains(QStringLiteral("Fetched oldest message for channel 41")));

        // An error object is not a page: nothing stored, nothing announced,
        // and the channel is no longer marked as fetched.
        MoxClockTest::advance(1000);
        s->historyTimer->stop();
        rig.client->fetchRecentHistoryForChannel(FlakeId(43));
        QVERIFY(rig.client->channelsWithFetchedHistory().contains(FlakeId(43)));
        QTRY_COMPARE(g_warnings.size(), 1);
        QTRY_VERIFY(!rig.client->channelsWithFetchedHistory().contains(FlakeId(43)));
        QCOMPARE(fetched.count(), 3);
        QVERIFY(!rig.client->channelsWithOldestMessageFetched().contains(FlakeId(43)));
    }

    // A stretch [lo, hi] says every message of the channel with an id in it
    // is stored. Pages and live arrivals make them, fresh sessions and a
    // guild going away close them; pinned messages and edits of messages
    // never stored write rows only.
    void stretchesFollowPagesAndArrivals()
    {
        FakeClockScope clock(1000000);
        DiscordRig rig;
        QVERIFY(rig.start());
        const FlakeId own(502);
        DisSession* s = rig.identifySession(own, QStringLiteral("tok-str"), QStringLiteral("sess-a"));
        QVERIFY(s);
        const quint64 ch = 50;
        addGuildChannel(rig.client, ch, 9);
        addRow(rig.client, "insert into guild (id, owner_id) values (?, ?)", 9, 502);
        QSignalSpy fetched(rig.client, &DisClient::channelHistoryFetched);
        QSignalSpy created(rig.client, &DisClient::messageCreated);
        // The guild received in this session, as its GUILD_CREATE tells.
        auto guildArrives = [&] {
            QSignalSpy changes(rig.client, &DisClient::disChanges);
            rig.gateway.sendDispatch("GUILD_CREATE",
                FakeEtf::Term::fromJson(QJsonObject{{"id", "9"}, {"owner_id", "502"}}));
            return changes.wait();
        };
        QVERIFY(guildArrives());
        auto deliver = [&](quint64 id) {
            const int before = created.count();
            rig.gateway.sendDispatch("MESSAGE_CREATE", FakeEtf::Term::fromJson(messageJson(ch, id)));
            return DiscordRig::waitUntil([&] { return created.count() > before; });
        };
        auto page = [&](const QByteArray& body, quint64 before) {
            const int was = fetched.count();
            rig.http.queue("GET", channelPath(ch), LoopbackHttpServer::json(body));
            requestPage(rig, s, ch, before);
            return DiscordRig::waitUntil([&] { return fetched.count() > was; });
        };
        const QSet<FlakeId> atBeginning{FlakeId(ch)};

        // A live arrival starts a live stretch; the newest page within the
        // same session joins it, up to the live end; an older page meets it.
        QVERIFY(deliver(9000));
        QCOMPARE(stretches(rig.client, ch), QStringList({"9000-9000 live"}));
        QVERIFY(page(messagePage(ch, 100, 8999), 0));
        QCOMPARE(stretches(rig.client, ch), QStringList({"8900-9000 live"}));
        QVERIFY(page(messagePage(ch, 100, 8899), 8900));
        QCOMPARE(stretches(rig.client, ch), QStringList({"8800-9000 live"}));

        // Rows only.
        rig.http.queue("GET", channelPath(ch, "/pins"), LoopbackHttpServer::json(messagePage(ch, 1, 100, true)));
        QSignalSpy pins(rig.client, &DisClient::channelPinnedMessagesFetched);
        s->fetchPinnedMessages(FlakeId(ch));
        QVERIFY(pins.wait());
        QJsonObject edit = messageJson(ch, 200);
        edit.insert(QStringLiteral("edited_timestamp"), QStringLiteral("2020-01-01T00:00:00.000000+00:00"));
        const int beforeEdit = created.count();
        rig.gateway.sendDispatch("MESSAGE_UPDATE", FakeEtf::Term::fromJson(edit));
        QVERIFY(DiscordRig::waitUntil([&] { return created.count() > beforeEdit; }));
        QCOMPARE(countRows(rig.client->db, "select count(*) from message where id = ?", 200), 1);
        QCOMPARE(countRows(rig.client->db, "select count(*) from message where id = ?", 100), 1);
        QCOMPARE(stretches(rig.client, ch), QStringList({"8800-9000 live"}));
        QVERIFY(rig.client->channelsWithOldestMessageFetched().isEmpty());

        // A short page proves its listed span only: the page below is asked;
        // an empty one reaches the beginning.
        QVERIFY(page(messagePage(ch, 50, 8799), 8800));
        QCOMPARE(stretches(rig.client, ch), QStringList({"8750-9000 live"}));
        QVERIFY(rig.client->channelsWithOldestMessageFetched().isEmpty());
        QVERIFY(page(pageOf(ch, {200, 100}), 8750));
        QCOMPARE(stretches(rig.client, ch), QStringList({"100-9000 live"}));
        QVERIFY(rig.client->channelsWithOldestMessageFetched().isEmpty());
        QVERIFY(page("[]", 100));
        QCOMPARE(stretches(rig.client, ch), QStringList({"0-9000 live"}));
        QCOMPARE(rig.client->channelsWithOldestMessageFetched(), atBeginning);

        // The guild away: closed. What comes once it is back starts a stretch
        // of its own, which the log lists above the old one, the hole between
        // to fill.
        const int beforeAway = created.count();
        rig.gateway.sendDispatch("GUILD_DELETE",
            FakeEtf::Term::map({{FakeEtf::Term::bin("id"), FakeEtf::Term::bin("9")},
                {FakeEtf::Term::bin("unavailable"), FakeEtf::Term::boolean(true)}}));
        rig.gateway.sendDispatch("GUILD_CREATE",
            FakeEtf::Term::fromJson(QJsonObject{{"id", "9"}, {"owner_id", "502"}}));
        QVERIFY(deliver(9200));
        QVERIFY(created.count() > beforeAway);
        QCOMPARE(stretches(rig.client, ch), QStringList({"0-9000", "9200-9200 live"}));
        QCOMPARE(rig.client->channelsWithOldestMessageFetched(), atBeginning);
        QCOMPARE(DisStretch::newest(rig.client->db, FlakeId(ch)).hi, qint64(9200));
        QVERIFY(page(messagePage(ch, 100, 9100), 0));
        // Joined the live one and met the old one.
        QCOMPARE(stretches(rig.client, ch), QStringList({"0-9200 live"}));

        // A fresh READY closes what this account kept live; a newest page
        // sent before it covers only its own messages. A hole to what is held
        // below is filled from the stretch's lower end.
        LoopbackHttpServer::Response held = LoopbackHttpServer::json(messagePage(ch, 100, 9500));
        held.hold = true;
        rig.http.queue("GET", channelPath(ch), held);
        MoxClockTest::advance(1000);
        s->historyTimer->stop();
        rig.client->fetchRecentHistoryForChannel(FlakeId(ch));
        QTRY_COMPARE(rig.http.heldCount(), 1);
        int readies = 0;
        connect(rig.client, &DisClient::authTokenAcquiredUserInfo, this, [&] { ++readies; });
        rig.gateway.sendDispatch("READY", DiscordRig::readyFor(own, QStringLiteral("sess-b")));
        QTRY_COMPARE(readies, 1);
        QVERIFY(guildArrives());
        QCOMPARE(stretches(rig.client, ch), QStringList({"0-9200"}));
        // The fill's page is answered by a service that ignores "before".
        rig.http.queue("GET", channelPath(ch), held);
        const int beforeHeld = fetched.count();
        rig.http.releaseHeld();
        QVERIFY(DiscordRig::waitUntil([&] { return fetched.count() > beforeHeld; }));
        QCOMPARE(stretches(rig.client, ch), QStringList({"0-9200", "9401-9500"}));
        // The fill goes first; the READY overtook the page, so its newest
        // page is asked again after it.
        QCOMPARE(s->historyQueue.size(), 2);
        QCOMPARE(s->historyQueue.last().kind, qint32(DisQueuedChanFetch::MostRecent));
        MoxClockTest::advance(1000);
        fire(s->historyTimer);
        QTRY_COMPARE(rig.http.heldCount(), 1);
        QCOMPARE(historyTargets(rig.http).last(), QStringLiteral("50/messages?limit=100&before=9401"));

        // A page that brings nothing older than its anchor ends the walk.
        rig.http.releaseHeld();
        QVERIFY(DiscordRig::waitUntil([&] { return fetched.count() > beforeHeld + 1; }));
        QCOMPARE(stretches(rig.client, ch), QStringList({"0-9500"}));
        QTRY_VERIFY(logText().contains(QStringLiteral("Channel 50: a history page before 9401 brought nothing older")));
    }

    // An account that can no longer read a channel gets none of its
    // messages: its live stretch closes, and what arrives once it can read
    // again starts a stretch of its own instead of joining across the gap.
    void unreadableChannelClosesItsStretch_data()
    {
        QTest::addColumn<QJsonObject>("harmless");
        QTest::addColumn<QJsonObject>("revoke");
        QTest::addColumn<QJsonObject>("restore");
        QTest::addColumn<QString>("event");
        auto channel = [](QJsonArray overwrites) {
            return QJsonObject{{"id", "60"}, {"guild_id", "9"}, {"type", 0}, {"name", "c"}, {"position", 0},
                {"permission_overwrites", overwrites}};
        };
        auto overwrite = [](const char* id, const char* type, int allow, int deny) {
            return QJsonObject{{"id", id}, {"type", type}, {"allow", allow}, {"deny", deny}};
        };
        auto role = [](const char* id, int permissions) {
            return QJsonObject{{"guild_id", "9"},
                {"role", QJsonObject{{"id", id}, {"name", "r"}, {"permissions", permissions}}}};
        };
        auto member = [](QJsonArray roles) {
            return QJsonObject{{"guild_id", "9"}, {"roles", roles},
                {"user", QJsonObject{{"id", "502"}, {"username", "own"}, {"discriminator", "0502"}}}};
        };
        // @everyone (9) may read nothing; role 11, held by the account, may read.
        QTest::newRow("member overwrite")
            << channel({overwrite("503", "member", 0, 0x400)}) << channel({overwrite("502", "member", 0, 0x400)})
            << channel({}) << "CHANNEL_UPDATE";
        QTest::newRow("role overwrite") << channel({overwrite("9", "role", 0x400, 0)})
                                        << channel({overwrite("11", "role", 0, 0x400)})
                                        << channel({overwrite("11", "role", 0x400, 0)}) << "CHANNEL_UPDATE";
        QTest::newRow("role permissions") << role("12", 0) << role("11", 0) << role("11", 0x400) << "GUILD_ROLE_UPDATE";
        QTest::newRow("member roles") << member({"11", "12"}) << member({"12"}) << member({"11"})
                                      << "GUILD_MEMBER_UPDATE";
    }

    void unreadableChannelClosesItsStretch()
    {
        QFETCH(QJsonObject, harmless);
        QFETCH(QJsonObject, revoke);
        QFETCH(QJsonObject, restore);
        QFETCH(QString, event);
        FakeClockScope clock(1000000);
        DiscordRig rig;
        QVERIFY(rig.start());
        const FlakeId own(502);
        DisSession* s = rig.identifySession(own, QStringLiteral("tok-read"), QStringLiteral("sess-a"));
        QVERIFY(s);
        const quint64 ch = 60;
        addGuildChannel(rig.client, ch, 9);
        addRow(rig.client, "insert into guild (id, owner_id) values (?, ?)", 9, 1);
        addRow(rig.client, "insert into role (id, guild_id, position, permissions) values (?, ?, 0, 0)", 9, 9);
        addRow(rig.client, "insert into role (id, guild_id, position, permissions) values (?, ?, 0, 1024)", 11, 9);
        addRow(rig.client, "insert into role (id, guild_id, position, permissions) values (?, ?, 0, 0)", 12, 9);
        addRow(rig.client, "insert into guild_member (guild_id, user_id) values (?, ?)", 9, 502);
        addRow(rig.client, "insert into guild_member_role (user_id, role_id) values (?, ?)", 502, 11);
        QSignalSpy fetched(rig.client, &DisClient::channelHistoryFetched);
        QSignalSpy created(rig.client, &DisClient::messageCreated);
        auto deliver = [&](quint64 id) {
            const int before = created.count();
            rig.gateway.sendDispatch("MESSAGE_CREATE", FakeEtf::Term::fromJson(messageJson(ch, id)));
            return DiscordRig::waitUntil([&] { return created.count() > before; });
        };
        auto send = [&](const QJsonObject& d) { rig.gateway.sendDispatch(event.toUtf8(), FakeEtf::Term::fromJson(d)); };

        QVERIFY(deliver(9000));
        rig.http.queue("GET", channelPath(ch), LoopbackHttpServer::json(messagePage(ch, 100, 8999)));
        MoxClockTest::advance(1000);
        rig.client->fetchRecentHistoryForChannel(FlakeId(ch));
        QVERIFY(DiscordRig::waitUntil([&] { return fetched.count() == 1; }));
        QCOMPARE(stretches(rig.client, ch), QStringList({"8900-9000 live"}));

        // A change that leaves the channel readable keeps it live.
        send(harmless);
        QVERIFY(deliver(9001));
        QCOMPARE(stretches(rig.client, ch), QStringList({"8900-9001 live"}));

        send(revoke);
        QTRY_COMPARE(stretches(rig.client, ch), QStringList({"8900-9001"}));
        send(restore);
        QVERIFY(deliver(9100));
        QCOMPARE(stretches(rig.client, ch), QStringList({"8900-9001", "9100-9100 live"}));
        QCOMPARE(DisStretch::newest(rig.client->db, FlakeId(ch)).hi, qint64(9100));
    }

    // A failed page is asked again after a wait that doubles from 2 s and is
    // at least what a 429 asks for; a refusal stands until the channel is
    // opened again.
    void failedPagesWaitAndRefusalsStand()
    {
        FakeClockScope clock(1000000);
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(FlakeId(503), QStringLiteral("tok-retry"), QStringLiteral("sess-r"));
        QVERIFY(s);
        const quint64 ch = 60;
        QSignalSpy fetched(rig.client, &DisClient::channelHistoryFetched);
        LoopbackHttpServer::Response limited = LoopbackHttpServer::json(R"({"retry_after":30})", 429);
        limited.header("Retry-After", "30");
        const LoopbackHttpServer::Response failures[] = {LoopbackHttpServer::Response::withStatus(503, "{}"),
            LoopbackHttpServer::Response::withStatus(502, "{}"), limited};
        const int waits[] = {2000, 4000, 30000};
        rig.client->fetchChannelHistoryEarlierThanMessage(FlakeId(ch), FlakeId(5000));
        for (int i = 0; i < 3; ++i) {
            rig.http.queue("GET", channelPath(ch), failures[i]);
            if (i > 0) {
                MoxClockTest::advance(waits[i - 1]);
                s->historyTimer->stop();
                fire(s->historyRetryTimer);
            }
            QTRY_COMPARE(historyTargets(rig.http).size(), i + 1);
            QTRY_COMPARE(s->historyRetries.size(), 1);
            QCOMPARE(s->historyRetryTimer->interval(), waits[i]);
            // The same page is not asked again while it waits.
            rig.client->fetchChannelHistoryEarlierThanMessage(FlakeId(ch), FlakeId(5000));
            QVERIFY(s->historyQueue.isEmpty());
        }
        rig.http.queue("GET", channelPath(ch), LoopbackHttpServer::json(messagePage(ch, 100, 4999)));
        MoxClockTest::advance(30000);
        s->historyTimer->stop();
        fire(s->historyRetryTimer);
        QTRY_COMPARE(fetched.count(), 1);
        QVERIFY(s->historyFailures.isEmpty());
        QCOMPARE(historyTargets(rig.http),
            QStringList(QVector<QString>(4, QStringLiteral("60/messages?limit=100&before=5000")).toList()));

        // Refused: not asked again, not even the newest page, until opened again.
        rig.http.queue("GET", channelPath(ch), LoopbackHttpServer::json(R"({"code":50001})", 403));
        MoxClockTest::advance(1000);
        s->historyTimer->stop();
        rig.client->fetchChannelHistoryEarlierThanMessage(FlakeId(ch), FlakeId(4900));
        QTRY_VERIFY(s->refusedHistory.contains(FlakeId(ch)));
        QVERIFY(s->historyRetries.isEmpty());
        MoxClockTest::advance(1000);
        rig.client->fetchChannelHistoryEarlierThanMessage(FlakeId(ch), FlakeId(4900));
        rig.client->fetchRecentHistoryForChannel(FlakeId(ch));
        QVERIFY(s->historyQueue.isEmpty());
        QCOMPARE(historyTargets(rig.http).size(), 5);
        rig.client->channelOpened(FlakeId(ch));
        rig.http.queue("GET", channelPath(ch), LoopbackHttpServer::json(messagePage(ch, 100, 4899)));
        rig.client->fetchChannelHistoryEarlierThanMessage(FlakeId(ch), FlakeId(4900));
        QTRY_COMPARE(fetched.count(), 2);
        QCOMPARE(historyTargets(rig.http).size(), 6);
    }

    // A page that inflates past its limit is refused as it arrives, without
    // ever being held, and fails like any failed page: the channel can ask
    // again, and a compressed page that fits is stored. An error answer is
    // read only for its log line, so far less of it is taken.
    void compressedBombsAreRefused_data()
    {
        QTest::addColumn<bool>("gzip");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("limit");
        QTest::newRow("gzip page") << true << 200 << (qint64(1) << 20);
        QTest::newRow("deflate page") << false << 200 << (qint64(1) << 20);
        // The usual 64 MiB limit for answers, yet an error's body stops far sooner.
        QTest::newRow("gzip error answer") << true << 500 << qint64(0);
    }
    void compressedBombsAreRefused()
    {
        QFETCH(bool, gzip);
        QFETCH(int, status);
        QFETCH(qint64, limit);
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(FlakeId(504), QStringLiteral("tok-bomb"));
        QVERIFY(s);
        if (limit > 0)
            DisClientTestSeam::setJsonReplyMaxBytes(limit);
        QSignalSpy fetched(rig.client, &DisClient::channelHistoryFetched);
        const QByteArray coding = gzip ? "gzip" : "deflate";
        rig.http.queue("GET", channelPath(60),
            LoopbackHttpServer::json(GzipBody::bomb(qint64(96) << 20, "[{\"id\":\"1\",\"content\":\"", ' ', gzip),
                status)
                .header("Content-Encoding", coding));
        rig.http.route("GET", channelPath(60),
            LoopbackHttpServer::json(GzipBody::compress(messagePage(60, 3, 9000), gzip))
                .header("Content-Encoding", coding));
        MoxClockTest::setFakeNow(1000000);
        const EvLogMark mark;
        // Shown: its failed newest page is asked again.
        rig.client->channelShown(FlakeId(60));

        QVERIFY(PeakRss::reset());
        const qint64 before = PeakRss::peakKb();
        rig.client->fetchRecentHistoryForChannel(FlakeId(60));
        QTRY_VERIFY(!rig.client->channelsWithFetchedHistory().contains(FlakeId(60)));
        const qint64 grownKb = PeakRss::peakKb() - before;
        QVERIFY2(grownKb < 24 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(grownKb)));
        QCOMPARE(mark.lines(QStringLiteral("Discord API answer refused: too large once decoded")).size(), 1);
        QCOMPARE(mark.lines(QStringLiteral("Channel history fetch error:")).size(), 1);
        QCOMPARE(rig.http.requests("GET", channelPath(60)).last().header("accept-encoding"),
            QByteArray("gzip, deflate"));
        QCOMPARE(fetched.count(), 0);
        QCOMPARE(messagesIn(rig.client, 60), 0);

        // Asked again once the first wait after a failure is over.
        s->historyTimer->stop();
        QCOMPARE(s->historyRetryTimer->interval(), 2000);
        MoxClockTest::advance(2000);
        fire(s->historyRetryTimer);
        QTRY_COMPARE(fetched.count(), 1);
        QCOMPARE(messagesIn(rig.client, 60), 3);
        QCOMPARE(rig.http.requestCount(channelPath(60)), 2);
    }

    // Every ask of a page is logged with its reason once it is queued: a
    // view's second ask of a marked channel is no ask, a check asks through
    // the mark.
    void pageAskIsLoggedWithItsReason()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(FlakeId(506), QStringLiteral("tok-asklog"));
        QVERIFY(s);
        rig.http.route("GET", channelPath(62), LoopbackHttpServer::json(messagePage(62, 2, 9200)));
        QSignalSpy fetched(rig.client, &DisClient::channelHistoryFetched);
        const EvLogMark mark;
        rig.client->askHistoryPage(DisHistoryAsk::View, DisQueuedChanFetch::MakeMostRecent(FlakeId(62)));
        QTRY_COMPARE(fetched.count(), 1);
        rig.client->askHistoryPage(DisHistoryAsk::View, DisQueuedChanFetch::MakeMostRecent(FlakeId(62)));
        QCOMPARE(s->historyQueue.size(), 0);
        rig.client->askHistoryPage(DisHistoryAsk::Check, DisQueuedChanFetch::MakeMostRecent(FlakeId(62)), s);
        QCOMPARE(mark.lines(QStringLiteral("Asking the newest messages of channel 62 (view)")).size(), 1);
        QCOMPARE(mark.lines(QStringLiteral("Asking the newest messages of channel 62 (check)")).size(), 1);
    }

    // A page that stops coming is given up after 30 s without progress (the
    // time since the last bytes, not since the request), then fails like any
    // failed page: asked again after a wait.
    void stalledPageTimesOutAndIsAskedAgain()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(FlakeId(505), QStringLiteral("tok-stall"));
        QVERIFY(s);
        const QByteArray page = messagePage(61, 2, 9100);
        // Half the page, then nothing: the rest never comes.
        LoopbackHttpServer::Response half = LoopbackHttpServer::json(page.left(page.size() / 2));
        half.header("Content-Length", QByteArray::number(page.size()));
        half.hold = true;
        rig.http.queue("GET", channelPath(61), half);
        rig.http.route("GET", channelPath(61), LoopbackHttpServer::json(page));
        QSignalSpy fetched(rig.client, &DisClient::channelHistoryFetched);
        MoxClockTest::setFakeNow(1000000);
        const EvLogMark mark;
        // Shown: its failed newest page is asked again.
        rig.client->channelShown(FlakeId(61));

        rig.client->fetchRecentHistoryForChannel(FlakeId(61));
        QTRY_COMPARE(rig.http.heldCount(), 1);
        QNetworkReply* reply = runningReply(s);
        QVERIFY(reply);
        QTimer* timeout = findTimer(reply, "disRestTransferTimeout");
        QVERIFY(timeout);
        QVERIFY(timeout->isActive());
        QCOMPARE(timeout->interval(), 30000);
        QSignalSpy progress(reply, &QNetworkReply::readyRead);
        MoxClockTest::advance(20000);
        rig.http.releaseHeld();
        QTRY_VERIFY(progress.count() > 0);

        // 40 s since the request, 20 s since the bytes: it waits out the rest.
        MoxClockTest::advance(20000);
        fire(timeout);
        QVERIFY(!reply->isFinished());
        QVERIFY(timeout->isActive());
        QCOMPARE(timeout->interval(), 10000);
        QVERIFY(rig.client->channelsWithFetchedHistory().contains(FlakeId(61)));

        MoxClockTest::advance(10000);
        fire(timeout);
        QTRY_VERIFY(!rig.client->channelsWithFetchedHistory().contains(FlakeId(61)));
        QCOMPARE(mark.lines(QStringLiteral("Discord API request timed out after 30000 ms without progress")).size(), 1);
        QCOMPARE(mark.lines(QStringLiteral("Channel history fetch error:")).size(), 1);
        QCOMPARE(fetched.count(), 0);

        // Asked again once the first wait after a failure is over.
        s->historyTimer->stop();
        QCOMPARE(s->historyRetryTimer->interval(), 2000);
        MoxClockTest::advance(2000);
        fire(s->historyRetryTimer);
        QTRY_COMPARE(fetched.count(), 1);
        QCOMPARE(messagesIn(rig.client, 61), 2);
    }

    void pinsAreFetchedOncePerChannel()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        const FlakeId me(502);
        QVERIFY(rig.identifySession(me, QString()));
        QSignalSpy pins(rig.client, &DisClient::channelPinnedMessagesFetched);
        QByteArray page = messagePage(50, 2, 7000, true);
        page.replace(R"("id":"6999","channel_id":"50","type":0,"content":"m1","pinned":true)",
            R"("id":"6999","channel_id":"50","type":0,"content":"m1","pinned":false)");
        rig.http.route("GET", channelPath(50, "/pins"), LoopbackHttpServer::json(page));
        rig.http.route("GET", channelPath(51, "/pins"), LoopbackHttpServer::json("[]"));

        // Unknown or null own users ask nothing and leave no marker.
        rig.client->fetchChannelPinnedMessages(FlakeId(999), FlakeId(50));
        rig.client->fetchChannelPinnedMessages(FlakeId(), FlakeId(50));
        QVERIFY(rig.client->channelsWithFetchedPinnedMessages().isEmpty());

        rig.client->fetchChannelPinnedMessages(me, FlakeId(50));
        QVERIFY(rig.client->channelsWithFetchedPinnedMessages().contains(FlakeId(50)));
        rig.client->fetchChannelPinnedMessages(me, FlakeId(50));
        QTRY_COMPARE(pins.count(), 1);
        QCOMPARE(pins.at(0).at(0).value<FlakeId>(), FlakeId(50));
        QCOMPARE(countRows(rig.client->db, "select count(*) from channel_pinned_message where channel_id = ?", 50), 1);
        QCOMPARE(countRows(rig.client->db, "select count(*) from channel_pinned_message where message_id = ?", 7000),
            1);
        QCOMPARE(messagesIn(rig.client, 50), 2);
        // Without a token the request carries none.
        const LoopbackHttpServer::Request first = rig.http.requests().last();
        QVERIFY(first.header("authorization").isNull());

        // Another channel's pins act as a barrier: the repeat sent nothing.
        rig.client->fetchChannelPinnedMessages(me, FlakeId(51));
        QTRY_COMPARE(pins.count(), 2);
        QCOMPARE(rig.http.requestCount(channelPath(50, "/pins")), 1);

        // After a client state reset the pins are fetched again.
        rig.client->hack_clearAllClientData();
        QVERIFY(rig.client->channelsWithFetchedPinnedMessages().isEmpty());
        rig.client->fetchChannelPinnedMessages(me, FlakeId(50));
        QTRY_COMPARE(pins.count(), 3);
        QCOMPARE(rig.http.requestCount(channelPath(50, "/pins")), 2);
    }

    // The pins of a session that goes away while its worker stores them are
    // still announced: the completion goes to the client.
    void pinsCompletionOutlivesTheSession()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        const FlakeId me(503);
        DisSession* s = rig.identifySession(me, QString());
        QVERIFY(s);
        QSignalSpy pins(rig.client, &DisClient::channelPinnedMessagesFetched);
        rig.http.route("GET", channelPath(52, "/pins"), LoopbackHttpServer::json(messagePage(52, 1, 8000, true)));

        // The worker is held, so the reply's store step waits behind it.
        QSemaphore hold;
        Utils::invokeOnThread(s->worker, [&hold] { hold.acquire(); });
        rig.client->fetchChannelPinnedMessages(me, FlakeId(52));
        QTRY_COMPARE(rig.http.requestCount(channelPath(52, "/pins")), 1);
        QTRY_VERIFY(s->networkManager()->findChildren<QNetworkReply*>().isEmpty());

        rig.client->d->sessions.removeOne(s);
        hold.release();
        delete s;
        QTRY_COMPARE(pins.count(), 1);
        QCOMPARE(pins.at(0).at(0).value<FlakeId>(), FlakeId(52));
        QCOMPARE(countRows(rig.client->db, "select count(*) from channel_pinned_message where channel_id = ?", 52), 1);
    }

    // A newest page joins the account's live stretch only when the account
    // received the channel without a break from the page's sending to its
    // storing, and an arrival below what is stored starts nothing: otherwise
    // the next arrival stretches the live stretch over posts never delivered.
    void newestPageJoinsOnlyUnbrokenDelivery_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("asked while the guild is away") << "away ask";
        QTest::newRow("on its way as the guild goes") << "away flight";
        QTest::newRow("on its way as access goes and comes") << "access flight";
        QTest::newRow("READY without a user") << "bad ready";
        QTest::newRow("a frame that cannot be read") << "bad frame";
        QTest::newRow("an old message delivered") << "old arrival";
    }
    void newestPageJoinsOnlyUnbrokenDelivery()
    {
        QFETCH(QString, what);
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 80, kReadAndHistory));
        QVERIFY(g.deliver(9000));
        QVERIFY(g.page(messagePage(80, 100, 8999)));
        QCOMPARE(stretches(g.rig.client, 80), QStringList({"8900-9000 live"}));
        const int asked = g.asked();
        QStringList expected{"8900-9000"};

        if (what == "away ask") {
            QVERIFY(g.away());
            g.request();
            // Held, and marked so that changes do not ask it again.
            QVERIFY(g.marked());
            QVERIFY(g.s->historyQueue.isEmpty() && g.s->historyInFlight.isEmpty());
            QVERIFY(g.guild(kReadAndHistory));
            // Received again: asked when next shown.
            QVERIFY(!g.marked());
            QCOMPARE(g.asked(), asked);
        } else if (what == "away flight" || what == "access flight") {
            g.rig.http.route("GET", channelPath(80), LoopbackHttpServer::json("[]"));
            LoopbackHttpServer::Response held = LoopbackHttpServer::json(messagePage(80, 100, 9100));
            held.hold = true;
            g.ask(held);
            QTRY_COMPARE(g.rig.http.heldCount(), 1);
            const QJsonObject channel = guildJson(80, 502, kReadAndHistory)["channels"].toArray()[0].toObject();
            QJsonObject denied = channel;
            denied["permission_overwrites"] = QJsonArray{
                QJsonObject{{"id", "502"}, {"type", "member"}, {"allow", 0}, {"deny", kRead}}};
            if (what == "away flight") {
                QVERIFY(g.away());
            } else {
                QVERIFY(g.dispatch("CHANNEL_UPDATE", denied));
                QVERIFY(g.dispatch("CHANNEL_UPDATE", channel));
            }
            const int was = g.fetched->count();
            g.rig.http.releaseHeld();
            QVERIFY(DiscordRig::waitUntil([&] { return g.fetched->count() > was; }));
            expected = QStringList{"8900-9100"};
            if (what == "away flight") {
                QVERIFY(g.marked());
                QVERIFY(g.guild(kReadAndHistory));
                QVERIFY(!g.marked());
                QCOMPARE(g.asked(), asked + 1);
            } else {
                // Overtaken by a break while the channel is received: asked again.
                QCOMPARE(g.s->historyQueue.size(), 1);
                MoxClockTest::advance(1000);
                fire(g.s->historyTimer);
                QVERIFY(DiscordRig::waitUntil([&] { return g.fetched->count() > was + 1; }));
                QCOMPARE(g.asked(), asked + 2);
            }
        } else if (what == "bad ready") {
            QSignalSpy error(g.rig.client, &DisClient::gatewayProtocolError);
            g.rig.gateway.sendDispatch("READY",
                FakeEtf::Term::map({{FakeEtf::Term::bin("session_id"), FakeEtf::Term::bin("sess-b")}}));
            QVERIFY(error.wait());
        } else if (what == "bad frame") {
            g.rig.gateway.sendRawEtf(QByteArray("\x83\x74\x00\x00\x00\x01\x6d", 7));
        } else if (what == "old arrival") {
            QVERIFY(g.away());
            QVERIFY(g.guild(kReadAndHistory));
            QVERIFY(g.deliver(8950));
        }
        QVERIFY(g.deliver(9300));
        expected << "9300-9300 live";
        QCOMPARE(stretches(g.rig.client, 80), expected);
    }

    // A newest page queued to be asked again (after a failure) when its
    // guild goes away is held when its turn comes, not asked in the outage.
    void queuedNewestPageWaitsOutAnOutage()
    {
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 88, kReadAndHistory));
        g.rig.client->channelShown(FlakeId(88));
        g.ask(LoopbackHttpServer::Response::withStatus(503, "{}"));
        QTRY_COMPARE(g.s->historyRetries.size(), 1);
        // Another channel's page leaves as the wait ends: the retry queues behind it.
        g.rig.http.route("GET", channelPath(89), LoopbackHttpServer::json("[]"));
        MoxClockTest::advance(2000);
        g.s->historyTimer->stop();
        g.rig.client->fetchRecentHistoryForChannel(FlakeId(89));
        fire(g.s->historyRetryTimer);
        QCOMPARE(g.s->historyQueue.size(), 1);
        QVERIFY(g.away());
        MoxClockTest::advance(1000);
        fire(g.s->historyTimer);
        QVERIFY(g.s->historyQueue.isEmpty());
        for (const DisSession::HistorySent& sent : qAsConst(g.s->historyInFlight))
            QVERIFY(sent.fetch.channel != FlakeId(88));
        QVERIFY(g.marked());
        QVERIFY(g.guild(kReadAndHistory));
        QVERIFY(!g.marked());
        QCOMPARE(g.asked(), 1);
    }

    // The same for a group the account leaves while the page is on its way:
    // the page makes no one live, and what arrives once the account is back
    // in the group starts a stretch of its own.
    void leavingAGroupBreaksDelivery()
    {
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 87, kReadAndHistory));
        g.ch = 86;
        const QJsonObject group{{"id", "86"}, {"type", 3}, {"owner_id", "7"},
            {"recipients", QJsonArray{QJsonObject{{"id", "7"}, {"username", "auth"}, {"discriminator", "0007"}}}}};
        QVERIFY(g.dispatch("CHANNEL_CREATE", group));
        QVERIFY(g.deliver(9000));
        QVERIFY(g.page(messagePage(86, 100, 8999)));
        QCOMPARE(stretches(g.rig.client, 86), QStringList({"8900-9000 live"}));
        LoopbackHttpServer::Response held = LoopbackHttpServer::json(messagePage(86, 100, 9100));
        held.hold = true;
        g.ask(held);
        QTRY_COMPARE(g.rig.http.heldCount(), 1);
        QVERIFY(g.dispatch("CHANNEL_DELETE", QJsonObject{{"id", "86"}, {"type", 3}}));
        const int was = g.fetched->count();
        g.rig.http.releaseHeld();
        QVERIFY(DiscordRig::waitUntil([&] { return g.fetched->count() > was; }));
        QCOMPARE(stretches(g.rig.client, 86), QStringList({"8900-9100"}));
        QVERIFY(g.dispatch("CHANNEL_CREATE", group));
        QVERIFY(g.deliver(9300));
        QCOMPARE(stretches(g.rig.client, 86), QStringList({"8900-9100", "9300-9300 live"}));
    }

    // The account removed from the guild or the group and added again: a
    // break like the guild away or the group left. What arrives once it is
    // back starts a stretch of its own, and a newest page is not asked while
    // it is out of the guild.
    void removalBreaksDelivery_data()
    {
        QTest::addColumn<bool>("group");
        QTest::newRow("guild") << false;
        QTest::newRow("group") << true;
    }
    void removalBreaksDelivery()
    {
        QFETCH(bool, group);
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 87, kReadAndHistory));
        const QJsonObject own{{"id", "502"}, {"username", "own"}, {"discriminator", "0001"}};
        if (group) {
            g.ch = 86;
            QVERIFY(g.dispatch("CHANNEL_CREATE",
                QJsonObject{{"id", "86"}, {"type", 3}, {"owner_id", "7"},
                    {"recipients",
                        QJsonArray{QJsonObject{{"id", "7"}, {"username", "auth"}, {"discriminator", "0007"}}}}}));
        }
        QVERIFY(g.deliver(9000));
        QVERIFY(g.page(messagePage(g.ch, 100, 8999)));
        const QString live = QStringLiteral("8900-9000 live");
        QCOMPARE(stretches(g.rig.client, g.ch), QStringList({live}));
        const quint64 breaks = g.s->deliveryBreaks;
        if (group)
            QVERIFY(g.dispatch("CHANNEL_RECIPIENT_REMOVE", QJsonObject{{"channel_id", "86"}, {"user", own}}));
        else
            QVERIFY(g.dispatch("GUILD_MEMBER_REMOVE", QJsonObject{{"guild_id", "9"}, {"user", own}}));
        QTRY_VERIFY(g.s->deliveryBreaks > breaks);
        QCOMPARE(stretches(g.rig.client, g.ch), QStringList({"8900-9000"}));
        if (!group) {
            QVERIFY(g.s->awayGuilds.contains(FlakeId(9)));
            const int asked = g.asked();
            g.request();
            QVERIFY(g.marked());
            QVERIFY(g.s->historyQueue.isEmpty() && g.s->historyInFlight.isEmpty());
            QCOMPARE(g.asked(), asked);
        }
        // Added again.
        if (group)
            QVERIFY(g.dispatch("CHANNEL_RECIPIENT_ADD", QJsonObject{{"channel_id", "86"}, {"user", own}}));
        else
            QVERIFY(g.guild(kReadAndHistory));
        QVERIFY(!g.s->awayGuilds.contains(FlakeId(9)));
        QVERIFY(g.deliver(9300));
        QCOMPARE(stretches(g.rig.client, g.ch), QStringList({"8900-9000", "9300-9300 live"}));
    }

    // An account receives a channel only on evidence. With the store emptied
    // and the new READY listing the guild unavailable, its channel is
    // unknown: its newest page is not asked until the guild is back, and then
    // once; what the account kept live of the guild's channels ends there.
    void unknownChannelWaitsForItsGuild()
    {
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 80, kReadAndHistory));
        QVERIFY(g.deliver(9000));
        QVERIFY(g.page(messagePage(80, 100, 8999)));
        g.rig.client->hack_clearAllClientData();
        QSignalSpy named(g.rig.client, &DisClient::authTokenAcquiredUserInfo);
        DiscordRig::ReadyGuild away;
        away.id = FlakeId(9);
        away.unavailable = true;
        DiscordRig::ReadyGuild other;
        other.id = FlakeId(10);
        other.channels = {FlakeId(81)};
        g.rig.gateway.sendDispatch("READY", DiscordRig::readyFor(g.own, QStringLiteral("sess-b"), {away, other}));
        QVERIFY(named.wait());
        QTRY_VERIFY(g.s->awayGuilds.contains(FlakeId(9)));
        const int asked = g.asked();
        g.request();
        QVERIFY(g.marked());
        QVERIFY(g.s->historyQueue.isEmpty() && g.s->historyInFlight.isEmpty());
        // A known channel of a guild that is there is asked as ever.
        g.rig.http.queue("GET", channelPath(81), LoopbackHttpServer::json(messagePage(81, 2, 7001)));
        const int was = g.fetched->count();
        requestPage(g.rig, g.s, 81, 0);
        QVERIFY(DiscordRig::waitUntil([&] { return g.fetched->count() > was; }));
        QCOMPARE(stretches(g.rig.client, 81), QStringList({"7000-7001 live"}));
        QCOMPARE(g.asked(), asked);
        // Known once the guild is back: asked when next shown.
        QVERIFY(g.guild(kReadAndHistory));
        QVERIFY(!g.marked());
        // A stretch still live for the account, however it went away, ends
        // when the guild comes back.
        QVERIFY(g.away());
        DisStretch::add(g.rig.client->db, FlakeId(80), 8500, 8600, g.own, true);
        QVERIFY(g.guild(kReadAndHistory));
        QCOMPARE(stretches(g.rig.client, 80), QStringList({"8500-8600"}));
        QVERIFY(g.page(messagePage(80, 100, 9100)));
        QCOMPARE(g.asked(), asked + 1);
        QVERIFY(g.deliver(9200));
        QCOMPARE(stretches(g.rig.client, 80), QStringList({"8500-8600", "9001-9200 live"}));
    }

    // A newest page sent while the account did not receive the channel (the
    // store did not know it) joins no live stretch when it lands after the
    // channel's guild arrived: it is asked again once.
    void pageSentBeforeTheGuildArrivedIsAskedAgain()
    {
        FakeClockScope clock(1000000);
        GuildRig g;
        g.own = FlakeId(502);
        g.ch = 80;
        QVERIFY(g.rig.start());
        g.s = g.rig.identifySession(g.own, QStringLiteral("tok-502"), QStringLiteral("sess-a"));
        QVERIFY(g.s);
        g.fetched = new QSignalSpy(g.rig.client, &DisClient::channelHistoryFetched);
        g.created = new QSignalSpy(g.rig.client, &DisClient::messageCreated);
        LoopbackHttpServer::Response held = LoopbackHttpServer::json(messagePage(80, 100, 9000));
        held.hold = true;
        g.ask(held);
        QTRY_COMPARE(g.rig.http.heldCount(), 1);
        QVERIFY(g.guild(kReadAndHistory));
        g.rig.http.route("GET", channelPath(80), LoopbackHttpServer::json(messagePage(80, 100, 9100)));
        const int was = g.fetched->count();
        g.rig.http.releaseHeld();
        QVERIFY(DiscordRig::waitUntil([&] { return g.fetched->count() > was; }));
        QCOMPARE(stretches(g.rig.client, 80), QStringList({"8901-9000"}));
        QCOMPARE(g.s->historyQueue.size(), 1);
        MoxClockTest::advance(1000);
        fire(g.s->historyTimer);
        QVERIFY(DiscordRig::waitUntil([&] { return g.fetched->count() > was + 1; }));
        QCOMPARE(g.asked(), 2);
        QVERIFY(g.deliver(9200));
        QCOMPARE(stretches(g.rig.client, 80), QStringList({"8901-9200 live"}));
    }

    // An empty page says the channel (or all below its anchor) is empty only
    // when nothing contradicts it: not where the account may not read the
    // history, nor where the store holds rows in the range. Such a page
    // holds the channel, marked, until the account's access changes.
    void emptyPagesClaimOnlyWhatNothingContradicts_data()
    {
        QTest::addColumn<int>("perms");
        QTest::addColumn<quint64>("before");
        QTest::addColumn<QString>("against");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("newest, history unreadable") << kRead << quint64(0) << "" << QStringList();
        QTest::newRow("newest, a row stored") << kReadAndHistory << quint64(0) << "row" << QStringList();
        QTest::newRow("newest, a last message known") << kReadAndHistory << quint64(0) << "last" << QStringList();
        QTest::newRow("older, history unreadable") << kRead << quint64(7000) << "" << QStringList();
        QTest::newRow("older, a row stored below") << kReadAndHistory << quint64(7000) << "row" << QStringList();
        // Gone for good: it says nothing against the empty answer.
        QTest::newRow("older, only a row told deleted below")
            << kReadAndHistory << quint64(7000) << "deleted row" << QStringList({"0-6999"});
        QTest::newRow("newest, nothing against it") << kReadAndHistory << quint64(0) << "" << QStringList({"0-0 live"});
        QTest::newRow("older, nothing against it") << kReadAndHistory << quint64(7000) << "" << QStringList({"0-6999"});
    }
    void emptyPagesClaimOnlyWhatNothingContradicts()
    {
        QFETCH(int, perms);
        QFETCH(quint64, before);
        QFETCH(QString, against);
        QFETCH(QStringList, after);
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 82, perms));
        if (against == "last") {
            // As READY or the channel's event names it; the message itself
            // may be gone.
            QJsonObject channel = guildJson(82, 502, perms)["channels"].toArray()[0].toObject();
            channel["last_message_id"] = "8000";
            QVERIFY(g.dispatch("CHANNEL_UPDATE", channel));
        }
        if (against.endsWith("row")) {
            // Rows only, as pinned messages bring them.
            g.rig.http.queue("GET", channelPath(82, "/pins"), LoopbackHttpServer::json(messagePage(82, 1, 100, true)));
            QSignalSpy pins(g.rig.client, &DisClient::channelPinnedMessagesFetched);
            g.s->fetchPinnedMessages(FlakeId(82));
            QVERIFY(pins.wait());
        }
        if (against == "deleted row") {
            QVERIFY(g.dispatch("MESSAGE_DELETE", QJsonObject{{"id", "100"}, {"channel_id", "82"}, {"guild_id", "9"}}));
            QCOMPARE(listed(g.rig.client, 82), QStringLiteral("100:deleted"));
        }
        QVERIFY(g.page("[]", before));
        QCOMPARE(stretches(g.rig.client, 82), after);
        const bool held = after.isEmpty();
        QCOMPARE(g.rig.client->channelsWithOldestMessageFetched().isEmpty(), held);
        QCOMPARE(g.s->historyOnHold.contains(FlakeId(82)), held);
        if (!held)
            return;
        // Not asked again, of either kind, until the user opens the channel
        // again or the account's access changes.
        if (before == 0) {
            g.rig.client->channelOpened(FlakeId(82));
            QVERIFY(!g.marked());
            QVERIFY(g.page("[]"));
            QVERIFY(g.marked());
            QVERIFY(g.s->historyOnHold.contains(FlakeId(82)));
            QVERIFY(stretches(g.rig.client, 82).isEmpty());
        }
        const int asked = g.asked();
        g.request(before);
        g.request(0);
        QVERIFY(g.s->historyQueue.isEmpty() && g.s->historyInFlight.isEmpty());
        QVERIFY(g.marked());
        QVERIFY(g.dispatch("GUILD_ROLE_UPDATE",
            QJsonObject{{"guild_id", "9"},
                {"role", QJsonObject{{"id", "11"}, {"name", "r"}, {"permissions", kReadAndHistory}}}}));
        QVERIFY(!g.marked());
        QVERIFY(g.s->historyOnHold.isEmpty());
        QVERIFY(g.page(messagePage(82, 3, 9000)));
        QCOMPARE(g.asked(), asked + 1);
        // Short: it proves its listed span only, the beginning not.
        QVERIFY(g.rig.client->channelsWithOldestMessageFetched().isEmpty());
        QCOMPARE(stretches(g.rig.client, 82), QStringList({"8998-9000 live"}));
    }

    // A store reset drops every session's pages, queued, waiting or on their
    // way, with their failure counts; a page already on its way to the store
    // writes nothing, or its rows would sit live over what the reset emptied.
    void storeResetDropsHistoryRequests()
    {
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 83, kReadAndHistory));
        g.ask(LoopbackHttpServer::Response::withStatus(503, "{}"), 7000);
        QTRY_COMPARE(g.s->historyRetries.size(), 1);
        QCOMPARE(g.s->historyFailures.value(FlakeId(83)), 1);

        // The worker busy: the newest page waits for it, decoded.
        QSemaphore hold;
        Utils::invokeOnThread(g.s->worker, [&hold] { hold.acquire(); });
        g.ask(LoopbackHttpServer::json(messagePage(83, 100, 9000)));
        QTRY_COMPARE(g.asked(), 2);
        QTRY_VERIFY(!runningReply(g.s));
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        g.rig.client->fetchChannelHistoryEarlierThanMessage(FlakeId(83), FlakeId(6000));
        QCOMPARE(g.s->historyQueue.size(), 1);
        QCOMPARE(g.s->historyInFlight.size(), 1);

        g.rig.client->hack_clearAllClientData();
        QVERIFY(g.s->historyQueue.isEmpty());
        QVERIFY(g.s->historyRetries.isEmpty());
        QVERIFY(g.s->historyInFlight.isEmpty());
        QVERIFY(g.s->historyFailures.isEmpty());
        hold.release();
        // Stored after the page had its turn on the worker.
        QVERIFY(g.deliver(9500));
        QCOMPARE(messagesIn(g.rig.client, 83), 1);
        QCOMPARE(stretches(g.rig.client, 83), QStringList({"9500-9500 live"}));
        MoxClockTest::advance(300000);
        fire(g.s->historyTimer);
        fire(g.s->historyRetryTimer);
        QCoreApplication::processEvents();
        QCOMPARE(g.asked(), 2);
    }

    // Opening a channel asks its history at once: the wait after a failure is
    // cut (the doubling kept), unless the service's own wait holds; a page on
    // its way for more than 30 s is aborted, as no failure, and asked anew.
    void openingAChannelAsksAtOnce()
    {
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 84, kReadAndHistory));
        g.rig.client->channelShown(FlakeId(84));
        auto reopen = [&] {
            g.s->historyTimer->stop();
            MoxClockTest::advance(1000);
            g.rig.client->channelOpened(FlakeId(84));
            if (!g.marked())
                g.rig.client->fetchRecentHistoryForChannel(FlakeId(84));
        };
        auto idle = [&] { return g.s->historyQueue.isEmpty() && g.s->historyInFlight.isEmpty(); };
        g.ask(LoopbackHttpServer::Response::withStatus(503, "{}"));
        QTRY_COMPARE(g.s->historyRetries.size(), 1);
        QCOMPARE(g.s->historyRetryTimer->interval(), 2000);
        g.rig.http.queue("GET", channelPath(84), LoopbackHttpServer::Response::withStatus(502, "{}"));
        reopen();
        QCOMPARE(g.s->historyInFlight.size(), 1);
        QTRY_COMPARE(g.s->historyRetries.size(), 1);
        QCOMPARE(g.s->historyRetryTimer->interval(), 4000);
        QCOMPARE(g.asked(), 2);

        // The service's own wait holds.
        LoopbackHttpServer::Response limited = LoopbackHttpServer::json(R"({"retry_after":30})", 429);
        limited.header("Retry-After", "30");
        g.rig.http.queue("GET", channelPath(84), limited);
        reopen();
        QTRY_COMPARE(g.s->historyRetries.size(), 1);
        QCOMPARE(g.asked(), 3);
        reopen();
        QVERIFY(idle());
        QCOMPARE(g.s->historyRetries.size(), 1);
        MoxClockTest::advance(30000);

        // A page that drips: kept while young, aborted and asked anew once old.
        LoopbackHttpServer::Response drip = LoopbackHttpServer::json(messagePage(84, 2, 9000));
        drip.hold = true;
        g.rig.http.queue("GET", channelPath(84), drip);
        reopen();
        QTRY_COMPARE(g.rig.http.heldCount(), 1);
        MoxClockTest::advance(28000);
        reopen();
        QVERIFY(g.s->historyQueue.isEmpty());
        QCOMPARE(g.s->historyInFlight.size(), 1);
        // Exactly 30 s: still kept.
        reopen();
        QVERIFY(g.s->historyQueue.isEmpty());
        QCOMPARE(g.s->historyInFlight.size(), 1);
        g.rig.http.queue("GET", channelPath(84), LoopbackHttpServer::json(messagePage(84, 2, 9000)));
        const int was = g.fetched->count();
        reopen();
        QVERIFY(DiscordRig::waitUntil([&] { return g.fetched->count() > was; }));
        QCOMPARE(g.asked(), 5);
        QVERIFY(g.s->historyRetries.isEmpty());
        QVERIFY(g.s->historyFailures.isEmpty());
        QCOMPARE(messagesIn(g.rig.client, 84), 2);
    }

    // A moderator's purge deletes each of its messages, in one change set.
    void bulkDeleteDeletesEveryMessage()
    {
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 85, kReadAndHistory));
        QVERIFY(g.page(messagePage(85, 3, 9002)));
        QSignalSpy changes(g.rig.client, &DisClient::disChanges);
        g.rig.gateway.sendDispatch("MESSAGE_DELETE_BULK",
            FakeEtf::Term::fromJson(
                QJsonObject{{"ids", QJsonArray{"9000", "9002", "12345"}}, {"channel_id", "85"}, {"guild_id", "9"}}));
        QVERIFY(changes.wait());
        const DisChanges c = changes.first().first().value<DisChanges>();
        QStringList deleted;
        for (const DisChange::Item& it : c.items) {
            QCOMPARE(int(it.type), int(DisChange::MessageDeleted));
            QCOMPARE(it.id1, FlakeId(85));
            deleted << it.id0.toString();
        }
        QCOMPARE(deleted, QStringList({"9000", "9002", "12345"}));
        QCOMPARE(countRows(g.rig.client->db, "select count(*) from message where channel_id = ? and deleted = 1", 85),
            2);
        QCOMPARE(countRows(g.rig.client->db, "select deleted from message where id = ?", 9001), 0);
    }

    // A delete sticks: a page, pins, mentions or a late arrival whose copy
    // predates the delete neither clears the flag of a stored row nor stores
    // a message deleted before any of them brought it.
    void deletesStick_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<bool>("bulk");
        for (const char* writer : {"page", "pins", "mentions", "arrival"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, one by one").arg(writer))) << writer << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, in bulk").arg(writer))) << writer << true;
        }
    }
    void deletesStick()
    {
        QFETCH(QString, writer);
        QFETCH(bool, bulk);
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 85, kReadAndHistory));
        // 9001 stored, 9003 not yet.
        QVERIFY(g.page(messagePage(85, 2, 9001)));
        QSignalSpy changes(g.rig.client, &DisClient::disChanges);
        if (bulk) {
            g.rig.gateway.sendDispatch("MESSAGE_DELETE_BULK",
                FakeEtf::Term::fromJson(
                    QJsonObject{{"ids", QJsonArray{"9001", "9003"}}, {"channel_id", "85"}, {"guild_id", "9"}}));
        } else {
            for (const char* id : {"9001", "9003"}) {
                g.rig.gateway.sendDispatch("MESSAGE_DELETE",
                    FakeEtf::Term::fromJson(QJsonObject{{"id", id}, {"channel_id", "85"}, {"guild_id", "9"}}));
            }
        }
        QTRY_COMPARE(changes.count(), bulk ? 1 : 2);

        // A copy of 9000 to 9004 taken before the deletes.
        const QByteArray stale = messagePage(85, 5, 9004, writer == "pins");
        if (writer == "page") {
            QVERIFY(g.page(stale));
        } else if (writer == "pins") {
            g.rig.http.queue("GET", channelPath(85, "/pins"), LoopbackHttpServer::json(stale));
            QSignalSpy pins(g.rig.client, &DisClient::channelPinnedMessagesFetched);
            g.s->fetchPinnedMessages(FlakeId(85));
            QVERIFY(pins.wait());
            // All but the one never stored.
            QCOMPARE(countRows(g.rig.client->db, "select count(*) from channel_pinned_message where channel_id = ?",
                         85),
                4);
        } else if (writer == "mentions") {
            g.rig.http.queue("GET", "/api/v6/users/@me/mentions", LoopbackHttpServer::json(stale));
            DisClientMentionsFetchParams mentions;
            mentions.ownUserId = g.own;
            QObject owner;
            DisDreadFetchOp* op = g.rig.client->fetchMentions(mentions, &owner);
            QVERIFY(op);
            QSignalSpy finished(op, &DisDreadFetchOp::finished);
            QVERIFY(finished.wait());
        } else {
            for (quint64 id = 9000; id <= 9004; ++id)
                QVERIFY(g.deliver(id));
            // An edit of the unstored one stores nothing of it either (and
            // announces nothing: the next arrival tells it was handled).
            QJsonObject edit = messageJson(85, 9003);
            edit["content"] = QStringLiteral("edited");
            g.rig.gateway.sendDispatch("MESSAGE_UPDATE", FakeEtf::Term::fromJson(edit));
            QVERIFY(g.deliver(9005));
        }
        QCOMPARE(listed(g.rig.client, 85).remove(QStringLiteral(" 9005")),
            QStringLiteral("9000 9001:deleted 9002 9004"));
    }

    // A page is a snapshot from when it was asked: it puts back neither the
    // text before a newer edit nor reactions changed live since.
    void pagesKeepNewerEditsAndReactions()
    {
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 85, kReadAndHistory));
        QVERIFY(g.page(messagePage(85, 2, 9001)));
        auto row = [&] {
            MoxStmt q(g.rig.client->db,
                "select content, edited, (select count(*) from message_emoji_reaction_count where message_id = "
                "m.id) from message m where id = 9001");
            return q.step() ? QStringLiteral("%1 %2 %3").arg(q.colString(0)).arg(q.colInt(1)).arg(q.colInt(2))
                            : QString();
        };
        auto edit = [&](const char* content, const char* at) {
            QJsonObject e = messageJson(85, 9001);
            e["content"] = QString::fromLatin1(content);
            if (at)
                e["edited_timestamp"] = QString::fromLatin1(at);
            return g.dispatch("MESSAGE_UPDATE", e);
        };
        QCOMPARE(row(), QStringLiteral("m0 0 0"));

        // The newest page is asked, then held while an edit and a reaction come.
        LoopbackHttpServer::Response held = LoopbackHttpServer::json(messagePage(85, 2, 9001));
        held.hold = true;
        const int was = g.fetched->count();
        g.ask(held);
        QTRY_COMPARE(g.rig.http.heldCount(), 1);
        MoxClockTest::advance(10);
        QVERIFY(edit("edited", "2026-12-16T23:00:00.000000+00:00"));
        QVERIFY(g.dispatch("MESSAGE_REACTION_ADD",
            QJsonObject{{"user_id", "7"}, {"channel_id", "85"}, {"message_id", "9001"}, {"guild_id", "9"},
                {"emoji", QJsonObject{{"id", QJsonValue()}, {"name", "x"}}}}));
        QCOMPARE(row(), QStringLiteral("edited 1 1"));
        g.rig.http.releaseHeld();
        QTRY_VERIFY(g.fetched->count() > was);
        QCOMPARE(row(), QStringLiteral("edited 1 1"));

        // An update without an edit time keeps the edit; a later edit and a
        // page asked after it replace it.
        QVERIFY(edit("stale", nullptr));
        QCOMPARE(row(), QStringLiteral("edited 1 1"));
        QVERIFY(edit("again", "2026-12-16T23:05:00.000000+00:00"));
        QCOMPARE(row(), QStringLiteral("again 1 1"));
        QJsonObject fresh = messageJson(85, 9001);
        fresh["content"] = QStringLiteral("last");
        fresh["edited_timestamp"] = QStringLiteral("2026-12-16T23:06:00.000000+00:00");
        QVERIFY(g.page(QJsonDocument(QJsonArray{fresh, messageJson(85, 9000)}).toJson(QJsonDocument::Compact)));
        QCOMPARE(row(), QStringLiteral("last 1 0"));
    }

    // Coming back into a guild or a group lifts the refusals and holds its
    // channels collected while the account was out.
    void comingBackLiftsWhatGoingAwaySet_data()
    {
        const QJsonObject own{{"id", "502"}, {"username", "own"}, {"discriminator", "0001"}};
        const QJsonObject group{{"id", "86"}, {"type", 3}, {"owner_id", "7"},
            {"recipients", QJsonArray{QJsonObject{{"id", "7"}, {"username", "auth"}, {"discriminator", "0007"}}}}};
        QTest::addColumn<quint64>("channel");
        QTest::addColumn<QByteArray>("leave");
        QTest::addColumn<QJsonObject>("leaveData");
        QTest::addColumn<QByteArray>("back");
        QTest::addColumn<QJsonObject>("backData");
        const QJsonObject guild = guildJson(85, 502, kReadAndHistory);
        QTest::newRow("kicked") << quint64(85) << QByteArray("GUILD_DELETE") << QJsonObject{{"id", "9"}}
                                << QByteArray("GUILD_CREATE") << guild;
        QTest::newRow("removed") << quint64(85) << QByteArray("GUILD_MEMBER_REMOVE")
                                 << QJsonObject{{"guild_id", "9"}, {"user", own}} << QByteArray("GUILD_CREATE")
                                 << guild;
        const QJsonObject removal{{"channel_id", "86"}, {"user", own}};
        QTest::newRow("group re-added") << quint64(86) << QByteArray("CHANNEL_RECIPIENT_REMOVE") << removal
                                        << QByteArray("CHANNEL_RECIPIENT_ADD") << removal;
        QTest::newRow("group created again") << quint64(86) << QByteArray("CHANNEL_RECIPIENT_REMOVE") << removal
                                             << QByteArray("CHANNEL_CREATE") << group;
        QTest::newRow("group names the user again") << quint64(86) << QByteArray("CHANNEL_RECIPIENT_REMOVE") << removal
                                                    << QByteArray("CHANNEL_UPDATE") << group;
    }

    void comingBackLiftsWhatGoingAwaySet()
    {
        QFETCH(quint64, channel);
        QFETCH(QByteArray, leave);
        QFETCH(QJsonObject, leaveData);
        QFETCH(QByteArray, back);
        QFETCH(QJsonObject, backData);
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 85, kReadAndHistory));
        QVERIFY(g.dispatch("CHANNEL_CREATE",
            QJsonObject{{"id", "86"}, {"type", 3}, {"owner_id", "7"},
                {"recipients",
                    QJsonArray{QJsonObject{{"id", "7"}, {"username", "auth"}, {"discriminator", "0007"}}}}}));
        g.ch = channel;
        QVERIFY(g.page(messagePage(channel, 100, 9100)));
        // Some leaves announce nothing: a message after it tells it was handled.
        g.rig.gateway.sendDispatch(leave, FakeEtf::Term::fromJson(leaveData));
        QVERIFY(g.dispatch("MESSAGE_CREATE", messageJson(87, 1)));

        // Out: a scroll is refused, and a guild's newest page held.
        g.ask(LoopbackHttpServer::json(R"({"code":50001})", 403), 9001);
        QTRY_VERIFY(g.s->refusedHistory.contains(FlakeId(channel)));
        g.s->earlierOnHold.insert(FlakeId(channel));
        g.s->historyOnHold.insert(FlakeId(channel));
        g.rig.client->d->fetchedHistoryChannels.insert(FlakeId(channel));

        // Back: all of it ends, and the next pages go out.
        QVERIFY(g.dispatch(back, backData));
        QVERIFY(!g.s->refusedHistory.contains(FlakeId(channel)));
        QVERIFY(!g.s->earlierOnHold.contains(FlakeId(channel)));
        QVERIFY(!g.s->historyOnHold.contains(FlakeId(channel)));
        QVERIFY(!g.marked());
        QVERIFY(g.page(messagePage(channel, 100, 9000), 9001));
        QCOMPARE(messagesIn(g.rig.client, channel), 200);
    }

    // A store wipe keeps the deleted ids: a late copy of a message deleted
    // before it, from a worker still behind, is not listed.
    void deletesOutliveAStoreWipe()
    {
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 85, kReadAndHistory));
        QVERIFY(g.deliver(9001));
        QSignalSpy changes(g.rig.client, &DisClient::disChanges);
        g.rig.gateway.sendDispatch("MESSAGE_DELETE",
            FakeEtf::Term::fromJson(QJsonObject{{"id", "9001"}, {"channel_id", "85"}, {"guild_id", "9"}}));
        QTRY_COMPARE(changes.count(), 1);
        g.rig.client->hack_clearAllClientData();
        QCOMPARE(messagesIn(g.rig.client, 85), 0);
        QVERIFY(g.deliver(9001));
        QVERIFY(g.deliver(9002));
        QCOMPARE(listed(g.rig.client, 85), QStringLiteral("9002"));
    }

    // With two accounts in a guild, history goes through one that can read
    // the channel, a refusal stands only for the account refused (until its
    // access changes), and a page asked through one account stands for the
    // same page asked through the other.
    void twoAccountsShareTheAsking()
    {
        FakeClockScope clock(1000000);
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* first = rig.identifySession(FlakeId(601), QStringLiteral("tok-first"), QStringLiteral("s1"));
        DisSession* second = rig.identifySession(FlakeId(602), QStringLiteral("tok-second"), QStringLiteral("s2"));
        QVERIFY(first && second);
        const QJsonArray denyFirst{QJsonObject{{"id", "601"}, {"type", "member"}, {"allow", 0}, {"deny", kRead}}};
        QSignalSpy changes(rig.client, &DisClient::disChanges);
        for (int i = 0; i < 2; ++i) {
            QJsonObject g = guildJson(90, 601 + i, kReadAndHistory, denyFirst);
            QJsonArray channels = g["channels"].toArray();
            channels.append(QJsonObject{{"id", "91"}, {"guild_id", "9"}, {"type", 0}, {"name", "d"}, {"position", 1}});
            g["channels"] = channels;
            rig.gateway.useConnection(i);
            rig.gateway.sendDispatch("GUILD_CREATE", FakeEtf::Term::fromJson(g));
            QVERIFY(DiscordRig::waitUntil([&] { return changes.count() > i; }));
        }
        auto pace = [&] {
            first->historyTimer->stop();
            second->historyTimer->stop();
            MoxClockTest::advance(1000);
        };
        auto lastToken = [&](quint64 ch) {
            return rig.http.requests("GET", channelPath(ch)).last().header("authorization");
        };

        // Only the second reads channel 90.
        rig.http.route("GET", channelPath(90), LoopbackHttpServer::json("[]"));
        rig.client->fetchRecentHistoryForChannel(FlakeId(90));
        QTRY_COMPARE(rig.http.requestCount(channelPath(90)), 1);
        QCOMPARE(lastToken(90), QByteArray("tok-second"));
        QTRY_VERIFY(second->historyInFlight.isEmpty());

        // The same page, asked through either account while one is on its way.
        pace();
        LoopbackHttpServer::Response held = LoopbackHttpServer::json(messagePage(91, 100, 8900));
        held.hold = true;
        rig.http.queue("GET", channelPath(91), held);
        rig.client->fetchChannelHistoryEarlierThanMessage(FlakeId(91), FlakeId(8901));
        QTRY_COMPARE(rig.http.heldCount(), 1);
        QCOMPARE(first->historyInFlight.size(), 1);
        pace();
        rig.client->askHistoryPage(DisHistoryAsk::View, DisQueuedChanFetch::MakeEarlierThan(FlakeId(91), FlakeId(8901)),
            second);
        QVERIFY(second->historyQueue.isEmpty() && second->historyInFlight.isEmpty());
        rig.http.releaseHeld();
        QTRY_VERIFY(first->historyInFlight.isEmpty());

        // Both read 91; the first is refused, the second asked.
        pace();
        rig.http.queue("GET", channelPath(91), LoopbackHttpServer::json(R"({"code":50001})", 403));
        rig.http.route("GET", channelPath(91), LoopbackHttpServer::json(messagePage(91, 100, 9000)));
        rig.client->fetchChannelHistoryEarlierThanMessage(FlakeId(91), FlakeId(9500));
        QTRY_VERIFY(first->refusedHistory.contains(FlakeId(91)));
        QVERIFY(second->refusedHistory.isEmpty());
        pace();
        rig.client->fetchChannelHistoryEarlierThanMessage(FlakeId(91), FlakeId(9500));
        QTRY_COMPARE(rig.http.requestCount(channelPath(91)), 3);
        QCOMPARE(lastToken(91), QByteArray("tok-second"));
        QTRY_VERIFY(second->historyInFlight.isEmpty());

        // The first account's access changed: its refusal ends.
        rig.gateway.useConnection(0);
        rig.gateway.sendDispatch("GUILD_ROLE_UPDATE",
            FakeEtf::Term::fromJson(QJsonObject{{"guild_id", "9"},
                {"role", QJsonObject{{"id", "11"}, {"name", "r"}, {"permissions", kReadAndHistory}}}}));
        QTRY_VERIFY(first->refusedHistory.isEmpty());
        QCOMPARE(rig.http.requestCount(channelPath(91)), 3);
    }

    // A newest page refused on its way while the account's access changed
    // (read access given back) is asked again, and its rows are listed; a
    // refusal with no change since it was asked stands.
    void refusalOlderThanAnAccessChangeIsAskedAgain()
    {
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(504, 86, kReadAndHistory));
        LoopbackHttpServer::Response refused = LoopbackHttpServer::json(R"({"code":50001})", 403);
        refused.hold = true;
        g.rig.http.queue("GET", channelPath(86), refused);
        g.request();
        QTRY_COMPARE(g.rig.http.heldCount(), 1);
        const quint64 breaks = g.s->deliveryBreaks;
        QVERIFY(g.dispatch("GUILD_ROLE_UPDATE",
            QJsonObject{{"guild_id", "9"},
                {"role", QJsonObject{{"id", "11"}, {"name", "r"}, {"permissions", kReadAndHistory}}}}));
        QTRY_VERIFY(g.s->deliveryBreaks > breaks);
        g.rig.http.route("GET", channelPath(86), LoopbackHttpServer::json(messagePage(86, 30, 9100)));
        g.s->historyTimer->stop();
        MoxClockTest::advance(1000);
        g.rig.http.releaseHeld();
        QTRY_COMPARE(g.fetched->count(), 1);
        QCOMPARE(g.asked(), 2);
        QCOMPARE(messagesIn(g.rig.client, 86), 30);
        QVERIFY(g.s->refusedHistory.isEmpty());

        g.rig.http.queue("GET", channelPath(86), LoopbackHttpServer::json(R"({"code":50001})", 403));
        g.request();
        QTRY_VERIFY(g.s->refusedHistory.contains(FlakeId(86)));
        MoxClockTest::advance(1000);
        g.s->historyTimer->stop();
        g.request();
        QVERIFY(g.s->historyQueue.isEmpty());
        QCOMPARE(g.asked(), 3);
    }

    // A failed newest page is asked again after its wait only while some
    // view shows its channel, through whichever account may read it then,
    // until a page lands and its rows are listed. Once no view shows the
    // channel its waiting page goes and the channel stays unmarked, so
    // opening it asks again; the doubling is kept throughout.
    void shownChannelAsksItsFailedNewestPageAgain()
    {
        FakeClockScope clock(1000000);
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* first = rig.identifySession(FlakeId(601), QStringLiteral("tok-first"), QStringLiteral("s1"));
        DisSession* second = rig.identifySession(FlakeId(602), QStringLiteral("tok-second"), QStringLiteral("s2"));
        QVERIFY(first && second);
        QSignalSpy changes(rig.client, &DisClient::disChanges);
        for (int i = 0; i < 2; ++i) {
            rig.gateway.useConnection(i);
            rig.gateway.sendDispatch("GUILD_CREATE", FakeEtf::Term::fromJson(guildJson(90, 601 + i, kReadAndHistory)));
            QVERIFY(DiscordRig::waitUntil([&] { return changes.count() > i; }));
        }
        QSignalSpy fetched(rig.client, &DisClient::channelHistoryFetched);
        const FlakeId ch(90);
        auto pace = [&] {
            first->historyTimer->stop();
            second->historyTimer->stop();
            MoxClockTest::advance(1000);
        };
        // What a view does on showing the channel, answered with a 500.
        auto openFailing = [&] {
            pace();
            const int failed = first->historyFailures.value(ch);
            rig.http.queue("GET", channelPath(90), LoopbackHttpServer::Response::withStatus(500, "{}"));
            rig.client->channelOpened(ch);
            if (!rig.client->channelsWithFetchedHistory().contains(ch))
                rig.client->fetchRecentHistoryForChannel(ch);
            return DiscordRig::waitUntil([&] { return first->historyFailures.value(ch) > failed; });
        };
        auto idle = [&] {
            return first->historyQueue.isEmpty() && first->historyInFlight.isEmpty() && second->historyQueue.isEmpty()
                && second->historyInFlight.isEmpty();
        };
        auto fireRetry = [&] {
            pace();
            MoxClockTest::advance(first->historyRetryTimer->interval());
            fire(first->historyRetryTimer);
        };
        auto marked = [&] { return rig.client->channelsWithFetchedHistory().contains(ch); };

        // Shown by no view: not asked again.
        QVERIFY(openFailing());
        QVERIFY(first->historyRetries.isEmpty());
        QVERIFY(idle());
        QVERIFY(!marked());

        // Shown by two views: waits while either shows it, goes with the last.
        rig.client->channelShown(ch);
        rig.client->channelShown(ch);
        QVERIFY(openFailing());
        QCOMPARE(first->historyRetries.size(), 1);
        QCOMPARE(first->historyRetryTimer->interval(), 4000);
        rig.client->channelHidden(ch);
        QCOMPARE(first->historyRetries.size(), 1);
        rig.client->channelHidden(ch);
        QVERIFY(!rig.client->isChannelShown(ch));
        QVERIFY(first->historyRetries.isEmpty());
        QVERIFY(!first->historyRetryTimer->isActive());
        fireRetry();
        QVERIFY(idle());
        QCOMPARE(rig.http.requestCount(channelPath(90)), 2);
        QVERIFY(!marked());

        // Opened again: asked at once. While its page waits the first account
        // loses the channel; the page goes through the second, and is listed.
        rig.client->channelShown(ch);
        QVERIFY(openFailing());
        QCOMPARE(rig.http.requestCount(channelPath(90)), 3);
        QCOMPARE(first->historyRetryTimer->interval(), 8000);
        const QJsonArray denyFirst{QJsonObject{{"id", "601"}, {"type", "member"}, {"allow", 0}, {"deny", kRead}}};
        const int was = changes.count();
        for (int i = 0; i < 2; ++i) {
            rig.gateway.useConnection(i);
            rig.gateway.sendDispatch("CHANNEL_UPDATE",
                FakeEtf::Term::fromJson(QJsonObject{{"id", "90"}, {"guild_id", "9"}, {"type", 0}, {"name", "c"},
                    {"position", 0}, {"permission_overwrites", denyFirst}}));
        }
        QVERIFY(DiscordRig::waitUntil([&] { return changes.count() > was + 1; }));
        QVERIFY(!rig.client->mayReadHistory(first, ch));
        rig.http.queue("GET", channelPath(90), LoopbackHttpServer::json(messagePage(90, 16, 9100)));
        fireRetry();
        QTRY_COMPARE(fetched.count(), 1);
        QCOMPARE(rig.http.requestCount(channelPath(90)), 4);
        QCOMPARE(rig.http.requests("GET", channelPath(90)).last().header("authorization"), QByteArray("tok-second"));
        QCOMPARE(messagesIn(rig.client, 90), 16);
        QVERIFY(marked());
        QVERIFY(first->historyRetries.isEmpty() && second->historyRetries.isEmpty());
    }

    // A fresh page proves its span whole: stored rows inside it that it does
    // not list were deleted unseen. 8901 to 9100 are stored before.
    void pagesTellDeletesMissedUnseen_data()
    {
        QTest::addColumn<bool>("away");
        QTest::addColumn<int>("rolePerms");
        QTest::addColumn<quint64>("before");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("deleted");
        const QByteArray full = pageOf(85, idsDown(9102, 9001, {9050, 9060}));
        QTest::newRow("guild away, back") << true << kReadAndHistory << quint64(0) << full << "9050 9060";
        QTest::newRow("short newest page over older rows")
            << false << kReadAndHistory << quint64(0) << pageOf(85, idsDown(9100, 9061, {9070})) << "9070";
        QTest::newRow("earlier page") << false << kReadAndHistory << quint64(9050)
                                      << pageOf(85, idsDown(9049, 8949, {9000})) << "9000";
        QTest::newRow("short earlier page with a row above its bound")
            << false << kReadAndHistory << quint64(9050)
            << pageOf(85, QVector<quint64>{9060} + idsDown(9049, 9040, {9045})) << "9045 9050-9059";
        QTest::newRow("before ignored") << false << kReadAndHistory << quint64(9001) << full << "";
        QTest::newRow("empty page") << false << kReadAndHistory << quint64(9050) << QByteArray("[]") << "";
        QTest::newRow("view only") << false << kRead << quint64(0) << full << "";
    }

    void pagesTellDeletesMissedUnseen()
    {
        QFETCH(bool, away);
        QFETCH(int, rolePerms);
        QFETCH(quint64, before);
        QFETCH(QByteArray, body);
        QFETCH(QString, deleted);
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 85, kReadAndHistory));
        QVERIFY(g.page(messagePage(85, 100, 9100)));
        QVERIFY(g.page(messagePage(85, 100, 9000), 9001));
        QCOMPARE(deletedRuns(g.rig.client, 85), QString());
        if (rolePerms != kReadAndHistory)
            QVERIFY(g.guild(rolePerms));
        if (away) {
            QVERIFY(g.away());
            QVERIFY(g.guild(rolePerms));
        }
        QSignalSpy changes(g.rig.client, &DisClient::disChanges);
        QVERIFY(g.page(body, before));
        QCOMPARE(deletedRuns(g.rig.client, 85), deleted);
        // Told as deletes are.
        int told = 0;
        for (const QList<QVariant>& args : changes) {
            const DisChanges set = args.at(0).value<DisChanges>();
            for (const DisChange::Item& item : set.items)
                told += item.type == DisChange::MessageDeleted && item.id1 == FlakeId(85);
        }
        QCOMPARE(told,
            countRows(g.rig.client->db, "select count(*) from message where channel_id = ? and deleted", 85));
        // A view-only account keeps receiving the channel live.
        if (rolePerms == kRead)
            QVERIFY(stretches(g.rig.client, 85).last().endsWith(QLatin1String(" live")));
    }

    // A page speaks only for rows it could have seen: a message heard live
    // (another's, or the own echo) after the page was asked, or less than
    // 10 s before it (a lagging read), is not marked deleted by its silence.
    void pagesJudgeOnlyRowsTheyCouldHaveSeen_data()
    {
        QTest::addColumn<bool>("whileAsked");
        QTest::addColumn<quint64>("author");
        QTest::addColumn<int>("heardBeforeMs");
        QTest::addColumn<QString>("deleted");
        QTest::newRow("another's, while the page is on its way") << true << quint64(7) << 0 << "";
        QTest::newRow("own echo, while the page is on its way") << true << quint64(502) << 0 << "";
        QTest::newRow("heard 5 s before the page") << false << quint64(7) << 5000 << "";
        QTest::newRow("heard 60 s before the page") << false << quint64(7) << 60000 << "9150";
    }
    void pagesJudgeOnlyRowsTheyCouldHaveSeen()
    {
        QFETCH(bool, whileAsked);
        QFETCH(quint64, author);
        QFETCH(int, heardBeforeMs);
        QFETCH(QString, deleted);
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 85, kReadAndHistory));
        QVERIFY(g.page(messagePage(85, 100, 9100)));
        // A full newest page whose span holds 9150, which it does not list.
        const QByteArray body = pageOf(85, idsDown(9201, 9101, {9150}));
        QJsonObject live = messageJson(85, 9150);
        live["author"] = QJsonObject{{"id", QString::number(author)}, {"username", "u"}, {"discriminator", "0001"}};
        if (whileAsked) {
            LoopbackHttpServer::Response held = LoopbackHttpServer::json(body);
            held.hold = true;
            const int was = g.fetched->count();
            g.ask(held);
            QTRY_COMPARE(g.rig.http.heldCount(), 1);
            MoxClockTest::advance(10);
            QVERIFY(g.dispatch("MESSAGE_CREATE", live));
            g.rig.http.releaseHeld();
            QVERIFY(DiscordRig::waitUntil([&] { return g.fetched->count() > was; }));
        } else {
            QVERIFY(g.dispatch("MESSAGE_CREATE", live));
            // Asking moves the clock 1 s on.
            MoxClockTest::advance(heardBeforeMs - 1000);
            QVERIFY(g.page(body));
        }
        QCOMPARE(deletedRuns(g.rig.client, 85), deleted);
        QCOMPARE(messagesIn(g.rig.client, 85), 201);
    }

    // A delete inferred from a page's silence heals once a channel page
    // asked after that page lists the row, also after a store wipe; a page
    // asked before it never heals it, whenever it lands; a told delete
    // sticks; a late live copy of an inferred id after a wipe is refused.
    void inferredDeletesHeal_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("row");
        QTest::newRow("a page asked later lists it") << "later page"
                                                     << "9050";
        QTest::newRow("a page asked later lists it after a wipe") << "wipe, later page"
                                                                  << "9050";
        QTest::newRow("a page asked before the inferring one lands after it") << "earlier page lands late"
                                                                              << "9050:deleted";
        QTest::newRow("told deleted, then a page lists it") << "told, later page"
                                                            << "9050:deleted";
        QTest::newRow("a late live copy after a wipe") << "wipe, live copy"
                                                       << "";
    }
    void inferredDeletesHeal()
    {
        QFETCH(QString, then);
        QFETCH(QString, row);
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 85, kReadAndHistory));
        QVERIFY(g.page(messagePage(85, 100, 9100)));
        const QByteArray without = pageOf(85, idsDown(9101, 9001, {9050}));
        const QByteArray with = pageOf(85, idsDown(9101, 9002));
        auto row9050 = [&] {
            MoxStmt q(g.rig.client->db, "select deleted from message where id = 9050");
            return !q.step() ? QString() : q.colBool(0) ? QStringLiteral("9050:deleted") : QStringLiteral("9050");
        };
        QSignalSpy changes(g.rig.client, &DisClient::disChanges);
        if (then == QLatin1String("earlier page lands late")) {
            // Asked first and held; the page that infers the delete is asked
            // after it (an earlier one: the newest stands while on its way).
            LoopbackHttpServer::Response held = LoopbackHttpServer::json(with);
            held.hold = true;
            const int was = g.fetched->count();
            g.ask(held);
            QTRY_COMPARE(g.rig.http.heldCount(), 1);
            QVERIFY(g.page(without, 9102));
            QCOMPARE(row9050(), QStringLiteral("9050:deleted"));
            changes.clear();
            g.rig.http.releaseHeld();
            QVERIFY(DiscordRig::waitUntil([&] { return g.fetched->count() > was + 1; }));
        } else {
            QVERIFY(g.page(without));
            QCOMPARE(row9050(), QStringLiteral("9050:deleted"));
            if (then.startsWith(QLatin1String("told"))) {
                QVERIFY(
                    g.dispatch("MESSAGE_DELETE", QJsonObject{{"id", "9050"}, {"channel_id", "85"}, {"guild_id", "9"}}));
            }
            if (then.startsWith(QLatin1String("wipe"))) {
                g.rig.client->hack_clearAllClientData();
                QSignalSpy named(g.rig.client, &DisClient::authTokenAcquiredUserInfo);
                g.rig.gateway.sendDispatch("READY", DiscordRig::readyFor(g.own, QStringLiteral("sess-b")));
                QVERIFY(named.wait());
                QVERIFY(g.guild(kReadAndHistory));
            }
            changes.clear();
            if (then.endsWith(QLatin1String("live copy")))
                QVERIFY(g.deliver(9050));
            else
                QVERIFY(g.page(with));
        }
        QCOMPARE(row9050(), row);
        // Shown again: told as a change, so every view redraws it.
        bool toldChanged = false;
        for (const QList<QVariant>& args : changes) {
            for (const DisChange::Item& item : args.at(0).value<DisChanges>().items)
                toldChanged = toldChanged || (item.type == DisChange::MessageChanged && item.id0 == FlakeId(9050));
        }
        QCOMPARE(toldChanged, row == QLatin1String("9050"));
        if (row == QLatin1String("9050"))
            QCOMPARE(deletedRuns(g.rig.client, 85), QString());
    }

    // A newest page that left a judgement open (a delete inferred, a row
    // heard less than 10 s before its ask left out, a later-asked page
    // landed first) is followed by the newest page once more when its
    // allowance has passed: one request, which asks no follow-up itself.
    // Nothing left open, nothing asked. 9001 to 9100 are stored before.
    void followUpSettlesWhatAPageLeftOpen_data()
    {
        QTest::addColumn<QString>("story");
        QTest::addColumn<QString>("deletedBefore");
        QTest::addColumn<QString>("deletedAfter");
        QTest::addColumn<bool>("followUp");
        QTest::newRow("an earlier-asked page lands after a later one") << "late"
                                                                       << "9050"
                                                                       << "" << true;
        QTest::newRow("a lagging page lists a message really deleted") << "lagging"
                                                                       << ""
                                                                       << "9050" << true;
        QTest::newRow("heard 3 s before the ask, deleted unheard") << "heard"
                                                                   << ""
                                                                   << "9150" << true;
        QTest::newRow("every row listed") << "whole"
                                          << ""
                                          << "" << false;
        QTest::newRow("busy: the row heard 3 s before the ask listed") << "busy"
                                                                       << ""
                                                                       << "" << false;
    }
    void followUpSettlesWhatAPageLeftOpen()
    {
        QFETCH(QString, story);
        QFETCH(QString, deletedBefore);
        QFETCH(QString, deletedAfter);
        QFETCH(bool, followUp);
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 85, kReadAndHistory));
        QVERIFY(g.page(messagePage(85, 100, 9100)));
        MoxClockTest::advance(60000);
        const QByteArray without = pageOf(85, idsDown(9101, 9001, {9050}));
        const QByteArray with = pageOf(85, idsDown(9101, 9002));
        QByteArray answer;
        if (story == QLatin1String("late")) {
            LoopbackHttpServer::Response held = LoopbackHttpServer::json(with);
            held.hold = true;
            const int was = g.fetched->count();
            g.ask(held);
            QTRY_COMPARE(g.rig.http.heldCount(), 1);
            QVERIFY(g.page(without, 9102));
            g.rig.http.releaseHeld();
            QVERIFY(DiscordRig::waitUntil([&] { return g.fetched->count() > was + 1; }));
            answer = with;
        } else if (story == QLatin1String("lagging")) {
            QVERIFY(g.page(without));
            QCOMPARE(deletedRuns(g.rig.client, 85), QStringLiteral("9050"));
            QVERIFY(g.page(with));
            answer = without;
        } else if (story == QLatin1String("whole")) {
            QVERIFY(g.page(with));
        } else {
            QVERIFY(g.deliver(9150));
            // Asking moves the clock 1 s on.
            MoxClockTest::advance(2000);
            const QVector<quint64> skip = story == QLatin1String("heard") ? QVector<quint64>{9150} : QVector<quint64>{};
            answer = pageOf(85, idsDown(9201, 9101, skip));
            QVERIFY(g.page(answer));
        }
        QCOMPARE(deletedRuns(g.rig.client, 85), deletedBefore);
        QTimer* timer = findTimer(g.s, "historyFollowUpTimer");
        QVERIFY(timer);
        QCOMPARE(timer->isActive(), followUp);
        const int asked = g.asked();
        const EvLogMark mark;
        // Fired early, nothing goes.
        fire(timer);
        QCOMPARE(g.asked(), asked);
        QCOMPARE(timer->isActive(), followUp);
        MoxClockTest::advance(11000);
        g.s->historyTimer->stop();
        if (followUp)
            g.rig.http.queue("GET", channelPath(85), LoopbackHttpServer::json(answer));
        const int was = g.fetched->count();
        fire(timer);
        if (followUp)
            QVERIFY(DiscordRig::waitUntil([&] { return g.fetched->count() > was; }));
        QCOMPARE(g.asked(), asked + (followUp ? 1 : 0));
        QCOMPARE(deletedRuns(g.rig.client, 85), deletedAfter);
        // The follow-up asks none of its own, whatever it judged.
        QVERIFY(!timer->isActive());
        QVERIFY(g.s->historyFollowUps.isEmpty());
        QCOMPARE(mark.lines(QStringLiteral("Asking the newest messages of channel 85 (follow-up)")).size(),
            followUp ? 1 : 0);
    }

    // A newest page of rows also speaks for the stored rows above its newest
    // listed row, under the rules inside its span: not for one heard live
    // less than 10 s before its ask, nor for one a page asked after it
    // listed; an empty newest page judges nothing. 9006 to 9105 are stored
    // from a page, then the guild goes away and comes back.
    void newestPageJudgesWhatLiesAboveIt_data()
    {
        QTest::addColumn<QString>("story");
        QTest::addColumn<QString>("deleted");
        QTest::newRow("the newest five deleted in the outage") << "outage"
                                                               << "9101-9105";
        QTest::newRow("an empty newest page") << "empty"
                                              << "";
        QTest::newRow("a later-asked page listed them first") << "later page"
                                                              << "";
    }
    void newestPageJudgesWhatLiesAboveIt()
    {
        QFETCH(QString, story);
        QFETCH(QString, deleted);
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 85, kReadAndHistory));
        QVERIFY(g.page(pageOf(85, idsDown(9105, 9006))));
        MoxClockTest::advance(60000);
        QVERIFY(g.away());
        QVERIFY(g.guild(kReadAndHistory));
        // Heard live 3 s before the ask, not yet listed: kept.
        QVERIFY(g.deliver(9106));
        MoxClockTest::advance(2000);
        const QByteArray newest = pageOf(85, idsDown(9100, 9001));
        if (story == QLatin1String("outage")) {
            QVERIFY(g.page(newest));
        } else if (story == QLatin1String("empty")) {
            QVERIFY(g.page("[]"));
        } else {
            LoopbackHttpServer::Response held = LoopbackHttpServer::json(newest);
            held.hold = true;
            const int was = g.fetched->count();
            g.ask(held);
            QTRY_COMPARE(g.rig.http.heldCount(), 1);
            QVERIFY(g.page(pageOf(85, idsDown(9105, 9006)), 9200));
            g.rig.http.releaseHeld();
            QVERIFY(DiscordRig::waitUntil([&] { return g.fetched->count() > was + 1; }));
        }
        QCOMPARE(deletedRuns(g.rig.client, 85), deleted);
        QCOMPARE(messagesIn(g.rig.client, 85), story == QLatin1String("empty") ? 101 : 106);
    }

    // The view asks a channel's newest page once while it is marked; a
    // follow-up is no view's ask and goes all the same. A follow-up that
    // fails is no failing edge and adds to no failure count: asked again
    // after its wait only while a view shows the channel, else let go with
    // its channel unmarked.
    void followUpGoesPastTheViewsMarkAndFailsQuietly_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::newRow("shown") << true;
        QTest::newRow("not shown") << false;
    }
    void followUpGoesPastTheViewsMarkAndFailsQuietly()
    {
        QFETCH(bool, shown);
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 85, kReadAndHistory));
        if (shown)
            g.rig.client->channelShown(FlakeId(85));
        // Four asks of the view, each after the last landed: one request.
        g.rig.http.queue("GET", channelPath(85), LoopbackHttpServer::json(messagePage(85, 100, 9100)));
        for (int i = 0; i < 4; ++i) {
            MoxClockTest::advance(1000);
            g.s->historyTimer->stop();
            g.rig.client->askHistoryPage(DisHistoryAsk::View, DisQueuedChanFetch::MakeMostRecent(FlakeId(85)));
            QVERIFY(DiscordRig::waitUntil([&] { return g.fetched->count() == 1; }));
        }
        QCOMPARE(g.asked(), 1);
        // A page that infers a delete, then its follow-up, which fails.
        MoxClockTest::advance(60000);
        QVERIFY(g.page(pageOf(85, idsDown(9101, 9001, {9050}))));
        QTimer* timer = findTimer(g.s, "historyFollowUpTimer");
        QVERIFY(timer->isActive());
        g.rig.http.queue("GET", channelPath(85), LoopbackHttpServer::Response::withStatus(503, "{}"));
        MoxClockTest::advance(11000);
        g.s->historyTimer->stop();
        fire(timer);
        QTRY_COMPARE(g.asked(), 3);
        QTRY_VERIFY(g.s->historyInFlight.isEmpty());
        QCOMPARE(g.rig.client->historyPageState(FlakeId(85), FlakeId()), DisHistoryPageState::NotAsked);
        QVERIFY(g.s->historyFailures.isEmpty());
        QVERIFY(g.s->historyRetries.isEmpty());
        QCOMPARE(g.marked(), shown);
        QCOMPARE(timer->isActive(), shown);
        if (!shown)
            return;
        QCOMPARE(timer->interval(), DisClientImpl::HistoryRetryFirstMs);
        // Asked again while shown; no longer shown when its time comes, let go.
        g.rig.http.queue("GET", channelPath(85), LoopbackHttpServer::json(pageOf(85, idsDown(9101, 9001, {9050}))));
        MoxClockTest::advance(DisClientImpl::HistoryRetryFirstMs);
        g.s->historyTimer->stop();
        fire(timer);
        QTRY_COMPARE(g.fetched->count(), 3);
        QCOMPARE(g.asked(), 4);
        QVERIFY(!timer->isActive());
    }

    // A lagging newest page shows 9050 deleted; its follow-up is let go
    // (it failed while the channel was closed, its channel was closed before
    // the retry of its failure, or no account heard the channel when it fell
    // due). The channel is unmarked then, so opening it again asks the
    // newest page, once, and 9050 shows again.
    void followUpLetGoLeavesTheNextOpeningToHeal_data()
    {
        QTest::addColumn<QString>("story");
        QTest::newRow("answered 503 while the channel is closed") << "closed";
        QTest::newRow("answered 503 while shown, closed before its retry") << "closed before retry";
        QTest::newRow("due while no account hears the channel") << "not heard";
    }
    void followUpLetGoLeavesTheNextOpeningToHeal()
    {
        QFETCH(QString, story);
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 85, kReadAndHistory));
        DisClient* c = g.rig.client;
        c->channelShown(FlakeId(85));
        QVERIFY(g.page(messagePage(85, 100, 9100)));
        MoxClockTest::advance(60000);
        QVERIFY(g.page(pageOf(85, idsDown(9101, 9001, {9050}))));
        QCOMPARE(deletedRuns(c, 85), QStringLiteral("9050"));
        QTimer* timer = findTimer(g.s, "historyFollowUpTimer");
        QVERIFY(timer->isActive());
        QVERIFY(g.marked());
        const auto due = [&](qint64 ms) {
            MoxClockTest::advance(ms);
            g.s->historyTimer->stop();
            fire(timer);
        };
        int asked = g.asked();
        if (story == QLatin1String("not heard")) {
            c->channelHidden(FlakeId(85));
            QVERIFY(g.away());
            // Opened and closed in the outage: held, so marked.
            c->channelShown(FlakeId(85));
            c->channelOpened(FlakeId(85));
            c->askHistoryPage(DisHistoryAsk::View, DisQueuedChanFetch::MakeMostRecent(FlakeId(85)));
            c->channelHidden(FlakeId(85));
            QVERIFY(g.marked());
            due(11000);
            // Unmarked as the follow-up goes; its guild's return would
            // unmark it too.
            QVERIFY(!g.marked());
            QVERIFY(g.guild(kReadAndHistory));
        } else {
            if (story == QLatin1String("closed"))
                c->channelHidden(FlakeId(85));
            g.rig.http.queue("GET", channelPath(85), LoopbackHttpServer::Response::withStatus(503, "{}"));
            due(11000);
            QTRY_COMPARE(g.asked(), asked + 1);
            QTRY_VERIFY(g.s->historyInFlight.isEmpty());
            ++asked;
            if (story == QLatin1String("closed before retry")) {
                QVERIFY(timer->isActive());
                QVERIFY(g.marked());
                c->channelHidden(FlakeId(85));
                due(DisClientImpl::HistoryRetryFirstMs);
            }
        }
        QVERIFY(!timer->isActive());
        QVERIFY(g.s->historyFollowUps.isEmpty());
        QCOMPARE(g.asked(), asked);
        QCOMPARE(deletedRuns(c, 85), QStringLiteral("9050"));

        // Opened again, as its tab does, and asked by the view on every
        // change: one newest page, which lists 9050.
        g.rig.http.queue("GET", channelPath(85), LoopbackHttpServer::json(pageOf(85, idsDown(9101, 9001))));
        MoxClockTest::advance(1000);
        g.s->historyTimer->stop();
        const int was = g.fetched->count();
        c->channelShown(FlakeId(85));
        c->channelOpened(FlakeId(85));
        for (int i = 0; i < 3; ++i)
            c->askHistoryPage(DisHistoryAsk::View, DisQueuedChanFetch::MakeMostRecent(FlakeId(85)));
        QVERIFY(DiscordRig::waitUntil([&] { return g.fetched->count() > was; }));
        c->askHistoryPage(DisHistoryAsk::View, DisQueuedChanFetch::MakeMostRecent(FlakeId(85)));
        QCOMPARE(g.asked(), asked + 1);
        QCOMPARE(deletedRuns(c, 85), QString());
        QVERIFY(g.marked());
        c->channelHidden(FlakeId(85));
    }

    // Two newest pages 3 s apart each leave a delete open: one follow-up
    // waits for the channel, asked once the later page's allowance has
    // passed, which settles both.
    void oneFollowUpWaitsPerChannel()
    {
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 85, kReadAndHistory));
        QVERIFY(g.page(messagePage(85, 100, 9100)));
        MoxClockTest::advance(60000);
        QVERIFY(g.page(pageOf(85, idsDown(9101, 9001, {9050}))));
        const qint64 firstSent = MoxClock::monotonicMs();
        MoxClockTest::advance(2000);
        QVERIFY(g.page(pageOf(85, idsDown(9101, 9001, {9050, 9040}))));
        QCOMPARE(deletedRuns(g.rig.client, 85), QStringLiteral("9040 9050"));
        QCOMPARE(g.s->historyFollowUps.size(), 1);
        QTimer* timer = findTimer(g.s, "historyFollowUpTimer");
        const int asked = g.asked();
        MoxClockTest::setFakeNow(firstSent + DisClientImpl::FollowUpAfterMs);
        g.s->historyTimer->stop();
        fire(timer);
        QCOMPARE(g.asked(), asked);
        QVERIFY(timer->isActive());
        g.rig.http.queue("GET", channelPath(85), LoopbackHttpServer::json(pageOf(85, idsDown(9101, 9001))));
        MoxClockTest::advance(3000);
        const int was = g.fetched->count();
        fire(timer);
        QVERIFY(DiscordRig::waitUntil([&] { return g.fetched->count() > was; }));
        QCOMPARE(g.asked(), asked + 1);
        QCOMPARE(deletedRuns(g.rig.client, 85), QString());
        QVERIFY(!timer->isActive());
        QVERIFY(g.s->historyFollowUps.isEmpty());
    }

    // A page of rows, however short (a lagging read one row short, a page
    // cut short), proves its listed span only, also over nothing stored: the
    // pages below it are asked, and only an empty one proves the beginning.
    // Once it is proven, the next newest page joins it and asks nothing
    // below. The fake holds 9250 down to the oldest, 9001 or 9191.
    void shortPagesProveTheirListedSpanOnly_data()
    {
        QTest::addColumn<bool>("wiped");
        QTest::addColumn<quint64>("oldest");
        QTest::addColumn<quint64>("before");
        QTest::addColumn<QByteArray>("cut");
        QTest::addColumn<QString>("claimed");
        QTest::addColumn<int>("pagesToTop");
        QTest::newRow("after a wipe, a small channel's whole first page")
            << true << quint64(9191) << quint64(0) << pageOf(85, idsDown(9250, 9191)) << "9191-9250 live" << 1;
        QTest::newRow("after a wipe, a first page one row short")
            << true << quint64(9001) << quint64(0) << pageOf(85, idsDown(9250, 9152)) << "9152-9250 live" << 3;
        QTest::newRow("after a wipe, a first page cut to 60")
            << true << quint64(9001) << quint64(0) << pageOf(85, idsDown(9250, 9191)) << "9191-9250 live" << 3;
        QTest::newRow("newest page cut to 60 over 250 stored")
            << false << quint64(9001) << quint64(0) << pageOf(85, idsDown(9250, 9191)) << "9051-9250 live" << 2;
        QTest::newRow("older page cut to 30 over older rows")
            << false << quint64(9001) << quint64(9051) << pageOf(85, idsDown(9050, 9021)) << "9021-9250 live" << 2;
    }
    void shortPagesProveTheirListedSpanOnly()
    {
        QFETCH(bool, wiped);
        QFETCH(quint64, oldest);
        QFETCH(quint64, before);
        QFETCH(QByteArray, cut);
        QFETCH(QString, claimed);
        QFETCH(int, pagesToTop);
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 85, kReadAndHistory));
        if (wiped) {
            g.rig.client->hack_clearAllClientData();
            QSignalSpy named(g.rig.client, &DisClient::authTokenAcquiredUserInfo);
            g.rig.gateway.sendDispatch("READY", DiscordRig::readyFor(g.own, QStringLiteral("sess-b")));
            QVERIFY(named.wait());
            QVERIFY(g.guild(kReadAndHistory));
        } else {
            // 250 rows: two full pages, and the oldest 50 from the pins.
            QVERIFY(g.page(pageOf(85, idsDown(9250, 9151))));
            QVERIFY(g.page(pageOf(85, idsDown(9150, 9051)), 9151));
            g.rig.http.queue("GET", channelPath(85, "/pins"),
                LoopbackHttpServer::json(pageOf(85, idsDown(9050, 9001))));
            QSignalSpy pins(g.rig.client, &DisClient::channelPinnedMessagesFetched);
            g.s->fetchPinnedMessages(FlakeId(85));
            QVERIFY(pins.wait());
            QCOMPARE(messagesIn(g.rig.client, 85), 250);
            MoxClockTest::advance(60000);
        }
        QVERIFY(g.page(cut, before));
        QCOMPARE(deletedRuns(g.rig.client, 85), QString());
        QCOMPARE(stretches(g.rig.client, 85), QStringList{claimed});
        QVERIFY(!g.rig.client->channelsWithOldestMessageFetched().contains(FlakeId(85)));
        // The reader walks to the top: each page below the oldest stretch's
        // lower end, as the fake lists it, until the empty one.
        const int asked = g.asked();
        for (int i = 0; i < 5 && stretches(g.rig.client, 85).first() != QLatin1String("0-9250 live"); ++i) {
            const quint64 anchor = stretches(g.rig.client, 85).first().section('-', 0, 0).toULongLong();
            QCOMPARE(g.rig.client->historyPageState(FlakeId(85), FlakeId(anchor)), DisHistoryPageState::NotAsked);
            const quint64 lo = anchor - 1 >= oldest + 99 ? anchor - 100 : oldest;
            QVERIFY(g.page(anchor > oldest ? pageOf(85, idsDown(anchor - 1, lo)) : QByteArray("[]"), anchor));
        }
        QCOMPARE(g.asked() - asked, pagesToTop);
        QCOMPARE(stretches(g.rig.client, 85), QStringList{"0-9250 live"});
        QCOMPARE(deletedRuns(g.rig.client, 85), QString());
        QCOMPARE(messagesIn(g.rig.client, 85), int(9251 - oldest));
        QVERIFY(g.rig.client->channelsWithOldestMessageFetched().contains(FlakeId(85)));
        // The next newest page joins the beginning: nothing below is asked.
        QVERIFY(g.deliver(9251));
        MoxClockTest::advance(60000);
        QVERIFY(g.page(pageOf(85, idsDown(9251, qMax<quint64>(oldest, 9152)))));
        QCOMPARE(stretches(g.rig.client, 85), QStringList{"0-9251 live"});
        QVERIFY(g.rig.client->channelsWithOldestMessageFetched().contains(FlakeId(85)));
    }

    // A row of the channel not told deleted, stored below what the empty
    // page that claimed the beginning saw, withdraws the claim: the stretch
    // then starts at the oldest row a channel page listed in it; a lone row
    // from anything else stretches nothing. 9151 to 9250 are stored, then
    // the empty page below 9151 claims the beginning.
    void aRowBelowAClaimedBeginningWithdrawsIt_data()
    {
        QTest::addColumn<QString>("story");
        QTest::addColumn<QString>("stretch");
        QTest::newRow("a page below it lists 40 rows") << "page"
                                                       << "9111-9250 live";
        QTest::newRow("the pins bring a lone row below it") << "pins"
                                                            << "9151-9250 live";
        QTest::newRow("the pins bring a row told deleted") << "deleted pins"
                                                           << "0-9250 live";
    }
    void aRowBelowAClaimedBeginningWithdrawsIt()
    {
        QFETCH(QString, story);
        QFETCH(QString, stretch);
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 85, kReadAndHistory));
        QVERIFY(g.page(pageOf(85, idsDown(9250, 9151))));
        QVERIFY(g.page("[]", 9151));
        QCOMPARE(stretches(g.rig.client, 85), QStringList{"0-9250 live"});
        QVERIFY(g.rig.client->channelsWithOldestMessageFetched().contains(FlakeId(85)));
        const EvLogMark mark;
        if (story == QLatin1String("page")) {
            QVERIFY(g.page(pageOf(85, idsDown(9150, 9111)), 9151));
        } else {
            if (story == QLatin1String("deleted pins"))
                QVERIFY(
                    g.dispatch("MESSAGE_DELETE", QJsonObject{{"id", "9000"}, {"channel_id", "85"}, {"guild_id", "9"}}));
            g.rig.http.queue("GET", channelPath(85, "/pins"), LoopbackHttpServer::json(pageOf(85, {9000})));
            QSignalSpy pins(g.rig.client, &DisClient::channelPinnedMessagesFetched);
            g.s->fetchPinnedMessages(FlakeId(85));
            QVERIFY(pins.wait());
        }
        QCOMPARE(stretches(g.rig.client, 85), QStringList{stretch});
        const bool stands = stretch.startsWith(QLatin1String("0-"));
        QCOMPARE(g.rig.client->channelsWithOldestMessageFetched().contains(FlakeId(85)), stands);
        QCOMPARE(mark.lines(QStringLiteral("Channel 85: a page listed messages below its claimed beginning")).size(),
            story == QLatin1String("page") ? 1 : 0);
        QCOMPARE(deletedRuns(g.rig.client, 85), QString());
        if (stands)
            return;
        // The walk down goes on from there, and an empty page claims it again.
        const quint64 lo = stretch.section('-', 0, 0).toULongLong();
        QVERIFY(g.page(pageOf(85, idsDown(lo - 1, 9000)), lo));
        QVERIFY(g.page("[]", 9000));
        QCOMPARE(stretches(g.rig.client, 85), QStringList{"0-9250 live"});
        QVERIFY(g.rig.client->channelsWithOldestMessageFetched().contains(FlakeId(85)));
    }

    // What a live event changed while a page was on its way stays when the
    // page lands: an embed-only update (a link preview), and, on a message
    // the page brings first, a reaction, which the page counts; the mentions
    // page is such a page too.
    void liveChangesOutliveAPageOnItsWay_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<quint64>("message");
        QTest::addColumn<int>("pageCount");
        QTest::addColumn<QByteArray>("event");
        QTest::addColumn<QString>("shown");
        QTest::newRow("embed-only update")
            << "newest" << quint64(9001) << 5 << QByteArray("MESSAGE_UPDATE") << "embeds 1, +1 5";
        QTest::newRow("reaction added to a message the page brings first")
            << "newest" << quint64(9300) << 6 << QByteArray("MESSAGE_REACTION_ADD") << "embeds 0, +1 6";
        QTest::newRow("reaction removed from a message the page brings first")
            << "newest" << quint64(9300) << 4 << QByteArray("MESSAGE_REACTION_REMOVE") << "embeds 0, +1 4";
        QTest::newRow("reaction while the mentions page is on its way")
            << "mentions" << quint64(9001) << 5 << QByteArray("MESSAGE_REACTION_ADD") << "embeds 0, +1 6";
    }
    void liveChangesOutliveAPageOnItsWay()
    {
        QFETCH(QString, page);
        QFETCH(quint64, message);
        QFETCH(int, pageCount);
        QFETCH(QByteArray, event);
        QFETCH(QString, shown);
        FakeClockScope clock(1000000);
        GuildRig g;
        QVERIFY(g.start(502, 85, kReadAndHistory));
        auto reacted = [](quint64 id, int count) {
            QJsonObject m = messageJson(85, id);
            m["reactions"] = QJsonArray{QJsonObject{{"emoji", QJsonObject{{"id", QJsonValue()}, {"name", "+1"}}},
                {"count", count}, {"me", false}}};
            return m;
        };
        auto body = [](const QJsonArray& list) { return QJsonDocument(list).toJson(QJsonDocument::Compact); };
        QVERIFY(g.page(body(QJsonArray{reacted(9001, 5), messageJson(85, 9000)})));
        auto summary = [&] {
            MoxStmt q(g.rig.client->db,
                "select (select count(*) from message_rich_embed where message_id = ?1), coalesce((select count from "
                "message_emoji_reaction_count where message_id = ?1 and emoji_name = '+1'), 0)");
            q.bind(1, FlakeId(message));
            return q.step() ? QStringLiteral("embeds %1, +1 %2").arg(q.colInt(0)).arg(q.colInt(1)) : QString();
        };

        // The page answered with what the service holds then, kept back.
        QJsonArray listed{reacted(9001, 5), messageJson(85, 9000)};
        if (message != 9001)
            listed.prepend(reacted(message, pageCount));
        LoopbackHttpServer::Response held = LoopbackHttpServer::json(body(listed));
        held.hold = true;
        QObject owner;
        QPointer<DisDreadFetchOp> mentions;
        const int was = g.fetched->count();
        if (page == QLatin1String("mentions")) {
            g.rig.http.queue("GET", "/api/v6/users/@me/mentions", held);
            DisClientMentionsFetchParams params;
            params.ownUserId = g.own;
            mentions = g.rig.client->fetchMentions(params, &owner);
            QVERIFY(mentions);
        } else {
            g.ask(held);
        }
        QTRY_COMPARE(g.rig.http.heldCount(), 1);
        MoxClockTest::advance(10);
        if (event == "MESSAGE_UPDATE") {
            g.rig.gateway.sendDispatch(event,
                FakeEtf::Term::fromJson(QJsonObject{{"id", QString::number(message)}, {"channel_id", "85"},
                    {"guild_id", "9"}, {"embeds", QJsonArray{QJsonObject{{"type", "link"}, {"title", "preview"}}}}}));
        } else {
            g.rig.gateway.sendDispatch(event,
                FakeEtf::Term::fromJson(
                    QJsonObject{{"user_id", "8"}, {"channel_id", "85"}, {"message_id", QString::number(message)},
                        {"guild_id", "9"}, {"emoji", QJsonObject{{"id", QJsonValue()}, {"name", "+1"}}}}));
        }
        // A change to a message not stored announces nothing: a message
        // elsewhere after it tells it was handled.
        QVERIFY(g.dispatch("MESSAGE_CREATE", messageJson(87, 1)));
        g.rig.http.releaseHeld();
        if (mentions)
            QVERIFY(DiscordRig::waitUntil([&] { return !mentions || mentions->isFinished(); }));
        else
            QVERIFY(DiscordRig::waitUntil([&] { return g.fetched->count() > was; }));
        QCOMPARE(summary(), shown);
    }

    // Reading history is a right of its own: a view-only account is asked
    // only when no account may read, and its empty page holds the channel for
    // it alone.
    void historyGoesThroughAnAccountThatMayReadIt()
    {
        FakeClockScope clock(1000000);
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* first = rig.identifySession(FlakeId(601), QStringLiteral("tok-first"), QStringLiteral("s1"));
        DisSession* second = rig.identifySession(FlakeId(602), QStringLiteral("tok-second"), QStringLiteral("s2"));
        QVERIFY(first && second);
        const QJsonArray viewOnlyFirst{
            QJsonObject{{"id", "601"}, {"type", "member"}, {"allow", 0}, {"deny", kReadAndHistory - kRead}}};
        QSignalSpy changes(rig.client, &DisClient::disChanges);
        for (int i = 0; i < 2; ++i) {
            rig.gateway.useConnection(i);
            rig.gateway.sendDispatch("GUILD_CREATE",
                FakeEtf::Term::fromJson(guildJson(90, 601 + i, kReadAndHistory, viewOnlyFirst)));
            QVERIFY(DiscordRig::waitUntil([&] { return changes.count() > i; }));
        }
        QSignalSpy fetched(rig.client, &DisClient::channelHistoryFetched);
        auto askNewest = [&](const QByteArray& body) {
            first->historyTimer->stop();
            second->historyTimer->stop();
            MoxClockTest::advance(1000);
            const int was = fetched.count();
            rig.http.queue("GET", channelPath(90), LoopbackHttpServer::json(body));
            rig.client->fetchRecentHistoryForChannel(FlakeId(90));
            if (!DiscordRig::waitUntil([&] { return fetched.count() > was; }))
                return QByteArray("none");
            return rig.http.requests("GET", channelPath(90)).last().header("authorization");
        };
        QVERIFY(!rig.client->mayReadHistory(first, FlakeId(90)));
        QVERIFY(rig.client->mayReadHistory(second, FlakeId(90)));

        // The first may view it only: the second reads every message.
        QCOMPARE(askNewest(messagePage(90, 100, 9100)), QByteArray("tok-second"));
        QCOMPARE(messagesIn(rig.client, 90), 100);

        // Nobody may read the history: the first, viewing it, is asked; its
        // empty page holds the channel for it alone, and no other account
        // that may only view it is asked the same.
        // Told to both accounts, as the service does.
        auto overwrites = [&](const QJsonArray& list) {
            const int was = changes.count();
            for (int i = 0; i < 2; ++i) {
                rig.gateway.useConnection(i);
                rig.gateway.sendDispatch("CHANNEL_UPDATE",
                    FakeEtf::Term::fromJson(QJsonObject{{"id", "90"}, {"guild_id", "9"}, {"type", 0}, {"name", "c"},
                        {"position", 0}, {"permission_overwrites", list}}));
            }
            return DiscordRig::waitUntil([&] { return changes.count() > was + 1; });
        };
        const QJsonObject noHistory{{"id", "11"}, {"type", "role"}, {"allow", 0}, {"deny", kReadAndHistory - kRead}};
        QVERIFY(overwrites(QJsonArray{noHistory}));
        QVERIFY(!rig.client->mayReadHistory(second, FlakeId(90)));
        QCOMPARE(askNewest("[]"), QByteArray("tok-first"));
        QVERIFY(first->historyOnHold.contains(FlakeId(90)));
        QVERIFY(!second->historyOnHold.contains(FlakeId(90)));
        QCOMPARE(rig.client->historySessionForChannel(FlakeId(90)), first);

        // The second may read again: asked, and a refused account never is.
        QVERIFY(overwrites(QJsonArray{noHistory,
            QJsonObject{{"id", "602"}, {"type", "member"}, {"allow", kReadAndHistory - kRead}, {"deny", 0}}}));
        QVERIFY(rig.client->mayReadHistory(second, FlakeId(90)));
        QCOMPARE(askNewest(messagePage(90, 100, 9300)), QByteArray("tok-second"));
        QCOMPARE(messagesIn(rig.client, 90), 200);
        second->refusedHistory.insert(FlakeId(90));
        QVERIFY(!rig.client->mayReadHistory(second, FlakeId(90)));
        first->historyOnHold.clear();
        QCOMPARE(rig.client->historySessionForChannel(FlakeId(90)), first);
        first->refusedHistory.insert(FlakeId(90));
        QCOMPARE(rig.client->historySessionForChannel(FlakeId(90)), nullptr);
    }

    void historyGoesThroughAnAccountThatCanReadTheChannel()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* first = rig.identifySession(FlakeId(601), QStringLiteral("tok-first"), QStringLiteral("s1"));
        QVERIFY(first);
        DisSession* second = rig.identifySession(FlakeId(602), QStringLiteral("tok-second"), QStringLiteral("s2"));
        QVERIFY(second);
        addGuildChannel(rig.client, 70, 8);
        addRow(rig.client, "insert into guild_member (guild_id, user_id) values (?, ?)", 8, 602);
        addRow(rig.client, "insert into private_channel_participant (channel_id, user_id) values (?, ?)", 71, 602);
        addRow(rig.client, "insert into private_channel_participant (channel_id, user_id) values (?, ?)", 73, 601);
        addRow(rig.client, "insert into private_channel_participant (channel_id, user_id) values (?, ?)", 73, 602);
        rig.http.setFallback([](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::json("[]"); });
        MoxClockTest::setFakeNow(1000000);

        const struct {
            quint64 channel;
            const char* token;
        } cases[] = {
            {70, "tok-second"}, // guild of the second account only
            {71, "tok-second"}, // private channel of the second account
            {72, "tok-first"},  // unknown to the store
            {73, "tok-first"},  // both can read it
        };
        for (const auto& c : cases) {
            rig.client->fetchRecentHistoryForChannel(FlakeId(c.channel));
            QTRY_COMPARE(rig.http.requestCount(channelPath(c.channel)), 1);
            const auto requests = rig.http.requests();
            QCOMPARE(requests.last().header("authorization"), QByteArray(c.token));
            first->historyTimer->stop();
            second->historyTimer->stop();
            MoxClockTest::advance(1000);
        }
        // The guild is synchronised by the account that fetched its channel.
        QTRY_COMPARE(rig.gateway.framesWithOp(12).size(), 1);
        QCOMPARE(rig.gateway.framesWithOp(12).first().connection, 1);
        QCOMPARE(rig.client->synchronizedGuildsForUser(FlakeId(602)), QSet<FlakeId>({FlakeId(8)}));
    }
};

MOX_TEST_GUILESS_MAIN(TestDisHistory)

} // namespace
} // namespace tst_dis_history

#include "tst_dis_history.moc"
