// Member-list subscriptions and updates, message actions and read
// acknowledgements, end to end through the client: routed to the acting
// session, out through the fake gateway or the fake REST API, and back to the
// client's signals.
#include "support/DiscordRig.h"
#include "support/FakeClock.h"
#include "support/FakeEtf.h"
#include "support/WaitUntil.h"

#include "core/MoxEvLog.h"
#include "core/MoxSql.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisSeg.h"
#include "discord/client/DisSession.h"

#include "support/TestMain.h"
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QMutex>
#include <QtCore/QTimer>
#include <QtTest/QtTest>

namespace tst_dis_client_ops {
namespace {

using FakeEtf::Term;
using Req = LoopbackHttpServer::Request;

namespace {

// Builds one channel's subscription. Leaving out the ranges gives an empty list, which the client
// still sends as the first hundred rows.
DisClientChanSegs segs(quint64 channel, std::initializer_list<QPair<int, int>> ranges = {})
{
    DisClientChanSegs s;
    s.channelId = FlakeId(channel);
    for (const auto& r : ranges)
        s.ranges.append(qMakePair(qint32(r.first), qint32(r.second)));
    return s;
}

// Gives frame data a fixed text form: QJsonObject keeps its keys sorted, so equal values give
// equal bytes. Anything that is not an array is written as an object.
QByteArray compactJson(const QJsonValue& v)
{
    return v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                       : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

// For object text only; an array or a syntax error would give an empty map without a complaint.
Term json(const char* text)
{
    return Term::fromJson(QJsonDocument::fromJson(text).object());
}

// One member entry with just a user and an empty role list. The id is sent as a binary of its
// decimal digits, not as an integer.
Term memberItem(quint64 userId)
{
    return Term::map({{Term::bin("member"),
        Term::map({{Term::bin("roles"), Term::emptyList()},
            {Term::bin("user"),
                Term::map({{Term::bin("id"), Term::bin(QByteArray::number(userId))},
                    {Term::bin("username"), Term::bin("m")}})}})}});
}

// Guild 7 and the single group, online with 12 members, are fixed here, which is why each package
// below reports "group 1 12 -". Only the list id and the ops vary.
Term memberListUpdate(const QByteArray& listId, const QVector<Term>& ops)
{
    return Term::map({{Term::bin("guild_id"), Term::bin("7")}, {Term::bin("id"), Term::bin(listId)},
        {Term::bin("groups"), Term::list({json(R"({"id":"online","count":12})")})},
        {Term::bin("ops"), Term::list(ops)}});
}

// Gives 1 for a stored member, 0 for none and -1 when the query yields no row, so a broken query
// is not taken for an absent member.
int memberRows(sqlite3* db, quint64 guild, quint64 user)
{
    MoxStmt st(db, "select count(*) from guild_member where guild_id = ? and user_id = ?");
    st.bind(1, FlakeId(guild));
    st.bind(2, FlakeId(user));
    return st.step() ? st.colInt(0) : -1;
}

// Diagnostics from every thread; the worker writes member-list failures there.
QMutex g_debugMutex;
// Filled by the message handler on whichever thread is logging, so access goes through the mutex
// while the handler is installed.
QStringList g_debugLines;
void collectDebug(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    QMutexLocker lock(&g_debugMutex);
    g_debugLines << msg;
}
// Returns a copy made under the lock, so callers can filter it while other threads go on writing.
QStringList debugLines()
{
    QMutexLocker lock(&g_debugMutex);
    return g_debugLines;
}

} // namespace

class TestDisClientOps : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { MoxEvLog::init(); }
    void cleanupTestCase() { MoxEvLog::deinit(); }

    void memberListSubscriptionsArePacedPerSession()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        const FlakeId me(700);
        DisSession* s = rig.identifySession(me, QStringLiteral("tok-segs"));
        QVERIFY(s);
        // Pacing is read on the session's side: one guild leaves per expiry
        // of its 250 ms timer.
        QElapsedTimer clock;
        QVector<qint64> firedAt;
        // Records when the session's timer expires, not when frames arrive, so delivery through
        // the fake gateway does not blur the measurement.
        connect(s->segTimer, &QTimer::timeout, this, [&] { firedAt.append(clock.elapsed()); });
        auto op14 = [&] { return rig.gateway.framesWithOp(14); };

