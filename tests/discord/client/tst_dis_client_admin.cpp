// Guild administration, invites and embed messages end to end through the
// client: each request is routed to the acting session, paced series keep
// routing per step, invite answers come back as the client's signal, and an
// embed message is pending under the nonce it was sent with.
#include "support/DiscordRig.h"
#include "support/TimerFire.h"

#include "core/MoxEvLog.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientGuildOps.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisEmbedCreation.h"
#include "discord/client/DisInvites.h"
#include "discord/client/DisMessageSend.h"
#include "discord/client/DisSession.h"

#include "support/TestMain.h"
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

namespace tst_dis_client_admin {
namespace {

using Req = LoopbackHttpServer::Request;

namespace {

// Turns each request into one line of method, target and body, so a whole exchange compares as a
// list. The target keeps the query string, which the path leaves out. Gateway lookups are skipped,
// as they belong to connecting and not to the action under test.
QStringList requestLines(const LoopbackHttpServer& http)
{
    QStringList out;
    for (const Req& r : http.requests()) {
        if (r.path != "/api/v6/gateway")
            out << QString::fromUtf8(r.method + ' ' + r.target + (r.body.isEmpty() ? QByteArray() : ' ' + r.body));
    }
    return out;
}

// The smallest answer the invite test reads back: guild name G and channel 22. The code is spliced
// in without escaping, so it must not contain quotes or backslashes.
QByteArray inviteJson(const QByteArray& code)
{
    return "{\"code\":\"" + code
        + "\",\"guild\":{\"id\":\"11\",\"name\":\"G\"},\"channel\":{\"id\":\"22\",\"name\":\"c\"}}";
}

} // namespace

// Each test builds its own rig and identifies its own user with its own token, so nothing carries
// over from one to the next. Users one above the identified id, such as 801 beside 800, have no
// session.
class TestDisClientAdmin : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // QSignalSpy stores arguments as QVariant, so the result type has to be registered before
        // the invite test spies on it.
        qRegisterMetaType<DisInviteCreationResult>();
        MoxEvLog::init();
    }
    void cleanupTestCase() { MoxEvLog::deinit(); }

    void administrationIsRoutedToTheActingSession()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        const FlakeId me(800);
        QVERIFY(rig.identifySession(me, QStringLiteral("tok-admin")));
        // Drops what connecting the session sent, so that the counts below start from zero.
        rig.http.clearRequests();

        // Nobody acts for these: nothing is sent, and no series starts.
        const unsigned int color = 0xFF123456u;
        rig.client->createGuildRole(FlakeId(801), FlakeId(7), nullptr, nullptr, &color, nullptr, nullptr);
        rig.client->deleteChannels(FlakeId(), {FlakeId(1), FlakeId(2)});
        rig.client->removeGuildEmoji(FlakeId(801), FlakeId(7), {FlakeId(1)});
        rig.client->setChannelMuted(FlakeId(801), FlakeId(7), FlakeId(3), true);

