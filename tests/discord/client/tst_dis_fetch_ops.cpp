/*
 * Runs a DisClient against a loopback HTTP server and gateway and checks its one-off fetches:
 * guild emoji, invites, mentions, audit logs and bans. A test starts a DiscordRig, identifies a
 * session for one own user id, scripts the replies by path and then starts fetches through
 * rig.client. The outcome is read from the requests the server recorded, from the operation's
 * finished signal, error code and fetched data, and from the client's signals and database rows.
 * Replies have to be queued before the fetch that uses them, and spies have to be attached before
 * the event loop runs again.
 */
#include "support/DiscordRig.h"
#include "support/EvLogText.h"

#include "core/MoxEvLog.h"
#include "core/MoxSql.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientOps.h"
#include "discord/client/DisSession.h"

#include "support/TestMain.h"
#include <functional>
#include <QtTest/QtTest>

namespace tst_dis_fetch_ops {
namespace {

using Resp = LoopbackHttpServer::Response;

// Waits for `op` to finish and returns its error; -1 when it never does or
// when it finishes more than once.
template <typename Op>
int waitFinished(Op* op)
{
    // A fetch returns null when no session acts for the given own user. The -1 keeps that apart
    // from the codes 0 to 4 that the tests expect.
    if (!op)
        return -1;
    // The spy records only what is emitted after it is attached, so the operation must finish
    // later, from the event loop; a finish inside the fetch call itself would end as -1 here.
    QSignalSpy spy(op, &Op::finished);
    if (!spy.wait(10000) && spy.isEmpty())
        return -1;
    // Twenty more milliseconds of event loop let a second finished arrive, so the count of 1 means
    // "once" and not "at least once". The operation is read after this wait, so it must not delete
    // itself on finishing.
    QTest::qWait(20);
    return spy.count() == 1 ? op->error() : -1;
}

// Ids go out as JSON strings, as Discord sends them. Chained arg() calls fill the lowest marker
// first, so the id has to be given before the channel.
QByteArray mentionedMessage(quint64 id, quint64 channel)
{
    return QStringLiteral(R"({"id":"%1","channel_id":"%2","type":0,"content":"hey",)"
                          R"("author":{"id":"7","username":"auth","discriminator":"0007"}})")
        .arg(id)
        .arg(channel)
        .toUtf8();
}

// Gives the first column of the first row. A statement without a row yields -1, which cannot be
// taken for a count of zero.
int count(DisClient* c, const char* sql)
{
    MoxStmt s(c->db, sql);
    return s.step() ? s.colInt(0) : -1;
}

// Each test slot builds its own rig and uses its own user id (700, 710, 720, 730), so sessions,
// requests and rows do not carry over. The event log is opened once for them together.
class TestDisFetchOps : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { MoxEvLog::init(); }
    void cleanupTestCase() { MoxEvLog::deinit(); }

    void requestsCarryTheirPathsQueriesAndHeaders()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        const FlakeId me(700);
        QVERIFY(rig.identifySession(me, QStringLiteral("tok-ops")));
        // The answer does not matter in this test, which reads the requests and not what the
        // operations make of the reply.
        rig.http.setFallback([](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::json("[]"); });
        QObject owner;

        DisClientMentionsFetchParams mentions;
        mentions.ownUserId = me;
        // Copied after ownUserId was set, so the guild variant acts for the same user.
        DisClientMentionsFetchParams inGuild = mentions;
        inGuild.guildId = FlakeId(9);
        inGuild.limit = 25;
        inGuild.includeEveryone = false;
        DisClientAuditLogFetchParams audit;
        audit.ownUserId = me;
        audit.guildId = FlakeId(9);
        DisClientAuditLogFetchParams zeroes = audit;
        // Zero is a real action type but not a real limit: the expected target below has
        // action_type=0 and no limit at all. An action type left alone is -1 and is not sent.
        zeroes.actionType = 0;
        zeroes.limit = 0;
        DisClientAuditLogFetchParams full = audit;
        full.before = FlakeId(300);
        full.actionType = 22;
        full.userId = FlakeId(12);
        full.limit = 50;

