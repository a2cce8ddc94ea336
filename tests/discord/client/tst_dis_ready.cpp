#include "support/DiscordRig.h"
#include "support/EvLogText.h"

#include "DisDbTestUtil.h"

#include "core/MoxEvLog.h"
#include "core/MoxInvoke.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisSession.h"

#include "support/TestMain.h"
#include <QtCore/QJsonDocument>
#include <QtTest/QtTest>
#include <sqlite3.h>

namespace tst_dis_ready {
namespace {

using DisDbTest::rows;
using FakeEtf::Term;

namespace {

Term json(const char* text)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &err);
    if (doc.isNull())
        qFatal("bad fixture: %s", qPrintable(err.errorString()));
    return Term::fromJson(doc.object());
}

// Three guilds (4000 members, 3999, and "4000" as text), two private channels,
// read states with gaps, a friend and settings with an override.
const char kReady[] = R"({
  "session_id": "full-session-77",
  "user": {"id": "10", "username": "me", "discriminator": "0010", "avatar": "av10", "premium": true},
  "guilds": [
    {"id": "100", "name": "Big", "owner_id": "10", "member_count": 4000,
     "channels": [
       {"id": "1001", "type": 0, "name": "read", "position": 0, "last_message_id": "5001"},
       {"id": "1002", "type": 0, "name": "behind", "position": 1, "last_message_id": "5002"},
       {"id": "1003", "type": 0, "name": "empty", "position": 2},
       {"id": "1004", "type": 0, "name": "never-read", "position": 3, "last_message_id": "5004"}],
     "members": [{"user": {"id": "10", "username": "me", "discriminator": "0010"}}]},
    {"id": "200", "name": "Almost", "owner_id": "10", "member_count": 3999},
    {"id": "300", "name": "Text count", "owner_id": "10", "member_count": "4000"}],
  "private_channels": [
    {"id": "2001", "type": 1, "last_message_id": "6001",
     "recipients": [{"id": "20", "username": "friend", "discriminator": "0020"}]},
    {"id": "2002", "type": 3, "name": "group", "last_message_id": "6002",
     "recipients": [{"id": "21", "username": "other", "discriminator": "0021"}]}],
  "read_state": [
    {"id": "1001", "last_message_id": "5001", "mention_count": 2},
    {"id": "1002", "last_message_id": "4000"},
    {"id": "1003", "mention_count": 5},
    {"id": "2001", "last_message_id": "6001", "mention_count": 0}],
  "relationships": [{"id": "20", "type": 1, "user": {"id": "20", "username": "friend", "discriminator": "0020"}}],
  "user_settings": {"guild_positions": ["300", 100, "200"]},
  "user_guild_settings": [
    {"guild_id": "100", "message_notifications": 1, "mobile_push": true, "muted": false,
     "suppress_everyone": true,
     "channel_overrides": [{"channel_id": "1002", "message_notifications": 2, "muted": true}]}]
})";

// Everything READY may write, as one text.
QString storeText(sqlite3* db)
{
    QStringList parts;
    parts << rows(db, "select id from local_user")
          << rows(db, "select id, name, discrim, avatar, status, premium from user order by id")
          << rows(db, "select id, name from guild order by id")
          << rows(db, "select id, guild_id, last_message_id from guild_channel order by id")
          << rows(db, "select id, last_message_id from private_channel order by id")
          << rows(db,
                 "select user_id, channel_id, last_message_id, mention_count from user_channel_read_state "
                 "order by channel_id")
          << rows(db, "select own_user_id, other_user_id, type from user_relationship order by other_user_id")
          << rows(db, "select user_id, guild_id, position from user_guild_position order by position")
          << rows(db, "select * from user_guild_setting")
          << rows(db, "select * from user_guild_setting_channel_override");
    return parts.join(QLatin1Char('\n'));
}

// Rows of every table but the store's generation, which is never empty.
int totalRows(sqlite3* db)
{
    QStringList names;
    {
        MoxStmt s(db, "select name from sqlite_master where type = 'table' and name != 'store_generation'");
        while (s.step())
            names << s.colString(0);
    }
    int n = 0;
    for (const QString& name : names) {
        MoxStmt s(db, QByteArray("select count(*) from " + name.toUtf8()).constData());
        if (s.step())
            n += s.colInt(0);
    }
    return n;
}

