/*
 * Turns the gateway's Ready event into stored rows and session state. handleReady runs on the
 * session's worker: it notes the new gateway session, has writeReadyToStore put guilds, channels,
 * read states, relationships and settings into the database in one transaction, then posts the
 * outcome to the GUI thread step by step. ReadyStoreResult carries what those steps need; its
 * strings are views into the parsed event, so they are converted before posting. A bot account is
 * rolled back and refused, and a resume is only logged.
 */
#include "discord/client/DisClient.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisDbGuild.h"
#include "discord/client/DisDbPrepared.h"
#include "discord/client/DisDbPrivate.h"
#include "discord/client/DisDbSettings.h"
#include "discord/client/DisDbStretch.h"
#include "discord/client/DisPendingSends.h"
#include "discord/client/DisSession.h"
#include "discord/client/DisSessionAccount.h"
#include "discord/client/DisSessionProtocol.h"

#include "core/EvLogCore.h"
#include "core/MoxClock.h"
#include "core/MoxInvoke.h"
#include "core/MoxSql.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <sqlite3.h>

namespace {

// The context string is the key translations are filed under; changing it would orphan those
// already made.
QString tr(const char* text)
{
    return QCoreApplication::translate("DisClientReady", text);
}

// Items that are not maps are passed over without a word, so callers check only the fields inside
// a map.
template <typename F>
void forEachMap(const Dread::Ctx* ctx, Dread::VList list, F&& fn)
{
    for (quint32 i = 0; i < list.count; ++i) {
        Dread::VMap m;
        if (Dread::as(Dread::listItem(ctx, list, i), &m))
            fn(m);
    }
}

// Only a real integer counts; a count sent as text does not.
bool isLargeMemberCount(const Dread::Val* v)
{
    if (!v)
        return false;
    const qint64 atLeast = DisClientImpl::LargeGuildMemberCount;
    switch (v->type) {
    case Dread::TUint8:
        return v->u8 >= atLeast;
    case Dread::TInt32:
        return v->i32 >= atLeast;
    case Dread::TInt64:
        return v->i64 >= atLeast;
    case Dread::TUint64:
        // A value from 2^63 up has no qint64 form and counts as not large, so 9223372036854775808
        // gives false although it exceeds the threshold.
        return v->u64 < (quint64(1) << 63) && v->u64 >= quint64(atLeast);
    default:
        return false;
    }
}

// Reuses one prepared statement for the whole list. A state without a channel or a last message is
// skipped before anything is bound; a missing mention count is stored as 0.
void writeReadStates(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VList states, FlakeId ownUserId)
{
    MoxStmt& s = prep.readStateWithMentions;
    forEachMap(ctx, states, [&](Dread::VMap state) {
        FlakeId channel;
        FlakeId lastMessage;
        if (!Dread::find(ctx, state, "id", &channel) || !Dread::find(ctx, state, "last_message_id", &lastMessage))
            return;
        s.bind(1, ownUserId);
        s.bind(2, channel);
        s.bind(3, lastMessage);
        s.bind(4, Dread::findOr(ctx, state, "mention_count", 0));
        s.step();
        // SQLite takes no new bindings on a statement that was stepped and not reset, so the next
        // state depends on this.
        s.reset();
    });
}

// A channel is unread when it has a last message and the user's read state
// for it does not name exactly that message. The lookup goes by the read
// state's key so the cost stays linear in the number of channels.
void collectUnread(sqlite3* db, const char* sql, FlakeId ownUserId, QVector<FlakeId>* out)
{
    MoxStmt s(db, sql);
    s.bind(1, ownUserId);
    while (s.step())
        out->append(s.colFlake(0));
}

// For a channel whose last message is 50: a read state naming 50 leaves it out, one naming 40
// lists it, and so does having no read state at all. A channel with no last message is never
// listed. The single parameter is the own user's id.
const char kUnreadGuildChannels[] = "\n                select guild_channel.id\n                from guild_channel\n"
                                    "                where not exists\n                  (select 1\n"
                                    "                  from user_channel_read_state\n"
                                    "                  where user_channel_read_state.user_id = ?\n"
                                    "                  and user_channel_read_state.channel_id = guild_channel.id\n"
                                    "                  and user_channel_read_state.last_message_id ==\n"
                                    "                      guild_channel.last_message_id)\n"
                                    "                and guild_channel.last_message_id is not null\n                ";

const char kUnreadPrivateChannels[] =
    "\n                select private_channel.id\n                from private_channel\n"
    "                where not exists\n                  (select 1\n"
    "                  from user_channel_read_state\n"
    "                  where user_channel_read_state.user_id = ?\n"
    "                  and user_channel_read_state.channel_id = private_channel.id\n"
    "                  and user_channel_read_state.last_message_id ==\n"
    "                      private_channel.last_message_id)\n"
    "                and private_channel.last_message_id is not null\n                ";

// The global client is looked up when the posted step runs, not when it is posted, so a client
// that is null by then is skipped.
void postProtocolError(DisSession* s)
{
    DisClientImpl::postFromWorker(s, QCoreApplication::instance(), [] {
        if (g_disClient)
            Q_EMIT g_disClient->gatewayProtocolError();
    });
}

}

