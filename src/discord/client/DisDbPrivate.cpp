/*
 * Stores private channels, their participants and the own user's relationships from decoded
 * payloads, and turns recipient and relationship events into change records for listeners. The
 * free functions do the table writes; the DisDbEvents handlers check the payload, write through
 * them or directly, then append to the announcement. channelRecipient brackets its writes in a
 * transaction of its own, while the relationship handlers write without opening one. Statements
 * that are not in the shared set are prepared on the spot and live only as long as their block.
 */
#include "discord/client/DisDbPrivate.h"

#include "core/MoxSql.h"
#include "discord/client/DisDbEvents.h"
#include "discord/client/DisDbPrepared.h"

using Dread::find;
using Dread::findOr;

void updateWithPrivateChannelData(DisDbPrepared& prep, const Dread::Ctx* ctx, FlakeId ownUserId, Dread::VMap channel)
{
    int type = 0;
    FlakeId id;
    if (!find(ctx, channel, "type", &type) || (type != 1 && type != 3) || !find(ctx, channel, "id", &id))
        return;

    // The row is kept when it exists: replacing it would drop a newer last
    // message id whenever an update carries an older one or none.
    MoxStmt row(prep.db, "insert or ignore into private_channel (id) values (:id)");
    row.bind(1, id);
    row.step();
    // Used again for each recipient below. The own user gets a row here, whether or not the
    // recipient list names it.
    MoxStmt participant(prep.db,
        "replace into private_channel_participant (channel_id, user_id) values (:channel_id, :user_id)");
    participant.bind(1, id);
    participant.bind(2, ownUserId);
    participant.step();
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so every use
    // of this one ends with a reset.
    participant.reset();
    prep.setChannelType(id, type == 1 ? DisChannelType::PrivateOneToOne : DisChannelType::PrivateGroup);

    if (type == 3) {
        // Relies on the row inserted above, since an update creates none. The three fields are
        // written together: one the payload lacks becomes NULL, so an update without a name clears
        // the stored name.
        MoxStmt group(prep.db, "update private_channel set name = ?, owner_id = ?, icon = ? where id = ?");
        Dread::VString text;
        if (find(ctx, channel, "name", &text))
            Dread::bind(group, 1, text);
        else
            group.bindNull(1);
        FlakeId owner;
        if (find(ctx, channel, "owner_id", &owner))
            group.bind(2, owner);
        else
            group.bindNull(2);
        if (find(ctx, channel, "icon", &text))
            Dread::bind(group, 3, text);
        else
            group.bindNull(3);
        group.bind(4, id);
        group.step();
    }

    FlakeId last;
    // Comes after the insert because raising the id needs an existing row. With 900 stored, a
    // payload carrying 850 leaves 900.
    if (find(ctx, channel, "last_message_id", &last))
        prep.maxSetChannelLastMessageId(id, last);

    const Dread::VList recipients = findOr(ctx, channel, "recipients", Dread::VList());
    // Recipients are only added here. Someone missing from the list keeps the participant row; the
    // delete for a person who leaves is in channelRecipient.
    for (quint32 i = 0; i < recipients.count; ++i) {
        Dread::VMap user;
        FlakeId userId;
        if (!Dread::as(Dread::listItem(ctx, recipients, i), &user) || !find(ctx, user, "id", &userId))
            continue;
        participant.bind(1, id);
        participant.bind(2, userId);
        participant.step();
        participant.reset();
        prep.createOrUpdateUser(userId, findOr(ctx, user, "username", Dread::VString()),
            findOr(ctx, user, "discriminator", Dread::VString()), findOr(ctx, user, "avatar", Dread::VString()),
            findOr(ctx, user, "bot", false));
    }
}

void clearUserRelationships(DisDbPrepared& prep, FlakeId ownUserId)
{
    // Limited to one account: relationships that other accounts keep in the same table stay.
    MoxStmt s(prep.db, "delete from user_relationship where own_user_id = ?");
    s.bind(1, ownUserId);
    s.step();
}