QString sorted(const QHash<FlakeId, int>& h)
{
    QStringList out;
    for (auto it = h.begin(); it != h.end(); ++it)
        out << QStringLiteral("%1=%2").arg(it.key().toString()).arg(it.value());
    out.sort();
    return out.join(QLatin1Char(' '));
}

// The client's signals in the order they came, with what the session knew
// when the unread counters arrived (the earlier steps must have run).
class Recorder : public QObject {
public:
    Recorder(DisClient* c, DisSession* s)
    {
        connect(c, &DisClient::userUnreadCountersInitialized, this,
            [this, s](const FlakeId& user, const QHash<FlakeId, int>& unreads) {
                order << QStringLiteral("unread %1 [%2] session user %3 large %4")
                             .arg(user.toString(), sorted(unreads), s->userId.toString())
                             .arg(QStringList(largeIds(s)).join(QLatin1Char(',')));
            });
        connect(c, &DisClient::disChanges, this, [this](const DisChanges& ch) {
            order << QStringLiteral("changes %1 %2").arg(ch.typeMask, 0, 16).arg(ch.items.size());
        });
        connect(c, &DisClient::authTokenAcquiredUserInfo, this,
            [this](const QString& token, const QString& name, const QString& discrim, const QString& avatar,
                const FlakeId& id) {
                order << QStringLiteral("user %1 %2#%3 %4 %5").arg(token, name, discrim, avatar, id.toString());
            });
        connect(c, &DisClient::botAccountRefused, this,
            [this](const FlakeId& id) { order << QStringLiteral("bot %1").arg(id.toString()); });
        connect(c, &DisClient::gatewayProtocolError, this, [this] { order << QStringLiteral("protocol error"); });
    }
    static QStringList largeIds(DisSession* s)
    {
        QStringList out;
        for (FlakeId id : qAsConst(*s->largeGuildIds))
            out << id.toString();
        out.sort();
        return out;
    }
    QStringList order;
};

}

