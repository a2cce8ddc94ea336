/*
 * Keeps the voice_state table in step with gateway events and runs a session's part of joining and
 * leaving voice. Events that change rows write them in one transaction and then post the news to
 * the session; a server update writes nothing and only hands its endpoint and token to the voice
 * line. Joining sets the session's voiceLine before the request goes out, and leaving clears it.
 * The posted callbacks look at that pointer when they run, so it decides which line, if any, gets
 * the gateway's answers.
 */
#include "discord/client/DisSessionVoice.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisDbPrepared.h"
#include "discord/client/DisSession.h"
#include "discord/client/DisSessionProtocol.h"

#include "core/EvLogCore.h"
#include "core/MoxInvoke.h"
#include "core/MoxSql.h"
#include "voice/DisVoiceLine.h"
#include "voice/DisVoiceLinePriv.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

using namespace DisClientImpl;

namespace {

// Free functions have no class context for translation, so it is named here. Changing the string
// would detach the existing translations from these messages.
QString tr(const char* text)
{
    return QCoreApplication::translate("DisSessionVoice", text);
}

// The line of a session that left lives this long, so its connection can end.
constexpr int LeftLineLingerMs = 200;

// Tolerates a null item from addChange: the user is then simply not recorded.
void addVoiceChange(DisChanges* set, FlakeId user)
{
    if (DisChange::Item* it = DisChange::addChange(set, DisChange::VoiceStateChanged))
        it->id0 = user;
}

// Emits on the calling thread, so worker code goes through postFromWorker first. A session without
// a client emits nothing.
void emitChanges(DisSession* s, const DisChanges& changes)
{
    if (DisClient* c = s->client())
        Q_EMIT c->disChanges(changes);
}

// The change set is copied into the callback because the caller's set is a local that may be gone
// by then. The QPointer covers a session destroyed between posting and running.
void postChanges(DisSession* s, const DisChanges& changes)
{
    QPointer<DisSession> guard(s);
    postFromWorker(s, [guard, changes] {
        if (guard)
            emitChanges(guard, changes);
    });
}

// A null id becomes an explicit JSON null, so the key stays in the message instead of being left
// out.
QJsonValue idOrNull(FlakeId id)
{
    return id.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(id.toString());
}

// Wraps the payload in the op envelope. The session's worker must exist, since it is dereferenced
// here.
void sendVoiceStateOp(DisSession* s, const QJsonObject& d)
{
    WebSocketHelpers::sendJsonAsEtf(s->worker->socket,
        QJsonObject{{QStringLiteral("op"), 4}, {QStringLiteral("d"), d}});
}

}

// ---------------------------------------------------------------------------
// Store writers

void updateVoiceStateWithMap(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap state, FlakeId guildId)
{
    Dread::VString sessionId;
    FlakeId userId;
    if (!Dread::find(ctx, state, "session_id", &sessionId) || !Dread::find(ctx, state, "user_id", &userId))
        return;
    // Absent flags count as false. An absent channel_id gives the null id, which updateVoiceState
    // takes as having left, so such a map deletes the row of its session_id.
    updateVoiceState(prep, userId, sessionId, guildId, Dread::findOr(ctx, state, "channel_id", FlakeId()),
        Dread::findOr(ctx, state, "deaf", false), Dread::findOr(ctx, state, "mute", false),
        Dread::findOr(ctx, state, "self_deaf", false), Dread::findOr(ctx, state, "self_mute", false));
}

void updateVoiceState(DisDbPrepared& prep, FlakeId userId, Dread::VString sessionId, FlakeId guildId, FlakeId channelId,
    bool deaf, bool mute, bool selfDeaf, bool selfMute)
{
    if (channelId.isNull()) {
        // The row is found by voice session id alone; user and guild play no part in the delete.
        MoxStmt& del = prep.removeVoiceState;
        Dread::bind(del, 1, sessionId);
        del.step();
        del.reset();
        return;
    }
    MoxStmt& s = prep.voiceState;
    Dread::bind(s, 1, sessionId);
    s.bind(2, userId);
    s.bind(3, channelId);
    // Private calls have no guild. The null has to be bound explicitly, because an SQLite reset
    // keeps old bindings and the previous row's guild would otherwise be written again.
    if (guildId.isNull())
        s.bindNull(4);
    else
        s.bind(4, guildId);
    s.bind(5, deaf ? 1 : 0);
    s.bind(6, mute ? 1 : 0);
    s.bind(7, selfDeaf ? 1 : 0);
    s.bind(8, selfMute ? 1 : 0);
    s.step();
    // The statement is prepared once and reused, and SQLite refuses new bindings on a stepped
    // statement until it is reset.
    s.reset();
}

