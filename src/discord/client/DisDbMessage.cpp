/*
 * Turns a decoded message object into SQLite rows, checking first whether the database already
 * knows something newer than the copy in hand. updateAllChannelMessageStuff is the full path:
 * updateWithChannelMessage writes the row, author, pin and mentioned users, then
 * clearAndUpdateAttachedMessageStuff replaces embeds, attachments and reactions. Three kinds of
 * stored evidence hold a write back: a remembered delete, a later edit time, and the times of live
 * changes. The functions share the statements in DisDbPrepared, so each use binds every slot it
 * relies on and resets the statement before the next one.
 */
#include "discord/client/DisDbMessage.h"

#include "core/EvLogCore.h"
#include "core/MoxClock.h"
#include "discord/client/DisDbPrepared.h"
#include "discord/client/DreadJson.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>

#include <sqlite3.h>

using Dread::find;
using Dread::findOr;

namespace {

// For statements run for their effect: the outcome of the step is not looked at. The reset matters
// because SQLite refuses new bindings on a statement still in progress; it keeps the old bindings,
// though, so a reused statement holds its last values until they are bound again.
void runOnce(MoxStmt& s)
{
    s.step();
    s.reset();
}

// The length is compared first, so memcmp reads no further than either text, and "image" does not
// match a longer type that merely starts with it.
bool isText(Dread::VString s, const char* text)
{
    const int n = int(strlen(text));
    return s.length == n && memcmp(s.data, text, size_t(n)) == 0;
}

// The message's edit time in ms since the epoch: -1 when it carries none,
// 0 when it carries one that does not read as a time.
qint64 editTimeMs(const Dread::Ctx* ctx, Dread::VMap message)
{
    Dread::VString text;
    if (!find(ctx, message, "edited_timestamp", &text))
        return Dread::hasValue(ctx, message, "edited_timestamp") ? 0 : -1;
    const QDateTime t = QDateTime::fromString(QString::fromUtf8(text.data, int(text.length)), Qt::ISODateWithMs);
    return t.isValid() ? qMax<qint64>(0, t.toMSecsSinceEpoch()) : 0;
}

} // namespace

void updateAllChannelMessageStuff(DisDbPrepared& prep, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VMap message,
    qint64 askedMs, bool channelPage)
{
    bool older = false;
    // False means the message was deleted before it was stored, so its embeds, attachments and
    // reactions must not be written either. The ask time reaches the row only for a history page;
    // another reply passes -1, which leaves the stored time alone.
    if (!updateWithChannelMessage(prep, ctx, message, &older, channelPage ? askedMs : -1))
        return;
    FlakeId id;
    if (!find(ctx, message, "id", &id))
        return;
    // What a live event changed since the page was asked stays.
    auto changedSince = [&](MoxStmt& q) {
        // Without an ask time the copy is itself live, so nothing counts as newer than it.
        if (askedMs < 0)
            return false;
        q.bind(1, id);
        q.bind(2, (long long)askedMs);
        // The comparison includes equality: for a page asked at 1000, a change noted at 1000 or
        // 1200 is kept and one noted at 900 is replaced. The column has to be read before the
        // reset.
        const bool since = q.step() && q.colBool(0);
        q.reset();
        return since;
    };
    // An older copy gives up its embeds, which belong to the edited text, but not its reactions:
    // those change without an edit, so only the live note decides about them.
    const bool keepEmbeds = older || changedSince(prep.embedsLiveSince);
    const bool keepReactions = changedSince(prep.reactionsLiveSince);
    clearAndUpdateAttachedMessageStuff(prep, ownUser, id, ctx, message, keepEmbeds, keepReactions);
}

// The time comes from the monotonic clock because it is later compared with a page's askedMs,
// which is on the same clock; wall time would make that comparison meaningless.
void noteReactionsChangedLive(DisDbPrepared& prep, FlakeId message)
{
    MoxStmt& s = prep.reactionsLive;
    s.bind(1, message);
    s.bind(2, (long long)MoxClock::monotonicMs());
    runOnce(s);
}

void noteEmbedsChangedLive(DisDbPrepared& prep, FlakeId message)
{
    MoxStmt& s = prep.embedsLive;
    s.bind(1, message);
    s.bind(2, (long long)MoxClock::monotonicMs());
    runOnce(s);
}