        // Routed to nobody: nothing is queued.
        rig.client->updateChanSegments(FlakeId(), FlakeId(1), {segs(10)});
        rig.client->updateChanSegments(FlakeId(701), FlakeId(1), {segs(10)});

        // Started just before the first subscription, so the first expiry is measured from the
        // moment that one leaves.
        clock.start();
        // Leaves at once and starts the timer. Rows are asked for in whole hundreds: 0 to 30
        // becomes 0 to 99, and 250 to 420 becomes 200 to 299 and 300 to 399. The expected frame
        // has these three blocks and none from 400 on.
        rig.client->updateChanSegments(me, FlakeId(1), {segs(11), segs(10, {{250, 420}, {0, 30}})});
        // A guild's first subscription is sent even with no channels; the frame then has an empty
        // channel map.
        rig.client->updateChanSegments(me, FlakeId(2), {});
        rig.client->updateChanSegments(me, FlakeId(3), {segs(30)});
        rig.client->updateChanSegments(me, FlakeId(3), {segs(31, {{0, 2100}})}); // replaces the queued list
        // The same channels in another order: unchanged, nothing queued.
        rig.client->updateChanSegments(me, FlakeId(1), {segs(10, {{0, 30}, {250, 420}}), segs(11)});
        QVERIFY(s->segTimer->isActive());
        QCOMPARE(s->segTimer->interval(), 250);
        // Guild 1 has already left, and its reordered list counts as unchanged, so it is not
        // queued again. Guild 3 was updated twice but stands here once, in its original place.
        QCOMPARE(s->segState->dirtyGuilds, QVector<FlakeId>({FlakeId(2), FlakeId(3)}));
        QTRY_COMPARE(op14().size(), 3);
        // Longer than one 250 ms interval, so a fourth frame would have had time to leave.
        QTest::qWait(400);
        QCOMPARE(op14().size(), 3);
        QCOMPARE(compactJson(op14()[0].d()),
            QByteArray(R"({"activities":true,"channels":{"10":[[0,99],[200,299],[300,399]],"11":[[0,99]]},)"
                       R"("guild_id":"1","typing":true})"));
        QCOMPARE(compactJson(op14()[1].d()),
            QByteArray(R"({"activities":true,"channels":{},"guild_id":"2","typing":true})"));
        // Only channel 31 appears. Channel 30 was replaced while it was still queued and never
        // reaches the gateway.
        QCOMPARE(compactJson(op14()[2].d().value("channels")), QByteArray(R"({"31":[[0,99]]})"));
        QVERIFY(firedAt.size() >= 2);
        QVERIFY(firedAt[0] >= 225); // a coarse timer may fire 5% early
        // The gap between expiries is held to the same bound as the first one. 5% of 250 ms is
        // 12.5 ms, so 225 leaves twice that margin.
        QVERIFY(firedAt[1] - firedAt[0] >= 225);

        // Later subscriptions of a guild carry no flags; a guild without
        // channels is not sent twice.
        rig.client->updateChanSegments(me, FlakeId(2), {});
        // Guild 1 loses channel 11, so its list really differs and is sent. Had the empty update
        // for guild 2 gone out too, it would take the place of the frame checked next.
        rig.client->updateChanSegments(me, FlakeId(1), {segs(10)});
        QTRY_COMPARE(op14().size(), 4);
        QCOMPARE(compactJson(op14()[3].d()), QByteArray(R"({"channels":{"10":[[0,99]]},"guild_id":"1"})"));

        // After a client state reset the next subscription is a first one again.
        QTest::qWait(300);
        // The wait before this lets the pacing timer run out. The subscription after it repeats
        // the list sent last, which would count as unchanged had the reset not forgotten it.
        s->hack_clearClientState();
        rig.client->updateChanSegments(me, FlakeId(1), {segs(10)});
        QTRY_COMPARE(op14().size(), 5);
        QVERIFY(op14()[4].d().value("typing").toBool());
        QVERIFY(op14()[4].d().value("activities").toBool());
    }

