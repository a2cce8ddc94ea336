/*
 * Turns real-time message events into database rows and session events. workerRtmMsgEvent picks a
 * path by subtype: a change, a reply notice, a delete, or a new message. JSON is first read into
 * MsgLikeFields, then checked, then written inside a transaction, and the session is told after
 * the transaction ends. Own new messages are first compared with the pending sends, since the echo
 * of a send must be tied to that send and not announced as a separate message. The SkImpl
 * functions are the shared steps of reading, checking and writing a message and its thread data.
 */
#include "slack/session/SkWkMsg.h"

#include "core/MoxClock.h"
#include "slack/session/SkWkObjects.h"
#include "slack/session/SkWkRtm.h"
#include "slack/session/SkWsWorker.h"

using namespace SkImpl;

namespace {

// How long after a reconnect an own message with an unknown reply_to is dropped without a warning.
constexpr qint64 kStrayReplyGraceMs = 1000;
typedef PendWsCallBySpec<WsCallType::SendMsgLite> PendSend;

// A null Str stands for "no value", which differs from a built but empty JSON array.
SkJs::Str builtOrNull(const SkJs::Builder& b, bool built)
{
    return built ? SkJs::Str(b.data(), b.size()) : SkJs::Str();
}

// The event is handed over to postToSession and not touched afterwards. A textHash of 0 means that
// no hash is given, as for updates, deletes and other users' messages.
void postMsg(SkWsWorker* w, Sk::Cue::MsgCudType kind, Sk::MsgSubtypeTag tag, SkId chan, SkId user, SkTs ts,
    SkTs threadTs, bool listed, quint64 textHash = 0)
{
    auto* e = new MsgReceivedEvent;
    e->textHash = textHash;
    e->kind = kind;
    e->subtype = tag;
    e->chan = chan;
    e->user = user;
    e->ts = ts;
    e->threadTs = threadTs;
    e->listedInChan = listed;
    w->postToSession(e);
}

// The first pending send to `chan` and `thread` whose text hashes to the
// echo's and whose echo has not been seen yet; null when none, and for an
// echo at a ts that a send's reply named (it is that send's).
PendSend* matchingSend(SkWsWorker* w, SkId chan, SkTs thread, SkTs ts, const SkJs::Str& text)
{
    if (!ts.isNull() && w->replyNamedTs(chan, ts))
        return nullptr;
    Pend::Container& pend = w->pend();
    bool anyForChan = false;
    for (int i = 0; i < pend.size() && !anyForChan; ++i) {
        // The kind is tested before callType, and both before the cast: a record of another kind
        // or call type is not a PendSend.
        PendData* rec = pend.at(i).rec.get();
        anyForChan = rec->kind == PendType::WsCall && WsCallType(rec->callType) == WsCallType::SendMsgLite
            && static_cast<PendSend*>(rec)->params.chan == chan;
    }
    if (!anyForChan)
        return nullptr; // the hash needs a UTF-16 pass over the text: only when it can match
    const quint64 hash = hashMsgText_expensive(text);
    for (int i = 0; i < pend.size(); ++i) {
        PendData* rec = pend.at(i).rec.get();
        if (rec->kind != PendType::WsCall || WsCallType(rec->callType) != WsCallType::SendMsgLite)
            continue;
        // Pending sends are tried in container order, and one that has an echoTs is passed over.
        // With "ok" sent twice to the same channel, the first echo takes the first record and the
        // second echo takes the second.
        auto* send = static_cast<PendSend*>(rec);
        if (send->params.chan == chan && send->params.threadTs == thread && send->textHash == hash
            && send->echoTs.isNull())
            return send;
    }
    return nullptr;
}

// Checks the fields, ties an own message to its pending send, drops stray replies, then writes the
// row and announces it. A return before the transaction leaves the database as it was.
void newMessage(SkWsWorker* w, SkId chan, const SkJs::Obj& o, const SkJs::Str& subtype, Sk::MsgSubtypeTag tag)
{
    MsgLikeFields f;
    f.subtype = subtype;
    // Without a user the bot's id serves as the author. The display name and icons are read just
    // in that case, so a message with a user is stored without them.
    if (!o.getSkId("user", &f.user)) {
        o.getSkId("bot_id", &f.user);
        f.hasUsername = o.getStr("username", &f.username);
        o.getObj("icons", &f.icons);
    }
    f.hasText = o.getStr("text", &f.text);
    // The null test keeps a message without an author from counting as own while selfId is null
    // too.
    const bool own = !f.user.isNull() && f.user == w->selfId();
    if (!f.hasText || !hasAuthorOrIsBotMsg(f)) {
        w->sendWarning(WkWarn::Confounded,
            own ? QStringLiteral("New message event appears to be from own user, but is missing mandatory fields or "
                                 "is unrecognizable")
                : QStringLiteral("Standard new message event missing mandatory fields"));
        return;
    }
    // Both are read ahead of the mandatory 'ts' check below because the echo match needs them. A
    // null ts merely skips the replyNamedTs test.
    SkTs at;
    SkTs thread;
    o.getSkTs("ts", &at);
    o.getSkTs("thread_ts", &thread);
    PendSend* echoOf = own ? matchingSend(w, chan, thread, at, f.text) : nullptr;
    int replyTo = 0;
    // Matching goes by channel, thread and text first; reply_to is consulted just for an own
    // message that matched no send. If its id is still pending, the message goes on and is stored
    // as usual.
    if (own && !echoOf && o.getInt("reply_to", &replyTo) && !w->pend().findBySrvId(SrvId(replyTo)).found()) {
        const qint64 since = MoxClock::wallMs() - w->reconnectedAtMs();
        // Right after a reconnect such strays are expected: at 400 ms the event is dropped
        // quietly, at 1500 ms with a warning. A negative value means the wall clock was set back,
        // so the grace does not apply.
        if (since < 0 || since > kStrayReplyGraceMs)
            w->sendWarning(WkWarn::UnexpectedMessage,
                QStringLiteral("Received a 'message' WebSocket event with a 'reply_to' field, but no operations were "
                               "found locally with that 'reply_to' ID."));
        w->log(EvLog::Debug) << "Discarding mis-delivered 'message' event from Slack server with 'reply_to':"
                             << replyTo;
        return;
    }
    if (!o.getSkTs("ts", &f.ts)) {
        w->sendWarning(WkWarn::MissingData,
            QStringLiteral("Standard channel new message event missing mandatory 'ts' field"));
        return;
    }
    o.getSkTs("thread_ts", &f.threadTs);
    readOrNullMsgEditedFields(o, &f.editedUser, &f.editedTs);
    o.getArr("files", &f.files);
    o.getArr("attachments", &f.attachments);
    o.getArr("blocks", &f.blocks);
    o.getArr("reactions", &f.reactions);
    if (o.get("is_ephemeral").isTrue())
        f.flags |= MsgLikeFields::Ephemeral;
    const bool listed = isListedInChannel(f.ts, f.threadTs, subtype);
    w->db().beginTx();
    writeChanMsgFromFields(w->db(), chan, f, listed);
    w->db().endTx();
    if (echoOf) {
        // The send's reply announces it; a lost reply is answered from this at its time-out.
        echoOf->echoTs = f.ts;
        // With echoTs set, matchingSend no longer offers this send to a later echo of the same
        // text. The row is already written; just the Created event is held back.
        echoOf->echoListed = listed;
        return;
    }
    // Own messages that matched no send carry their text hash; others carry 0.
    postMsg(w, Sk::Cue::MsgCudType::Created, tag, chan, f.user, f.ts, f.threadTs, listed,
        own ? hashMsgText_expensive(f.text) : 0);
}

// Handles up to two messages: the changed one and, if the event has a 'root' object, the root of
// its thread. Each is checked for deletion on its own, so a live root is still updated when the
// changed reply is gone.
void messageChanged(SkWsWorker* w, SkId chan, const SkJs::Obj& o)
{
    SkJs::Obj inner;
    if (!o.getObj("message", &inner)) {
        w->sendWarning(WkWarn::MissingData, QStringLiteral("Message changed event missing mandatory 'message' field"));
        return;
    }
    MsgLikeFields f = readMsgLikeFieldsNonStrict(inner);
    if (f.ts.isNull() || !hasAuthorOrIsBotMsg(f) || !f.hasText) {
        w->sendWarning(WkWarn::Confounded, QStringLiteral("Message changed event missing basic message fields"));
        return;
    }
    // The subtype is the inner message's; the outer one is just "message_changed" and says nothing
    // about a broadcast.
    const bool listed = isListedInChannel(f.ts, f.threadTs, f.subtype);
    SkJs::Obj rootObj;
    MsgLikeFields root;
    bool rootValid = false;
    if (inner.getObj("root", &rootObj)) {
        root = readMsgLikeFieldsNonStrict(rootObj);
        // A bad root costs the root update alone; the changed message is still written.
        if (const char* why = invalidThreadRootErrorString(root))
            w->sendWarning(WkWarn::Confounded,
                QStringLiteral("Error when reading 'root' message sub object of 'message' change event: %1")
                    .arg(QString::fromLatin1(why)));
        else
            rootValid = true;
    }
    WkDb& db = w->db();
    // A change told after a delete (a preview that finished late) never
    // brings the message or its root back.
    const bool gone = db.isMsgDeleted(chan, f.ts);
    if (rootValid && db.isMsgDeleted(chan, root.ts))
        rootValid = false;
    if (gone && !rootValid)
        return;
    // One transaction spans both rows and the thread data. The thread helpers open their own
    // inside it, so beginTx and endTx have to stay paired on each path.
    db.beginTx();
    WriteMsgBuffers buffers;
    if (!gone) {
        // Must outlive the write below, because f.existingRxns may point at it.
        QByteArray existing;
        keepStoredRxnsUnlessGiven(db, chan, f, existing);
        writeChanMsgFromFields(db, buffers, chan, f, listed);
    }
    if (rootValid) {
        QByteArray rootExisting;
        keepStoredRxnsUnlessGiven(db, chan, root, rootExisting);
        writeChanMsgFromFields(db, buffers, chan, root, true);
        writeThreadRootInfo(w, chan, root);
        tryWriteThreadReplyUsers(w, chan, root.threadTs, rootObj);
    }
    db.endTx();
    // Posted after endTx, so the session is not told of rows still inside an open transaction.
    if (!gone)
        postMsg(w, Sk::Cue::MsgCudType::Updated, 0, chan, f.user, f.ts, f.threadTs, listed);
    if (rootValid)
        postMsg(w, Sk::Cue::MsgCudType::Updated, 0, chan, root.user, root.ts, root.threadTs, true);
}

// Refreshes the thread data of a root that got a reply. The root's text, files and reactions are
// not rewritten here, though the event carries the message.
void messageReplied(SkWsWorker* w, SkId chan, const SkJs::Obj& o)
{
    SkJs::Obj inner;
    if (!o.getObj("message", &inner)) {
        w->sendWarning(WkWarn::Confounded,
            QStringLiteral("message_replied subtype event of message event missing 'message' field"));
        return;
    }
    const MsgLikeFields f = readMsgLikeFieldsNonStrict(inner);
    if (const char* why = invalidThreadRootErrorString(f)) {
        w->sendWarning(WkWarn::Confounded,
            QStringLiteral("message_replied subtype event did not have valid thread-like data for the 'message' "
                           "sub-object: %1")
                .arg(QString::fromLatin1(why)));
        return;
    }
    WkDb& db = w->db();
    if (db.isMsgDeleted(chan, f.ts))
        return; // a deleted root's thread stays gone
    db.beginTx();
    writeThreadRootInfo(w, chan, f);
    tryWriteThreadReplyUsers(w, chan, f.threadTs, inner);
    // A root's thread_ts equals its own ts, so the same value serves both as the row to find and
    // as the thread to set.
    db.updateMessageThreadTs(chan, f.threadTs, f.threadTs);
    db.endTx();
    postMsg(w, Sk::Cue::MsgCudType::Updated, 0, chan, f.user, f.ts, f.threadTs, true);
}

// Just deleted_ts is required. The previous message serves to name the author, who stays null when
// it is absent.
void messageDeleted(SkWsWorker* w, SkId chan, const SkJs::Obj& o)
{
    SkTs ts;
    if (!o.getSkTs("deleted_ts", &ts)) {
        w->sendWarning(WkWarn::MissingData, QStringLiteral("message_deleted event missing 'deleted_ts' field"));
        return;
    }
    SkId user;
    SkJs::Obj prev;
    if (o.getObj("previous_message", &prev))
        prev.getSkId("user", &user);
    w->db().beginTx();
    // This mark is what the isMsgDeleted tests in messageChanged and messageReplied look for, so
    // it must be kept even though the message is gone.
    w->db().markMsgDeletedForGood(chan, ts);
    w->db().endTx();
    // The thread is passed as null and listed as false whatever the message was, so a receiver
    // can't learn from this event where it was shown.
    postMsg(w, Sk::Cue::MsgCudType::Deleted, 0, chan, user, ts, SkTs(), false);
}

} // namespace