class TestDisReady : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { MoxEvLog::init(); }
    void cleanupTestCase() { MoxEvLog::deinit(); }

    void fullReadyWritesTheAccountAndAnnouncesItInOrder()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.connectSession(QStringLiteral("tok-ready"));
        QVERIFY(s);
        Recorder rec(rig.client, s);
        rig.gateway.sendDispatch("READY", json(kReady));
        QTRY_COMPARE(rec.order.size(), 3);
        QCOMPARE(rec.order,
            QStringList({
                "unread 10 [1002=1 1004=1 2002=1] session user 10 large 100",
                "changes ffffff 0",
                "user tok-ready me#0010 av10 10",
            }));
        QCOMPARE(storeText(rig.client->db),
            QStringLiteral("10\n"
                           "10|me|0010|av10|4|1;20|friend|0020||1|0;21|other|0021||1|0\n"
                           "100|Big;200|Almost;300|Text count\n"
                           "1001|100|5001;1002|100|5002;1003|100|NULL;1004|100|5004\n"
                           "2001|6001;2002|6002\n"
                           "10|1001|5001|2;10|1002|4000|0;10|2001|6001|0\n"
                           "10|20|1\n"
                           "10|300|0;10|100|1;10|200|2\n"
                           "10|100|1|1|0|1\n"
                           "10|100|1002|2|1"));
        QVERIFY(flushedLogText().contains(QStringLiteral("Acquired Discord session ID full-s[...]")));
    }

    void readyWithoutUserIdReportsAProtocolErrorAndWritesNothing()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.connectSession();
        QVERIFY(s);
        Recorder rec(rig.client, s);
        rig.gateway.sendDispatch("READY", json(R"({"session_id": "kept-id", "user": {"username": "me"},
                                                  "guilds": [{"id": "1", "name": "g", "owner_id": "2"}]})"));
        QTRY_COMPARE(rec.order, QStringList({"protocol error"}));
        QVERIFY(flushedLogText().contains(QStringLiteral("Discord ready event is missing required user or id fields")));
        QTest::qWait(50);
        QCOMPARE(rec.order.size(), 1);
        QCOMPARE(totalRows(rig.client->db), 0);
        QVERIFY(s->userId.isNull());
        // The session id was recorded all the same: the next connection resumes.
        rig.gateway.dropClient();
        QTRY_COMPARE(rig.gateway.framesWithOp(6).size(), 1);
        QCOMPARE(rig.gateway.framesWithOp(6).first().d().value(QStringLiteral("session_id")).toString(),
            QStringLiteral("kept-id"));
    }

    void sparseReadyKeepsRelationshipsAndEmptiesTheGuildOrder()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.connectSession();
        QVERIFY(s);
        sqlite3_exec(rig.client->db,
            "insert into user_relationship values (10, 77, 2);"
            "insert into user_guild_position values (10, 300, 0)",
            nullptr, nullptr, nullptr);
        Recorder rec(rig.client, s);
        // No unread channels, no relationships, no settings, no name.
        rig.gateway.sendDispatch("READY", json(R"({"user": {"id": "10"}, "relationships": [],
            "guilds": [{"id": "100", "name": "g", "owner_id": "10",
                        "channels": [{"id": "1001", "type": 0, "name": "c"}]}]})"));
        QTRY_COMPARE(rec.order, QStringList({"changes ffffff 0"}));
        QTest::qWait(50);
        QCOMPARE(rec.order.size(), 1);
        QCOMPARE(s->userId, FlakeId(10));
        QVERIFY(s->largeGuildIds->isEmpty());
        QCOMPARE(rows(rig.client->db, "select * from user_relationship"), QStringLiteral("10|77|2"));
        QCOMPARE(rows(rig.client->db, "select * from user_guild_position"), QString());
        QCOMPARE(rows(rig.client->db, "select id, name, discrim, avatar, status from user"), QStringLiteral("10||||4"));
    }

    void botAccountIsRefusedAndNothingKept()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.connectSession();
        QVERIFY(s);
        Recorder rec(rig.client, s);
        rig.gateway.sendDispatch("READY", json(R"({"user": {"id": "10", "username": "robot",
            "discriminator": "0001", "bot": true},
            "guilds": [{"id": "100", "name": "g", "owner_id": "10", "member_count": 5000,
                        "channels": [{"id": "1001", "type": 0, "name": "c", "last_message_id": "9"}]}]})"));
        QTRY_COMPARE(rec.order.size(), 2);
        QCOMPARE(rec.order, QStringList({"unread 10 [1001=1] session user 10 large 100", "bot 10"}));
        QTest::qWait(50);
        QCOMPARE(rec.order.size(), 2);
        QCOMPARE(totalRows(rig.client->db), 0);
        // No write lock is left behind on the store.
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(rig.client->dbPath().toUtf8().constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "begin immediate; insert into local_user values (1); commit", nullptr, nullptr,
                     nullptr),
            SQLITE_OK);
        sqlite3_close(other);
    }

    void readyAfterAnInvalidSessionLeavesOnlyItsOwnRows()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.connectSession();
        QVERIFY(s);
        QSignalSpy infos(rig.client, &DisClient::authTokenAcquiredUserInfo);
        rig.gateway.sendDispatch("READY", json(kReady));
        QTRY_COMPARE(infos.count(), 1);
        const char second[] =
            R"({"session_id": "second", "user": {"id": "11", "username": "new", "discriminator": "0011"},
            "guilds": [{"id": "400", "name": "Only", "owner_id": "11",
                        "channels": [{"id": "4001", "type": 0, "name": "c", "last_message_id": "1"}]}],
            "read_state": [{"id": "4001", "last_message_id": "1"}]})";
        rig.gateway.readyOnIdentify = true;
        rig.gateway.readyData = json(second);
        rig.gateway.sendOp(9, Term::boolean(false));
        QTRY_COMPARE(infos.count(), 2);
        QCOMPARE(s->userId, FlakeId(11));
        QTest::qWait(50);
        QCOMPARE(storeText(rig.client->db),
            QStringLiteral("11\n11|new|0011||4|0\n400|Only\n4001|400|1\n\n"
                           "11|4001|1|0\n\n\n\n"));
    }
};

MOX_TEST_GUILESS_MAIN(TestDisReady)

} // namespace
} // namespace tst_dis_ready

#include "tst_dis_ready.moc"
