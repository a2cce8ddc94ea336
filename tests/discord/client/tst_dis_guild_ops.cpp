// Guild administration, invite and embed requests against a loopback REST API:
// each must reach exactly the path, headers and body its caller asked for, and
// nothing from a message may steer it elsewhere.
#include "core/MoxEvLog.h"
#include "discord/client/DisClientEmbed.h"
#include "discord/client/DisClientGuildOps.h"
#include "discord/client/DisClientInvites.h"
#include "support/LoopbackHttpServer.h"
#include "support/TimerFire.h"

#include "support/TestMain.h"
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtTest/QtTest>

namespace tst_dis_guild_ops {
namespace {

using Req = LoopbackHttpServer::Request;

namespace {

// A body that is not a JSON object, such as an array or an unparsable one, comes back as an empty
// object, so lookups give their defaults instead of failing here. Tests that expect an array parse
// the body themselves.
QJsonObject bodyObject(const Req& r)
{
    return QJsonDocument::fromJson(r.body).object();
}

// The three-string form of arg() replaces all markers in one pass, so a percent sign inside a code
// is not expanded again. inviteJson("abc") names the guild "G abc" and the channel "c-abc", with
// both ids as strings: the answers with a numeric id are written out by hand further down.
QString inviteJson(const QString& code, const QString& guildId = "11", const QString& channelId = "22")
{
    return QStringLiteral(
        "{\"code\":\"%1\",\"guild\":{\"id\":\"%2\",\"name\":\"G %1\"},\"channel\":{\"id\":\"%3\",\"name\":\"c-%1\"}}")
        .arg(code, guildId, channelId);
}

// The client's invite cache and in-flight codes.
struct InviteState {
    // Filled through requestInviteInfo() and read back through cached(). An answer that fails
    // leaves no entry.
    MoxKVCache<QString, DisInviteInfo> cache;
    // Codes asked for and not yet answered. A code found here is not requested a second time, and
    // it has to be gone once the answer was presented.
    QSet<QString> pending;
    // The eviction test counts on exactly this size: one code followed by 50 others makes 51, so
    // the first drops out and the second stays.
    InviteState() { cache.setMaxAndReserveCount(50); }
    void request(QObject* context, const DisRestRoute& route, const QString& code,
        const DisInviteOps::Presenter& presented)
    {
        // The cache and the pending set go in by address while the answer comes later through the
        // event loop, so this object has to live until the presenter has run.
        DisInviteOps::requestInviteInfo(context, route, &cache, &pending, code, presented);
    }
    bool cached(const QString& code, DisInviteInfo* out)
    {
        return DisInviteOps::tryGetCachedInviteInfo(&cache, code, out);
    }
};

} // namespace

// QtTest runs init() and cleanup() around every test function and every data row, so each row
// starts with a new server whose request count is zero. Tests may therefore compare absolute
// counts. Only the event log is shared by the whole run.
class TestDisGuildOps : public QObject {
    Q_OBJECT

    LoopbackHttpServer* server = nullptr;
    // Created in init() and deleted in cleanup(); targets only borrow the pointer, so none may be
    // used past its test.
    QNetworkAccessManager* nam = nullptr;