DisChanges DisClientImpl::allChangedSet()
{
    DisChanges all;
    all.typeMask = DisChange::AllChangedMask;
    return all;
}

// The change set is captured by value because the worker goes on while the step waits for the GUI
// thread.
void DisClientImpl::postChanges(DisSessionWorker* w, const DisChanges& changes)
{
    DisSession* s = w->session;
    postFromWorker(s, [s, changes] {
        if (DisClient* c = s->client())
            Q_EMIT c->disChanges(changes);
    });
}

void DisClientImpl::writeReadyToStore(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap d, Dread::VMap user,
    FlakeId ownUserId, ReadyStoreResult* out)
{
    const bool premium = Dread::findOr(ctx, user, "premium", false);
    // Immediate takes SQLite's write lock at the start rather than at the first write. Everything
    // down to the commit or the rollback is one unit, so other connections never see half a Ready.
    MoxSql::beginImmediateTransaction(prep.db);
    {
        MoxStmt s(prep.db, "replace into local_user (id) values (:id)");
        s.bind(1, ownUserId);
        s.step();
    }
    // Must come before the update below, which would change nothing if the user had no row yet.
    prep.ensureUserExists(ownUserId);
    {
        MoxStmt s(prep.db,
            "\n                update user\n                set status = ?, premium = ?\n"
            "                where id = ?\n                ");
        s.bind(1, int(DisUserStatusCode::Online));
        s.bind(2, premium);
        s.bind(3, ownUserId);
        s.step();
    }

    forEachMap(ctx, Dread::findOr(ctx, d, "guilds", Dread::emptyList), [&](Dread::VMap guild) {
        updateWithGuildJson(prep, ctx, guild);
        FlakeId id;
        if (isLargeMemberCount(Dread::findVal(ctx, guild, "member_count")) && Dread::find(ctx, guild, "id", &id))
            out->largeGuildIds.insert(id);
        // Looked up again because the condition above stops at the member count for a guild that
        // is not large, leaving the id unread.
        if (!Dread::find(ctx, guild, "id", &id) || id.isNull())
            return;
        if (Dread::findOr(ctx, guild, "unavailable", false))
            out->awayGuilds.insert(id);
        else
            out->presentGuilds.insert(id);
    });
    forEachMap(ctx, Dread::findOr(ctx, d, "private_channels", Dread::emptyList),
        [&](Dread::VMap channel) { updateWithPrivateChannelData(prep, ctx, ownUserId, channel); });
    // Guilds and private channels go in before this, and the unread queries run after it: they
    // compare the channels' last messages with these read states and see the uncommitted rows
    // because they use the same connection.
    writeReadStates(prep, ctx, Dread::findOr(ctx, d, "read_state", Dread::emptyList), ownUserId);

    collectUnread(prep.db, kUnreadGuildChannels, ownUserId, &out->unreadChannels);
    collectUnread(prep.db, kUnreadPrivateChannels, ownUserId, &out->unreadChannels);

    // An empty list arrives as nil, so only a list replaces what is stored.
    Dread::VList relationships;
    if (Dread::find(ctx, d, "relationships", &relationships)) {
        // Cleared only once a list is in hand, so a relationship missing from the new list does
        // not linger in the store.
        clearUserRelationships(prep, ownUserId);
        forEachMap(ctx, relationships, [&](Dread::VMap r) { updateUserRelationship(prep, ownUserId, ctx, r); });
    }

    const Dread::VMap settings = Dread::findOr(ctx, d, "user_settings", Dread::emptyMap);
    const Dread::VList positions = Dread::findOr(ctx, settings, "guild_positions", Dread::emptyList);
    Dread::VList guildSettings;
    if (Dread::find(ctx, d, "user_guild_settings", &guildSettings))
        forEachMap(ctx, guildSettings, [&](Dread::VMap g) { updateUserGuildSettings(prep, ownUserId, ctx, g); });
    // Runs even when the event has no positions, then with an empty list, unlike the guild
    // settings above, which are touched only when a list arrived.
    updateUserGuildPositions(prep, ownUserId, ctx, positions);

    // Both fields are required: a username without a discriminator leaves hasName false, and then
    // neither the user row is updated nor the account's details announced.
    out->hasName = Dread::find(ctx, user, "username", &out->userName)
        && Dread::find(ctx, user, "discriminator", &out->discrim);

    if (Dread::findOr(ctx, user, "bot", false)) {
        // The account is refused; keep nothing of it, and leave no write
        // transaction open that would block every other connection.
        sqlite3_exec(prep.db, "rollback", nullptr, nullptr, nullptr);
        out->refusedBot = true;
        return;
    }
    out->avatar = Dread::findOr(ctx, user, "avatar", Dread::emptyString);
    if (out->hasName)
        prep.createOrUpdateUser(ownUserId, out->userName, out->discrim, out->avatar, false);
    MoxSql::endTransaction(prep.db);
}

