/*
 * Sends the account's own status and typing notices, and gathers incoming presence and typing
 * events into batches. The gateway handlers run on the worker thread and only fill statusBatch or
 * typingBatch, starting the batch's timer if it is idle. When it fires, presences are written to
 * the database in one transaction and then reported through a DisClient signal, while typing
 * reports go to their signal without touching the database. The own status takes two paths at
 * once: a frame to the gateway and a direct write to the local store on the worker thread.
 */
#include "discord/client/DisSessionPresence.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisDbPrepared.h"
#include "discord/client/DisRequest.h"
#include "discord/client/DisSession.h"
#include "discord/client/DisSessionProtocol.h"

#include "core/EvLogCore.h"
#include "core/MoxClock.h"
#include "core/MoxInvoke.h"
#include "core/MoxSql.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

using namespace DisClientImpl;

namespace {

// A typing report older than this ends the re-sending.
constexpr qint64 TypingStillActiveMs = 3000;

// id0 is the slot that carries the user id for both kinds of change made here, UserChanged and
// PresenceChanged.
void addUserChange(DisChanges* set, DisChange::ChangeType type, FlakeId user)
{
    if (DisChange::Item* it = DisChange::addChange(set, type))
        it->id0 = user;
}

void postChanges(DisSession* s, const DisChanges& changes)
{
    // The session may be deleted before the posted call runs, hence the guard. The changes are
    // captured by value because the caller's set lives on its stack.
    QPointer<DisSession> guard(s);
    DisClientImpl::postFromWorker(s, [guard, changes] {
        if (!guard)
            return;
        if (DisClient* c = guard->client())
            Q_EMIT c->disChanges(changes);
    });
}

// A later presence of the same user keeps what the earlier one said about the
// parts it does not carry: status and game come from the latest event with a
// status, user data from the latest with user data.
void mergeStatusItem(UserBatchedStatusItem* pending, const UserBatchedStatusItem& later)
{
    // Status and game move as one unit, even when the later game is empty: "online" with a game
    // followed by "idle" without one ends as idle with no game.
    if (later.flags & BatchedStatus_HasStatus) {
        pending->status = later.status;
        pending->gameName = later.gameName;
        pending->gameUrl = later.gameUrl;
    }
    if (later.flags & BatchedStatus_HasUserData) {
        pending->username = later.username;
        pending->discriminator = later.discriminator;
        pending->avatar = later.avatar;
        pending->bot = later.bot;
    }
    // Flags add up, so a status-only event followed by one with only user data leaves an item for
    // which the timeout writes both parts.
    pending->flags |= later.flags;
}

// The event's timestamp as sent; false for anything that is not a
// non-negative-or-signed integer fitting 64 signed bits.
bool readTimestamp(const Dread::Ctx* ctx, Dread::VMap d, qint64* out)
{
    // The decoder keeps integers in the type they arrived in, so each integer type has to be read
    // from its own field. On false, *out is left as it was.
    const Dread::Val* v = Dread::findVal(ctx, d, "timestamp");
    if (!v)
        return false;
    switch (v->type) {
    case Dread::TUint8:
        *out = v->u8;
        return true;
    case Dread::TInt32:
        *out = v->i32;
        return true;
    case Dread::TInt64:
        *out = v->i64;
        return true;
    case Dread::TUint64:
        // With the top bit set the value is 2^63 or more and would turn negative as a qint64.
        if (v->u64 >> 63)
            return false;
        *out = qint64(v->u64);
        return true;
    default:
        return false;
    }
}

}

QString DisClientImpl::statusCodeToOutgoingString(DisUserStatusCode status)
{
    switch (status) {
    // The gateway's word for appearing offline while staying connected is "invisible".
    case DisUserStatusCode::Offline:
        return QStringLiteral("invisible");
    case DisUserStatusCode::Idle:
        return QStringLiteral("idle");
    case DisUserStatusCode::DoNotDisturb:
        return QStringLiteral("dnd");
    case DisUserStatusCode::Online:
        return QStringLiteral("online");
    default:
        return QString();
    }
}

// ---------------------------------------------------------------------------
// Own status

void DisClient::setOwnUserStatus(FlakeId userId, DisUserStatusCode status, bool afk, const QString& gameName)
{
    DisSession* s = findSessionForOwnUserId(userId);
    if (!s)
        return;
    const QString statusText = statusCodeToOutgoingString(status);
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Info,
        QCoreApplication::translate("DisClient", "Changing Discord presence status to %1 (afk: %2, game: %3)")
            .arg(statusText)
            .arg(afk ? 1 : 0)
            .arg(gameName));
    // Stays JSON null when no game is named, so an empty gameName clears the game shown before.
    QJsonValue game(QJsonValue::Null);
    if (!gameName.isEmpty())
        game = QJsonObject{{QStringLiteral("name"), gameName}, {QStringLiteral("type"), 0}};
    const QJsonObject d{{QStringLiteral("status"), statusText}, {QStringLiteral("game"), game},
        {QStringLiteral("afk"), afk}, {QStringLiteral("since"), 0}};
    // Op 3 is the gateway's presence update. The frame is queued to the socket's own thread, so
    // this can be called from the GUI thread.
    WebSocketHelpers::sendJsonAsEtf(s->worker->socket,
        QJsonObject{{QStringLiteral("op"), 3}, {QStringLiteral("d"), d}});
    // The local store is updated without waiting for any answer from the gateway.
    s->updateUserPresenceOnWorkerThread(userId, status, gameName);
}

