/*
 * Applies the gateway events that change the store and tells the GUI thread about them. A handler
 * passes its DisDbEvents call to storeEvent, which runs it on the worker, lets it fill a
 * DisStoreAnnouncement, moves a guild that went away between the guild sets, notes a delivery
 * break and posts the announcement. On the GUI thread announceStoreChange turns that into history
 * calls and client signals. The guild sets and the break count exist in both worker and session:
 * the worker changes its own and posts the new values, and these posts go out ahead of the
 * announcement they belong to.
 */
#include "discord/client/DisSessionStoreEvents.h"

#include "discord/client/DisClient.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisDbEvents.h"
#include "discord/client/DisDbStretch.h"
#include "discord/client/DisMessageSend.h"
#include "discord/client/DisPendingSends.h"
#include "discord/client/DisSession.h"

#include "core/EvLogCore.h"
#include "core/MoxInvoke.h"

#include <QtCore/QPointer>

void DisClientImpl::postStoreAnnouncement(DisSessionWorker* w, DisStoreAnnouncement a)
{
    if (a.isEmpty())
        return;
    DisSession* s = w->session;
    // The announcement is moved into the lambda, which owns it until the GUI thread has run it.
    postFromWorker(s, [s, a = std::move(a)] { announceStoreChange(s, a); });
}

void DisClientImpl::announceStoreChange(DisSession* s, const DisStoreAnnouncement& a)
{
    DisClient* client = s->client();
    if (!client)
        return;
    if (!a.directMessageChannel.isNull())
        Q_EMIT client->directMessageChannelCreated(a.directMessageChannel);
    // Done before the history calls below, so they already see the set without these channels.
    for (FlakeId channel : a.closedStretchChannels)
        client->d->fetchedHistoryChannels.remove(channel);
    if (a.altersAccessOf(s->userId))
        client->historyAccessChanged(s, a.accessGuild);
    if (!a.returnedGuild.isNull())
        client->historyGuildReturned(s, a.returnedGuild);
    if (!a.joinedChannel.isNull())
        client->historyChannelJoined(s, a.joinedChannel);
    // Tried on each announcement that gets this far, not just on one about a new channel, for as
    // long as something is on hold.
    if (!s->unknownOnHold.isEmpty())
        client->historyChannelsKnown(s);
    if (a.messageCreated) {
        // The views must never see the echo beside its own pending copy,
        // found by its nonce, by the id the send's answer gave it, or as
        // the message of a send whose answer never came.
        const auto& pending = client->d->pendingMessages;
        FlakeId retired = disPendingOfEcho(pending, s->userId, a);
        if (retired.isNull())
            retired = disPendingNamed(pending, a.messageId, a.channelId);
        if (retired.isNull())
            retired = DisPendingSends::lostCopyOfRow(client, a.messageId);
        // A retired copy's own nonce wins over the one in the event, so views can match the
        // message to the copy they were showing even when the event carried no nonce.
        const FlakeId nonce = retired.isNull() ? a.nonce : retired;
        const auto tell = [client, &a, nonce](const DisPendingMsg&) {
            Q_EMIT client->messageCreated(a.messageId, a.channelId, a.authorId, nonce);
        };
        // takeOut is given tell so that the removal and the signal belong together. With no copy
        // to retire, or when takeOut returns false, the signal is sent from here with an empty
        // entry, so the message is still announced.
        if (retired.isNull() || !DisPendingSends::takeOut(client, retired, a.messageId, tell))
            tell(DisPendingMsg());
    }
    if (a.messageAck)
        Q_EMIT client->messageAckReceived(a.ackUser, a.ackChannel, a.ackMessage);
    // A named message deleted before any path stored it never comes: its
    // copy goes with it.
    DisChanges changes = a.changes;
    DisPendingSends::retireOfDeletedRows(client, a.changes, &changes);
    // The sizes differ when retiring copies added items: one deleted row plus one retired copy
    // makes 2 against 1. Those additions are then announced even if the announcement itself
    // reports no changes.
    if (a.hasChanges() || changes.items.size() != a.changes.items.size())
        Q_EMIT client->disChanges(changes);
}