void noteMessageWrittenLive(DisDbPrepared& prep, FlakeId message)
{
    // messageCreate calls this even when the event had no id, and a note for the null id would
    // belong to no message.
    if (message.isNull())
        return;
    MoxStmt& s = prep.writtenLive;
    s.bind(1, message);
    s.bind(2, (long long)MoxClock::monotonicMs());
    runOnce(s);
}

// True only while no row exists. Once the message is stored, its own deleted flag carries the
// delete, and messageRow works that flag out again on each rewrite.
bool isDeletedUnstored(DisDbPrepared& prep, FlakeId message, FlakeId channel)
{
    MoxStmt& q = prep.deletedUnstored;
    q.bind(1, message);
    q.bind(2, channel);
    const bool deleted = q.step();
    q.reset();
    return deleted;
}

// Both statements are needed: the first leaves a record that outlives a missing row, the second
// flags the row if there is one. Whichever of store and delete comes first, the message ends up
// deleted.
void rememberMessageDeleted(DisDbPrepared& prep, FlakeId message, FlakeId channel)
{
    for (MoxStmt* s : {&prep.rememberDeleted, &prep.markDeleted}) {
        s->bind(1, message);
        s->bind(2, channel);
        runOnce(*s);
    }
}

void inferMessageDeleted(DisDbPrepared& prep, FlakeId message, FlakeId channel, qint64 askedMs)
{
    // Slot 3 exists only in rememberInferred, so it is bound outside the loop; binding slots 1 and
    // 2 afterwards does not disturb it.
    prep.rememberInferred.bind(3, (long long)askedMs);
    for (MoxStmt* s : {&prep.rememberInferred, &prep.markDeleted}) {
        s->bind(1, message);
        s->bind(2, channel);
        runOnce(*s);
    }
}

bool healInferredDelete(DisDbPrepared& prep, FlakeId message, FlakeId channel, qint64 askedMs)
{
    MoxStmt& s = prep.healInferred;
    s.bind(1, message);
    s.bind(2, channel);
    s.bind(3, (long long)askedMs);
    runOnce(s);
    // sqlite3_changes reports on the connection's latest write, so it must be read before any
    // other statement runs. Zero means there was no inferred delete old enough to undo, and the
    // row's flag stays as it is.
    if (sqlite3_changes(prep.db) == 0)
        return false;
    // Shown again until the page's write puts the rest of the row back.
    MoxStmt undelete(prep.db, "update message set deleted = 0 where id = ? and channel_id = ?");
    undelete.bind(1, message);
    undelete.bind(2, channel);
    undelete.step();
    return true;
}

bool updateWithChannelMessage(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap message, bool* olderCopy,
    qint64 pagedMs)
{
    FlakeId id;
    FlakeId channel;
    // Without both ids nothing is written, yet the answer is true: false is reserved for a message
    // known to be deleted.
    if (!find(ctx, message, "id", &id) || !find(ctx, message, "channel_id", &channel))
        return true;
    // A page or a late arrival whose copy predates the delete.
    if (isDeletedUnstored(prep, id, channel))
        return false;
    const bool edited = Dread::hasValue(ctx, message, "edited_timestamp");
    const qint64 editedAt = editTimeMs(ctx, message);
    // A page or a late arrival whose copy predates the stored edit.
    bool older = false;
    {
        MoxStmt& q = prep.storedEditedAt;
        q.bind(1, id);
        q.bind(2, channel);
        // With no stored row the step yields nothing and the copy counts as new. Equal times are
        // not older, so the same edit may be written again. A stored time of 5000 turns away a
        // copy at 4000 and also one without an edit time (-1).
        older = q.step() && editedAt < q.colInt64(0);
        q.reset();
    }
    // Set only past the early returns above, so callers start their flag at false.
    if (olderCopy)
        *olderCopy = older;

    FlakeId author;
    Dread::VMap authorMap;
    if (find(ctx, message, "author", &authorMap)) {
        Dread::VString name;
        Dread::VString discrim;
        // An author object lacking one of these three fields ends the write here, before the row,
        // the pin and the mentions.
        if (!find(ctx, authorMap, "id", &author) || !find(ctx, authorMap, "username", &name)
            || !find(ctx, authorMap, "discriminator", &discrim))
            return true;
        prep.createOrUpdateUser(author, name, discrim, findOr(ctx, authorMap, "avatar", Dread::VString()),
            findOr(ctx, authorMap, "bot", false));
        prep.maxSetChannelLastMessageId(channel, id);
    }

    // Only the row is held back for an older copy; the other writes here still run.
    if (!older) {
        MoxStmt& row = prep.messageRow;
        row.bind(1, id);
        row.bind(2, channel);
        // Null when the copy had no author object. The row is replaced whole, so messageUpdate
        // puts the stored author back afterwards.
        row.bind(3, author);
        row.bind(4, findOr(ctx, message, "type", 0));
        row.bind(5, edited ? 1 : 0);
        Dread::bind(row, 6, findOr(ctx, message, "content", Dread::VString()));
        if (editedAt < 0)
            row.bindNull(7);
        else
            row.bind(7, (long long)editedAt);
        // The statement keeps the larger of this and the stored time: with 900 stored, -1 leaves
        // 900 and 1200 raises it.
        row.bind(8, (long long)pagedMs);
        runOnce(row);
    }

    MoxStmt& pin = findOr(ctx, message, "pinned", false) ? prep.pin : prep.unpin;
    // Both pin statements take the channel first and the message second, the reverse of the row
    // above.
    pin.bind(1, channel);
    pin.bind(2, id);
    runOnce(pin);

    const Dread::VList mentions = findOr(ctx, message, "mentions", Dread::VList());
    for (quint32 i = 0; i < mentions.count; ++i) {
        Dread::VMap user;
        // Adds unknown users only, so a mention does not overwrite a user already stored.
        if (Dread::as(Dread::listItem(ctx, mentions, i), &user))
            prep.createUserIfNotExists(ctx, user);
    }
    return true;
}