void DisSession::updateUserPresenceOnWorkerThread(FlakeId user, DisUserStatusCode status, const QString& gameName)
{
    DisSessionWorker* w = worker;
    // Captured by value below: the Dread::VString handed to the statement only points into these
    // bytes, so they must live until it has run.
    const QByteArray game = gameName.toUtf8();
    Utils::invokeOnThread(w, [w, user, status, game] {
        // Comes first so that the user is there when the status is written for it.
        w->prepared->ensureUserExists(user);
        w->prepared->setUserStatusWithGame(user, status, Dread::VString{game.constData(), qint32(game.size())},
            Dread::VString());
        DisChanges changes;
        addUserChange(&changes, DisChange::PresenceChanged, user);
        postChanges(w->session, changes);
    });
}

// ---------------------------------------------------------------------------
// Presence batch (worker thread)

void DisClientImpl::handlePresenceUpdate(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d)
{
    // The id is the key of the batch, so an event without a user id cannot be filed and is
    // dropped.
    Dread::VMap user;
    FlakeId userId;
    if (!Dread::find(ctx, d, "user", &user) || !Dread::find(ctx, user, "id", &userId))
        return;
    UserBatchedStatusItem item;
    // The presence of the key alone sets the flag. If no game comes with it, gameName stays empty
    // and the timeout writes a status without a game.
    if (Dread::findVal(ctx, d, "status")) {
        item.flags |= BatchedStatus_HasStatus;
        Dread::VString status;
        // The length alone picks the code: "dnd" has 3 letters, "idle" 4, "online" 6 and "offline"
        // 7. A text outside 3 to 7 letters leaves the item's default status.
        if (Dread::find(ctx, d, "status", &status) && status.length >= 3 && status.length <= 7)
            item.status = disStatusCodeFromLength(status.length);
        Dread::VMap game;
        if (Dread::find(ctx, d, "game", &game)) {
            // The event's strings live in the decode arena only until this handler returns. They
            // are therefore copied into the shared statusBatchStrings, and the item keeps just a
            // slice that is resolved against the buffer when the batch is written.
            addBatchedItemString(&w->statusBatchStrings, &item.gameName,
                Dread::findOr(ctx, game, "name", Dread::VString()));
            addBatchedItemString(&w->statusBatchStrings, &item.gameUrl,
                Dread::findOr(ctx, game, "url", Dread::VString()));
        }
    }
    Dread::VString username;
    Dread::VString discriminator;
    // Both names are required before the item counts as carrying user data. A presence whose user
    // object holds little more than the id thus leaves the stored name and avatar alone, while a
    // missing avatar is taken as empty.
    if (Dread::find(ctx, user, "username", &username) && Dread::find(ctx, user, "discriminator", &discriminator)) {
        item.flags |= BatchedStatus_HasUserData;
        item.bot = Dread::findOr(ctx, user, "bot", false);
        addBatchedItemString(&w->statusBatchStrings, &item.username, username);
        addBatchedItemString(&w->statusBatchStrings, &item.discriminator, discriminator);
        addBatchedItemString(&w->statusBatchStrings, &item.avatar,
            Dread::findOr(ctx, user, "avatar", Dread::VString()));
    }
    // Neither part present: no entry is made and the timer is not started.
    if (!item.flags)
        return;
    // One entry per user, however many events arrive before the timeout. Strings of replaced
    // values stay in the buffer until the whole batch is cleared.
    auto it = w->statusBatch->find(userId);
    if (it == w->statusBatch->end())
        w->statusBatch->insert(userId, item);
    else
        mergeStatusItem(&it.value(), item);
    // A running timer is not restarted, otherwise a steady stream of presences would keep pushing
    // the write back.
    if (!w->statusBatchTimer->isActive())
        w->statusBatchTimer->start();
}