    // An empty token is a case of its own: tests pass "" to see whether an operation still sends
    // the authorization header or leaves it out.
    DisRestTarget target(const QString& token = QStringLiteral("tok")) const
    {
        DisRestTarget t;
        t.nam = nam;
        t.token = token;
        t.baseUrl = server->url("/api/v6").toString();
        return t;
    }
    // Stands for a session that may vanish between two paced requests. Without a flag the route
    // succeeds each time; with one, the flag has to outlive the route, which keeps only its
    // address.
    DisRestRoute route(bool* alive = nullptr) const
    {
        // Copied into the lambda, so each call hands out the same target and does not reach back
        // into the fixture.
        const DisRestTarget t = target();
        return [t, alive](DisRestTarget* out) {
            // Read at each call and not when the route is made, so a test can clear the flag after
            // the first request and have the next step refused. On refusal the output target is
            // left untouched.
            if (alive && !*alive)
                return false;
            *out = t;
            return true;
        };
    }
    // Waits by running the event loop, which the requests need to make progress. True means at
    // least n arrived; a test that needs the exact number compares requestCount() afterwards.
    bool waitRequests(int n, int ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (server->requestCount() < n && t.elapsed() < ms)
            QTest::qWait(10);
        return server->requestCount() >= n;
    }
    // Returns the first request and does not itself check that no other came. After a timeout it
    // returns a blank request, so the caller's comparison of the method or path is what fails.
    Req only()
    {
        if (!waitRequests(1))
            return Req();
        QTest::qWait(20);
        return server->requests().value(0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QSignalSpy can only record arguments whose types the meta-type system knows, and the
        // invite creation test reads its result back out of a spy.
        qRegisterMetaType<DisInviteCreationResult>();
        qRegisterMetaType<DisInviteInfo>();
        // The deletion test looks up the log's file name and reads the file, so the log must be
        // running before any test starts.
        MoxEvLog::init();
    }
    void cleanupTestCase() { MoxEvLog::deinit(); }

    void init()
    {
        server = new LoopbackHttpServer;
        QVERIFY(server->listen());
        nam = new QNetworkAccessManager;
    }
    void cleanup()
    {
        // The manager goes first: it owns its replies, so those still open end while the server
        // they talk to exists.
        delete nam;
        delete server;
    }

    // The client's channel kinds and the service's numbers differ: text is 1 here and 0 on the
    // wire, category 3 and 4, while voice is 2 in both. Kinds that cannot be created in a guild
    // must send nothing at all.
    void createChannelTypesAndParent_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("wireType"); // -1: nothing sent
        QTest::newRow("text") << 1 << 0;
        QTest::newRow("voice") << 2 << 2;
        QTest::newRow("category") << 3 << 4;
        QTest::newRow("private group") << 5 << -1;
        QTest::newRow("none") << 0 << -1;
    }
    void createChannelTypesAndParent()
    {
        QFETCH(int, kind);
        QFETCH(int, wireType);
        // A pointer to a null id is not the same argument as nullptr, yet both must leave
        // "parent_id" out when a channel is created.
        const FlakeId nullParent;
        const QString topic = "t";
        DisGuildOps::createGuildChannel(target(), FlakeId(7), DisChannelType(kind), "general", &nullParent, &topic,
            nullptr, nullptr, nullptr);
        if (wireType < 0) {
            // That nothing is sent can only be shown by giving a request time to arrive and then
            // finding the count still zero.
            QTest::qWait(150);
            QCOMPARE(server->requestCount(), 0);
            return;
        }
        const Req r = only();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QByteArray("/api/v6/guilds/7/channels"));
        QCOMPARE(r.header("content-type"), QByteArray("application/json"));
        QCOMPARE(r.header("authorization"), QByteArray("tok"));
        QVERIFY(!r.header("user-agent").isEmpty());
        const QJsonObject o = bodyObject(r);
        // The default of -1 keeps a missing "type" apart from a text channel, whose type is 0.
        QCOMPARE(o.value("type").toInt(-1), wireType);
        QCOMPARE(o.value("name").toString(), QString("general"));
        QCOMPARE(o.value("topic").toString(), QString("t"));
        QVERIFY(!o.contains("parent_id"));
        // Type, name and topic only: the three options passed as nullptr must not show up as null
        // or default values.
        QCOMPARE(o.size(), 3);
    }

    // With no change given, the PATCH still goes out with an empty object. Editing an emoji with
    // nothing to change behaves differently and sends no request.
    void modifyChannelWithNothingSendsEmptyObject()
    {
        DisGuildOps::modifyGuildChannel(target(), FlakeId(9), nullptr, nullptr, nullptr, nullptr, nullptr);
        const Req r = only();
        QCOMPARE(r.method, QByteArray("PATCH"));
        QCOMPARE(r.path, QByteArray("/api/v6/channels/9"));
        QCOMPARE(r.body, QByteArray("{}"));
    }