namespace SkImpl {

// Never fails: an absent key leaves the field at its default, and an invalid object gives all
// defaults. Callers must therefore check what they need, with hasAuthorOrIsBotMsg or
// invalidThreadRootErrorString, before writing.
MsgLikeFields readMsgLikeFieldsNonStrict(const SkJs::Obj& o)
{
    MsgLikeFields f;
    if (!o.isValid())
        return f;
    o.getStr("type", &f.type);
    o.getStr("subtype", &f.subtype);
    o.getSkTs("ts", &f.ts);
    if (!o.getSkId("user", &f.user)) {
        o.getSkId("bot_id", &f.user);
        f.hasUsername = o.getStr("username", &f.username);
        o.getObj("icons", &f.icons);
    }
    f.hasText = o.getStr("text", &f.text);
    o.getSkTs("thread_ts", &f.threadTs);
    o.getArr("files", &f.files);
    o.getArr("attachments", &f.attachments);
    o.getArr("blocks", &f.blocks);
    o.getArr("reactions", &f.reactions);
    o.getSkTs("latest_reply", &f.latestReply);
    // The flag tells a count of 0 from a missing one. A root with reply_count 0 is valid, while
    // one without the key is refused by invalidThreadRootErrorString.
    if (o.getInt("reply_count", &f.replyCount)) {
        f.flags |= MsgLikeFields::ReplyCountPresent;
        f.replyCount = qMax(f.replyCount, 0); // a negative count reads as none
    }
    if (o.getInt("unread_count", &f.unreadCount))
        f.flags |= MsgLikeFields::UnreadCountPresent;
    bool b = false;
    // Presence and value are separate flags, so that writeThreadRootInfo can take an explicit
    // false over the stored state and fall back to the stored state when the key is absent.
    if (o.getBool("subscribed", &b))
        f.flags |= MsgLikeFields::SubscribedPresent | (b ? MsgLikeFields::Subscribed : 0);
    if (o.getBool("is_ephemeral", &b) && b)
        f.flags |= MsgLikeFields::Ephemeral;
    // An empty pinned_to list means not pinned.
    SkJs::Arr pinnedTo;
    if (o.getArr("pinned_to", &pinnedTo) && pinnedTo.length() > 0)
        f.flags |= MsgLikeFields::Pinned;
    readOrNullMsgEditedFields(o, &f.editedUser, &f.editedTs);
    return f;
}

bool hasAuthorOrIsBotMsg(const MsgLikeFields& f)
{
    return !f.user.isNull() || f.subtype == "bot_message";
}

// Returns the first missing piece as a string literal, which needs no freeing, or null when the
// root is valid. Stricter than hasAuthorOrIsBotMsg: a bot_message without any author id passes
// there but not here.
const char* invalidThreadRootErrorString(const MsgLikeFields& f)
{
    // A null data pointer means that the key was never read, as opposed to an empty string.
    if (f.type.data() == nullptr)
        return "Missing 'type' field";
    if (f.type != "message")
        return "Type is not 'message'";
    if (f.ts.isNull())
        return "Missing 'ts' field";
    if (f.threadTs.isNull())
        return "Missing 'thread_ts' field";
    if (f.user.isNull())
        return "Missing 'user' field";
    if (!f.hasText)
        return "Missing 'text' field";
    if (f.latestReply.isNull())
        return "Missing 'latest_reply' field";
    if (!(f.flags & MsgLikeFields::ReplyCountPresent))
        return "Missing 'reply_count' field";
    return nullptr;
}

bool isListedInChannel(SkTs ts, SkTs threadTs, const SkJs::Str& subtype)
{
    // With ts 7 and no thread the message is listed; with ts 5 in thread 5 it is the root and
    // listed; with ts 7 in thread 5 it is a reply and shows in the thread alone, unless it was
    // broadcast.
    return threadTs.isNull() || threadTs == ts || subtype == "thread_broadcast";
}

// The builders in `b` must be empty on entry and are emptied again before the return, so one set
// can serve several messages in turn.
void writeChanMsgFromFields(WkDb& db, WriteMsgBuffers& b, SkId channel, const MsgLikeFields& f, bool listed)
{
    Db::WriteChanMsg m;
    m.channel_id = channel;
    m.ts = f.ts;
    m.thread_ts = f.threadTs;
    m.user_id = f.user;
    m.edited_user_id = f.editedUser;
    m.edited_ts = f.editedTs;
    // Missing text is stored as an empty string, not as null.
    m.content = f.hasText ? f.text : SkJs::Str("", 0);
    m.subtype_tag = Sk::stringToMsgSubtypeTag(f.subtype);
    m.listed_in_channel = listed;
    m.flags = (f.flags & MsgLikeFields::Ephemeral) ? 1 : 0;
    m.pinned = (f.flags & MsgLikeFields::Pinned) != 0;
    if (f.files.isValid())
        b.files.write_Arr(f.files);
    m.files = builtOrNull(b.files, f.files.isValid());
    const bool someAttach = f.attachments.length() > 0;
    const bool someBlocks = f.blocks.length() > 0;
    // Attachments and blocks share one column as a two-element array with fixed places, false
    // filling the absent one. Blocks alone give [false,[...]], attachments alone [[...],false].
    // With neither, or with both empty, the column is null.
    if (someAttach || someBlocks) {
        b.attachments.startArr();
        if (someAttach)
            b.attachments.write_Arr(f.attachments);
        else
            b.attachments.write_bool(false);
        if (someBlocks)
            b.attachments.write_Arr(f.blocks);
        else
            b.attachments.write_bool(false);
        b.attachments.endArr();
    }
    m.attachments = builtOrNull(b.attachments, someAttach || someBlocks);
    // Given reactions win, even an empty list, which clears the stored ones. Otherwise the bytes
    // found by keepStoredRxnsUnlessGiven are written back unchanged; without them the column is
    // null.
    if (f.reactions.isValid()) {
        b.reactions.write_Arr(f.reactions);
        m.reactions = builtOrNull(b.reactions, true);
    } else if (f.existingRxns) {
        m.reactions = SkJs::Str(f.existingRxns->constData(), size_t(f.existingRxns->size()));
    }
    const bool extra = f.hasUsername || f.icons.isValid();
    if (extra) {
        b.extra.startObj();
        if (f.hasUsername) {
            b.extra.key("username");
            b.extra.write_Str(f.username);
        }
        if (f.icons.isValid()) {
            b.extra.key("icons");
            b.extra.write_Obj(f.icons);
        }
        b.extra.endObj();
    }
    m.extra = builtOrNull(b.extra, extra);
    db.writeChanMsg(m);
    // Must follow writeChanMsg, because the row's strings were made from the builders' data.
    // Without the reset the next message would be appended to this one's JSON.
    b.files.reset();
    b.attachments.reset();
    b.reactions.reset();
    b.extra.reset();
}

// Call before the write, since an event without reactions would otherwise write null over the
// stored ones. `holder` owns the bytes that f then points to, so it has to live until the write is
// done.
void keepStoredRxnsUnlessGiven(WkDb& db, SkId channel, MsgLikeFields& f, QByteArray& holder)
{
    if (f.reactions.isValid())
        return;
    holder = db.getExistingEmojiRxns(channel, f.ts);
    if (!holder.isEmpty())
        f.existingRxns = &holder;
}

void writeChanMsgFromFields(WkDb& db, SkId channel, const MsgLikeFields& f, bool listed)
{
    WriteMsgBuffers b;
    writeChanMsgFromFields(db, b, channel, f, listed);
}

// Expects fields that passed invalidThreadRootErrorString; nothing is checked again here.
void writeThreadRootInfo(SkWsWorker* w, SkId channel, const MsgLikeFields& f)
{
    WkDb& db = w->db();
    db.beginTx();
    // The event's own word comes first, then the state stored for the thread, and false when
    // neither is known.
    bool subscribed = false;
    if (f.flags & MsgLikeFields::SubscribedPresent)
        subscribed = (f.flags & MsgLikeFields::Subscribed) != 0;
    else if (!db.tryGetThreadIsSubscribed(channel, f.threadTs, &subscribed))
        subscribed = false;
    db.writeThreadInfo(channel, f.threadTs, f.user, f.replyCount, f.latestReply, subscribed);
    db.endTx();
}

// Adds users and removes none. 'replies' is read just when 'reply_users' is absent, and a message
// with neither changes nothing.
void tryWriteThreadReplyUsers(SkWsWorker* w, SkId channel, SkTs thread, const SkJs::Obj& message)
{
    WkDb& db = w->db();
    SkJs::Arr users;
    SkJs::Arr replies;
    if (message.getArr("reply_users", &users)) {
        db.beginTx();
        for (size_t i = 0; i < users.length(); ++i) {
            const SkId id = skIdOfValue(users.at(i));
            if (!id.isNull())
                db.addThreadReplyUser(channel, thread, id);
        }
        db.endTx();
    } else if (message.getArr("replies", &replies)) {
        db.beginTx();
        for (size_t i = 0; i < replies.length(); ++i) {
            const SkJs::Obj r = replies.at(i).toObj();
            SkId id;
            SkTs ts;
            // An entry needs a ts to count as a reply, though just its user is stored.
            if (r.getSkId("user", &id) && r.getSkTs("ts", &ts))
                db.addThreadReplyUser(channel, thread, id);
        }
        db.endTx();
    }
}

// Both outputs are cleared first, so a message that was never edited leaves no old values behind.
// The editor may stay null while the time is set.
SkTs readOrNullMsgEditedFields(const SkJs::Obj& message, SkId* editedUser, SkTs* editedTs)
{
    *editedUser = SkId();
    *editedTs = SkTs();
    SkJs::Obj edited;
    if (message.getObj("edited", &edited)) {
        edited.getSkId("user", editedUser);
        edited.getSkTs("ts", editedTs);
    }
    return *editedTs;
}

// Hashes the UTF-16 form, which costs a conversion of the whole text. The result has to agree with
// the textHash kept in a pending send, or matchingSend finds no echo. Empty text gives 0, the same
// as postMsg's "no hash".
quint64 hashMsgText_expensive(const SkJs::Str& text)
{
    if (text.isEmpty())
        return 0;
    SkJs::Utf16Trns t;
    t.readUtf8(text.data(), text.size());
    return hashMsgText_Utf16(t.data(), t.count());
}

void workerUpdateChanFromMsgSubtypeChanTopic(SkWsWorker* w, SkId channel, const SkJs::Obj& message)
{
    SkJs::Str topic;
    if (!message.getStr("topic", &topic)) {
        w->sendWarning(WkWarn::MissingData, QStringLiteral("'channel_topic' subtyped message missing 'topic' field"));
        return;
    }
    // Filled in by the update. It is 0 until a channel type is known, and then no event is posted,
    // as ChanUpdated needs the type.
    Sk::MaybeChanType type = 0;
    w->db().beginTx();
    const bool changed = w->db().updateNormalChannelTopic(channel, topic, type);
    w->db().endTx();
    if (changed && type != 0) {
        auto* e = new MiscUpdatesEvent;
        e->upd.chans.append(Sk::Cue::ChanUpdated{channel, Sk::ChanType(type)});
        w->postToSession(e);
    }
}

void workerRtmMsgEvent(SkWsWorker* w, const SkJs::Obj& o)
{
    SkId chan;
    if (!o.getSkId("channel", &chan)) {
        w->sendWarning(WkWarn::MissingData, QStringLiteral("RTM message event missing mandatory 'channel' field"));
        return;
    }
    SkJs::Str subtype;
    o.getStr("subtype", &subtype);
    // All three names are 15 characters long, so one length test spares other messages the
    // comparisons. A subtype of another length must be handled outside this block. These three
    // return here and do not reach newMessage.
    if (subtype.size() == 15) {
        if (subtype == "message_changed")
            return messageChanged(w, chan, o);
        if (subtype == "message_replied")
            return messageReplied(w, chan, o);
        if (subtype == "message_deleted")
            return messageDeleted(w, chan, o);
    }
    // A topic change and an unrecognized subtype both go on to newMessage, so they are stored and
    // announced like other messages. The topic is updated first, and stays updated even if
    // newMessage then refuses the message.
    const Sk::MsgSubtypeTag tag = Sk::stringToMsgSubtypeTag(subtype);
    if (tag == 12)
        workerUpdateChanFromMsgSubtypeChanTopic(w, chan, o);
    else if (tag == 1)
        w->sendWarning(WkWarn::UnrecognizedMessage,
            QStringLiteral("Unrecognized RTM message event subtype: %1").arg(subtype.toQString()));
    newMessage(w, chan, o, subtype, tag);
}

} // namespace SkImpl