// Fills out only after both required keys are read, so on false it is untouched. Nothing here
// tests whose state it is; the caller compares userId with its own.
bool DisClientImpl::dmapToOwnUserVoiceStateUpdateParams(OwnUserVoiceStateUpdateParams* out, const Dread::Ctx* ctx,
    Dread::VMap state, FlakeId guildId)
{
    Dread::VString sessionId;
    FlakeId userId;
    if (!Dread::find(ctx, state, "session_id", &sessionId) || !Dread::find(ctx, state, "user_id", &userId))
        return false;
    out->channelId = Dread::findOr(ctx, state, "channel_id", FlakeId());
    out->guildId = guildId;
    out->sessionId = Dread::toQString(sessionId);
    out->userId = userId;
    out->deaf = Dread::findOr(ctx, state, "deaf", false);
    out->mute = Dread::findOr(ctx, state, "mute", false);
    out->selfDeaf = Dread::findOr(ctx, state, "self_deaf", false);
    out->selfMute = Dread::findOr(ctx, state, "self_mute", false);
    out->suppress = Dread::findOr(ctx, state, "suppress", false);
    return true;
}

// ---------------------------------------------------------------------------
// Gateway events (worker thread)

void DisClientImpl::handleVoiceStateUpdate(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d)
{
    const FlakeId guildId = Dread::findOr(ctx, d, "guild_id", FlakeId());
    // The row is committed before anything is posted, so a receiver that queries the store on
    // hearing of the change finds the new state. updateVoiceStateWithMap relies on this
    // transaction.
    MoxSql::beginImmediateTransaction(w->db);
    updateVoiceStateWithMap(*w->prepared, ctx, d, guildId);
    MoxSql::endTransaction(w->db);

    OwnUserVoiceStateUpdateParams params;
    // The order matters: params.userId is meaningful only once the conversion has succeeded.
    const bool own = dmapToOwnUserVoiceStateUpdateParams(&params, ctx, d, guildId) && params.userId == w->userId;
    FlakeId user;
    // Needs just user_id, while own needs session_id as well, so an own update is also announced.
    const bool announce = Dread::find(ctx, d, "user_id", &user);
    if (!own && !announce)
        return;
    // The line takes the hand-over before anyone hears of the change.
    QPointer<DisSession> guard(w->session);
    postFromWorker(w->session, [guard, own, params, announce, user] {
        if (!guard)
            return;
        // Reads voiceLine when the callback runs rather than when it is posted, so a join or leave
        // in between is respected.
        if (own && guard->voiceLine)
            updateVoiceLineWithParams(guard->voiceLine, params);
        if (announce) {
            DisChanges changes;
            addVoiceChange(&changes, user);
            emitChanges(guard, changes);
        }
    });
}

void DisClientImpl::handleVoiceServerUpdate(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d)
{
    Dread::VString endpointText;
    Dread::VString tokenText;
    if (!Dread::find(ctx, d, "endpoint", &endpointText) || !Dread::find(ctx, d, "token", &tokenText))
        return;
    const QString endpoint = Dread::toQString(endpointText);
    // A refused endpoint is logged and dropped before posting, so the voice line keeps what it
    // had.
    if (!isAcceptableVoiceEndpoint(endpoint)) {
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
            tr("Ignoring voice server update whose endpoint is not a host and port"));
        return;
    }
    const QString token = Dread::toQString(tokenText);
    const FlakeId guildId = Dread::findOr(ctx, d, "guild_id", FlakeId());
    QPointer<DisSession> guard(w->session);
    // Carries QString copies, as the callback may run after ctx is gone. With no voice line at
    // that moment the update is dropped.
    postFromWorker(w->session, [guard, guildId, endpoint, token] {
        if (guard && guard->voiceLine)
            updateVoiceLineWithEndpointAndToken(guard->voiceLine, guildId, endpoint, token);
    });
}

void DisClientImpl::handleCallCreate(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d)
{
    FlakeId channelId;
    Dread::VList states;
    // The call's channel_id must be present, but the rows below take the channel_id found in their
    // own state maps.
    if (!Dread::find(ctx, d, "channel_id", &channelId) || !Dread::find(ctx, d, "voice_states", &states))
        return;
    DisChanges changes;
    MoxSql::beginImmediateTransaction(w->db);
    for (quint32 i = 0; i < states.count; ++i) {
        Dread::VMap state;
        // An entry that is not a map is skipped and the rest still count.
        if (!Dread::as(Dread::listItem(ctx, states, i), &state))
            continue;
        // Private calls belong to no guild, so the null id leaves the guild column null.
        updateVoiceStateWithMap(*w->prepared, ctx, state, FlakeId());
        FlakeId user;
        if (Dread::find(ctx, state, "user_id", &user))
            addVoiceChange(&changes, user);
    }
    MoxSql::endTransaction(w->db);
    // Posts one set for the whole call, after the commit, and nothing when no user was recorded.
    if (changes.typeMask)
        postChanges(w->session, changes);
}