        // The starters return QObject* so that operations of different types fit one table.
        // Targets are compared whole, so the order of the query parameters counts too.
        const struct {
            std::function<QObject*()> start;
            const char* target;
        } cases[] = {
            {[&] { return rig.client->fetchGuildEmoji(me, FlakeId(9), &owner); }, "/api/v6/guilds/9/emojis"},
            {[&] { return rig.client->fetchGuildInvites(me, FlakeId(9), &owner); }, "/api/v6/guilds/9/invites"},
            {[&] { return rig.client->fetchMentions(mentions, &owner); },
                "/api/v6/users/@me/mentions?limit=100&roles=true&everyone=true"},
            {[&] { return rig.client->fetchMentions(inGuild, &owner); },
                "/api/v6/users/@me/mentions?limit=25&guild_id=9&roles=true&everyone=false"},
            {[&] { return rig.client->fetchAuditLog(audit, &owner); }, "/api/v6/guilds/9/audit-logs"},
            {[&] { return rig.client->fetchAuditLog(zeroes, &owner); }, "/api/v6/guilds/9/audit-logs?action_type=0"},
            {[&] { return rig.client->fetchAuditLog(full, &owner); },
                "/api/v6/guilds/9/audit-logs?before=300&action_type=22&user_id=12&limit=50"},
            {[&] {
                 // A ban fetch hands back no operation, so the owner's address stands in as the
                 // non-null result that the loop checks for.
                 rig.client->fetchGuildBans(me, FlakeId(9));
                 return &owner;
             },
                "/api/v6/guilds/9/bans"},
        };
        for (const auto& c : cases) {
            // Without this the count would go on from the previous case, and first() would return
            // that case's request.
            rig.http.clearRequests();
            QVERIFY(c.start());
            QTRY_COMPARE(rig.http.requestCount(), 1);
            const LoopbackHttpServer::Request r = rig.http.requests().first();
            QCOMPARE(r.method, QByteArray("GET"));
            QCOMPARE(r.target, QByteArray(c.target));
            // The authorization header is the bare token, with no scheme word in front of it.
            QCOMPARE(r.header("authorization"), QByteArray("tok-ops"));
            // isNull() asks that the header is absent, not merely empty: a GET without a body has
            // no content type to state.
            QVERIFY(r.header("content-type").isNull());
        }

        // Nobody acts for an unknown or null own user.
        QVERIFY(!rig.client->fetchGuildEmoji(FlakeId(701), FlakeId(9), &owner));
        QVERIFY(!rig.client->fetchGuildInvites(FlakeId(), FlakeId(9), &owner));
        // The starters above capture mentions and audit by reference, so their own user may be
        // changed only after the loop has run.
        mentions.ownUserId = FlakeId(701);
        QVERIFY(!rig.client->fetchMentions(mentions, &owner));
        audit.ownUserId = FlakeId();
        QVERIFY(!rig.client->fetchAuditLog(audit, &owner));
    }

    void defaultParametersAreUnset()
    {
        const DisClientAuditLogFetchParams audit;
        const auto* bytes = reinterpret_cast<const unsigned char*>(&audit);
        // Every byte 0xFF means that the ids and the integers all start as -1, the "unset" value.
        // The scan would also read padding, so a new field must neither leave a gap in the struct
        // nor default to something else.
        for (size_t i = 0; i < sizeof audit; ++i)
            QCOMPARE(int(bytes[i]), 0xFF);
        const DisClientMentionsFetchParams mentions;
        QVERIFY(mentions.ownUserId.isNull() && mentions.guildId.isNull());
        // These defaults are what produces limit=100&roles=true&everyone=true in the plain
        // mentions request.
        QCOMPARE(mentions.limit, 100);
        QVERIFY(mentions.includeRoles && mentions.includeEveryone);
    }

    // The codes as these cases show them: 0 for success, 2 for an HTTP failure, 3 for JSON that
    // cannot be parsed and 4 for an audit log of the wrong shape. Code 1 belongs to a closed
    // session and has its own test.
    void operationsFinishOnceWithTheirErrorCode()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        const FlakeId me(710);
        QVERIFY(rig.identifySession(me, QStringLiteral("tok-err")));
        QObject owner;
        DisClientAuditLogFetchParams audit;
        audit.ownUserId = me;
        audit.guildId = FlakeId(9);
        DisClientMentionsFetchParams mentions;
        mentions.ownUserId = me;

