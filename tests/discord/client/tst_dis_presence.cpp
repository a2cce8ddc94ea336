// Presence and typing through the fake gateway and the fake REST server:
// batched PRESENCE_UPDATE and TYPING_START, the own status (op 3) and the
// typing notices with their re-send timer on the clock seam.
#include "support/DiscordRig.h"

#include "core/MoxClock.h"
#include "core/MoxEvLog.h"
#include "core/MoxSql.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisSession.h"

#include "support/TestMain.h"
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtTest/QtTest>

namespace tst_dis_presence {
namespace {

using FakeEtf::Term;

namespace {

Term json(const char* text)
{
    return Term::fromJson(QJsonDocument::fromJson(text).object());
}

// A PRESENCE_UPDATE "d" from JSON, with ids as strings the way the gateway sends them.
Term presence(quint64 user, const QJsonObject& userExtra, const QJsonObject& rest)
{
    QJsonObject u = userExtra;
    u.insert(QStringLiteral("id"), QString::number(user));
    QJsonObject d = rest;
    d.insert(QStringLiteral("user"), u);
    return Term::fromJson(d);
}

QJsonObject named(const char* name)
{
    return QJsonObject{{QStringLiteral("username"), QString::fromLatin1(name)},
        {QStringLiteral("discriminator"), QStringLiteral("0042")}};
}

struct UserRow {
    bool found = false;
    QString name;
    int status = -1;
    QVariant gameName;
    QVariant gameUrl;
};

UserRow userRow(sqlite3* db, quint64 id)
{
    UserRow r;
    MoxStmt q(db, "select name, status, game_name, game_url from user where id = ?");
    q.bind(1, FlakeId(id));
    if (q.step()) {
        r.found = true;
        r.name = q.colString(0);
        r.status = int(q.colInt64(1));
        r.gameName = q.colType(2) == 5 ? QVariant() : QVariant(q.colString(2));
        r.gameUrl = q.colType(3) == 5 ? QVariant() : QVariant(q.colString(3));
    }
    return r;
}

QSet<QPair<int, quint64>> itemsOf(const DisChanges& c)
{
    QSet<QPair<int, quint64>> out;
    for (const DisChange::Item& it : DisChange::allItems(&c))
        out.insert({int(it.type), it.id0.value()});
    return out;
}

}

class TestDisPresence : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        MoxEvLog::init();
        qRegisterMetaType<DisChanges>();
        qRegisterMetaType<DisTypingStartList>("DisTypingStartList");
    }
    void cleanupTestCase() { MoxEvLog::deinit(); }
    void cleanup() { MoxClockTest::reset(); }