namespace {

using namespace DisClientImpl;

// Worker thread: the guilds away and present, as the session sees them next.
void postAwayGuilds(DisSessionWorker* w)
{
    DisSession* s = w->session;
    // Whole sets are captured by value, not differences, so the GUI thread gets its own snapshot
    // and a later post simply replaces an earlier one.
    postFromWorker(s, [s, away = w->awayGuilds, present = w->presentGuilds] {
        s->awayGuilds = away;
        s->presentGuilds = present;
    });
}

// Every store event goes through here: what it wrote, the guild it sent
// away, the break it means for the account, then its announcement.
template <typename F>
void storeEvent(DisSessionWorker* w, F&& write)
{
    DisStoreAnnouncement a;
    // The write comes first because everything below reads what it put into the announcement.
    write(*w->prepared, w->userId, &a);
    if (!a.awayGuild.isNull()) {
        w->presentGuilds.remove(a.awayGuild);
        w->awayGuilds.insert(a.awayGuild);
        postAwayGuilds(w);
    }
    // The break is judged for this account, and its post goes out before the announcement. The
    // session has therefore raised its count and cleared its holds when the event itself is
    // announced.
    const DisBreak kind = a.breakFor(w->userId);
    if (kind != DisBreak::None)
        w->noteDeliveryBreak(kind);
    postStoreAnnouncement(w, std::move(a));
}

// Indexed by the numeric value of DisBreak, so the order here must follow the enum, and a new kind
// needs its name at the same position. The nine names cover 0 to 8; disBreakName answers "?"
// outside that range.
const char* const kBreakNames[] = {"none", "new session", "unreadable READY", "unreadable frame", "guild away",
    "removed from guild", "channel deleted", "left group", "access changed"};

}

const char* disBreakName(DisBreak kind)
{
    const int i = int(kind);
    return i >= 0 && i < int(sizeof kBreakNames / sizeof *kBreakNames) ? kBreakNames[i] : "?";
}

void DisSessionWorker::noteDeliveryBreak(DisBreak kind)
{
    // The worker's count is the source. The session is sent the resulting number, not told to add
    // one, so it ends up equal to the worker's.
    const quint64 breaks = ++deliveryBreaks;
    const bool all = disBreakTakesAll(kind);
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
        QStringLiteral("%1: delivery break (%2)").arg(m_logName, QLatin1String(disBreakName(kind))));
    // Dropped on the worker before the post below, so the stored stretches are gone by the time
    // the GUI thread clears its own sets. Before the account is known there is nothing to drop,
    // but the post still goes out.
    if (all && !userId.isNull())
        DisStretch::dropAccount(db, userId);
    DisSession* s = session;
    DisClientImpl::postFromWorker(s, [s, breaks, all] {
        s->deliveryBreaks = breaks;
        if (!all)
            return;
        // These holds are cleared only for a break that takes everything; for a lesser one just
        // the new count reaches the session.
        s->historyOnHold.clear();
        s->unknownOnHold.clear();
        s->earlierOnHold.clear();
        // This set belongs to the client, so the clear also covers channels fetched through its
        // other sessions.
        if (DisClient* c = s->client())
            c->d->fetchedHistoryChannels.clear();
    });
}

// The call is pasted into the lambda as written, so it relies on the names prep, own, ctx, d and
// out. Calls that leave out own are why it is marked unused.
#define MOX_STORE_EVENT(handler, call)                                                                                 \
    void DisClientImpl::handler(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d)                             \
    {                                                                                                                  \
        storeEvent(w, [&](DisDbPrepared& prep, FlakeId own, DisStoreAnnouncement* out) {                               \
            Q_UNUSED(own)                                                                                              \
            call;                                                                                                      \
        });                                                                                                            \
    }