        // Generic operations.
        rig.http.queue("GET", "/api/v6/guilds/9/emojis", Resp::withStatus(500, "{}"));
        QCOMPARE(waitFinished(rig.client->fetchGuildEmoji(me, FlakeId(9), &owner)), 2);
        QTRY_VERIFY(logText().contains(QStringLiteral("HTTP request failed: ")));
        rig.http.queue("GET", "/api/v6/guilds/9/emojis", LoopbackHttpServer::json("[{\"id\":"));
        DisDreadFetchOp* broken = rig.client->fetchGuildEmoji(me, FlakeId(9), &owner);
        QCOMPARE(waitFinished(broken), 3);
        // The generic operation still has a data object after a parse error, whereas the mentions
        // operation further down has none. Callers must go by the error code, not by the pointer.
        QVERIFY(broken->fetchedData());
        rig.http.queue("GET", "/api/v6/guilds/9/invites", LoopbackHttpServer::json(R"([{"code":"abc"}])"));
        DisDreadFetchOp* invites = rig.client->fetchGuildInvites(me, FlakeId(9), &owner);
        QCOMPARE(waitFinished(invites), 0);
        QCOMPARE(int(invites->fetchedData()->root.type), int(Dread::TList));
        QCOMPARE(invites->fetchedData()->root.list.count, 1u);