void DisClientImpl::handleReady(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d)
{
    w->oversizedBeforeReady = 0;
    // Monotonic time, so a change of the wall clock does not distort how long the session has been
    // up.
    w->sessionUpSinceMs = MoxClock::monotonicMs();
    Dread::VString sessionId;
    if (Dread::find(ctx, d, "session_id", &sessionId)) {
        w->gatewaySessionId = Dread::toQString(sessionId);
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Info,
            tr("Acquired Discord session ID %1[...]").arg(w->gatewaySessionId.left(6)));
    }
    Dread::VMap user;
    FlakeId ownUserId;
    if (!Dread::find(ctx, d, "user", &user) || !Dread::find(ctx, user, "id", &ownUserId)) {
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Error,
            tr("Discord ready event is missing required user or id fields"));
        // A new gateway session whatever follows: nothing kept live before
        // it holds, and no guild has arrived in it.
        w->presentGuilds.clear();
        postFromWorker(w->session, [s = w->session] { s->presentGuilds.clear(); });
        w->noteDeliveryBreak(DisBreak::UnreadableReady);
        postProtocolError(w->session);
        return;
    }
    w->userId = ownUserId;
    // Pages sent from now on are within this gateway session; the stretches
    // this account kept live may miss what was posted since its last one,
    // and every channel is asked again, the shown ones at once on the change
    // set that follows.
    w->noteDeliveryBreak(DisBreak::NewSession);
    ReadyStoreResult r;
    writeReadyToStore(*w->prepared, ctx, d, user, ownUserId, &r);
    // These replace the sets of the previous gateway session, whereas the large guilds below are
    // added to those already known. The worker keeps its own copy and the session gets another on
    // the GUI thread, so the two threads do not share a container.
    w->awayGuilds = r.awayGuilds;
    w->presentGuilds = r.presentGuilds;
    postFromWorker(w->session, [s = w->session, away = r.awayGuilds, present = r.presentGuilds] {
        s->awayGuilds = away;
        s->presentGuilds = present;
    });

    // The steps run on the GUI thread in this order, each only while the
    // session exists.
    DisSession* s = w->session;
    // Posted first, so slots run by the later signals find the session's user id already set.
    postFromWorker(s, [s, ownUserId] { s->userId = ownUserId; });
    if (!r.largeGuildIds.isEmpty()) {
        postFromWorker(s, [s, large = r.largeGuildIds] { s->largeGuildIds->unite(large); });
    }
    // The store only tells that a channel is unread, not by how many messages, so each starts at
    // 1: unread channels 7 and 9 give {7: 1, 9: 1}. With nothing unread no signal is sent.
    postFromWorker(s, [s, ownUserId, unread = r.unreadChannels] {
        QHash<FlakeId, int> counts;
        for (FlakeId id : unread)
            counts.insert(id, 1);
        DisClient* c = s->client();
        if (c && !counts.isEmpty())
            Q_EMIT c->userUnreadCountersInitialized(ownUserId, counts);
    });
    // The rows were rolled back, so no change set, check of sends or account details may follow
    // for this account.
    if (r.refusedBot) {
        postFromWorker(s, [s, ownUserId] {
            if (DisClient* c = s->client())
                Q_EMIT c->botAccountRefused(ownUserId);
        });
        return;
    }
    // Posted after the transaction has ended, so views that reload on it read the new rows. Ready
    // can touch nearly every kind of data, hence the full mask.
    postChanges(w, allChangedSet());
    // The account is back: checks of its sends, and of others it can read,
    // go on now that its channels are known.
    postFromWorker(s, [s] {
        if (DisClient* c = s->client())
            DisPendingSends::askAgain(c);
    });
    if (r.hasName) {
        // Converted to QString here, on the worker: the views point into the event's body, which
        // need not exist any more when the step runs.
        postFromWorker(s,
            [s, ownUserId, name = Dread::toQString(r.userName), discrim = Dread::toQString(r.discrim),
                avatar = Dread::toQString(r.avatar)] {
                if (DisClient* c = s->client())
                    Q_EMIT c->authTokenAcquiredUserInfo(s->authToken, name, discrim, avatar, ownUserId);
            });
    }
}

// A resume continues the same gateway session, so the guild sets, user id and stored rows from its
// Ready stay as they are.
void DisClientImpl::handleResumed(DisSessionWorker*, const Dread::Ctx*, Dread::VMap)
{
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Info, tr("Finished resuming with Discord gateway"));
}
