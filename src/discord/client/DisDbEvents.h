#pragma once

// Store side of the gateway events that change the store: each handler runs
// on the worker thread, writes through the worker's statement set (with the
// transactions the event needs) and says what the GUI thread must announce.
// The worker posts the announcement to its session, which emits it in the
// order of the fields below.

#include "core/FlakeId.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClientHistory.h"
#include "discord/client/Dread.h"

struct DisDbPrepared;

struct DisStoreAnnouncement {
    // directMessageChannelCreated, before anything else; null for none.
    FlakeId directMessageChannel;

    // messageCreated(message, channel, author, nonce). When retirePending is
    // set and the author is the session's own user, the pending message under
    // `nonce` is erased first.
    bool messageCreated = false;
    bool retirePending = false;
    FlakeId messageId;
    FlakeId channelId;
    FlakeId authorId;
    FlakeId nonce;

    // messageAckReceived(user, channel, message).
    bool messageAck = false;
    FlakeId ackUser;
    FlakeId ackChannel;
    FlakeId ackMessage;

    // Channels whose stretch live for this account was closed: their newest
    // page is asked again when next shown.
    QVector<FlakeId> closedStretchChannels;

    // The account may have missed some channel's messages: the kind of break
    // (DisBreak::None: none). A change of access is noted as a break only
    // when it concerns the account (altersAccessOf). accessGuild: the guild
    // whose channels' access may have changed for accessUser (null: for every
    // account). awayGuild: not received from now until its GUILD_CREATE.
    // returnedGuild: back after being away.
    DisBreak deliveryBreak = DisBreak::None;
    FlakeId accessGuild;
    FlakeId accessUser;
    FlakeId awayGuild;
    FlakeId returnedGuild;
    // The account joined the private channel, or was added to the group
    // again: its refusals and holds there end.
    FlakeId joinedChannel;

    // Whether the change may alter what `user` may read (one test for the
    // worker and the GUI thread).
    bool altersAccessOf(FlakeId user) const
    {
        return !accessGuild.isNull() && (accessUser.isNull() || accessUser == user);
    }
    // The break it means for the account of `user`.
    DisBreak breakFor(FlakeId user) const
    {
        if (deliveryBreak != DisBreak::None)
            return deliveryBreak;
        return altersAccessOf(user) ? DisBreak::AccessChanged : DisBreak::None;
    }

    // disChanges, last; only when it holds an item.
    DisChanges changes;

    bool hasChanges() const { return changes.typeMask != 0; }
    bool isEmpty() const
    {
        return directMessageChannel.isNull() && !messageCreated && !messageAck && closedStretchChannels.isEmpty()
            && accessGuild.isNull() && awayGuild.isNull() && returnedGuild.isNull() && !hasChanges();
    }
};

namespace DisDbEvents {

// Handles the event when it is one of the store events and returns true;
// `out` then holds what to announce (possibly nothing). Unknown events return
// false and touch nothing.
bool handle(DisDbPrepared& prep, FlakeId ownUser, const char* eventName, int nameLength, const Dread::Ctx* ctx,
    Dread::VMap d, DisStoreAnnouncement* out);

// Guilds and their channels, members, bans, roles and emoji.
void guildCreate(DisDbPrepared& prep, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out);
void guildUpdate(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out);
void guildDelete(DisDbPrepared& prep, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out);
// A guild away is back: the account's live stretches of it close, since
// events may have been missed however it went.
void guildReturned(DisDbPrepared& prep, FlakeId ownUser, FlakeId guild, DisStoreAnnouncement* out);
// Leaving a group, or being removed from one: the account's live stretch of it closes.
void dropLiveStretch(DisDbPrepared& prep, FlakeId ownUser, FlakeId channel, DisBreak kind, DisStoreAnnouncement* out);
void guildMemberAdd(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out);
void guildMemberUpdate(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out);
void guildMemberRemove(DisDbPrepared& prep, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VMap d,
    DisStoreAnnouncement* out);
void guildBan(DisDbPrepared& prep, bool added, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out);
void guildRole(DisDbPrepared& prep, bool created, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out);
void guildRoleDelete(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out);
void guildEmojisUpdate(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out);
void channelCreateOrUpdate(DisDbPrepared& prep, FlakeId ownUser, bool created, const Dread::Ctx* ctx, Dread::VMap d,
    DisStoreAnnouncement* out);
void channelDelete(DisDbPrepared& prep, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VMap d,
    DisStoreAnnouncement* out);

// Recipients of group channels.
void channelRecipient(DisDbPrepared& prep, FlakeId ownUser, bool added, const Dread::Ctx* ctx, Dread::VMap d,
    DisStoreAnnouncement* out);

// Relationships of the own user.
void relationshipAdd(DisDbPrepared& prep, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VMap d,
    DisStoreAnnouncement* out);
void relationshipRemove(DisDbPrepared& prep, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VMap d,
    DisStoreAnnouncement* out);

// Messages. MESSAGE_CREATE leaves the message's channel and author in the
// announcement; the worker drops that pair's pending typing start.
void messageCreate(DisDbPrepared& prep, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VMap d,
    DisStoreAnnouncement* out);
void messageUpdate(DisDbPrepared& prep, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VMap d,
    DisStoreAnnouncement* out);
void messageDelete(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out);
// Every id of a purge, in one change set.
void messageDeleteBulk(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out);
void messageAck(DisDbPrepared& prep, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out);
void messageReaction(DisDbPrepared& prep, bool added, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out);

} // namespace DisDbEvents

// Appends one change item.
void disAddChange(DisChanges* set, DisChange::ChangeType type, FlakeId id0, FlakeId id1 = FlakeId(),
    FlakeId id2 = FlakeId());
