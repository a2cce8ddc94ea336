// Voice states, private calls and voice channel joins through the fake
// gateway: the voice_state rows and their change sets, op 4 for joining and
// leaving, and the hand-over of the gateway's answers to the session's line.
#include "support/DiscordRig.h"
#include "support/LoopbackVoice.h"

#include "core/MoxEvLog.h"
#include "core/MoxSql.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisSession.h"
#include "voice/DisVoiceLine.h"
#include "voice/DisVoiceLinePriv.h"
#include "voice/DisVoiceTestSeam.h"

#include "support/TestMain.h"
#include <QtCore/QJsonDocument>
#include <QtTest/QtTest>

namespace tst_dis_voice {
namespace {

using FakeEtf::Term;

namespace {

// The JSON texts below repeat these ids as strings ("31", "900", "500"), so a change here has to
// be made there too.
const FlakeId Me(31);
const FlakeId Guild(900);
const FlakeId VoiceChannel(500);

// Text that does not parse, or is not an object, becomes an empty map rather than an error, so a
// typo in a literal shows up only as an event without fields.
Term json(const QByteArray& text)
{
    return Term::fromJson(QJsonDocument::fromJson(text).object());
}

// Gives the client a row from which a join can learn the channel's guild. A join to a channel
// without such a row goes out with a null guild, as joiningAndLeaving() shows for 700.
void addVoiceChannel(sqlite3* db, FlakeId id, FlakeId guild)
{
    MoxStmt s(db,
        "insert into guild_voice_channel (id, guild_id, parent_id, position, bitrate, user_limit, name) "
        "values (?, ?, -1, 0, 64000, 0, 'Voice')");
    s.bind(1, id);
    s.bind(2, guild);
    s.step();
}

// session_id -> "user channel guild flags", guild "-" when null, flags as deaf mute self_deaf self_mute.
QMap<QString, QString> voiceRows(sqlite3* db)
{
    // Keyed by session, so the result is sorted by session id and can be compared whole, whatever
    // order the query returns the rows in.
    QMap<QString, QString> out;
    MoxStmt q(db,
        "select session_id, user_id, channel_id, guild_id, deaf, mute, self_deaf, self_mute "
        "from voice_state");
    while (q.step()) {
        // 5 is SQLite's type code for NULL; checking it keeps a missing guild apart from a stored
        // id.
        const QString guild = q.colType(3) == 5 ? QStringLiteral("-") : q.colFlake(3).toString();
        // The first arg() call fills %1 to %3 together, and each later call fills the lowest
        // marker left. Deaf and self_mute set for user 7 in channel 500 of guild 900 gives "7 500
        // 900 1001".
        out.insert(q.colString(0),
            QStringLiteral("%1 %2 %3 %4%5%6%7")
                .arg(q.colFlake(1).toString(), q.colFlake(2).toString(), guild)
                .arg(q.colInt64(4))
                .arg(q.colInt64(5))
                .arg(q.colInt64(6))
                .arg(q.colInt64(7)));
    }
    return out;
}

// Reduces a change set to pairs of item type and first id, which are easy to compare. For voice
// states the tests expect type 7 with the user's id.
QVector<QPair<int, quint64>> itemsOf(const QVariant& v)
{
    // Kept in a named local because allItems() is given its address and the loop below runs over
    // the result.
    const DisChanges c = v.value<DisChanges>();
    QVector<QPair<int, quint64>> out;
    for (const DisChange::Item& it : DisChange::allItems(&c))
        out.append({int(it.type), it.id0.value()});
    return out;
}

// The worker handles events in order: once the change of this marker arrives,
// every event sent before it has been handled and posted.
void waitForMarker(DiscordRig& rig, QSignalSpy& changes, quint64 user)
{
    // Only changes that arrive from here on are searched, so an earlier change for the same user
    // cannot be mistaken for the marker.
    const int before = changes.size();
    // A null channel means leaving, and no row has the session "marker", so the stored rows stay
    // as they are. The marker does add one change set of its own, which callers have to include in
    // their counts.
    rig.gateway.sendDispatch("VOICE_STATE_UPDATE",
        json(QStringLiteral(R"({"user_id":"%1","channel_id":null,"session_id":"marker"})").arg(user).toUtf8()));
    QVERIFY(DiscordRig::waitUntil([&] {
        for (int i = before; i < changes.size(); ++i) {
            // The set must consist of exactly this one item; a larger set that merely contains the
            // user does not count.
            if (itemsOf(changes[i].first()) == (QVector<QPair<int, quint64>>{{7, user}}))
                return true;
        }
        return false;
    }));
}

}

class TestDisVoice : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Started once for the whole class, since the last test reads the log file back;
        // cleanupTestCase() is its counterpart.
        MoxEvLog::init();
        // QSignalSpy can only record arguments whose types are known to the meta-type system, so
        // these are registered before the first spy is made.
        qRegisterMetaType<DisChanges>();
        qRegisterMetaType<DisVoiceLineStateType>();
        qRegisterMetaType<DisVoiceLine*>();
    }
    void cleanupTestCase() { MoxEvLog::deinit(); }