// Related events share one store function and differ by a bool: guildBan gets true for an added
// ban and false for a lifted one, channelCreateOrUpdate true for a create and false for an update.
MOX_STORE_EVENT(handleGuildUpdate, DisDbEvents::guildUpdate(prep, ctx, d, out))
MOX_STORE_EVENT(handleGuildMemberAdd, DisDbEvents::guildMemberAdd(prep, ctx, d, out))
MOX_STORE_EVENT(handleGuildMemberUpdate, DisDbEvents::guildMemberUpdate(prep, ctx, d, out))
MOX_STORE_EVENT(handleGuildMemberRemove, DisDbEvents::guildMemberRemove(prep, own, ctx, d, out))
MOX_STORE_EVENT(handleGuildBanAdd, DisDbEvents::guildBan(prep, true, ctx, d, out))
MOX_STORE_EVENT(handleGuildBanRemove, DisDbEvents::guildBan(prep, false, ctx, d, out))
MOX_STORE_EVENT(handleGuildRoleCreate, DisDbEvents::guildRole(prep, true, ctx, d, out))
MOX_STORE_EVENT(handleGuildRoleUpdate, DisDbEvents::guildRole(prep, false, ctx, d, out))
MOX_STORE_EVENT(handleGuildRoleDelete, DisDbEvents::guildRoleDelete(prep, ctx, d, out))
MOX_STORE_EVENT(handleGuildEmojisUpdate, DisDbEvents::guildEmojisUpdate(prep, ctx, d, out))
MOX_STORE_EVENT(handleChannelCreate, DisDbEvents::channelCreateOrUpdate(prep, own, true, ctx, d, out))
MOX_STORE_EVENT(handleChannelUpdate, DisDbEvents::channelCreateOrUpdate(prep, own, false, ctx, d, out))
MOX_STORE_EVENT(handleChannelDelete, DisDbEvents::channelDelete(prep, own, ctx, d, out))
MOX_STORE_EVENT(handleChannelRecipientAdd, DisDbEvents::channelRecipient(prep, own, true, ctx, d, out))
MOX_STORE_EVENT(handleChannelRecipientRemove, DisDbEvents::channelRecipient(prep, own, false, ctx, d, out))
MOX_STORE_EVENT(handleRelationshipAdd, DisDbEvents::relationshipAdd(prep, own, ctx, d, out))
MOX_STORE_EVENT(handleRelationshipRemove, DisDbEvents::relationshipRemove(prep, own, ctx, d, out))
MOX_STORE_EVENT(handleMessageUpdate, DisDbEvents::messageUpdate(prep, own, ctx, d, out))
MOX_STORE_EVENT(handleMessageDelete, DisDbEvents::messageDelete(prep, ctx, d, out))
MOX_STORE_EVENT(handleMessageDeleteBulk, DisDbEvents::messageDeleteBulk(prep, ctx, d, out))
MOX_STORE_EVENT(handleMessageAck, DisDbEvents::messageAck(prep, own, ctx, d, out))
MOX_STORE_EVENT(handleMessageReactionAdd, DisDbEvents::messageReaction(prep, true, ctx, d, out))
MOX_STORE_EVENT(handleMessageReactionRemove, DisDbEvents::messageReaction(prep, false, ctx, d, out))

#undef MOX_STORE_EVENT

void DisClientImpl::handleMessageCreate(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d)
{
    // Stored and announced first; the returns further down only skip the typing cleanup.
    storeEvent(w, [&](DisDbPrepared& prep, FlakeId own, DisStoreAnnouncement* out) {
        DisDbEvents::messageCreate(prep, own, ctx, d, out);
    });
    // The author's message is here: a typing notice for them in this channel
    // that has not gone out yet would only be stale.
    FlakeId channel;
    FlakeId author;
    Dread::VMap authorMap;
    if (!Dread::find(ctx, d, "channel_id", &channel) || !Dread::find(ctx, d, "author", &authorMap)
        || !Dread::find(ctx, authorMap, "id", &author))
        return;
    for (int i = 0; i < w->typingBatch.size(); ++i) {
        if (w->typingBatch[i].channelId == channel && w->typingBatch[i].userId == author) {
            // Removing shifts the later entries, so the loop ends here instead of going on with
            // the same index. At most one notice is removed.
            w->typingBatch.remove(i);
            return;
        }
    }
}

void DisClientImpl::handleGuildCreate(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d)
{
    const FlakeId id = Dread::findOr(ctx, d, "id", FlakeId());
    // Back from an outage (or rejoined), or joined while the session runs:
    // received from here on, and what the account was refused there ends.
    const bool returned = !id.isNull() && w->awayGuilds.remove(id);
    // After an outage both flags are true, since storeEvent took the guild out of the present set
    // when it went away. For a guild that is present and not away both are false, and the event is
    // a plain update. A null id sets neither.
    const bool arrived = !id.isNull() && !w->presentGuilds.contains(id);
    if (arrived)
        w->presentGuilds.insert(id);
    // Posted before storeEvent posts its announcement, so the session's sets already hold the
    // guild when historyGuildReturned is called.
    if (returned || arrived)
        postAwayGuilds(w);
    storeEvent(w, [&](DisDbPrepared& prep, FlakeId own, DisStoreAnnouncement* out) {
        DisDbEvents::guildCreate(prep, own, ctx, d, out);
        if (returned || arrived)
            DisDbEvents::guildReturned(prep, own, id, out);
    });
}

void DisClientImpl::handleGuildDelete(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d)
{
    // Unavailable or left: nothing of it is received until its GUILD_CREATE.
    storeEvent(w, [&](DisDbPrepared& prep, FlakeId own, DisStoreAnnouncement* out) {
        // The sets are not touched here: if guildDelete names an away guild in the announcement,
        // storeEvent moves it from present to away.
        DisDbEvents::guildDelete(prep, own, ctx, d, out);
    });
}