        // Audit log shapes.
        const struct {
            QByteArray body;
            int error;
            // In the last body two of five elements survive, ids 1 and 3. Id 2 has no action_type,
            // "skip" is not a map and the final one has no id; a missing user_id or target_id does
            // not drop an entry.
            int entries;
        } auditCases[] = {
            {"[]", 4, 0},
            {"{}", 4, 0},
            {R"({"audit_log_entries":{}})", 4, 0},
            {"{\"audit_log_entries\":", 3, 0},
            {R"({"audit_log_entries":[]})", 0, 0},
            {R"({"audit_log_entries":[{"id":"1","action_type":22,"user_id":"5","target_id":"6",)"
             R"("changes":[{"key":"nick"}],"options":{"count":"2"}},)"
             R"({"id":"2","user_id":"5"},{"id":"3","action_type":1},"skip",{"action_type":1}]})",
                0, 2},
        };
        for (const auto& c : auditCases) {
            rig.http.queue("GET", "/api/v6/guilds/9/audit-logs", LoopbackHttpServer::json(c.body));
            DisClientAuditLogFetchOp* op = rig.client->fetchAuditLog(audit, &owner);
            QCOMPARE(waitFinished(op), c.error);
            // Errors 3 and 4 still leave a data object, with no entries in it; after an HTTP
            // failure there is none, as checked below.
            QVERIFY(op->fetchedData());
            QCOMPARE(op->fetchedData()->entries.size(), c.entries);
        }
        // Index 5 is the body with the five elements; a case added before it shifts this index.
        rig.http.queue("GET", "/api/v6/guilds/9/audit-logs", LoopbackHttpServer::json(auditCases[5].body));
        DisClientAuditLogFetchOp* log = rig.client->fetchAuditLog(audit, &owner);
        QCOMPARE(waitFinished(log), 0);
        const QVector<DisAuditLog::Entry> entries = log->fetchedData()->entries;
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].id, FlakeId(1));
        QCOMPARE(entries[0].actionType, 22);
        QCOMPARE(entries[0].userId, FlakeId(5));
        QCOMPARE(entries[0].targetId, FlakeId(6));
        QCOMPARE(entries[0].changes.count, 1u);
        QCOMPARE(entries[0].options.count, 1u);
        QCOMPARE(entries[1].id, FlakeId(3));
        // Entry 3 named neither user nor target, and these come out as null ids, not as zero.
        QVERIFY(entries[1].userId.isNull() && entries[1].targetId.isNull());
        QCOMPARE(entries[1].changes.count, 0u);
        rig.http.queue("GET", "/api/v6/guilds/9/audit-logs", Resp::withStatus(500));
        DisClientAuditLogFetchOp* failed = rig.client->fetchAuditLog(audit, &owner);
        QCOMPARE(waitFinished(failed), 2);
        QVERIFY(!failed->fetchedData());

        // Mentions: a list is stored, anything else is handed over untouched.
        rig.http.queue("GET", "/api/v6/users/@me/mentions",
            LoopbackHttpServer::json("[" + mentionedMessage(801, 80) + ",3," + mentionedMessage(802, 81) + "]"));
        // The list holds a bare 3 between its two messages, which must not keep the second one
        // from being stored. The path is queued without the query string that the request carries.
        QSignalSpy stored(rig.client, &DisClient::channelMessagesStored);
        DisDreadFetchOp* listed = rig.client->fetchMentions(mentions, &owner);
        QCOMPARE(waitFinished(listed), 0);
        QCOMPARE(count(rig.client, "select count(*) from message where id in (801, 802)"), 2);
        // Each channel the rows went to is told, before the page is handed over.
        QCOMPARE(stored.count(), 2);
        QCOMPARE(stored[0][0].value<FlakeId>(), FlakeId(80));
        QCOMPARE(stored[1][0].value<FlakeId>(), FlakeId(81));
        rig.http.queue("GET", "/api/v6/users/@me/mentions",
            LoopbackHttpServer::json(R"({"message":"nope","id":"803","channel_id":"80"})"));
        DisDreadFetchOp* object = rig.client->fetchMentions(mentions, &owner);
        QCOMPARE(waitFinished(object), 0);
        QCOMPARE(int(object->fetchedData()->root.type), int(Dread::TMap));
        // The object has an id and a channel_id much like a message, yet the count stays at 2:
        // rows are written only from a list.
        QCOMPARE(count(rig.client, "select count(*) from message"), 2);
        rig.http.queue("GET", "/api/v6/users/@me/mentions", LoopbackHttpServer::json("[{"));
        DisDreadFetchOp* garbled = rig.client->fetchMentions(mentions, &owner);
        QCOMPARE(waitFinished(garbled), 3);
        QVERIFY(!garbled->fetchedData());
        rig.http.queue("GET", "/api/v6/users/@me/mentions", Resp::withStatus(503));
        QCOMPARE(waitFinished(rig.client->fetchMentions(mentions, &owner)), 2);
    }

    void closedSessionFinishesWithErrorOne()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        const FlakeId me(720);
        DisSession* s = rig.identifySession(me, QStringLiteral("tok-gone"));
        QVERIFY(s);
        Resp slow = LoopbackHttpServer::json("[]");
        // Three seconds keep the replies outstanding while the session is closed below.
        slow.delayMs = 3000;
        rig.http.setFallback([slow](const LoopbackHttpServer::Request&) { return slow; });
        QObject owner;
        DisClientMentionsFetchParams mentions;
        mentions.ownUserId = me;
        DisClientAuditLogFetchParams audit;
        audit.ownUserId = me;
        audit.guildId = FlakeId(9);

        QPointer<DisDreadFetchOp> emoji = rig.client->fetchGuildEmoji(me, FlakeId(9), &owner);
        QPointer<DisDreadFetchOp> mentioned = rig.client->fetchMentions(mentions, &owner);
        QPointer<DisClientAuditLogFetchOp> log = rig.client->fetchAuditLog(audit, &owner);
        // An operation deleted by its owner before the reply is simply cancelled.
        delete rig.client->fetchGuildInvites(me, FlakeId(9), &owner);
        QSignalSpy e(emoji.data(), &DisDreadFetchOp::finished);
        QSignalSpy m(mentioned.data(), &DisDreadFetchOp::finished);
        QSignalSpy l(log.data(), &DisClientAuditLogFetchOp::finished);
        // Waits until the server has seen each request, so that the disconnect meets operations in
        // flight and not ones still to be sent.
        for (const char* path :
            {"/api/v6/guilds/9/emojis", "/api/v6/users/@me/mentions", "/api/v6/guilds/9/audit-logs"})
            QTRY_COMPARE(rig.http.requestCount(path), 1);

        // The session is deleted on the way, so its end is watched through a guarded pointer; s
        // must not be used afterwards.
        QPointer<DisSession> guard(s);
        rig.client->disconnectSession(s);
        QTRY_VERIFY(!guard);
        QTRY_VERIFY(e.count() == 1 && m.count() == 1 && l.count() == 1);
        QCOMPARE(emoji->error(), 1);
        QCOMPARE(mentioned->error(), 1);
        QCOMPARE(log->error(), 1);
        QTest::qWait(50);
        QVERIFY(e.count() == 1 && m.count() == 1 && l.count() == 1);
    }

    void banListReplacesTheGuildsStoredBans()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        const FlakeId me(730);
        QVERIFY(rig.identifySession(me, QStringLiteral("tok-bans")));
        // The row of guild 9 has to go with the new list, and the row of guild 10 has to stay.
        for (const char* sql : {"insert into guild_ban (guild_id, user_id, reason) values (9, 50, 'old')",
                 "insert into guild_ban (guild_id, user_id, reason) values (10, 51, 'other')"}) {
            MoxStmt s(rig.client->db, sql);
            s.step();
        }
        // Five elements, of which the one without a user and the one whose user has no id are
        // skipped. That leaves 60, 61 and 62.
        rig.http.route("GET", "/api/v6/guilds/9/bans",
            LoopbackHttpServer::json(R"([{"user":{"id":"60","username":"sixty","discriminator":"0060"},)"
                                     R"("reason":"spam"},{"reason":"no user"},)"
                                     R"({"user":{"username":"no id"}},)"
                                     R"({"user":{"id":"61","username":"a","discriminator":"1"},"reason":""},)"
                                     R"({"user":{"id":"62","username":"b","discriminator":"2"}}])"));
        QStringList seenAtSignal;
        // The table is read inside the signal, which shows that the new rows are in place before
        // listeners are told.
        connect(rig.client, &DisClient::guildBansFetched, this, [&](const FlakeId& guild) {
            MoxStmt s(rig.client->db,
                "select user_id, ifnull(reason, 'NULL') from guild_ban where guild_id = ? "
                "order by user_id");
            s.bind(1, guild);
            // An empty reason (61) and a missing one (62) are both stored as NULL, which ifnull
            // makes visible; a stored empty text would show as "61=".
            while (s.step())
                seenAtSignal << s.colString(0) + QLatin1Char('=') + s.colString(1);
        });
        // Connected after the lambda above. Slots run in the order of connection, so once this
        // count is 1 the list has been filled.
        QSignalSpy bans(rig.client, &DisClient::guildBansFetched);

        rig.client->fetchGuildBans(me, FlakeId(9));
        QTRY_COMPARE(bans.count(), 1);
        QCOMPARE(bans.at(0).at(0).value<FlakeId>(), FlakeId(9));
        QCOMPARE(seenAtSignal, QStringList({"60=spam", "61=NULL", "62=NULL"}));
        QCOMPARE(count(rig.client, "select count(*) from guild_ban where guild_id = 10"), 1);
        // The banned user's own record is stored along with the ban.
        QCOMPARE(count(rig.client, "select count(*) from user where id = 60 and name = 'sixty'"), 1);

        // Failures store and announce nothing.
        rig.http.queue("GET", "/api/v6/guilds/9/bans", Resp::withStatus(403, "denied"));
        rig.client->fetchGuildBans(me, FlakeId(9));
        QTRY_VERIFY(logText().contains(QStringLiteral("Guild bans fetch error: denied --- ")));
        // No session acts for user 731, so this call has nothing to send.
        rig.client->fetchGuildBans(FlakeId(731), FlakeId(9));
        QTest::qWait(50);
        QCOMPARE(bans.count(), 1);
        // The three rows of the successful fetch are still there: a failed fetch must not clear
        // the old list first.
        QCOMPARE(count(rig.client, "select count(*) from guild_ban where guild_id = 9"), 3);
    }
};

MOX_TEST_GUILESS_MAIN(TestDisFetchOps)

} // namespace
} // namespace tst_dis_fetch_ops

#include "tst_dis_fetch_ops.moc"