    void voiceStateEventsKeepRowsAndAnnounce()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.identifySession(Me));
        QSignalSpy changes(rig.client, &DisClient::disChanges);

        // Only true booleans set a flag: deaf and self_mute do, while the number 1 for mute leaves
        // it at 0, hence "1001" below.
        rig.gateway.sendDispatch("VOICE_STATE_UPDATE", json(R"({"guild_id":"900","channel_id":"500","user_id":"7",
            "session_id":"s7","deaf":true,"self_mute":true,"mute":1})"));
        // This event carries its ids as numbers instead of strings, and has no guild and no flags.
        // It must still be stored, with a null guild and all flags 0.
        rig.gateway.sendDispatch("VOICE_STATE_UPDATE",
            Term::map({{Term::bin("channel_id"), Term::big(501)}, {Term::bin("user_id"), Term::integer(8)},
                {Term::bin("session_id"), Term::bin("s8")}}));
        QTRY_COMPARE(changes.size(), 2);
        QCOMPARE(itemsOf(changes[0].first()), (QVector<QPair<int, quint64>>{{7, 7}}));
        QCOMPARE(itemsOf(changes[1].first()), (QVector<QPair<int, quint64>>{{7, 8}}));
        QCOMPARE(voiceRows(rig.client->db), (QMap<QString, QString>{{"s7", "7 500 900 1001"}, {"s8", "8 501 - 0000"}}));

        changes.clear();
        // Leaving deletes the session's row; without "session_id" nothing is
        // written but the user is still announced; an unreadable user is neither.
        rig.gateway.sendDispatch("VOICE_STATE_UPDATE", json(R"({"channel_id":null,"user_id":"7","session_id":"s7"})"));
        rig.gateway.sendDispatch("VOICE_STATE_UPDATE", json(R"({"channel_id":"502","user_id":"9"})"));
        rig.gateway.sendDispatch("VOICE_STATE_UPDATE",
            json(R"({"channel_id":"502","user_id":"12a","session_id":"s12"})"));
        waitForMarker(rig, changes, 77);
        // Three events went out but only two are announced, for users 7 and 9; the third set is
        // the marker's.
        QCOMPARE(changes.size(), 3);
        QCOMPARE(itemsOf(changes[0].first()), (QVector<QPair<int, quint64>>{{7, 7}}));
        QCOMPARE(itemsOf(changes[1].first()), (QVector<QPair<int, quint64>>{{7, 9}}));
        // Session s7 was deleted and nothing was added for users 9 and 12a, so only the row from
        // the first half remains.
        QCOMPARE(voiceRows(rig.client->db), (QMap<QString, QString>{{"s8", "8 501 - 0000"}}));
    }

    void callsWriteAndEndTogether()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.identifySession(Me));
        QSignalSpy changes(rig.client, &DisClient::disChanges);

        // The whole call is announced as one change set. The entry that is not a map is skipped
        // without losing the entries around it.
        rig.gateway.sendDispatch("CALL_CREATE", json(R"({"channel_id":"600","voice_states":[
            {"user_id":"1","channel_id":"600","session_id":"a"},
            {"user_id":"2","channel_id":"600","session_id":"b","self_deaf":true},
            "not a map",
            {"user_id":"3","channel_id":"600","session_id":"c"}]})"));
        // A voice state outside the call; its row must survive when the call ends.
        rig.gateway.sendDispatch("VOICE_STATE_UPDATE",
            json(R"({"guild_id":"900","channel_id":"500","user_id":"4","session_id":"d"})"));
        QTRY_COMPARE(changes.size(), 2);
        QCOMPARE(itemsOf(changes[0].first()), (QVector<QPair<int, quint64>>{{7, 1}, {7, 2}, {7, 3}}));
        QCOMPARE(voiceRows(rig.client->db).value("b"), QStringLiteral("2 600 - 0010"));
        QCOMPARE(voiceRows(rig.client->db).size(), 4);

        changes.clear();
        // The event names only the channel. Everyone whose row has channel 600 is removed and
        // announced in a single change set.
        rig.gateway.sendDispatch("CALL_DELETE", json(R"({"channel_id":"600"})"));
        // Dropped: an empty call, one without a list, deleting a call with nobody in it.
        rig.gateway.sendDispatch("CALL_CREATE", json(R"({"channel_id":"601","voice_states":[]})"));
        rig.gateway.sendDispatch("CALL_CREATE", json(R"({"channel_id":"602"})"));
        rig.gateway.sendDispatch("CALL_DELETE", json(R"({"channel_id":"603"})"));
        rig.gateway.sendDispatch("CALL_DELETE", json(R"({"channel_id":"x"})"));
        waitForMarker(rig, changes, 77);
        // One set for the ended call and one for the marker; the four dropped events add none.
        QCOMPARE(changes.size(), 2);
        QVector<QPair<int, quint64>> ended = itemsOf(changes[0].first());
        // Sorted because the order in which the users of an ended call are listed is not part of
        // what is checked.
        std::sort(ended.begin(), ended.end());
        QCOMPARE(ended, (QVector<QPair<int, quint64>>{{7, 1}, {7, 2}, {7, 3}}));
        QCOMPARE(voiceRows(rig.client->db).keys(), QStringList{"d"});
    }

    void joiningAndLeaving()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(Me);
        QVERIFY(s);
        addVoiceChannel(rig.client->db, VoiceChannel, Guild);
        QSignalSpy created(rig.client, &DisClient::voiceLineCreated);

        rig.client->connectToVoiceChannel(FlakeId(1234), VoiceChannel); // no such session
        rig.client->connectToVoiceChannel(Me, VoiceChannel);
        // A QPointer becomes null when its object is deleted, which lets the test see below
        // exactly how long the old line lives on.
        QPointer<DisVoiceLine> first(s->voiceLine);
        QVERIFY(first);
        QCOMPARE(first->parent(), s);
        // The caller passed only the channel; the guild comes from the row added above.
        QCOMPARE(first->d->guildId, Guild);
        QCOMPARE(first->userId(), Me);
        // Announced on a later turn of the loop, never inside the call.
        QCOMPARE(created.size(), 0);
        rig.client->connectToVoiceChannel(Me, FlakeId(501)); // ignored while a line exists
        QCOMPARE(s->voiceLine, first.data());
        QTRY_COMPARE(created.size(), 1);
        QCOMPARE(created[0][0].value<FlakeId>(), Me);
        QCOMPARE(created[0][1].value<FlakeId>(), VoiceChannel);
        QCOMPARE(created[0][2].value<DisVoiceLine*>(), first.data());

        QTRY_COMPARE(rig.gateway.framesWithOp(4).size(), 1);
        // A join names guild and channel and states all three self flags as false.
        QCOMPARE(rig.gateway.framesWithOp(4).first().d(),
            QJsonDocument::fromJson(R"({"guild_id":"900","channel_id":"500","self_mute":false,
                     "self_deaf":false,"self_video":false})")
                .object());

        // Leaving another channel does nothing; leaving the line's channel
        // clears the pointer at once and a new join is accepted right away.
        rig.client->disconnectFromVoiceChannel(Me, FlakeId(501));
        QCOMPARE(s->voiceLine, first.data());
        rig.client->disconnectFromVoiceChannel(Me, VoiceChannel);
        QVERIFY(!s->voiceLine);
        rig.client->connectToVoiceChannel(Me, FlakeId(700)); // not a guild voice channel
        QVERIFY(s->voiceLine);
        // The new line is a different object, although the old one has not been deleted yet.
        QVERIFY(s->voiceLine != first.data());
        QVERIFY(first); // still there for up to 200 ms
        QVERIFY(s->voiceLine->d->guildId.isNull());

        // Join, leave and second join make three frames. The unknown session, the join while a
        // line existed and the leave for channel 501 sent nothing.
        QTRY_COMPARE(rig.gateway.framesWithOp(4).size(), 3);
        // Leaving is the same op with a null channel. It still names the guild of the line being
        // left, and has no self_video field.
        QCOMPARE(rig.gateway.framesWithOp(4)[1].d(),
            QJsonDocument::fromJson(R"({"guild_id":"900","channel_id":null,"self_mute":false,
                     "self_deaf":false})")
                .object());
        QCOMPARE(rig.gateway.framesWithOp(4)[2].d(),
            QJsonDocument::fromJson(R"({"guild_id":null,"channel_id":"700","self_mute":false,
                     "self_deaf":false,"self_video":false})")
                .object());
        // The limit is well above the 200 ms mentioned above, so a slow machine does not fail the
        // test.
        QTRY_VERIFY_WITH_TIMEOUT(!first, 2000);
        QTRY_COMPARE(created.size(), 2);
        QCOMPARE(created[1][1].value<FlakeId>(), FlakeId(700));
    }

    void gatewayAnswersStartTheLineOnce_data()
    {
        // The two answers may arrive in either order, so the same test body runs once for each.
        QTest::addColumn<bool>("serverFirst");
        QTest::newRow("voice state, then server") << false;
        QTest::newRow("server, then voice state") << true;
    }
    void gatewayAnswersStartTheLineOnce()
    {
        QFETCH(bool, serverFirst);
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(Me);
        QVERIFY(s);
        addVoiceChannel(rig.client->db, VoiceChannel, Guild);
        QSignalSpy changes(rig.client, &DisClient::disChanges);
        // The line has to exist before any answer arrives, as the answers below are matched
        // against its guild, channel and user.
        rig.client->connectToVoiceChannel(Me, VoiceChannel);
        DisVoiceLine* line = s->voiceLine;
        QVERIFY(line);
        QSignalSpy states(line, &DisVoiceLine::connectionStateChanged);

        // None of these fit the line: another guild, a null endpoint, a URL,
        // and another user's voice state.
        rig.gateway.sendDispatch("VOICE_SERVER_UPDATE",
            json(R"({"guild_id":"901","endpoint":"other.example:443","token":"t0"})"));
        rig.gateway.sendDispatch("VOICE_SERVER_UPDATE", json(R"({"guild_id":"900","endpoint":null,"token":"t0"})"));
        rig.gateway.sendDispatch("VOICE_SERVER_UPDATE",
            json("{\"guild_id\":\"900\",\"endpoint\":\"wss:\\/\\/x\\/y\",\"token\":\"t0\"}"));
        rig.gateway.sendDispatch("VOICE_STATE_UPDATE",
            json(R"({"guild_id":"900","channel_id":"500","user_id":"8","session_id":"v8"})"));
        // The line's fields are empty to begin with, so the checks below mean something only once
        // all four events are known to have been handled.
        waitForMarker(rig, changes, 77);
        QVERIFY(line->d->endpoint.isEmpty());
        QVERIFY(line->d->token.isEmpty());
        QVERIFY(line->d->sessionId.isEmpty());

        // User 31 is the session's own user and guild and channel are those of the line, so this
        // one is accepted.
        const QByteArray ownState = R"({"guild_id":"900","channel_id":"500","user_id":"31","session_id":"own"})";
        // A voice server that accepts the websocket and never answers keeps
        // the line opening.
        LoopbackVoice voice;
        voice.answerIdentify = false;
        QVERIFY(voice.listen());
        // Switched on before the answers are sent, because the endpoint they carry is that of the
        // local test server.
        DisVoiceTestSeam::setLoopbackEndpointsAllowed(true);
        const QByteArray server =
            QStringLiteral(R"({"guild_id":"900","endpoint":"%1","token":"voice-tok"})").arg(voice.endpoint()).toUtf8();
        if (serverFirst) {
            rig.gateway.sendDispatch("VOICE_SERVER_UPDATE", json(server));
            rig.gateway.sendDispatch("VOICE_STATE_UPDATE", json(ownState));
        } else {
            rig.gateway.sendDispatch("VOICE_STATE_UPDATE", json(ownState));
            rig.gateway.sendDispatch("VOICE_SERVER_UPDATE", json(server));
        }
        // One answer alone is not enough; the single state change comes once the line has session
        // id, endpoint and token.
        QTRY_COMPARE(states.size(), 1);
        QCOMPARE(int(line->connectionState()), 1);
        QCOMPARE(line->d->sessionId, QStringLiteral("own"));
        QCOMPARE(line->d->endpoint, voice.endpoint());
        QCOMPARE(line->d->token, QStringLiteral("voice-tok"));

        // Repeats update the line without a second start.
        rig.gateway.sendDispatch("VOICE_SERVER_UPDATE",
            json(R"({"guild_id":"900","endpoint":"voice2.example","token":"voice-tok-2"})"));
        rig.gateway.sendDispatch("VOICE_STATE_UPDATE", json(ownState));
        waitForMarker(rig, changes, 78);
        // Still the one change from the start, although the new endpoint has been stored.
        QCOMPARE(states.size(), 1);
        QCOMPARE(line->d->endpoint, QStringLiteral("voice2.example"));

        QFile log(MoxEvLog::logFileName());
        QVERIFY(log.open(QIODevice::ReadOnly));
        // "voice-tok" is also the beginning of "voice-tok-2", so this one search covers both
        // tokens.
        QVERIFY(!log.readAll().contains("voice-tok"));
    }
};

MOX_TEST_MAIN(TestDisVoice)

} // namespace
} // namespace tst_dis_voice

#include "tst_dis_voice.moc"