void clearAndUpdateAttachedMessageStuff(DisDbPrepared& prep, FlakeId ownUser, FlakeId messageId, const Dread::Ctx* ctx,
    Dread::VMap message, bool keepEmbeds, bool keepReactions)
{
    Dread::VList embeds;
    if (!keepEmbeds) {
        if (find(ctx, message, "embeds", &embeds))
            clearAndUpdateMessageEmbeds(prep, messageId, ctx, embeds);
        else
            clearMessageEmbeds(prep, messageId);
    }
    updateMessageAttachments(prep, messageId, ctx, findOr(ctx, message, "attachments", Dread::VList()));
    if (!keepReactions)
        clearAndUpdateMessageReactions(prep, ownUser, messageId, ctx,
            findOr(ctx, message, "reactions", Dread::VList()));
}

void clearMessageEmbeds(DisDbPrepared& prep, FlakeId messageId)
{
    prep.clearMessageEmbeds(messageId);
}

void clearAndUpdateMessageEmbeds(DisDbPrepared& prep, FlakeId messageId, const Dread::Ctx* ctx, Dread::VList embeds)
{
    // Clearing comes before the empty check, so an empty list removes the stored embeds.
    prep.clearMessageEmbeds(messageId);
    if (embeds.count == 0)
        return;
    MoxStmt image(prep.db,
        "insert into message_image_embed (message_id, url, thumbnail, width, height) values (?, ?, ?, ?, ?)");
    for (quint32 i = 0; i < embeds.count; ++i) {
        const Dread::Val* item = Dread::listItem(ctx, embeds, i);
        Dread::VMap embed;
        Dread::VString type;
        if (!Dread::as(item, &embed) || !find(ctx, embed, "type", &type))
            continue;
        if (!isText(type, "image")) {
            QByteArray json;
            if (DreadJson::dreadToJsonString(&json, ctx, *item).failed) {
                EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Warn,
                    QCoreApplication::translate("DisDbMessage", "Discord rich embed JSON storage conversion error: %1")
                        .arg(QStringLiteral("Unknown")));
                continue;
            }
            MoxStmt rich(prep.db, "insert into message_rich_embed (message_id, content) values (?, ?)");
            rich.bind(1, messageId);
            // The statement only borrows the JSON bytes, so they must stay alive and unchanged
            // through the step; json is declared before the statement and therefore outlives it.
            rich.bindUtf8_noCopy(2, json.constData(), json.size());
            rich.step();
            continue;
        }
        Dread::VString url;
        if (!find(ctx, embed, "url", &url))
            continue;
        image.bind(1, messageId);
        Dread::bind(image, 2, url);
        Dread::VMap thumb;
        if (find(ctx, embed, "thumbnail", &thumb)) {
            Dread::bind(image, 3, findOr(ctx, thumb, "proxy_url", Dread::VString()));
            image.bind(4, findOr(ctx, thumb, "width", 0));
            image.bind(5, findOr(ctx, thumb, "height", 0));
        } else {
            // The statement is reused and its bindings survive a reset. Without these nulls, an
            // embed with no thumbnail following one of 400x300 would be stored with that thumbnail
            // and size.
            image.bindNull(3);
            image.bindNull(4);
            image.bindNull(5);
        }
        runOnce(image);
    }
}