        // Arguments passed as null leave no key in the body. The colour loses its top byte and
        // travels as decimal text: 0xFF123456 becomes 0x123456, which is 1193046.
        rig.client->createGuildRole(me, FlakeId(7), nullptr, nullptr, &color, nullptr, nullptr);
        // The acting user's own nickname goes to members/@me/nick, and the next call, for user 5,
        // goes to members/5. The target id decides the route.
        rig.client->modifyGuildNickOfUser(me, FlakeId(7), me, QStringLiteral("me"));
        rig.client->modifyGuildNickOfUser(me, FlakeId(7), FlakeId(5), QStringLiteral("you"));
        // Zero days is still written into the query, and the reason is percent-encoded. A bare &
        // would end the reason and begin another parameter.
        rig.client->addGuildBan(me, FlakeId(7), FlakeId(5), 0, QStringLiteral("spam & more"));
        rig.client->setReleationshipBlocked(me, FlakeId(5));
        rig.client->setChannelMuted(me, FlakeId(7), FlakeId(3), true);
        // Ten calls were made and six requests are expected; a request from one of the four
        // without a session would show up as an extra line.
        QTRY_COMPARE(requestLines(rig.http).size(), 6);
        QStringList lines = requestLines(rig.http);
        // The requests may travel over parallel connections and arrive in any order, so both sides
        // are compared sorted.
        lines.sort();
        QCOMPARE(lines,
            QStringList({
                "PATCH /api/v6/guilds/7/members/5 {\"nick\":\"you\"}",
                "PATCH /api/v6/guilds/7/members/@me/nick {\"nick\":\"me\"}",
                "PATCH /api/v6/users/@me/guilds/7/settings {\"channel_overrides\":{\"3\":{\"muted\":true}}}",
                "POST /api/v6/guilds/7/roles {\"color\":\"1193046\"}",
                "PUT /api/v6/guilds/7/bans/5?delete-message-days=0&reason=spam%20%26%20more",
                "PUT /api/v6/users/@me/relationships/5 {\"type\":2}",
            }));
        for (const Req& r : rig.http.requests())
            QCOMPARE(r.header("authorization"), QByteArray("tok-admin"));
    }

    void pacedSeriesRunOnTheClient()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        const FlakeId me(810);
        QVERIFY(rig.identifySession(me, QStringLiteral("tok-series")));
        rig.http.clearRequests();
        // The pacing itself is the request units' concern; here the series
        // run on the client and route each step.
        rig.client->deleteChannels(me, {FlakeId(1), FlakeId(2), FlakeId(3)});
        // No timer is held for this series, so it advances by its own pacing, and the channels
        // leave in the order given.
        QTRY_COMPARE(rig.http.requestCount(), 3);
        QCOMPARE(requestLines(rig.http),
            QStringList({"DELETE /api/v6/channels/1", "DELETE /api/v6/channels/2", "DELETE /api/v6/channels/3"}));

        // Overwrites of one channel, one DELETE per target, paced on the client.
        const NamedTimerHold overwritesHold(DisGuildOps::DeleteOverwritesTimerName);
        // Both holds last to the end of the function. The overwrite and emoji series then advance
        // when the test fires their timers, not by elapsed time.
        const NamedTimerHold emojiHold(DisGuildOps::RemoveEmojiTimerName);
        rig.http.clearRequests();
        rig.client->deleteGuildChannelPermissionOverwrites(me, FlakeId(9), {FlakeId(201), FlakeId(202)});
        // The first DELETE leaves without the timer; only the second target waits for it.
        QTRY_COMPARE(rig.http.requestCount(), 1);
        QTimer* pace = findTimer(rig.client, DisGuildOps::DeleteOverwritesTimerName);
        QVERIFY(pace);
        fire(pace);
        QTRY_COMPARE(rig.http.requestCount(), 2);
        QCOMPARE(requestLines(rig.http),
            QStringList({"DELETE /api/v6/channels/9/permissions/201", "DELETE /api/v6/channels/9/permissions/202"}));
        // There is no acting user, so nothing may be sent. A stray request would disturb the exact
        // counts of the emoji series that follows.
        rig.client->deleteGuildChannelPermissionOverwrites(FlakeId(), FlakeId(9), {FlakeId(203)});

        rig.http.clearRequests();
        // Emoji are removed from the end of the list: given 21, 22, 23, the requests are for 23,
        // 22 and 21.
        rig.client->removeGuildEmoji(me, FlakeId(7), {FlakeId(21), FlakeId(22), FlakeId(23)});
        // Each turn first waits for the request already due and then fires the timer for the next:
        // one sent, fire, two sent, fire. The third is awaited after the loop. The timer is looked
        // up again each time instead of being kept across steps.
        for (int sent = 1; sent < 3; ++sent) {
            QTRY_COMPARE(rig.http.requestCount(), sent);
            QTimer* emojiPace = findTimer(rig.client, DisGuildOps::RemoveEmojiTimerName);
            QVERIFY(emojiPace);
            QCOMPARE(emojiPace->interval(), 200);
            fire(emojiPace);
        }
        QTRY_COMPARE(rig.http.requestCount(), 3);
        QCOMPARE(requestLines(rig.http),
            QStringList({"DELETE /api/v6/guilds/7/emojis/23", "DELETE /api/v6/guilds/7/emojis/22",
                "DELETE /api/v6/guilds/7/emojis/21"}));

        rig.http.clearRequests();
        // Five moves, channels 31 to 35 at positions 0 to 4. Expected are two requests: the move
        // into category 40 goes alone and last, and the other four share the first.
        QVector<DisGuildChannelPositionModification> moves(5);
        for (int i = 0; i < 5; ++i) {
            moves[i].channelId = FlakeId(quint64(31 + i));
            moves[i].position = i;
        }
        // changeParent with a null parent writes parent_id as null and stays in the shared
        // request. Without changeParent the key is left out, so the parent is not touched.
        moves[1].changeParent = true; // to no category
        moves[3].changeParent = true;
        moves[3].parentId = FlakeId(40);
        rig.client->modifyGuildChannelPositions(me, FlakeId(7), moves);
        QTRY_COMPARE(rig.http.requestCount(), 2);
        QCOMPARE(requestLines(rig.http),
            QStringList({"PATCH /api/v6/guilds/7/channels [{\"id\":\"31\",\"position\":0},"
                         "{\"id\":\"32\",\"parent_id\":null,\"position\":1},{\"id\":\"33\",\"position\":2},"
                         "{\"id\":\"35\",\"position\":4}]",
                "PATCH /api/v6/guilds/7/channels [{\"id\":\"34\",\"parent_id\":\"40\",\"position\":3}]"}));
    }

    void invitesThroughTheClient()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        const FlakeId me(820);
        QVERIFY(rig.identifySession(me, QStringLiteral("tok-inv")));
        rig.http.clearRequests();
        // The answer is held back for 100 ms so that the second request for the same code is made
        // while the first is still open.
        auto answer = LoopbackHttpServer::json(inviteJson("Ab-9"));
        answer.delayMs = 100;
        rig.http.route("GET", "/api/v6/invite/Ab-9", answer);
        QSignalSpy presented(rig.client, &DisClient::inviteInfoPresented);

        rig.client->requestInviteInfo(me, QStringLiteral("Ab-9"));
        rig.client->requestInviteInfo(me, QStringLiteral("Ab-9"));
        // Nobody is signed in as 821, so this yields neither a request nor a signal.
        rig.client->requestInviteInfo(FlakeId(821), QStringLiteral("other"));
        QTRY_COMPARE(presented.count(), 1);
        // Time for a second signal to appear. Two calls for one code must end in a single GET and
        // a single answer.
        QTest::qWait(100);
        QCOMPARE(presented.count(), 1);
        QCOMPARE(rig.http.requestCount("/api/v6/invite/Ab-9"), 1);
        QCOMPARE(presented.at(0).at(1).toBool(), true);
        // The answer is kept under its code and can be read afterwards without asking again.
        DisInviteInfo cached;
        QVERIFY(rig.client->tryGetCachedInviteInfo(QStringLiteral("Ab-9"), &cached));
        QCOMPARE(cached.guildName, QStringLiteral("G"));
        QCOMPARE(cached.channelId, FlakeId(22));

        // A code that would leave the invite path fails without a request.
        rig.client->requestInviteInfo(me, QStringLiteral("a/b"));
        // Even the immediate failure is not signalled from inside the call; it arrives on a later
        // turn of the event loop, like a real answer.
        QCOMPARE(presented.count(), 1);
        QTRY_COMPARE(presented.count(), 2);
        QCOMPARE(presented.at(1).at(0).toString(), QStringLiteral("a/b"));
        QCOMPARE(presented.at(1).at(1).toBool(), false);
        rig.client->acceptInvite(me, QStringLiteral("a/b"));
        rig.client->removeGuildInvite(me, FlakeId(7), QStringLiteral("../users/@me"));
        // The valid code goes last: once its POST is in, the list below shows that the two refused
        // codes before it sent nothing.
        rig.client->acceptInvite(me, QStringLiteral("Ab-9"));
        QTRY_COMPARE(rig.http.requestCount("/api/v6/invite/Ab-9"), 2);
        QTest::qWait(100);
        QCOMPARE(requestLines(rig.http), QStringList({"GET /api/v6/invite/Ab-9", "POST /api/v6/invite/Ab-9"}));

        // Creation without a session completes on the next loop turn.
        DisInviteCreationRequest request(FlakeId(821), FlakeId(22));
        // The spy sits on the request object, because completion is reported there and not on the
        // client.
        QSignalSpy completed(&request, &DisInviteCreationRequest::completed);
        rig.client->createGuildChannelInvite(&request);
        QCOMPARE(completed.count(), 0);
        QVERIFY(completed.wait(1000));
        QCOMPARE(completed.at(0).at(0).value<DisInviteCreationResult>().type, 1);
    }

    void embedMessagesArePendingUnderTheirNonce()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        const FlakeId me(830);
        QVERIFY(rig.identifySession(me, QStringLiteral("tok-embed")));
        // The refusal is deliberate: it takes the message to the failed state that the second half
        // of the test examines.
        rig.http.route("POST", "/api/v6/channels/9/messages", LoopbackHttpServer::Response::withStatus(400));
        QTemporaryDir dir;
        QFile file(dir.filePath("cat.png"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("PNG");
        // Closing flushes the bytes to disk before the client reads the file by its path.
        file.close();
        QVector<DisChanges> changes;
        connect(rig.client, &DisClient::disChanges, this, [&](const DisChanges& c) { changes.append(c); });

        DisEmbedCreation embed;
        embed.title = QStringLiteral("t");
        // Image and thumbnail name the same file, which must be uploaded once and not twice.
        embed.image = DisEmbedCreation::localImage(file.fileName());
        embed.thumbnail = DisEmbedCreation::localImage(file.fileName());
        // Without a session the nonce is null and nothing is announced; the single change counted
        // below comes from the next call.
        QVERIFY(rig.client->sendEmbedMessage(FlakeId(831), FlakeId(9), QString(), embed).isNull());
        const FlakeId nonce = rig.client->sendEmbedMessage(me, FlakeId(9), QString(), embed);
        QVERIFY(!nonce.isNull());
        // The low 22 bits are clear, so the nonce is a multiple of 4194304. In Discord's id layout
        // the time lies above those bits.
        QCOMPARE(nonce.value() & 0x3FFFFFu, 0u);

        // Announced at once, before any reply.
        QCOMPARE(changes.size(), 1);
        // The change carries the nonce as the message id, followed by the channel and the acting
        // user.
        QCOMPARE(changes[0].items.size(), 1);
        QCOMPARE(changes[0].items[0].type, DisChange::MessageCreated);
        QCOMPARE(changes[0].items[0].id0, nonce);
        QCOMPARE(changes[0].items[0].id1, FlakeId(9));
        QCOMPARE(changes[0].items[0].id2, me);

        QTRY_COMPARE(rig.http.requestCount("/api/v6/channels/9/messages"), 1);
        Req post;
        for (const Req& r : rig.http.requests())
            if (r.path == "/api/v6/channels/9/messages")
                post = r;
        QCOMPARE(post.header("authorization"), QByteArray("tok-embed"));
        const auto parts = post.multipartParts();
        QCOMPARE(parts.size(), 2); // one file for both slots
        const QJsonObject payload = QJsonDocument::fromJson(parts[0].body).object();
        QCOMPARE(payload.value("nonce").toString(), nonce.toString());
        // The upload's name is its index put before the file name: 0 and cat.png give 0cat.png.
        // The embed refers to the uploaded part by that name.
        QCOMPARE(payload.value("embed").toObject().value("image").toObject().value("url").toString(),
            QStringLiteral("attachment://0cat.png"));

        // A refused request leaves the copy, failed: it may be cancelled but
        // not sent again, as its text only stands for the embed.
        QTRY_VERIFY(rig.client->d->pendingMessages.value(nonce).state == DisPendingMsg::Failed);
        const DisPendingMsg pending = rig.client->d->pendingMessages.value(nonce);
        QCOMPARE(pending.content, QStringLiteral("[message embed...]"));
        QCOMPARE(pending.userId, me);
        QCOMPARE(pending.channelId, FlakeId(9));
        QVERIFY(disPendingMayCancel(pending));
        QVERIFY(!disPendingMayResend(pending));
        // Refused with a null id, and the request count stays at 1, so no second POST leaves.
        // Cancelling then removes the entry itself.
        QVERIFY(rig.client->resendPendingMessage(nonce).isNull());
        QCOMPARE(rig.http.requestCount("/api/v6/channels/9/messages"), 1);
        QVERIFY(rig.client->cancelPendingMessage(nonce));
        QVERIFY(!rig.client->d->pendingMessages.contains(nonce));

        // Nonces of one client strictly increase.
        const FlakeId next = rig.client->sendEmbedMessage(me, FlakeId(9), QStringLiteral("again"), embed);
        // Both sends can fall within the same millisecond, so the clock alone would not keep the
        // two nonces apart.
        QVERIFY(next.value() > nonce.value());
    }
};

MOX_TEST_GUILESS_MAIN(TestDisClientAdmin)

} // namespace
} // namespace tst_dis_client_admin

#include "tst_dis_client_admin.moc"