    void memberListUpdatesReachTheViewsAfterTheirChanges()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(FlakeId(710), QStringLiteral("tok-list"));
        QVERIFY(s);
        // Both signals write to this one list, so it shows whether a member change came before the
        // package that refers to it.
        QStringList order;
        QVector<QStringList> packages;
        connect(rig.client, &DisClient::disChanges, this, [&](const DisChanges& c) {
            for (const DisChange::Item& i : c.items) {
                if (i.type == DisChange::GuildMemberUpdated)
                    order << QString("member %1/%2").arg(i.id0.toString(), i.id1.toString());
            }
        });
        connect(rig.client, &DisClient::segPackage, this, [&](const DisSeg::Package& p) {
            order << QStringLiteral("package");
            // The package is turned into text while the signal is being delivered. Its ops are
            // held by pointer, so nothing here relies on them afterwards.
            QStringList shape{p.id.toString()};
            for (const DisSeg::GroupDecl& g : p.groups)
                shape << QString("group %1 %2 %3").arg(g.kind).arg(g.count).arg(g.roleId.isNull() ? "-" : "role");
            for (const DisSeg::SegOp* op : p.ops) {
                QString o = QString("op %1 %2").arg(op->type).arg(op->index);
                // The type tag is checked before the cast, as only a sync op carries a list of
                // items.
                if (op->type == DisSeg::SegOp::Sync) {
                    // Items of kind 1 are users; the others are written as group headers.
                    for (const DisSeg::Item& i : static_cast<const DisSeg::SyncOp*>(op)->items)
                        o += i.kind == 1 ? " user " + i.userId.toString() : QString(" header %1").arg(i.group.kind);
                }
                shape << o;
            }
            packages.append(shape);
        });
        // Cleared without the lock, which is fine only because the handler that fills the list is
        // installed on the next line.
        g_debugLines.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collectDebug);

        // The range as the gateway writes [0, 99]: a 2-byte string.
        const Term sync = Term::map(
            {{Term::bin("op"), Term::bin("SYNC")}, {Term::bin("range"), Term::byteList(QByteArray("\x00\x63", 2))},
                {Term::bin("items"), Term::list({json(R"({"group":{"id":"online","count":12}})"), memberItem(5)})}});
        rig.gateway.sendDispatch("GUILD_MEMBER_LIST_UPDATE", memberListUpdate("everyone", {sync}));
        // An unknown op discards the update, but the member written before it stays.
        rig.gateway.sendDispatch("GUILD_MEMBER_LIST_UPDATE",
            memberListUpdate("everyone",
                {Term::map({{Term::bin("op"), Term::bin("INSERT")}, {Term::bin("index"), Term::integer(0)},
                     {Term::bin("item"), memberItem(8)}}),
                    json(R"({"op":"INVALIDATE","index":0})")}));
        // Another list: nothing at all.
        rig.gateway.sendDispatch("GUILD_MEMBER_LIST_UPDATE",
            memberListUpdate("123",
                {Term::map({{Term::bin("op"), Term::bin("INSERT")}, {Term::bin("index"), Term::integer(0)},
                    {Term::bin("item"), memberItem(9)}})}));
        // Nil items: no op, still a package.
        rig.gateway.sendDispatch("GUILD_MEMBER_LIST_UPDATE",
            memberListUpdate("everyone", {json(R"({"op":"SYNC","range":[100,199],"items":null})")}));
        // Only the first and the last of the four dispatches give a package. They are sent in
        // order, so the second package also means that the two in between have been dealt with.
        QTRY_COMPARE(packages.size(), 2);
        QTest::qWait(50);
        // Put back before the first comparison, since a failing one leaves the function and would
        // leave the handler installed.
        qInstallMessageHandler(previous);