    // The kind picks both the operation and its timer name. All three series are handed their ids
    // in ascending order, so the expected list shows in which order each works through them.
    void deletionSeriesArePaced_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("interval");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("channels") << 0 << 250
                                  << QStringList(
                                         {"/api/v6/channels/101", "/api/v6/channels/102", "/api/v6/channels/103"});
        QTest::newRow("overwrites") << 1 << 250
                                    << QStringList({"/api/v6/channels/9/permissions/201",
                                           "/api/v6/channels/9/permissions/202", "/api/v6/channels/9/permissions/203"});
        // Emoji go last to first.
        QTest::newRow("emoji") << 2 << 200
                               << QStringList({"/api/v6/guilds/7/emojis/303", "/api/v6/guilds/7/emojis/302",
                                      "/api/v6/guilds/7/emojis/301"});
    }
    void deletionSeriesArePaced()
    {
        QFETCH(int, kind);
        QFETCH(int, interval);
        QFETCH(QStringList, expected);
        const QString logPath = MoxEvLog::logFileName();
        QVERIFY(!logPath.isEmpty());
        // Parent of the pacing timer, which is looked up under it by name; it has to outlive the
        // whole series.
        QObject context;
        // Indexed by the kind of the data row, so the order here must match the rows and the
        // branches below.
        const char* const names[] = {DisGuildOps::DeleteChannelsTimerName, DisGuildOps::DeleteOverwritesTimerName,
            DisGuildOps::RemoveEmojiTimerName};
        const char* name = names[kind];
        const NamedTimerHold paceHold(name);
        if (kind == 0)
            DisGuildOps::deleteChannels(&context, route(), {FlakeId(101), FlakeId(102), FlakeId(103)});
        else if (kind == 1)
            DisGuildOps::deleteGuildChannelPermissionOverwrites(&context, route(), FlakeId(9),
                {FlakeId(201), FlakeId(202), FlakeId(203)});
        else
            DisGuildOps::removeGuildEmoji(&context, route(), FlakeId(7), {FlakeId(301), FlakeId(302), FlakeId(303)});
        // The first at once, each later one when the pacing timer runs out.
        for (int sent = 1; sent <= 3; ++sent) {
            QVERIFY(waitRequests(sent));
            // Leaves room for a request sent too early, which the exact count that follows would
            // then catch. Waiting for "at least" the number sent would miss it.
            QTest::qWait(20);
            QCOMPARE(server->requestCount(), sent);
            QTimer* pace = findTimer(&context, name);
            // After the last deletion no timer may be left under the context, not even a stopped
            // one.
            if (sent == 3) {
                QVERIFY(!pace);
                break;
            }
            QVERIFY(pace && pace->isActive() && pace->isSingleShot());
            QCOMPARE(pace->interval(), interval);
            fire(pace);
        }
        const auto reqs = server->requests();
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(reqs[i].method, QByteArray("DELETE"));
            QCOMPARE(QString::fromLatin1(reqs[i].path), expected[i]);
            QVERIFY(reqs[i].header("content-type").isNull());
        }
        if (kind != 0)
            return;
        // Opens the file anew on each call, because lines may reach it after the request was seen.
        // Waiting for the last channel's line first lets the first channel's line be checked
        // without another wait.
        auto logText = [&] {
            QFile f(logPath);
            f.open(QIODevice::ReadOnly);
            return QString::fromUtf8(f.readAll());
        };
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("Deleting channel 103"), 5000);
        QVERIFY(logText().contains("Deleting channel 101"));
    }

    // Five moves, of which channels 2 and 4 also change their category. The first batch takes
    // everything up to the second category change and also the plain move after it, giving 1, 2, 3
    // and 5; channel 4 goes alone in the second batch.
    void reorderSendsOneCategoryChangePerBatch()
    {
        QObject context;
        QVector<DisGuildChannelPositionModification> e(5);
        for (int i = 0; i < 5; ++i) {
            // Ids run from 1 to 5 and positions from 0 to 4, so channel 4 has position 3 in the
            // second body.
            e[i].channelId = FlakeId(quint64(i + 1));
            e[i].position = i;
        }
        e[1].changeParent = true; // to no category
        e[3].changeParent = true;
        e[3].parentId = FlakeId(50);
        const NamedTimerHold paceHold(DisGuildOps::ReorderTimerName);
        DisGuildOps::modifyGuildChannelPositions(&context, route(), FlakeId(7), e);
        QVERIFY(waitRequests(1));
        // The second category change waits for the pacing timer.
        QTimer* pace = findTimer(&context, DisGuildOps::ReorderTimerName);
        QVERIFY(pace && pace->isActive() && pace->isSingleShot());
        QCOMPARE(pace->interval(), DisGuildOps::ReorderPaceMs);
        QCOMPARE(server->requestCount(), 1);
        fire(pace);
        QVERIFY(waitRequests(2));
        QVERIFY(!findTimer(&context, DisGuildOps::ReorderTimerName));
        const auto reqs = server->requests();
        QCOMPARE(reqs[0].method, QByteArray("PATCH"));
        QCOMPARE(reqs[0].path, QByteArray("/api/v6/guilds/7/channels"));
        const QJsonArray first = QJsonDocument::fromJson(reqs[0].body).array();
        QStringList ids;
        for (const QJsonValue& v : first)
            ids << v.toObject().value("id").toString();
        QCOMPARE(ids, QStringList({"1", "2", "3", "5"}));
        // A change to no category is written as an explicit null, while a move without a category
        // change has no such key. Mixing the two up would pull channels out of their categories.
        QVERIFY(first[1].toObject().contains("parent_id"));
        QVERIFY(first[1].toObject().value("parent_id").isNull());
        QVERIFY(!first[0].toObject().contains("parent_id"));
        QCOMPARE(reqs[1].body, QByteArray("[{\"id\":\"4\",\"parent_id\":\"50\",\"position\":3}]"));
        QCOMPARE(server->requestCount(), 2);
    }

    void reorderStopsWhenSessionGoes()
    {
        QObject context;
        bool alive = true;
        QVector<DisGuildChannelPositionModification> e(2);
        // Both entries change their category, which forces a second batch; without it there would
        // be no pending step for the lost session to stop.
        e[0].changeParent = e[1].changeParent = true;
        const NamedTimerHold paceHold(DisGuildOps::ReorderTimerName);
        DisGuildOps::modifyGuildChannelPositions(&context, route(&alive), FlakeId(7), e);
        QVERIFY(waitRequests(1));
        // Cleared only after the first request arrived, so the refusal hits the paced second step
        // and not the start of the series.
        alive = false;
        QTimer* pace = findTimer(&context, DisGuildOps::ReorderTimerName);
        QVERIFY(pace);
        fire(pace);
        // Nothing more to send, and nothing left waiting.
        QVERIFY(!findTimer(&context, DisGuildOps::ReorderTimerName));
        QCoreApplication::processEvents();
        QCOMPARE(server->requestCount(), 1);
    }

    // The same overwrite goes out once as a PUT for one target and once inside a PATCH of the
    // whole list, and both must write it alike. 0x80000400 is 2147483648 + 1024 = 2147484672,
    // which a signed 32-bit value would turn negative; type 2 is written as "member".
    void overwritesAndMute()
    {
        DisGuildChannelPermissionOverwriteSetting s;
        s.targetId = FlakeId(33);
        s.allow = DisPerms::Flag(0x80000400u); // bit 31 set: still a positive number
        s.deny = DisPerms::Administrator;
        s.type = 2;
        DisGuildOps::modifyGuildChannelPermissionOverwrite(target(), FlakeId(9), s);
        DisGuildOps::setGuildChannelPermissionOverwrites(target(), FlakeId(9), {s});
        DisGuildOps::setChannelMuted(target(), FlakeId(7), FlakeId(9), true);
        QVERIFY(waitRequests(3));
        // Requests sent back to back may arrive in any order, so they are looked up by method and
        // path instead of by index.
        QMap<QByteArray, Req> by;
        for (const Req& r : server->requests())
            by.insert(r.method + ' ' + r.path, r);
        const Req put = by.value("PUT /api/v6/channels/9/permissions/33");
        // Comparing raw bytes works because QJsonObject writes its keys sorted. It also pins the
        // value types: numbers for the permission bits, a string for the id.
        QCOMPARE(put.body, QByteArray("{\"allow\":2147484672,\"deny\":8,\"id\":\"33\",\"type\":\"member\"}"));
        const Req patch = by.value("PATCH /api/v6/channels/9");
        QCOMPARE(patch.body,
            QByteArray(
                "{\"permission_overwrites\":[{\"allow\":2147484672,\"deny\":8,\"id\":\"33\",\"type\":\"member\"}]}"));
        const Req mute = by.value("PATCH /api/v6/users/@me/guilds/7/settings");
        QCOMPARE(mute.body, QByteArray("{\"channel_overrides\":{\"9\":{\"muted\":true}}}"));
    }

    void rolesMembersAndRelationships()
    {
        // The top byte is dropped and the rest sent as a decimal string: 0x123456 is 1193046.
        const unsigned int color = 0xFF123456u;
        DisGuildOps::createGuildRole(target(""), FlakeId(7), nullptr, nullptr, &color, nullptr, nullptr);
        DisGuildOps::deleteGuildRole(target(""), FlakeId(7), FlakeId(8));
        // The first id is the account's own. When it equals the member's id the request goes to
        // the "@me/nick" path, otherwise to that member's own path.
        DisGuildOps::modifyGuildNickOfUser(target(), FlakeId(1), FlakeId(7), FlakeId(1), "me");
        DisGuildOps::modifyGuildNickOfUser(target(), FlakeId(1), FlakeId(7), FlakeId(2), "you");
        DisGuildOps::setReleationshipBlocked(target(), FlakeId(5));
        DisGuildOps::addRoleToGuildMember(target(""), FlakeId(7), FlakeId(2), FlakeId(8));
        DisGuildOps::modifyGuildRolePositions(target(), FlakeId(7), {{FlakeId(8), 3}});
        QVERIFY(waitRequests(7));
        QTest::qWait(20);
        QMap<QByteArray, Req> by;
        for (const Req& r : server->requests())
            by.insert(r.method + ' ' + r.path, r);
        const Req role = by.value("POST /api/v6/guilds/7/roles");
        QCOMPARE(role.body, QByteArray("{\"color\":\"1193046\"}"));
        QVERIFY(role.header("authorization").isNull()); // token only when there is one
        const Req del = by.value("DELETE /api/v6/guilds/7/roles/8");
        // The tests rely on a header that was not sent reading as null and one sent with an empty
        // value as non-null, which is why they ask isNull() and not isEmpty().
        QVERIFY(!del.header("authorization").isNull()); // always, even empty
        QVERIFY(del.header("content-type").isNull());
        QCOMPARE(by.value("PATCH /api/v6/guilds/7/members/@me/nick").body, QByteArray("{\"nick\":\"me\"}"));
        QCOMPARE(by.value("PATCH /api/v6/guilds/7/members/2").body, QByteArray("{\"nick\":\"you\"}"));
        QCOMPARE(by.value("PUT /api/v6/users/@me/relationships/5").body, QByteArray("{\"type\":2}"));
        const Req addRole = by.value("PUT /api/v6/guilds/7/members/2/roles/8");
        QVERIFY(!addRole.header("authorization").isNull());
        QVERIFY(addRole.header("content-type").isNull());
        QCOMPARE(addRole.body, QByteArray());
        QCOMPARE(by.value("PATCH /api/v6/guilds/7/roles").body, QByteArray("[{\"id\":\"8\",\"position\":3}]"));
    }

    // The reason is free text inside a query, so its separators must be encoded: space becomes
    // %20, "&" %26 and "=" %3D. Left raw, "spam & abuse=yes" would add a parameter of its own.
    // Without a reason the key is left out.
    void banQuery_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QByteArray>("query");
        QTest::newRow("no reason, 0 days") << 0 << QString() << QByteArray("delete-message-days=0");
        QTest::newRow("reason with & and spaces")
            << 7 << QString("spam & abuse=yes") << QByteArray("delete-message-days=7&reason=spam%20%26%20abuse%3Dyes");
    }
    void banQuery()
    {
        QFETCH(int, days);
        QFETCH(QString, reason);
        QFETCH(QByteArray, query);
        DisGuildOps::addGuildBan(target(""), FlakeId(7), FlakeId(2), days, reason);
        const Req r = only();
        QCOMPARE(r.method, QByteArray("PUT"));
        QCOMPARE(r.path, QByteArray("/api/v6/guilds/7/bans/2"));
        QCOMPARE(r.query, query);
        QVERIFY(!r.header("authorization").isNull());
        // The encoded form is compared above; this decodes it again to show that the service reads
        // the text as typed.
        if (!reason.isEmpty())
            QCOMPARE(r.queryItem("reason"), reason);
    }

    // Of the first three calls only the middle one may send: the edit changes nothing and the last
    // image is empty. An empty role list is sent as [], while nullptr leaves the "roles" key out.
    void emojiRequests()
    {
        DisGuildOps::modifyGuildEmoji(target(), FlakeId(7), FlakeId(4), nullptr, nullptr);
        const QVector<FlakeId> none;
        DisGuildOps::createGuildEmoji(target(), FlakeId(7), QByteArray("\x89PNG", 4), "e", &none);
        DisGuildOps::createGuildEmoji(target(), FlakeId(7), QByteArray(), "skipped", &none);
        QVERIFY(waitRequests(1));
        QTest::qWait(100);
        QCOMPARE(server->requestCount(), 1);
        QCOMPARE(server->requests()[0].body,
            QByteArray("{\"image\":\"data:image/png;base64,iVBORw==\",\"name\":\"e\",\"roles\":[]}"));
        // only() returns the first request on record, so the earlier one has to be cleared before
        // the next call is examined.
        server->clearRequests();
        DisGuildOps::createGuildEmoji(target(), FlakeId(7), QByteArray("x"), "e", nullptr);
        QVERIFY(!bodyObject(only()).contains("roles"));
    }

    void inviteInfoSharedAndCached()
    {
        server->route("GET", "/api/v6/invite/abc", LoopbackHttpServer::json(inviteJson("abc").toUtf8()));
        QObject context;
        InviteState inv;
        QList<QPair<bool, DisInviteInfo>> presented;
        // The info arrives by reference and is copied into the list, so the checks do not depend
        // on how long the caller keeps it.
        auto presenter = [&](const QString&, bool ok, DisInviteInfo& info) { presented.append({ok, info}); };
        // Both asks are made before the event loop runs, so the second finds the code pending: it
        // sends no request, and its presenter is not called either.
        inv.request(&context, route(), "abc", presenter);
        inv.request(&context, route(), "abc", presenter);
        QTRY_COMPARE(presented.size(), 1);
        QTest::qWait(50);
        QCOMPARE(presented.size(), 1);
        QCOMPARE(server->requestCount(), 1);
        QVERIFY(presented[0].first);
        QCOMPARE(presented[0].second.guildName, QString("G abc"));
        QVERIFY(inv.pending.isEmpty());
        DisInviteInfo cached;
        QVERIFY(inv.cached("abc", &cached));
        QCOMPARE(cached.channelId, FlakeId(22));
        QCOMPARE(cached.code, QString("abc"));

        // 50 later successes push it out.
        server->setFallback([](const Req& r) {
            // The path before the code, "/api/v6/invite/", is 15 characters long, so the rest is
            // the code and each invite is answered with its own.
            return LoopbackHttpServer::json(inviteJson(QString::fromUtf8(r.path.mid(15))).toUtf8());
        });
        for (int i = 0; i < 50; ++i)
            inv.request(&context, route(), QString("c%1").arg(i), presenter);
        QTRY_COMPARE_WITH_TIMEOUT(presented.size(), 51, 20000);
        // One entry past the limit removes exactly the oldest: "abc" is gone while "c0", stored
        // right after it, is still there.
        QVERIFY(!inv.cached("abc", &cached));
        QVERIFY(inv.cached("c0", &cached));
    }

    // All rows are answered with status 404 and must be reported as failed. What the body does
    // hold is still passed on, so the guild name is filled in for the first two.
    void inviteAnswersThatAreIncomplete_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("guildName");
        QTest::newRow("no channel") << QByteArray("{\"code\":\"x\",\"guild\":{\"id\":\"11\",\"name\":\"G\"}}") << "G";
        QTest::newRow("numeric id") << QByteArray(
            "{\"code\":\"x\",\"guild\":{\"id\":11,\"name\":\"G\"},\"channel\":{\"id\":\"2\",\"name\":\"c\"}}")
                                    << "G";
        QTest::newRow("error body") << QByteArray("{\"message\":\"Unknown Invite\",\"code\":10006}") << "";
    }
    void inviteAnswersThatAreIncomplete()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, guildName);
        server->route("GET", "/api/v6/invite/x", LoopbackHttpServer::json(body, 404));
        QObject context;
        InviteState inv;
        QList<QPair<bool, DisInviteInfo>> presented;
        inv.request(&context, route(), "x", [&](const QString&, bool ok, DisInviteInfo& info) {
            presented.append({ok, info});
        });
        QTRY_COMPARE(presented.size(), 1);
        QVERIFY(!presented[0].first);
        QCOMPARE(presented[0].second.guildName, guildName);
        DisInviteInfo cached;
        QVERIFY(!inv.cached("x", &cached));
        // Matches only the row with the id as a string; the numeric row has 11 without quotes and
        // skips this check.
        if (body.contains("\"id\":\"11\""))
            QCOMPARE(presented[0].second.guildId, FlakeId(11));
    }

    // Each code would change the path or query if it were pasted into the address. The long one
    // consists of plain letters, so its 65 characters alone must be the reason it is turned down.
    void inviteCodesCannotLeaveTheInvitePath_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("slash") << "a/b";
        QTest::newRow("dots") << "../users/@me";
        QTest::newRow("query") << "abc?x=1";
        QTest::newRow("encoded") << "a%2Fb";
        QTest::newRow("empty") << "";
        QTest::newRow("long") << QString(65, 'a');
    }
    void inviteCodesCannotLeaveTheInvitePath()
    {
        QFETCH(QString, code);
        QObject context;
        InviteState inv;
        QList<bool> presented;
        // True only while the request call runs. A refused code needs no network, so its failure
        // could be reported from inside the call; the presenter checks that it comes later.
        bool during = true;
        inv.request(&context, route(), code, [&](const QString& c, bool ok, DisInviteInfo&) {
            // A failed check in a lambda leaves only the lambda. The append is then skipped, so
            // the list compared below stays empty as well.
            QVERIFY(!during);
            QCOMPARE(c, code);
            presented.append(ok);
        });
        during = false;
        // Accepting and deleting have no presenter, so for them the only sign of a refusal is that
        // the server sees nothing.
        DisInviteOps::acceptInvite(target(), code);
        DisGuildOps::removeGuildInvite(target(), code);
        QTRY_COMPARE(presented, QList<bool>({false}));
        QTest::qWait(100);
        QCOMPARE(server->requestCount(), 0);
    }

    // A mixed-case code with a digit and a dash has to reach the path unchanged.
    void acceptAndDeleteInvite()
    {
        DisInviteOps::acceptInvite(target(""), "Ab-9");
        DisGuildOps::removeGuildInvite(target(), "Ab-9");
        QVERIFY(waitRequests(2));
        QMap<QByteArray, Req> by;
        for (const Req& r : server->requests())
            by.insert(r.method + ' ' + r.path, r);
        const Req post = by.value("POST /api/v6/invite/Ab-9");
        QVERIFY(!post.header("authorization").isNull());
        QVERIFY(post.header("content-type").isNull());
        QCOMPARE(post.body, QByteArray());
        QVERIFY(by.contains("DELETE /api/v6/invite/Ab-9"));
    }

    // Result type 0 stands for success and 1 for failure. The three parts cover an answer, a
    // missing session, and a request object deleted while its answer is due.
    void inviteCreation()
    {
        server->route("POST", "/api/v6/channels/22/invites", LoopbackHttpServer::json(inviteJson("new").toUtf8()));
        {
            DisInviteCreationRequest req(FlakeId(1), FlakeId(22));
            // Connected before the call, so a completion could not slip by unrecorded.
            QSignalSpy done(&req, &DisInviteCreationRequest::completed);
            const DisRestTarget t = target("");
            DisInviteOps::createGuildChannelInvite(&t, &req);
            QVERIFY(done.wait(10000));
            const auto result = done.at(0).at(0).value<DisInviteCreationResult>();
            QCOMPARE(result.type, 0);
            QCOMPARE(result.info.code, QString("new"));
            const Req r = server->requests().value(0);
            QCOMPARE(r.body, QByteArray("{\"max_age\":\"86400\",\"validate\":null}"));
            QVERIFY(!r.header("authorization").isNull());
        }
        {
            // Without a session: failed, but only on the next loop turn.
            DisInviteCreationRequest req(FlakeId(1), FlakeId(22));
            QSignalSpy done(&req, &DisInviteCreationRequest::completed);
            DisInviteOps::createGuildChannelInvite(nullptr, &req);
            QCOMPARE(done.count(), 0);
            QVERIFY(done.wait(1000));
            QCOMPARE(done.at(0).at(0).value<DisInviteCreationResult>().type, 1);
        }
        {
            // Deleted mid-flight: no signal, the reply goes with it.
            server->route("POST", "/api/v6/channels/23/invites", [] {
                // The lambda is called on the spot to build one delayed response. The 300 ms keep
                // the answer outstanding until the request object has been deleted.
                auto r = LoopbackHttpServer::json("{}");
                r.delayMs = 300;
                return r;
            }());
            auto* req = new DisInviteCreationRequest(FlakeId(1), FlakeId(23));
            int completions = 0;
            connect(req, &DisInviteCreationRequest::completed, this, [&] { ++completions; });
            const DisRestTarget t = target();
            DisInviteOps::createGuildChannelInvite(&t, req);
            // The request must have reached the server before the object is deleted, or the test
            // would cover a request that was never sent.
            QTRY_COMPARE(server->requestCount("/api/v6/channels/23/invites"), 1);
            delete req;
            // Longer than the 300 ms delay, so a completion that survived the deletion would have
            // been counted by now.
            QTest::qWait(500);
            QCOMPARE(completions, 0);
        }
    }

    void embedPayloadAndUploads()
    {
        QTemporaryDir dir;
        // The file is closed when the lambda returns, so its content is on disk before an upload
        // reads it. The full path is returned because relative ones are not accepted as local
        // images.
        auto file = [&](const QString& name, const QByteArray& data) {
            QFile f(dir.filePath(name));
            f.open(QIODevice::WriteOnly);
            f.write(data);
            return f.fileName();
        };
        // Each file holds its own first letter three times, in upper case; the upload check below
        // works out the expected content from the name.
        const QString a = file("a.png", "AAA"), b = file("b.JPG", "BBB"), c = file("c.txt", "CCC"),
                      d = file("d.gif", "DDD");

        struct Case {
            const char* name;
            DisEmbedCreation e;
            QStringList uploads;  // upload names in order
            QByteArray embedJson; // expected "embed" object
        };
        QVector<Case> cases;
        {
            Case k{"title only", {}, {}, "{\"title\":\"T\"}"};
            k.e.title = "T";
            cases << k;
        }
        {
            Case k{"one file twice", {}, {"0a.png"},
                "{\"image\":{\"url\":\"attachment://0a.png\"},\"thumbnail\":{\"url\":\"attachment://0a.png\"}}"};
            // Two slots with the same file share one upload, and both point at its one name.
            k.e.image = k.e.thumbnail = DisEmbedCreation::localImage(a);
            cases << k;
        }
        {
            // Uploads are numbered in the order image, footer icon, author icon, thumbnail. The
            // expected JSON lists them differently only because its keys are sorted.
            Case k{"four files in slot order", {}, {"0a.png", "1b.JPG", "2c.txt", "3d.gif"},
                "{\"author\":{\"icon_url\":\"attachment://2c.txt\"},\"footer\":{\"icon_url\":\"attachment://1b.JPG\"},"
                "\"image\":{\"url\":\"attachment://0a.png\"},\"thumbnail\":{\"url\":\"attachment://3d.gif\"}}"};
            k.e.image = DisEmbedCreation::localImage(a);
            k.e.footerIcon = DisEmbedCreation::localImage(b);
            k.e.authorIcon = DisEmbedCreation::localImage(c);
            k.e.thumbnail = DisEmbedCreation::localImage(d);
            cases << k;
        }
        {
            Case k{"unreadable file keeps numbering", {}, {"0b.JPG"},
                "{\"footer\":{\"icon_url\":\"attachment://0b.JPG\"}}"};
            // The missing file drops its slot from the embed and uses up no number, so the footer
            // icon becomes 0b.JPG and not 1b.JPG.
            k.e.image = DisEmbedCreation::localImage(dir.filePath("missing.png"));
            k.e.footerIcon = DisEmbedCreation::localImage(b);
            cases << k;
        }
        {
            Case k{"relative and remote refs never upload", {}, {},
                "{\"image\":{\"url\":\"https://example.org/a.png\"}}"};
            k.e.image = DisEmbedCreation::remoteImage(QUrl("https://example.org/a.png"));
            k.e.thumbnail = QVariant(QString("a.png")); // a relative path is never read
            k.e.footerIcon = QVariant(QString("../a.png"));
            cases << k;
        }
        {
            // An author with only a link takes the link as its name. The colour goes out as a
            // decimal string, 0x0000FF as "255". A field with neither name nor value is dropped,
            // and one with only a value leaves out the name.
            Case k{"author url only, fields, blue", {}, {},
                "{\"author\":{\"name\":\"https://x.org\",\"url\":\"https://x.org\"},\"color\":\"255\","
                "\"fields\":[{\"inline\":true,\"value\":\"v\"}]}"};
            k.e.authorUrl = QUrl("https://x.org");
            k.e.color = 0x0000FF;
            k.e.fields = {{"", "", false}, {"", "v", true}};
            cases << k;
        }

        for (const Case& k : cases) {
            server->clearRequests();
            QVector<UploadedImage> ups;
            DisEmbedOps::postEmbedMessage(target(), FlakeId(9), FlakeId(4194304), "", k.e);
            const Req r = only();
            QCOMPARE(r.method, QByteArray("POST"));
            QCOMPARE(r.path, QByteArray("/api/v6/channels/9/messages"));
            const auto parts = r.multipartParts();
            // The JSON payload is the first part and each upload adds one, so a file sent twice or
            // a stray relative path shows up as a wrong count.
            QVERIFY2(parts.size() == 1 + k.uploads.size(), k.name);
            QCOMPARE(parts[0].header("content-disposition"), QByteArray("form-data; name=\"payload_json\""));
            const QJsonObject msg = QJsonDocument::fromJson(parts[0].body).object();
            // The message text is empty here and must not appear as a "content" key.
            QCOMPARE(msg.keys(), QStringList({"embed", "nonce"}));
            QCOMPARE(msg.value("nonce").toString(), QString("4194304"));
            QVERIFY2(QJsonDocument(msg.value("embed").toObject()).toJson(QJsonDocument::Compact) == k.embedJson,
                k.name);
            for (int i = 0; i < k.uploads.size(); ++i) {
                QCOMPARE(parts[i + 1].header("content-disposition"),
                    QByteArray("form-data; name=\"file\"; filename=\"") + k.uploads[i].toUtf8() + '"');
                // The second character of the upload name is the file's letter: "1b.JPG" gives
                // "BBB". This ties each part to the file it claims to hold.
                QCOMPARE(parts[i + 1].body, QByteArray(3, k.uploads[i].at(1).toUpper().toLatin1()));
            }
            // The files hold plain letters and no image data, so the type can only follow from the
            // name. Upper-case JPG counts as JPEG, and the text file gets no content type.
            if (k.uploads.size() == 4) {
                QCOMPARE(parts[1].header("content-type"), QByteArray("image/png"));
                QCOMPARE(parts[2].header("content-type"), QByteArray("image/jpeg"));
                QVERIFY(parts[3].header("content-type").isNull());
                QCOMPARE(parts[4].header("content-type"), QByteArray("image/gif"));
            }
        }
    }

    void embedContentAndEscapedFileNames()
    {
        QTemporaryDir dir;
        // A quote inside the name would end the quoted file name in the part's header early, so it
        // must arrive with a backslash before it.
        const QString path = dir.filePath("x\".png");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("P");
        f.close();
        DisEmbedCreation e;
        e.image = DisEmbedCreation::localImage(path);
        DisEmbedOps::postEmbedMessage(target(""), FlakeId(9), FlakeId(4194304), "hello", e);
        const Req r = only();
        QVERIFY(!r.header("authorization").isNull()); // always, also when empty
        const auto parts = r.multipartParts();
        QCOMPARE(parts.size(), 2);
        QCOMPARE(QJsonDocument::fromJson(parts[0].body).object().value("content").toString(), QString("hello"));
        QCOMPARE(parts[1].header("content-disposition"),
            QByteArray("form-data; name=\"file\"; filename=\"0x\\\".png\""));
    }

    void embedIsEmpty()
    {
        DisEmbedCreation e;
        QVERIFY(e.isEmpty());
        // Zero is black, a colour like any other, so setting it must count as content and not as
        // "no colour".
        e.color = 0;
        QVERIFY(!e.isEmpty());
        e = DisEmbedCreation();
        e.footerIcon = DisEmbedCreation::remoteImage(QUrl("https://x.org/i.png"));
        QVERIFY(!e.isEmpty());
        // A relative path yields a null reference at once, so it cannot stand for whatever file
        // the working directory happens to hold.
        QVERIFY(DisEmbedCreation::localImage("rel/a.png").isNull());
    }
};

MOX_TEST_GUILESS_MAIN(TestDisGuildOps)

} // namespace
} // namespace tst_dis_guild_ops

#include "tst_dis_guild_ops.moc"