void removeUserRelationship(DisDbPrepared& prep, FlakeId ownUserId, FlakeId otherUserId)
{
    MoxStmt s(prep.db, "delete from user_relationship where own_user_id = ? and other_user_id = ?");
    s.bind(1, ownUserId);
    s.bind(2, otherUserId);
    s.step();
}

void updateUserRelationship(DisDbPrepared& prep, FlakeId ownUserId, const Dread::Ctx* ctx, Dread::VMap relationship)
{
    MoxStmt s(prep.db, "insert or replace into user_relationship (own_user_id, other_user_id, type) values (?, ?, ?)");
    FlakeId other;
    int type = 0;
    // Both fields are checked before anything is bound, so an incomplete entry returns with the
    // statement unused and its embedded user unwritten.
    if (!find(ctx, relationship, "id", &other) || !find(ctx, relationship, "type", &type))
        return;
    s.bind(1, ownUserId);
    s.bind(2, other);
    s.bind(3, type);
    s.step();

    Dread::VMap user;
    if (find(ctx, relationship, "user", &user))
        prep.createOrUpdateUser(ctx, user);
}

namespace DisDbEvents {

void channelRecipient(DisDbPrepared& prep, FlakeId ownUser, bool added, const Dread::Ctx* ctx, Dread::VMap d,
    DisStoreAnnouncement* out)
{
    FlakeId channel;
    Dread::VMap user;
    FlakeId userId;
    if (!find(ctx, d, "channel_id", &channel) || !find(ctx, d, "user", &user) || !find(ctx, user, "id", &userId))
        return;
    // Every early return lies above this line, so a transaction begun here reaches its end below.
    MoxSql::beginImmediateTransaction(prep.db);
    prep.createOrUpdateUser(ctx, user);
    {
        // Both texts take the channel first and the user second, so the same two binds serve
        // either. A repeated add or remove changes no row, yet is still announced below.
        MoxStmt s(prep.db,
            added ? "insert or ignore into private_channel_participant (channel_id, user_id) values (?, ?)"
                  : "delete from private_channel_participant where channel_id = ? and user_id = ?");
        s.bind(1, channel);
        s.bind(2, userId);
        s.step();
    }
    // The account removed: as when it leaves the group.
    if (!added && userId == ownUser)
        dropLiveStretch(prep, ownUser, channel, DisBreak::LeftGroup, out);
    if (added && userId == ownUser)
        out->joinedChannel = channel;
    MoxSql::endTransaction(prep.db);
    disAddChange(&out->changes, added ? DisChange::PrivateRecipientAdded : DisChange::PrivateRecipientRemoved, channel,
        userId);
}

void relationshipAdd(DisDbPrepared& prep, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VMap d,
    DisStoreAnnouncement* out)
{
    updateUserRelationship(prep, ownUser, ctx, d);
    FlakeId other;
    int type = 0;
    // updateUserRelationship returns nothing when it skips an entry, so the same two fields are
    // checked again: what was not written is not announced.
    if (!find(ctx, d, "id", &other) || !find(ctx, d, "type", &type))
        return;
    // The third id carries the relationship type as a plain number: type 2 travels as FlakeId(2).
    disAddChange(&out->changes, DisChange::RelationshipAdded, ownUser, other, FlakeId(quint32(type)));
}

void relationshipRemove(DisDbPrepared& prep, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VMap d,
    DisStoreAnnouncement* out)
{
    FlakeId other;
    if (!find(ctx, d, "id", &other))
        return;
    // The delete needs only the other user's id, so it runs before the type is read. The type
    // serves the announcement alone; without it the row still goes, but no change is recorded.
    removeUserRelationship(prep, ownUser, other);
    int type = 0;
    if (!find(ctx, d, "type", &type))
        return;
    disAddChange(&out->changes, DisChange::RelationshipRemoved, ownUser, other, FlakeId(quint32(type)));
}

} // namespace DisDbEvents