        // Member 5 is announced ahead of its package. Member 8 is absent: its update was
        // discarded, so only the row checked below remains of it.
        QCOMPARE(order, QStringList({"member 7/5", "package", "package"}));
        // Read as guild 7; one group of kind 1 with 12 members and no role; one sync op at index 0
        // holding the group header and user 5.
        QCOMPARE(packages[0], QStringList({"7", "group 1 12 -", "op 0 0 header 1 user 5"}));
        QCOMPARE(packages[1], QStringList({"7", "group 1 12 -"}));
        // Each diagnostic appears once: the INVALIDATE op is the only cause, and the update with
        // null items is not treated as an error.
        QCOMPARE(debugLines().filter("Unrecognized op type").size(), 1);
        QCOMPARE(debugLines().filter("Discarding weird guild member list update").size(), 1);
        QCOMPARE(memberRows(rig.client->db, 7, 5), 1);
        QCOMPARE(memberRows(rig.client->db, 7, 8), 1);
        // The update for list 123 is ignored before its items are looked at, so member 9 is not
        // stored either.
        QCOMPARE(memberRows(rig.client->db, 7, 9), 0);
    }

    void messageActionsGoThroughTheActingSession()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        const FlakeId me(720);
        QVERIFY(rig.identifySession(me, QStringLiteral("tok-msg")));
        rig.http.clearRequests();
        const FlakeId ch(1), msg(2);

        // Nobody acts for these.
        rig.client->deleteMessageAsUser(FlakeId(721), ch, msg);
        rig.client->editMessageAsUser(ch, msg, FlakeId(), QStringLiteral("x"));
        // This call also tells its caller that nothing was sent, while the other two return
        // nothing to check.
        QVERIFY(!rig.client->sendMessageReadAck(FlakeId(721), ch, msg));

        rig.client->editMessageAsUser(ch, msg, me, QStringLiteral("new text"));
        rig.client->deleteMessageAsUser(me, ch, msg);
        // An emoji with an id is written as name and id, blob:42, with the colon encoded as %3A.
        rig.client->addDiscordEmojiReactionAsUser(ch, msg, me, FlakeId(42), QStringLiteral("blob"));
        // With a null id the name stands alone. Its slash, question mark and hash are encoded, so
        // the text stays one path segment instead of opening a new segment, a query or a fragment.
        rig.client->deleteDiscordEmojiReactionAsUser(ch, msg, me, FlakeId(), QStringLiteral("a/b?c#d"));
        rig.client->addPinnedMessage(me, ch, msg);
        rig.client->removePinnedMessage(me, ch, msg);
        rig.client->sendGuildReadAck(me, FlakeId(9));
        QTRY_COMPARE(rig.http.requestCount(), 7);
        // Keyed by method and target, so keys() comes out sorted and the order of arrival does not
        // matter. The expected list has to be kept in that same order.
        QMap<QByteArray, Req> by;
        for (const Req& r : rig.http.requests())
            by.insert(r.method + ' ' + r.target, r);
        QCOMPARE(by.keys(),
            QList<QByteArray>({
                "DELETE /api/v6/channels/1/messages/2",
                "DELETE /api/v6/channels/1/messages/2/reactions/a%2Fb%3Fc%23d/@me",
                "DELETE /api/v6/channels/1/pins/2",
                "PATCH /api/v6/channels/1/messages/2",
                "POST /api/v6/guilds/9/ack",
                "PUT /api/v6/channels/1/messages/2/reactions/blob%3A42/@me",
                "PUT /api/v6/channels/1/pins/2",
            }));
        for (const Req& r : rig.http.requests())
            QCOMPARE(r.header("authorization"), QByteArray("tok-msg"));
        QCOMPARE(by.value("PATCH /api/v6/channels/1/messages/2").body, QByteArray(R"({"content":"new text"})"));
        QVERIFY(by.value("DELETE /api/v6/channels/1/messages/2").header("content-type").isNull());
        // A POST without a body must still state its length as 0.
        QCOMPARE(by.value("POST /api/v6/guilds/9/ack").header("content-length"), QByteArray("0"));
    }

    void readAcknowledgementsKeepOneInFlight()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        const FlakeId me(730);
        QPointer<DisSession> s = rig.identifySession(me, QStringLiteral("tok-ack"));
        QVERIFY(s);
        const QByteArray path = "/api/v6/channels/1/messages/2/ack";
        // The 300 ms delay keeps the first acknowledgement open while the second call is made and
        // refused.
        auto slow = LoopbackHttpServer::json(R"({"token":"abcdef123"})");
        slow.delayMs = 300;
        // Replies queued for one path are used up in order: one with a token, one without, then a
        // failure.
        rig.http.queue("POST", path, slow);
        rig.http.queue("POST", path, LoopbackHttpServer::json("{}"));
        rig.http.queue("POST", path, LoopbackHttpServer::Response::withStatus(500, "{\"message\":\"no\"}"));
        // Collects the acknowledgement bodies alone, leaving out requests made while the session
        // connected.
        auto bodies = [&] {
            QList<QByteArray> out;
            for (const Req& r : rig.http.requests())
                if (r.path == path)
                    out << r.body;
            return out;
        };

        QVERIFY(rig.client->sendMessageReadAck(me, FlakeId(1), FlakeId(2)));
        QVERIFY(!rig.client->sendMessageReadAck(me, FlakeId(1), FlakeId(2))); // one in flight
        QTRY_COMPARE(s->readAckPending, 0u);
        // Bodies are compared as bytes, so the space after the colon counts. With no token held,
        // this exact text is sent.
        QCOMPARE(bodies(), QList<QByteArray>({R"({"token": null})"}));

        // The returned token goes with the next one; a reply without a token
        // starts the series again instead of blocking it.
        QVERIFY(rig.client->sendMessageReadAck(me, FlakeId(1), FlakeId(2)));
        QTRY_COMPARE(bodies().size(), 2);
        QCOMPARE(bodies()[1], QByteArray(R"({"token":"abcdef123"})"));
        QTRY_COMPARE(s->readAckPending, 0u);
        // The reply without a token clears the one held before, so the next body is the null form
        // again.
        QVERIFY(s->readAckToken.isEmpty());
        QVERIFY(rig.client->sendMessageReadAck(me, FlakeId(1), FlakeId(2)));
        QTRY_COMPARE(bodies().size(), 3);
        QCOMPARE(bodies()[2], QByteArray(R"({"token": null})"));

        // A failed reply leaves the session free for the next one.
        QTRY_COMPARE(s->readAckPending, 0u);
        QVERIFY(rig.client->sendMessageReadAck(me, FlakeId(1), FlakeId(2)));
        QTRY_COMPARE(bodies().size(), 4);
        QTRY_COMPARE(s->readAckPending, 0u);
    }

    // After a failed acknowledgement: whether it is handed back to be sent
    // again, and when the session sends the next one.
    void failedReadAcknowledgement_data()
    {
        // Each row names the reply and its consequences. The realClock row waits out its second in
        // real time; the others step a fake clock or do not wait.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<bool>("handedBack");
        QTest::addColumn<bool>("blocks");
        QTest::addColumn<int>("holdMs"); // -1: the next leaves at once
        QTest::addColumn<bool>("realClock");
        QTest::newRow("502") << 502 << QByteArray() << true << false << -1 << false;
        QTest::newRow("429 without a Retry-After") << 429 << QByteArray() << true << false << -1 << false;
        QTest::newRow("429 Retry-After 1, real clock") << 429 << QByteArray("1") << true << false << 1000 << true;
        // A fraction of a second counts: 2.5 becomes 2500 ms and is not rounded to whole seconds.
        QTest::newRow("503 Retry-After 2.5") << 503 << QByteArray("2.5") << true << false << 2500 << false;
        // For 400, 403 and 404 the acknowledgement is given up: it is not handed back, and the
        // session may send the next one straight away.
        QTest::newRow("400") << 400 << QByteArray() << false << false << -1 << false;
        QTest::newRow("403") << 403 << QByteArray() << false << false << -1 << false;
        QTest::newRow("404") << 404 << QByteArray() << false << false << -1 << false;
        QTest::newRow("401 blocks the session") << 401 << QByteArray() << true << true << -1 << false;
    }

    void failedReadAcknowledgement()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, retryAfter);
        QFETCH(bool, handedBack);
        QFETCH(bool, blocks);
        QFETCH(int, holdMs);
        QFETCH(bool, realClock);
        DiscordRig rig;
        QVERIFY(rig.start());
        const FlakeId me(731);
        QPointer<DisSession> s = rig.identifySession(me, QStringLiteral("tok-ack"));
        QVERIFY(s);
        // The fake clock starts from the current reading, so time does not jump for a session that
        // is already connected. With the real clock the pointer stays null and nothing is
        // replaced.
        QScopedPointer<FakeClockScope> clock(realClock ? nullptr : new FakeClockScope(MoxClock::monotonicMs()));
        LoopbackHttpServer::Response failure = LoopbackHttpServer::Response::withStatus(status, "{\"message\":\"no\"}");
        if (!retryAfter.isEmpty())
            failure.header("Retry-After", retryAfter);
        // Message 2 meets the failure and message 3 succeeds, so the two paths keep the failed
        // request apart from the one that follows.
        rig.http.queue("POST", "/api/v6/channels/1/messages/2/ack", failure);
        rig.http.queue("POST", "/api/v6/channels/1/messages/3/ack", LoopbackHttpServer::json(R"({"token":"t2"})"));
        QList<QList<FlakeId>> back;
        connect(rig.client, &DisClient::messageReadAckFailed, this,
            [&](const FlakeId& u, const FlakeId& c, const FlakeId& m) {
                back.append({u, c, m});
            });

        // Started before the request is sent. The service's wait begins only with the reply, so
        // the time measured can be longer than holdMs but not shorter.
        QElapsedTimer sinceSent;
        sinceSent.start();
        QVERIFY(rig.client->sendMessageReadAck(me, FlakeId(1), FlakeId(2)));
        // The value is 1 while a request is open, then 0 when the session is free or 2 when it is
        // blocked.
        QTRY_VERIFY(s->readAckPending != 1u);
        const QList<QList<FlakeId>> backExpected = {{me, FlakeId(1), FlakeId(2)}};
        QCOMPARE(back, handedBack ? backExpected : QList<QList<FlakeId>>());
        // After a 401 further acknowledgements are refused until the session disconnects, which
        // sets the state back to 0.
        if (blocks) {
            QCOMPARE(s->readAckPending, 2u);
            QVERIFY(!rig.client->sendMessageReadAck(me, FlakeId(1), FlakeId(3)));
            s->receiveStateType(DisSessionState_Disconnected);
            QCOMPARE(s->readAckPending, 0u);
            return;
        }
        QCOMPARE(s->readAckPending, 0u);
        if (holdMs >= 0) {
            if (realClock) {
                // The service's wait, end to end: asked until one goes, which
                // is not before the wait is over.
                QVERIFY(moxWaitUntil([&] { return rig.client->sendMessageReadAck(me, FlakeId(1), FlakeId(3)); }));
                QVERIFY2(sinceSent.elapsed() >= holdMs, qPrintable(QString::number(sinceSent.elapsed())));
            } else {
                // Checks the limit to the millisecond. For 2500 the call is refused at 0 and at
                // 2499, then accepted at 2500.
                QVERIFY(!rig.client->sendMessageReadAck(me, FlakeId(1), FlakeId(3)));
                MoxClockTest::advance(holdMs - 1);
                QVERIFY(!rig.client->sendMessageReadAck(me, FlakeId(1), FlakeId(3)));
                MoxClockTest::advance(1);
                QVERIFY(rig.client->sendMessageReadAck(me, FlakeId(1), FlakeId(3)));
            }
        } else {
            QVERIFY(rig.client->sendMessageReadAck(me, FlakeId(1), FlakeId(3)));
        }
        QTRY_COMPARE(rig.http.requestCount("/api/v6/channels/1/messages/3/ack"), 1);
        // The failed acknowledgement went out once: the client reports it through the signal and
        // leaves sending it again to the receiver.
        QCOMPARE(rig.http.requestCount("/api/v6/channels/1/messages/2/ack"), 1);
        QTRY_COMPARE(s->readAckToken, QString("t2"));
        // The later success adds no further report.
        QCOMPARE(back.size(), handedBack ? 1 : 0);
    }
};

MOX_TEST_GUILESS_MAIN(TestDisClientOps)

} // namespace
} // namespace tst_dis_client_ops

#include "tst_dis_client_ops.moc"