void updateMessageAttachments(DisDbPrepared& prep, FlakeId messageId, const Dread::Ctx* ctx, Dread::VList attachments)
{
    if (attachments.count == 0)
        return;
    // Both tables are cleared because the loop below may put an attachment in either. This happens
    // before the items are read, so a list whose items are all skipped leaves none.
    for (const char* sql : {"delete from message_image_attachment where message_id = ?",
             "delete from message_file_attachment where message_id = ?"}) {
        MoxStmt del(prep.db, sql);
        del.bind(1, messageId);
        del.step();
    }
    MoxStmt image(prep.db,
        "insert into message_image_attachment (message_id, url, thumbnail, width, height, filesize)"
        " values (?, ?, ?, ?, ?, ?)");
    MoxStmt file(prep.db,
        "insert into message_file_attachment (message_id, filename, url, proxy_url, filesize) values (?, ?, ?, ?, ?)");
    for (quint32 i = 0; i < attachments.count; ++i) {
        Dread::VMap a;
        Dread::VString proxyUrl;
        Dread::VString filename;
        int size = 0;
        if (!Dread::as(Dread::listItem(ctx, attachments, i), &a) || !find(ctx, a, "proxy_url", &proxyUrl)
            || !find(ctx, a, "size", &size) || !find(ctx, a, "filename", &filename))
            continue;
        const Dread::VString url = findOr(ctx, a, "url", Dread::VString());
        int width = 0;
        int height = 0;
        // Having both dimensions is what makes an attachment an image; with one or neither it is
        // stored as a file.
        if (find(ctx, a, "width", &width) && find(ctx, a, "height", &height)) {
            image.bind(1, messageId);
            Dread::bind(image, 2, url);
            Dread::bind(image, 3, proxyUrl);
            image.bind(4, width);
            image.bind(5, height);
            image.bind(6, size);
            runOnce(image);
        } else {
            file.bind(1, messageId);
            Dread::bind(file, 2, filename);
            Dread::bind(file, 3, url);
            Dread::bind(file, 4, proxyUrl);
            file.bind(5, size);
            runOnce(file);
        }
    }
}

void clearAndUpdateMessageReactions(DisDbPrepared& prep, FlakeId ownUser, FlakeId messageId, const Dread::Ctx* ctx,
    Dread::VList reactions)
{
    // The clear is required for right numbers, since addReactionCount adds to what is stored: a
    // page saying 3 over a stored 3 would otherwise give 6.
    prep.clearEmojiReactions(messageId);
    for (quint32 i = 0; i < reactions.count; ++i) {
        Dread::VMap r;
        Dread::VMap emoji;
        if (!Dread::as(Dread::listItem(ctx, reactions, i), &r) || !find(ctx, r, "emoji", &emoji))
            continue;
        // A Unicode emoji has no id: the null id (-1) stands in, never NULL.
        const FlakeId emojiId = findOr(ctx, emoji, "id", FlakeId());
        const Dread::VString emojiName = findOr(ctx, emoji, "name", Dread::VString());
        auto addRow = [&](FlakeId user) {
            MoxStmt& s = prep.reaction;
            s.bind(1, messageId);
            s.bind(2, user);
            s.bind(3, emojiId);
            Dread::bind(s, 4, emojiName);
            runOnce(s);
        };
        FlakeId user;
        const bool named = find(ctx, r, "user_id", &user);
        if (named)
            addRow(user);
        // The own user gets a row from either "user_id" or "me", and the first test avoids writing
        // it twice when both say so.
        if (!(named && user == ownUser) && findOr(ctx, r, "me", false))
            addRow(ownUser);
        MoxStmt& count = prep.addReactionCount;
        count.bind(1, messageId);
        count.bind(2, emojiId);
        Dread::bind(count, 3, emojiName);
        // An entry without a count stands for one reaction, so two such entries for the same emoji
        // add up to 2.
        count.bind(4, findOr(ctx, r, "count", 1));
        runOnce(count);
    }
}