void DisClientImpl::handleCallDelete(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d)
{
    FlakeId channelId;
    if (!Dread::find(ctx, d, "channel_id", &channelId))
        return;
    DisChanges changes;
    MoxSql::beginImmediateTransaction(w->db);
    {
        // The users have to be read before the delete, as the rows are the only record here of who
        // was in the call. With users 5 and 9 in the channel, two changes are collected and then
        // both rows go. The block ends the statements before the transaction ends.
        MoxStmt users(w->db, "select user_id from voice_state where channel_id = ?");
        users.bind(1, channelId);
        while (users.step())
            addVoiceChange(&changes, users.colFlake(0));
        users.reset();
        MoxStmt del(w->db, "delete from voice_state where channel_id = ?");
        del.bind(1, channelId);
        del.step();
        del.reset();
    }
    MoxSql::endTransaction(w->db);
    if (changes.typeMask)
        postChanges(w->session, changes);
}

// ---------------------------------------------------------------------------
// Joining and leaving (GUI thread)

void DisClient::connectToVoiceChannel(FlakeId userId, FlakeId channelId)
{
    // A user id without a session makes the request do nothing, and the caller is not told.
    if (DisSession* s = findSessionForOwnUserId(userId))
        s->connectToVoiceChannel(channelId);
}

void DisClient::disconnectFromVoiceChannel(FlakeId userId, FlakeId channelId)
{
    if (DisSession* s = findSessionForOwnUserId(userId))
        s->disconnectFromVoiceChannel(channelId);
}

void DisSession::connectToVoiceChannel(FlakeId channelId)
{
    DisClientImpl::sessionConnectToVoiceChannel(this, channelId);
}

void DisSession::disconnectFromVoiceChannel(FlakeId channelId)
{
    DisClientImpl::sessionDisconnectFromVoiceChannel(this, channelId);
}

void DisClientImpl::sessionConnectToVoiceChannel(DisSession* s, FlakeId channelId)
{
    // A session holds one line at a time. To change channels, disconnect first, which clears
    // voiceLine; a second join before that is ignored.
    if (s->voiceLine)
        return;
    FlakeId guildId;
    if (DisClient* c = s->client()) {
        // A channel missing from guild_voice_channel, such as a private call, leaves guildId null,
        // and the request then carries a null guild_id.
        MoxStmt q(c->db, "select guild_id from guild_voice_channel where id = ?");
        q.bind(1, channelId);
        if (q.step())
            guildId = q.colFlake(0);
        q.reset();
    }
    auto* line = new DisVoiceLine(s);
    // Stored and filled in before the request is sent, because the gateway's answers are handed
    // only to the line found in voiceLine.
    s->voiceLine = line;
    line->d->userId = s->userId;
    line->d->guildId = guildId;
    line->d->channelId = channelId;

    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
        tr("Requesting voice state change to start voice connection"));
    sendVoiceStateOp(s,
        QJsonObject{{QStringLiteral("guild_id"), idOrNull(guildId)},
            {QStringLiteral("channel_id"), channelId.toString()}, {QStringLiteral("self_mute"), false},
            {QStringLiteral("self_deaf"), false}, {QStringLiteral("self_video"), false}});

    // Announced on a later turn, so receivers never see it inside the join call.
    QPointer<DisSession> guard(s);
    QPointer<DisVoiceLine> created(line);
    Utils::invokeOnThread(s, [guard, created] {
        // Drops the notice if the line was replaced or left meanwhile. After join A, leave, join B
        // in one turn, A's callback finds B in voiceLine and stays silent, and B is announced
        // once.
        if (!guard || !created || guard->voiceLine != created)
            return;
        if (DisClient* c = guard->client())
            Q_EMIT c->voiceLineCreated(guard->userId, created->channelId(), created.data());
    });
}

void DisClientImpl::sessionDisconnectFromVoiceChannel(DisSession* s, FlakeId channelId)
{
    DisVoiceLine* line = s->voiceLine;
    // A request for a channel other than the current one is ignored, so a late call cannot end a
    // newer connection.
    if (!line || line->channelId() != channelId)
        return;
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
        tr("Requesting voice state change to stop voice connection"));
    // A null channel_id asks to leave. The guild comes from the line, so it matches the one sent
    // on joining.
    sendVoiceStateOp(s,
        QJsonObject{{QStringLiteral("guild_id"), idOrNull(line->d->guildId)},
            {QStringLiteral("channel_id"), QJsonValue(QJsonValue::Null)}, {QStringLiteral("self_mute"), false},
            {QStringLiteral("self_deaf"), false}});
    // The line is also the timer's context object, so if it is destroyed within the 200 ms the
    // callback is not run on a dead pointer.
    QTimer::singleShot(LeftLineLingerMs, line, [line] { line->deleteLater(); });
    // Cleared at once, not after the delay: a new join can start straight away, and later gateway
    // updates no longer reach the old line.
    s->voiceLine = nullptr;
}
