#pragma once

// Writers of message objects (gateway events and REST pages): the message row
// with its author and mentioned users, pinned state, last message id, embeds,
// attachments and reactions. They run on the thread that owns the statement
// set, open no transactions and announce nothing.

#include "core/FlakeId.h"
#include "discord/client/Dread.h"

struct DisDbPrepared;

// The whole message object: the row, then embeds, attachments and reactions.
// `askedMs` (monotonic, -1 none): when the page holding it was asked; the
// reactions and embeds a live event changed since then are kept.
// `channelPage`: the page is a channel's history page, whose ask time the
// row keeps (the later of the two).
void updateAllChannelMessageStuff(DisDbPrepared& prep, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VMap message,
    qint64 askedMs = -1, bool channelPage = false);
// Message row, author, last message id, pinned state and mentioned users. A
// deleted message stays deleted: a stored row keeps its flag, and one deleted
// before any write stored it is not stored (false, nothing written). A copy
// whose edit time is older than the stored row's leaves the row as it is
// (`olderCopy` set): its text, edited mark and embeds are not the newest.
// `pagedMs`: when the channel history page listing it was asked (-1 none).
bool updateWithChannelMessage(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap message,
    bool* olderCopy = nullptr, qint64 pagedMs = -1);
// A live reaction event changed the message's reactions now.
void noteReactionsChangedLive(DisDbPrepared& prep, FlakeId message);
// A live update changed the message's embeds now.
void noteEmbedsChangedLive(DisDbPrepared& prep, FlakeId message);
// Something other than a channel history page (a live event, the own echo,
// a pins or mentions reply) wrote the message now.
void noteMessageWrittenLive(DisDbPrepared& prep, FlakeId message);
// The message was deleted before any write stored it.
bool isDeletedUnstored(DisDbPrepared& prep, FlakeId message, FlakeId channel);
// Marks the message deleted, stored or not, as told: it sticks, also where
// a page's silence had inferred it.
void rememberMessageDeleted(DisDbPrepared& prep, FlakeId message, FlakeId channel);
// Marks the message deleted as a history page asked at `askedMs` (monotonic)
// inferred from not listing it; a told delete stays told.
void inferMessageDeleted(DisDbPrepared& prep, FlakeId message, FlakeId channel, qint64 askedMs);
// A channel history page asked at `askedMs` lists the message: a delete
// inferred by a page asked before it is undone (true), the row unmarked.
bool healInferredDelete(DisDbPrepared& prep, FlakeId message, FlakeId channel, qint64 askedMs);
// Embeds and reactions replaced (none left when missing) unless kept;
// attachments replaced only by a non-empty list.
void clearAndUpdateAttachedMessageStuff(DisDbPrepared& prep, FlakeId ownUser, FlakeId messageId, const Dread::Ctx* ctx,
    Dread::VMap message, bool keepEmbeds = false, bool keepReactions = false);
void clearMessageEmbeds(DisDbPrepared& prep, FlakeId messageId);
void clearAndUpdateMessageEmbeds(DisDbPrepared& prep, FlakeId messageId, const Dread::Ctx* ctx, Dread::VList embeds);
// An empty list keeps the stored attachments.
void updateMessageAttachments(DisDbPrepared& prep, FlakeId messageId, const Dread::Ctx* ctx, Dread::VList attachments);
// The own reaction as a row for the own user, others' rows where named, and
// the server's counts. A Unicode emoji is stored with the null id (-1).
void clearAndUpdateMessageReactions(DisDbPrepared& prep, FlakeId ownUser, FlakeId messageId, const Dread::Ctx* ctx,
    Dread::VList reactions);
