#include "core/MoxSql.h"
#include "discord/client/DisDbEvents.h"
#include "discord/client/DisDbMessage.h"
#include "discord/client/DisDbPrepared.h"
#include "discord/client/DisDbStretch.h"

using Dread::find;
using Dread::findOr;

namespace {

// The stored author of a message; null when unknown.
FlakeId storedAuthor(sqlite3* db, FlakeId message, const FlakeId* channel)
{
    MoxStmt s(db,
        channel ? "select author_id from message where id = :id and channel_id = :channel_id"
                : "select author_id from message where id = ?");
    s.bind(1, message);
    if (channel)
        s.bind(2, *channel);
    return s.step() ? s.colFlake(0) : FlakeId();
}

void announceMessage(DisStoreAnnouncement* out, DisChange::ChangeType type, FlakeId message, FlakeId channel,
    FlakeId author, FlakeId nonce)
{
    out->messageCreated = true;
    out->messageId = message;
    out->channelId = channel;
    out->authorId = author;
    out->nonce = nonce;
    disAddChange(&out->changes, type, message, channel, author);
}

} // namespace

namespace DisDbEvents {

void messageCreate(DisDbPrepared& prep, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VMap d,
    DisStoreAnnouncement* out)
{
    // Never dropped for a missing id: the writer stores nothing then, and the
    // announcement still goes out with null ids.
    const FlakeId id = findOr(ctx, d, "id", FlakeId());
    const FlakeId channel = findOr(ctx, d, "channel_id", FlakeId());
    FlakeId author;
    Dread::VMap authorMap;
    if (find(ctx, d, "author", &authorMap))
        author = findOr(ctx, authorMap, "id", FlakeId());
    const FlakeId nonce = findOr(ctx, d, "nonce", FlakeId());

    MoxSql::beginImmediateTransaction(prep.db);
    updateAllChannelMessageStuff(prep, ownUser, ctx, d);
    noteMessageWrittenLive(prep, id);
    if (!channel.isNull() && !author.isNull())
        prep.setUserAsGuildMemberInChannel(author, channel);
    // An old message below a claimed beginning withdraws the claim.
    if (!id.isNull())
        DisStretch::withdrawBeginningBelow(prep.db, channel, qint64(id.value()));
    // Delivered live: the account's stretch of the channel reaches it.
    DisStretch::arrival(prep.db, channel, id, ownUser);
    MoxSql::endTransaction(prep.db);

    announceMessage(out, DisChange::MessageCreated, id, channel, author, nonce);
    out->retirePending = true;
    const Dread::VList mentions = findOr(ctx, d, "mentions", Dread::VList());
    for (quint32 i = 0; i < mentions.count; ++i) {
        Dread::VMap user;
        FlakeId userId;
        if (!Dread::as(Dread::listItem(ctx, mentions, i), &user) || !find(ctx, user, "id", &userId))
            continue;
        DisChange::MentionItem m;
        m.messageId = id.value();
        m.userId = userId.value();
        m.kind = 0;
        out->changes.mentions.append(m);
    }
}

void messageUpdate(DisDbPrepared& prep, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VMap d,
    DisStoreAnnouncement* out)
{
    FlakeId id;
    FlakeId channel;
    if (!find(ctx, d, "id", &id) || !find(ctx, d, "channel_id", &channel))
        return;
    MoxSql::beginImmediateTransaction(prep.db);
    // An edit of a message deleted before it was stored stores nothing of it.
    if (isDeletedUnstored(prep, id, channel)) {
        MoxSql::endTransaction(prep.db);
        return;
    }
    FlakeId author;
    Dread::VMap authorMap;
    if (find(ctx, d, "author", &authorMap))
        author = findOr(ctx, authorMap, "id", FlakeId());
    else
        author = storedAuthor(prep.db, id, &channel);
    if (author.isNull()) {
        MoxSql::endTransaction(prep.db);
        return;
    }
    const FlakeId nonce = findOr(ctx, d, "nonce", FlakeId());
    bool older = false;
    noteMessageWrittenLive(prep, id);
    if (Dread::findVal(ctx, d, "content")) {
        updateWithChannelMessage(prep, ctx, d, &older);
        // The row was rewritten without an author; keep the one looked up, or
        // the message would lose it and every later update would be ignored.
        if (!find(ctx, d, "author", &authorMap)) {
            MoxStmt keep(prep.db, "update message set author_id = ? where id = ? and channel_id = ?");
            keep.bind(1, author);
            keep.bind(2, id);
            keep.bind(3, channel);
            keep.step();
        }
    }

    // A partial update (a link preview arriving) carries only what changed:
    // embeds and reactions are replaced only when the event has them, a nil
    // value being the empty list.
    // A copy older than the stored edit (another account's connection
    // behind) keeps the stored embeds.
    const Dread::Val* embeds = older ? nullptr : Dread::findVal(ctx, d, "embeds");
    if (embeds) {
        Dread::VList list;
        if (Dread::as(embeds, &list))
            clearAndUpdateMessageEmbeds(prep, id, ctx, list);
        else
            clearMessageEmbeds(prep, id);
        // A preview carries no edit time: a page asked before it keeps it.
        noteEmbedsChangedLive(prep, id);
    }
    updateMessageAttachments(prep, id, ctx, findOr(ctx, d, "attachments", Dread::VList()));
    if (Dread::findVal(ctx, d, "reactions")) {
        clearAndUpdateMessageReactions(prep, ownUser, id, ctx, findOr(ctx, d, "reactions", Dread::VList()));
        noteReactionsChangedLive(prep, id);
    }
    MoxSql::endTransaction(prep.db);

    announceMessage(out, DisChange::MessageChanged, id, channel, author, nonce);
}

void messageDelete(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out)
{
    FlakeId id;
    FlakeId channel;
    if (!find(ctx, d, "id", &id) || !find(ctx, d, "channel_id", &channel))
        return;
    MoxSql::beginImmediateTransaction(prep.db);
    rememberMessageDeleted(prep, id, channel);
    MoxSql::endTransaction(prep.db);
    disAddChange(&out->changes, DisChange::MessageDeleted, id, channel);
}

void messageDeleteBulk(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out)
{
    FlakeId channel;
    Dread::VList ids;
    if (!find(ctx, d, "channel_id", &channel) || !find(ctx, d, "ids", &ids))
        return;
    MoxSql::beginImmediateTransaction(prep.db);
    for (quint32 i = 0; i < ids.count; ++i) {
        FlakeId id;
        if (!Dread::as(Dread::listItem(ctx, ids, i), &id) || id.isNull())
            continue;
        rememberMessageDeleted(prep, id, channel);
        disAddChange(&out->changes, DisChange::MessageDeleted, id, channel);
    }
    MoxSql::endTransaction(prep.db);
}

void messageAck(DisDbPrepared& prep, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out)
{
    FlakeId channel;
    FlakeId message;
    if (!find(ctx, d, "channel_id", &channel) || !find(ctx, d, "message_id", &message))
        return;
    MoxStmt& s = prep.readStateKeepMentions;
    s.bind(1, ownUser);
    s.bind(2, channel);
    s.bind(3, message);
    s.step();
    s.reset();
    out->messageAck = true;
    out->ackUser = ownUser;
    out->ackChannel = channel;
    out->ackMessage = message;
}

void messageReaction(DisDbPrepared& prep, bool added, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out)
{
    FlakeId message;
    FlakeId channel;
    FlakeId user;
    Dread::VMap emoji;
    if (!find(ctx, d, "message_id", &message) || !find(ctx, d, "channel_id", &channel)
        || !find(ctx, d, "user_id", &user) || !find(ctx, d, "emoji", &emoji))
        return;
    const FlakeId emojiId = findOr(ctx, emoji, "id", FlakeId());
    const Dread::VString emojiName = findOr(ctx, emoji, "name", Dread::VString());

    MoxSql::beginImmediateTransaction(prep.db);
    // Counted from the stored ones. A message not stored yet takes the
    // counts of the page that brings it: those the event added to here
    // start from nothing.
    {
        MoxStmt stored(prep.db, "select exists (select 1 from message where id = ?)");
        stored.bind(1, message);
        if (stored.step() && stored.colBool(0))
            noteReactionsChangedLive(prep, message);
    }
    if (added) {
        {
            MoxStmt s(prep.db,
                "insert or ignore into message_emoji_reaction (message_id, user_id, emoji_id, "
                "emoji_name) values (?, ?, ?, ?)");
            s.bind(1, message);
            s.bind(2, user);
            s.bind(3, emojiId);
            Dread::bind(s, 4, emojiName);
            s.step();
        }
        MoxStmt& count = prep.addReactionCount;
        count.bind(1, message);
        count.bind(2, emojiId);
        Dread::bind(count, 3, emojiName);
        count.bind(4, 1);
        count.step();
        count.reset();
    } else {
        MoxStmt del(prep.db,
            "delete from message_emoji_reaction where message_id = ? and emoji_id = ? and "
            "emoji_name = ? and user_id = ?");
        del.bind(1, message);
        del.bind(2, emojiId);
        Dread::bind(del, 3, emojiName);
        del.bind(4, user);
        del.step();
        // Repeated removes must not drive the count below zero.
        MoxStmt dec(prep.db,
            "update message_emoji_reaction_count set count = max(count - 1, 0) where message_id = ? "
            "and emoji_id = ? and emoji_name = ?");
        dec.bind(1, message);
        dec.bind(2, emojiId);
        Dread::bind(dec, 3, emojiName);
        dec.step();
    }
    MoxSql::endTransaction(prep.db);

    const FlakeId author = storedAuthor(prep.db, message, nullptr);
    if (author.isNull())
        return;
    announceMessage(out, DisChange::MessageChanged, message, channel, author, FlakeId());
}

} // namespace DisDbEvents