void DisSessionWorker::statusBatchTimeout()
{
    if (statusBatch->isEmpty())
        return;
    // Valid for the whole loop because nothing is appended to the buffer while the items are
    // written.
    const char* base = statusBatchStrings.constData();
    DisChanges changes;
    // One transaction for the batch spares a commit for each user.
    MoxSql::beginImmediateTransaction(db);
    for (auto it = statusBatch->cbegin(); it != statusBatch->cend(); ++it) {
        const FlakeId id = it.key();
        const DisClientImpl::UserBatchedStatusItem& item = it.value();
        // The two parts are written independently, and a user who has both yields two changes,
        // UserChanged and then PresenceChanged.
        if (item.flags & DisClientImpl::BatchedStatus_HasUserData) {
            prepared->createOrUpdateUser(id, DisClientImpl::getBatchedItemString(base, item.username),
                DisClientImpl::getBatchedItemString(base, item.discriminator),
                DisClientImpl::getBatchedItemString(base, item.avatar), item.bot);
            addUserChange(&changes, DisChange::UserChanged, id);
        }
        if (item.flags & DisClientImpl::BatchedStatus_HasStatus) {
            if (DisClientImpl::isEmptySlice(item.gameName))
                prepared->setUserStatus(id, item.status);
            else
                prepared->setUserStatusWithGame(id, item.status,
                    DisClientImpl::getBatchedItemString(base, item.gameName),
                    DisClientImpl::getBatchedItemString(base, item.gameUrl));
            addUserChange(&changes, DisChange::PresenceChanged, id);
        }
    }
    MoxSql::endTransaction(db);
    // Items and string buffer are emptied together, since the slices mean nothing without the
    // bytes they refer to.
    statusBatch->clear();
    statusBatchStrings.resize(0);
    // Posted after the transaction has ended, so a receiver that reads the store on this signal
    // finds the new values.
    postChanges(session, changes);
}

// ---------------------------------------------------------------------------
// Typing batch (worker thread)

void DisClientImpl::handleTypingStart(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d)
{
    FlakeId channelId;
    FlakeId userId;
    qint64 timestamp = 0;
    // All three values are required; an event lacking one is dropped.
    if (!Dread::find(ctx, d, "channel_id", &channelId) || !Dread::find(ctx, d, "user_id", &userId)
        || !readTimestamp(ctx, d, &timestamp))
        return;
    // Keeps one entry per channel and user. A repeat only moves the timestamp and needs no timer
    // start, because the append that made the entry saw to that.
    for (DisTypingStart& t : w->typingBatch) {
        if (t.channelId == channelId && t.userId == userId) {
            t.timestamp = timestamp;
            return;
        }
    }
    w->typingBatch.append(DisTypingStart{channelId, userId, timestamp});
    if (!w->typingBatchTimer->isActive())
        w->typingBatchTimer->start();
}

void DisSessionWorker::typingStartBatchTimeout()
{
    if (typingBatch.isEmpty())
        return;
    // The list is taken out and replaced by a fresh one, so events that arrive after this start a
    // new batch while the posted call owns this one.
    DisTypingStartList batch = std::move(typingBatch);
    typingBatch = DisTypingStartList();
    QPointer<DisSession> guard(session);
    DisClientImpl::postFromWorker(session, [guard, batch] {
        if (!guard)
            return;
        if (DisClient* c = guard->client())
            Q_EMIT c->typingStarts(batch);
    });
}

// ---------------------------------------------------------------------------
// Typing notices (GUI thread)

void DisClient::sendTyping(FlakeId userId, FlakeId channelId)
{
    if (DisSession* s = findSessionForOwnUserId(userId))
        s->sendTyping(channelId);
}

void DisSession::sendTyping(FlakeId channelId)
{
    // The first call sends at once and opens an 8 second window. Calls within the window send
    // nothing and only note the channel and the time for typingTimerTimeout. Typing at 0 s and
    // again at 6 s thus sends at 0 s and 8 s, as the last note is then 2 s old. With the last note
    // at 4 s it is 4 s old, over the 3 s limit, and nothing is re-sent.
    if (!typingTimer->isActive()) {
        DisClientImpl::sendTypingData(this, channelId);
        typingTimer->start(8000);
        return;
    }
    typingChannelId = channelId;
    lastTypedMs = MoxClock::monotonicMs();
}

void DisClientImpl::typingTimerTimeout(DisSession* s)
{
    // No call has fallen inside a window yet, or the session has no user.
    if (s->typingChannelId.isNull() || s->userId.isNull())
        return;
    if (MoxClock::monotonicMs() - s->lastTypedMs > TypingStillActiveMs)
        return;
    // Goes to the channel noted last, so a switch of channel during the window is followed. The
    // new window lets continued typing be reported again.
    sendTypingData(s, s->typingChannelId);
    s->typingTimer->start(8000);
}

void DisClientImpl::sendTypingData(DisSession* s, FlakeId channelId)
{
    if (channelId.isNull())
        return;
    const DisRestTarget t = s->restTarget();
    // The POST has a body of zero length, which is passed by pointer and so has to be a named
    // object.
    const QByteArray empty;
    QNetworkReply* reply = RestHelpers::send(t, "POST",
        t.url(QStringLiteral("/channels/%1/typing").arg(channelId.toString())), RestHelpers::AuthWhenToken, true,
        &empty);
    // Nothing waits for the outcome: the reply is only released when it finishes, and a failed
    // notice is not repeated.
    RestHelpers::releaseWhenFinished(reply);
}