    void presenceBatchWritesOnceAndMergesParts()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.identifySession(FlakeId(1)));
        QSignalSpy changes(rig.client, &DisClient::disChanges);

        struct Case {
            quint64 user;
            const char* status;
            int code;
        };
        const Case table[] = {{101, "online", 4}, {102, "idle", 2}, {103, "dnd", 3}, {104, "offline", 1},
            {105, "invisible", 0}, {106, "abcdef", 4}, {107, "abcde", 0}};
        for (const Case& c : table)
            rig.gateway.sendDispatch("PRESENCE_UPDATE",
                presence(c.user, named("t"), {{QStringLiteral("status"), c.status}}));
        // 201: a status with a game, then an update with user data only: both survive.
        rig.gateway.sendDispatch("PRESENCE_UPDATE",
            presence(201, {}, QJsonDocument::fromJson(R"({"status":"online","game":{"name":"Chess"}})").object()));
        rig.gateway.sendDispatch("PRESENCE_UPDATE",
            presence(202, named("two"), {{QStringLiteral("status"), QStringLiteral("idle")}}));
        rig.gateway.sendDispatch("PRESENCE_UPDATE", presence(201, named("one"), {}));
        rig.gateway.sendDispatch("PRESENCE_UPDATE",
            presence(203, named("three"),
                QJsonDocument::fromJson(R"({"status":"dnd","game":{"name":"Go","url":"stream.example/go"}})")
                    .object()));

        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, 5000);
        QSet<QPair<int, quint64>> expected;
        for (quint64 u : {101, 102, 103, 104, 105, 106, 107, 201, 202, 203}) {
            expected.insert({5, u});
            expected.insert({6, u});
        }
        QCOMPARE(itemsOf(changes.first().first().value<DisChanges>()), expected);
        for (const Case& c : table)
            QCOMPARE(userRow(rig.client->db, c.user).status, c.code);
        const UserRow one = userRow(rig.client->db, 201);
        QCOMPARE(one.name, QStringLiteral("one"));
        QCOMPARE(one.status, 4);
        QCOMPARE(one.gameName, QVariant(QStringLiteral("Chess")));
        QCOMPARE(one.gameUrl, QVariant());
        QCOMPARE(userRow(rig.client->db, 203).gameUrl, QVariant(QStringLiteral("stream.example/go")));

        // A null game clears the stored one; a game without a status is not read.
        changes.clear();
        rig.gateway.sendDispatch("PRESENCE_UPDATE",
            presence(203, {}, QJsonDocument::fromJson(R"({"status":"idle","game":null})").object()));
        rig.gateway.sendDispatch("PRESENCE_UPDATE",
            presence(202, named("two-b"), QJsonDocument::fromJson(R"({"game":{"name":"Ignored"}})").object()));
        // Neither a status nor user data: nothing pending.
        rig.gateway.sendDispatch("PRESENCE_UPDATE", presence(204, {}, {}));
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, 5000);
        QCOMPARE(itemsOf(changes.first().first().value<DisChanges>()), (QSet<QPair<int, quint64>>{{6, 203}, {5, 202}}));
        const UserRow three = userRow(rig.client->db, 203);
        QCOMPARE(three.status, 2);
        QCOMPARE(three.gameName, QVariant());
        QCOMPARE(three.gameUrl, QVariant());
        const UserRow two = userRow(rig.client->db, 202);
        QCOMPARE(two.name, QStringLiteral("two-b"));
        QCOMPARE(two.status, 2);
        QCOMPARE(two.gameName, QVariant());
        QVERIFY(!userRow(rig.client->db, 204).found);
    }

    void typingBatchKeepsLatestPerChannelAndUser()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.identifySession(FlakeId(1)));
        QSignalSpy typing(rig.client, &DisClient::typingStarts);

        rig.gateway.sendDispatch("TYPING_START", json(R"({"channel_id":"10","user_id":"7","timestamp":100})"));
        rig.gateway.sendDispatch("TYPING_START", json(R"({"channel_id":"11","user_id":"7","timestamp":5000000000})"));
        rig.gateway.sendDispatch("TYPING_START", json(R"({"channel_id":"10","user_id":"7","timestamp":200})"));
        // The author's message arrives before the batch goes out: no notice for them there.
        rig.gateway.sendDispatch("TYPING_START", json(R"({"channel_id":"14","user_id":"8","timestamp":300})"));
        rig.gateway.sendDispatch("MESSAGE_CREATE",
            json(R"({"id":"500","channel_id":"14","content":"hi","type":0,)"
                 R"("author":{"id":"8","username":"bob","discriminator":"0002"}})"));
        // Skipped: a string timestamp, an unsigned value beyond 63 bits, no channel.
        rig.gateway.sendDispatch("TYPING_START", json(R"({"channel_id":"12","user_id":"7","timestamp":"300"})"));
        rig.gateway.sendDispatch("TYPING_START",
            Term::map({{Term::bin("channel_id"), Term::bin("13")}, {Term::bin("user_id"), Term::bin("7")},
                {Term::bin("timestamp"), Term::big(quint64(1) << 63)}}));
        rig.gateway.sendDispatch("TYPING_START", json(R"({"user_id":"7","timestamp":1})"));

        QVERIFY(typing.wait(5000));
        QCOMPARE(typing.size(), 1);
        const DisTypingStartList list = typing.first().first().value<DisTypingStartList>();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].channelId, FlakeId(10));
        QCOMPARE(list[0].userId, FlakeId(7));
        QCOMPARE(list[0].timestamp, qint64(200));
        QCOMPARE(list[1].channelId, FlakeId(11));
        QCOMPARE(list[1].timestamp, qint64(5000000000));
    }

    void ownStatusIsSentAndStored()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        const FlakeId me(31);
        QVERIFY(rig.identifySession(me));
        QSignalSpy changes(rig.client, &DisClient::disChanges);

        // No session for these: nothing is sent.
        rig.client->setOwnUserStatus(FlakeId(999), DisUserStatusCode::Online, false, QString());
        rig.client->setOwnUserStatus(FlakeId(), DisUserStatusCode::Online, false, QString());
        rig.client->setOwnUserStatus(me, DisUserStatusCode::Idle, true, QString());
        QTRY_COMPARE(rig.gateway.framesWithOp(3).size(), 1);
        const QJsonObject d = rig.gateway.framesWithOp(3).first().d();
        QCOMPARE(d.value(QStringLiteral("status")).toString(), QStringLiteral("idle"));
        QVERIFY(d.contains(QStringLiteral("game")));
        QVERIFY(d.value(QStringLiteral("game")).isNull());
        QCOMPARE(d.value(QStringLiteral("afk")).toBool(), true);
        QCOMPARE(d.value(QStringLiteral("since")).toInt(-1), 0);
        QCOMPARE(d.size(), 4);
        QTRY_COMPARE(changes.size(), 1);
        QCOMPARE(itemsOf(changes.first().first().value<DisChanges>()), (QSet<QPair<int, quint64>>{{6, 31}}));
        UserRow row = userRow(rig.client->db, 31);
        QCOMPARE(row.status, 2);
        QCOMPARE(row.gameName, QVariant());

        rig.client->setOwnUserStatus(me, DisUserStatusCode::Offline, false, QStringLiteral("Chess"));
        QTRY_COMPARE(rig.gateway.framesWithOp(3).size(), 2);
        const QJsonObject d2 = rig.gateway.framesWithOp(3).last().d();
        QCOMPARE(d2.value(QStringLiteral("status")).toString(), QStringLiteral("invisible"));
        QCOMPARE(d2.value(QStringLiteral("game")).toObject(),
            (QJsonObject{{QStringLiteral("name"), QStringLiteral("Chess")}, {QStringLiteral("type"), 0}}));
        QTRY_COMPARE(changes.size(), 2);
        row = userRow(rig.client->db, 31);
        QCOMPARE(row.status, 1);
        QCOMPARE(row.gameName, QVariant(QStringLiteral("Chess")));
    }

    void typingNoticesResendWhileReportsContinue()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        const FlakeId me(41);
        DisSession* s = rig.identifySession(me, QStringLiteral("typing-token"));
        QVERIFY(s);
        const QByteArray path = "/api/v6/channels/55/typing";
        rig.http.route("POST", path, LoopbackHttpServer::Response::withStatus(204));
        rig.http.route("POST", "/api/v6/channels/56/typing", LoopbackHttpServer::Response::withStatus(204));

        MoxClockTest::setFakeNow(0);
        rig.client->sendTyping(me, FlakeId(55));
        QTRY_COMPARE(rig.http.requestCount(path), 1);
        const LoopbackHttpServer::Request first = rig.http.requests().last();
        QCOMPARE(first.body, QByteArray());
        QCOMPARE(first.header("authorization"), QByteArray("typing-token"));
        QCOMPARE(first.header("content-type"), QByteArray("application/json"));
        QVERIFY(s->typingTimer->isActive());
        QCOMPARE(s->typingTimer->interval(), 8000);

        // While the timer runs, reports are only recorded.
        MoxClockTest::setFakeNow(1000);
        rig.client->sendTyping(me, FlakeId(55));
        MoxClockTest::setFakeNow(6000);
        rig.client->sendTyping(me, FlakeId(55));
        rig.client->sendTyping(FlakeId(77), FlakeId(55)); // not a session's user

        // 8 s: the last report is 2 s old, so the notice goes again.
        MoxClockTest::setFakeNow(8000);
        s->typingTimer->stop();
        s->typingResendTimeout();
        QTRY_COMPARE(rig.http.requestCount(path), 2);
        QVERIFY(s->typingTimer->isActive());

        // 16 s: 10 s since the last report, the re-sending ends.
        MoxClockTest::setFakeNow(16000);
        s->typingTimer->stop();
        s->typingResendTimeout();
        QVERIFY(!s->typingTimer->isActive());
        // A later notice for another channel arrives; the ended one never did.
        rig.client->sendTyping(me, FlakeId(56));
        QTRY_COMPARE(rig.http.requestCount("/api/v6/channels/56/typing"), 1);
        QTest::qWait(50);
        QCOMPARE(rig.http.requestCount(path), 2);
    }
};

MOX_TEST_MAIN(TestDisPresence)

} // namespace
} // namespace tst_dis_presence

#include "tst_dis_presence.moc"
