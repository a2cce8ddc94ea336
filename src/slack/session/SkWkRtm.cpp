/*
 * Turns the JSON messages of a live real-time connection into database writes and events for the
 * session. workerRtmEvent looks up a message's type text in a table, gets an SrvMsgType and passes
 * the object to one handler, which checks the fields it needs, writes through the worker's
 * database where the event changes stored state, and posts an event. The handlers here that write
 * end their transaction before they post. workerTypelessRtmResponse takes replies that carry no
 * type, finds the pending send by its server ID, and answers it with success or an error, or
 * leaves it waiting for its echo.
 */
#include "slack/session/SkWkRtm.h"

#include "slack/session/SkEndpoints.h"
#include "slack/session/SkWkFlannel.h"
#include "slack/session/SkWkMsg.h"
#include "slack/session/SkWkObjects.h"
#include "slack/session/SkWsWorker.h"

#include <algorithm>
#include <cstring>
#include <QtCore/QDebug>
#include <QtCore/QUrl>

using namespace SkImpl;

namespace {

// The index of a text is the value of its SrvMsgType, so this table, kTypeNames and the enum must
// keep one order: "flannel" at index 2 becomes SrvMsgType::Flannel. The fixed size rejects surplus
// entries at compile time, but a forgotten one would only leave a null pointer at the end.
const char* const kTypeTexts[SrvMsgTypeCount] = {"pong", "reconnect_url", "flannel", "message", "presence_change",
    "user_change", "user_typing", "channel_marked", "im_marked", "mpim_marked", "thread_marked", "thread_subscribed",
    "thread_unsubscribed", "group_marked", "member_joined_channel", "member_left_channel", "file_shared",
    "desktop_notification", "update_thread_state", "channel_joined", "channel_left", "mpim_joined", "group_joined",
    "group_left", "channel_created", "channel_rename", "reaction_added", "reaction_removed", "pin_added", "pin_removed",
    "emoji_changed", "im_created", "im_open", "im_close", "mpim_open", "mpim_close", "group_open", "group_close",
    "dialog_opened", "channel_updated", "channel_deleted", "group_deleted", "pref_change", "team_pref_change", "hello"};

// Names for logs and warnings, indexed like kTypeTexts. They differ from the wire texts, so they
// can't be used to match an incoming type.
const char* const kTypeNames[SrvMsgTypeCount] = {"Pong", "ReconnectUrl", "Flannel", "Message", "PresChange",
    "UserChange", "UserTyping", "ChanMarked", "ImMarked", "MpimMarked", "ThreadMarked", "ThreadSubscribed",
    "ThreadUnsubscribed", "GroupMarked", "MemberJoinedChan", "MemberLeftChan", "FileShared", "DeskNotif",
    "UpdateThreadState", "ChanJoined", "ChanLeft", "MpimJoined", "GroupJoined", "GroupLeft", "ChanCreated",
    "ChanRename", "RxnAdded", "RxnRemoved", "PinAdded", "PinRemoved", "EmojiChanged", "ImCreated", "ImOpen", "ImClose",
    "MpimOpen", "MpimClose", "GroupOpen", "GroupClose", "DialogOpened", "ChanUpdated", "ChanDeleted", "GroupDeleted",
    "UserPrefChange", "TeamPrefChange", "Hello"};

// The position here decides the numeric tag: stringToMsgSubtypeTag returns the index plus 2,
// because 0 and 1 are taken by "no subtype" and "unknown subtype". "thread_broadcast" is 2 and
// "channel_convert_to_private" is 14. Inserting or moving an entry renumbers those after it.
const char* const kSubtypes[] = {"thread_broadcast", "channel_join", "channel_leave", "group_join", "group_leave",
    "me_message", "pinned_item", "unpinned_item", "channel_name", "bot_message", "channel_topic", "channel_purpose",
    "channel_convert_to_private"};

// Saturates instead of wrapping. A plain cast to quint16 would turn 70000 into 4464 and -1 into
// 65535; here they become 65535 and 0.
quint16 clampCount(int v)
{
    return quint16(std::min(std::max(v, 0), 65535));
}

QString typeText(const SkJs::Str& type)
{
    return type.toQString();
}

// A missing, empty or rejected URL ends at the one warning at the bottom, and the worker's
// reconnect URL is then not touched.
void reconnectUrl(SkWsWorker* w, const SkJs::Obj& o)
{
    SkJs::Str url;
    if (o.getStr("url", &url) && !url.isEmpty()) {
        // The text is kept as received; the QUrl serves just for the check. In strict mode a
        // malformed text gives an invalid QUrl instead of being repaired.
        const QString text = url.toQString();
        // Opened later with the account's cookies: only the service's own hosts.
        if (SkEndpoints::isServiceRtmUrl(QUrl(text, QUrl::StrictMode))) {
            w->setReconnectUrl(text);
            return;
        }
    }
    w->sendWarning(WkWarn::Confounded, QStringLiteral("Reconnect URL message has no valid URL string"));
}

// The subtype decides first, so a message with a subtype goes to the event path even if it also
// has a reply_to. Without one, just a failed reply is accepted: it needs an integer reply_to and
// an "ok" of false. The receive time matters to the event path alone.
void flannel(SkWsWorker* w, const QElapsedTimer& received, const SkJs::Obj& o)
{
    SkJs::Str subtype;
    int replyTo = 0;
    if (o.getStr("subtype", &subtype))
        workerFlannelRtmEvent(w, received, subtype, o);
    else if (o.getInt("reply_to", &replyTo) && o.get("ok").isFalse())
        workerFlannelReplyErrorOnly(w, o, SrvId(replyTo));
    else
        w->sendWarning(WkWarn::MalformedMessage,
            QStringLiteral("Received \"flannel\" event type, but no subtype field was found, and the event does not "
                           "appear to be an error with a reply-to but lacking a subtype"));
}

// One message carries one presence for a list of users. It becomes a single event with an entry
// per readable user ID.
void presChange(SkWsWorker* w, const SkJs::Obj& o)
{
    SkJs::Str presence;
    if (!o.getStr("presence", &presence)) {
        w->sendWarning(WkWarn::MissingData, QStringLiteral("Missing 'presence' field in presence_change even"));
        return;
    }
    // A missing list is reported but does not end the function, unlike a missing or unknown
    // presence.
    SkJs::Arr users;
    if (!o.getArr("users", &users))
        w->sendWarning(WkWarn::MissingData, QStringLiteral("Missing 'users' field in presence_change event"));
    // The session gets the presence as a number, 1 for active and 2 for away. An unknown text
    // returns below, so 0 never reaches an entry.
    quint8 pres = 0;
    if (presence == "active")
        pres = 1;
    else if (presence == "away")
        pres = 2;
    else {
        w->sendWarning(WkWarn::UnsupportedData,
            QStringLiteral("Unrecognized presence string: %1").arg(presence.toQString()));
        return;
    }
    QVector<Sk::Cue::PresUpdated> entries;
    // Unreadable IDs are counted and reported in one warning rather than one each, and they don't
    // spoil the rest: of three IDs with one unreadable, the event still carries two entries.
    int failures = 0;
    for (size_t i = 0; i < users.length(); ++i) {
        const SkId id = skIdOfValue(users.at(i));
        if (id.isNull())
            ++failures;
        else
            entries.append(Sk::Cue::PresUpdated{id, pres});
    }
    if (failures != 0)
        w->sendWarning(WkWarn::Confounded,
            QStringLiteral("Failed to read ") + QString::number(failures)
                + QStringLiteral(" user IDs in presence_change event"));
    // An event without entries would tell the session nothing, so it is replaced by a warning.
    if (entries.isEmpty()) {
        w->sendWarning(WkWarn::Unspecified,
            QStringLiteral("Resulting user presence updates array from presence_change event is empty"));
        return;
    }
    auto* e = new PresUpdatedEvent;
    e->entries = std::move(entries);
    w->postToSession(e);
}

// Stores the user object first and tells the session just that the user was updated; the event
// carries the ID and the updated value, not the profile.
void userChange(SkWsWorker* w, const SkJs::Obj& o)
{
    SkJs::Obj user;
    if (!o.getObj("user", &user)) {
        w->sendWarning(WkWarn::MissingData, QStringLiteral("Missing 'user' field in user_change event"));
        return;
    }
    w->db().beginTx();
    const WrittenUserInfo info = writeUserObject(w, user);
    w->db().endTx();
    // Outcome 2 is the one that is announced. With any other outcome the function ends here
    // without an event or a warning.
    if (info.outcome != 2)
        return;
    auto* e = new MiscUpdatesEvent;
    e->upd.users.append(Sk::Cue::UserUpdated{info.id, info.updated});
    w->postToSession(e);
}

// Serves channel, group and multi-person marks, which share one layout; the type text is needed
// just for the warning. All four fields must be present, since a missing count would otherwise
// pass for zero and clear the badge.
void chanMarked(SkWsWorker* w, const SkJs::Str& type, const SkJs::Obj& o)
{
    SkId chan;
    SkTs ts;
    int unread = 0;
    int mentions = 0;
    if (!o.getSkId("channel", &chan) || !o.getSkTs("ts", &ts) || !o.getInt("unread_count", &unread)
        || !o.getInt("mention_count", &mentions)) {
        w->sendWarning(WkWarn::MissingData,
            QStringLiteral("Channel marked event with type '%1' is missing expected fields and will be discarded.")
                .arg(typeText(type)));
        return;
    }
    auto* e = new SingleCueEvent<Sk::Cue::ChanMarkedEvent>;
    e->ev.chan = chan;
    e->ev.lastRead = ts;
    // Counts are narrowed to 16 bits in the event, so a count of 70000 is shown as 65535.
    e->ev.unreadCount = clampCount(unread);
    e->ev.mentionCount = clampCount(mentions);
    w->postToSession(e);
}

// A direct conversation has one count, dm_count, which fills both fields of the event: with a
// count of 3, unread and mentions are both 3. An event lacking a field is dropped without a
// warning.
void imMarked(SkWsWorker* w, const SkJs::Obj& o)
{
    SkId chan;
    SkTs ts;
    int count = 0;
    if (!o.getSkId("channel", &chan) || !o.getSkTs("ts", &ts) || !o.getInt("dm_count", &count))
        return;
    auto* e = new SingleCueEvent<Sk::Cue::ChanMarkedEvent>;
    e->ev.chan = chan;
    e->ev.lastRead = ts;
    e->ev.unreadCount = clampCount(count);
    e->ev.mentionCount = clampCount(count);
    w->postToSession(e);
}

// Handles the three thread events that carry a "subscription" object. The last_read field is
// required for all three, though only the marked event passes it on.
void threadEvent(SkWsWorker* w, SrvMsgType t, const SkJs::Obj& o)
{
    const QString name = QString::fromLatin1(srvMsgTypeCstring(t));
    SkJs::Obj sub;
    if (!o.getObj("subscription", &sub)) {
        w->sendWarning(WkWarn::MissingData, name + QStringLiteral(" event missing 'subscription' object."));
        return;
    }
    SkId chan;
    SkTs threadTs;
    SkTs lastRead;
    if (!sub.getSkId("channel", &chan) || !sub.getSkTs("thread_ts", &threadTs)
        || !sub.getSkTs("last_read", &lastRead)) {
        w->sendWarning(WkWarn::MissingData,
            name + QStringLiteral(" event missing required fields in 'subscription' object."));
        return;
    }
    // A read mark is just forwarded; the database isn't touched for it.
    if (t == SrvMsgType::ThreadMarked) {
        auto* e = new SingleCueEvent<Sk::Cue::ThreadMarkedEvent>;
        e->ev.chan = chan;
        e->ev.threadTs = threadTs;
        e->ev.lastRead = lastRead;
        w->postToSession(e);
        return;
    }
    // ThreadMarked has returned above, so whatever is not ThreadSubscribed here is
    // ThreadUnsubscribed.
    const bool subscribed = t == SrvMsgType::ThreadSubscribed;
    w->db().beginTx();
    const int result = w->db().updateThreadSubscribed(chan, threadTs, subscribed);
    w->db().endTx();
    // Result 2 is announced to the session, and 0 means the thread isn't in the local database,
    // which is logged at debug level because it needs no action. Other results end silently.
    if (result == 2) {
        auto* e = new SingleCueEvent<Sk::Cue::ThreadSubscrChangedEvent>;
        e->ev.chan = chan;
        e->ev.threadTs = threadTs;
        e->ev.subscribed = subscribed;
        w->postToSession(e);
    } else if (result == 0) {
        w->log(EvLog::Debug) << "In event:" << name
                             << "Unable to update a thread's subscription state because it wasn't found in local db."
                             << "Channel:" << chan.toString() << "Thread:" << threadTs.toString();
    }
}

// No field is required: the results of the ID and timestamp reads are ignored, so a notification
// outside a thread, or without a message, is still posted.
void deskNotif(SkWsWorker* w, const SkJs::Obj& o)
{
    auto* e = new SingleCueEvent<Sk::Cue::DeskNotifEvent>;
    e->ev.title = o.qstr("title");
    e->ev.subtitle = o.qstr("subtitle");
    e->ev.content = o.qstr("content");
    o.getSkId("channel", &e->ev.chan);
    o.getSkTs("msg", &e->ev.ts);
    o.getSkTs("thread_ts", &e->ev.threadTs);
    w->postToSession(e);
}

// Writes the channel object and the joined list in one transaction, then posts the joined event,
// whether or not either write changed something.
void chanJoined(SkWsWorker* w, const SkJs::Str& type, const SkJs::Obj& o)
{
    SkJs::Obj chan;
    if (!o.getObj("channel", &chan)) {
        w->sendWarning(WkWarn::MissingData,
            QStringLiteral("Missing 'channel' field in '%1' event").arg(typeText(type)));
        return;
    }
    WkDb& db = w->db();
    db.beginTx();
    const WrittenChanInfo info = writeChanObject(w, chan);
    // A null ID means that the object couldn't be used. The transaction has no scope guard, so
    // this early return has to end it itself.
    if (info.id.isNull()) {
        w->sendWarning(WkWarn::Confounded, QStringLiteral("Invalid channel object in '%1' event").arg(typeText(type)));
        db.endTx();
        return;
    }
    const bool joinedChanged = db.tryAddJoinedChannel(info.id);
    db.endTx();
    auto* e = new SingleCueEvent<Sk::Cue::ChanJoinedEvent>;
    e->ev.chan = info.id;
    // The update entry is added if the channel row changed, the channel is new in the joined list,
    // or the write itself changed the joined state. A repeated join of an unchanged channel posts
    // the joined event without this entry.
    if (info.outcome == 2 || joinedChanged || (info.flags & WrittenChanInfo::JoinedChanged))
        e->upd.chans.append(Sk::Cue::ChanUpdated{info.id, Sk::ChanType(info.type)});
    w->postToSession(e);
}

// The left event is posted even if the channel wasn't in the joined list; just the update entry
// depends on a real removal.
void chanLeft(SkWsWorker* w, const SkJs::Str& type, const SkJs::Obj& o)
{
    SkId id;
    if (!o.getSkId("channel", &id)) {
        w->sendWarning(WkWarn::MissingData,
            QStringLiteral("Missing or invalid 'channel' field in '%1' event").arg(typeText(type)));
        return;
    }
    auto* e = new SingleCueEvent<Sk::Cue::ChanLeftEvent>;
    e->ev.chan = id;
    WkDb& db = w->db();
    db.beginTx();
    if (db.tryRemoveJoinedChannel(id)) {
        // A type of 0 stands for none known. It has no ChanType to put in the update entry, so the
        // entry is skipped.
        const Sk::MaybeChanType t = db.getChanType(id);
        if (t != 0)
            e->upd.chans.append(Sk::Cue::ChanUpdated{id, Sk::ChanType(t)});
    }
    db.endTx();
    w->postToSession(e);
}

// Announces just the ID. Nothing is written to the database here, so the session can't expect a
// stored row because of this event.
void chanCreated(SkWsWorker* w, const SkJs::Str& type, const SkJs::Obj& o)
{
    SkJs::Obj chan;
    if (!o.getObj("channel", &chan)) {
        w->sendWarning(WkWarn::MissingData,
            QStringLiteral("Missing 'channel' field in '%1' event").arg(typeText(type)));
        return;
    }
    SkId id;
    if (!chan.getSkId("id", &id)) {
        w->sendWarning(WkWarn::MissingData,
            QStringLiteral("Missing 'id' field for 'channel' in '%1' event").arg(typeText(type)));
        return;
    }
    auto* e = new SingleCueEvent<Sk::Cue::ChanCreatedEvent>;
    e->ev.chan = id;
    w->postToSession(e);
}

// Renames only channels stored with the type Normal. Anything else leaves the database as it was
// and ends in a warning.
void chanRename(SkWsWorker* w, const SkJs::Obj& o)
{
    SkJs::Obj chan;
    if (!o.getObj("channel", &chan)) {
        w->sendWarning(WkWarn::MissingData, QStringLiteral("Missing 'channel' field in channel_rename event"));
        return;
    }
    SkId id;
    SkJs::Str name;
    if (!chan.getSkId("id", &id) || !chan.getStr("name", &name)) {
        w->sendWarning(WkWarn::Confounded,
            QStringLiteral("channel_rename event channel object missing required fields"));
        return;
    }
    WkDb& db = w->db();
    db.beginTx();
    // The type check and the rename share a transaction, so they act on the same state. The
    // warning and the event wait until it has ended.
    const bool normal = db.getChanType(id) == Sk::MaybeChanType(Sk::ChanType::Normal);
    if (normal)
        db.renameNormalChannel(id, name);
    db.endTx();
    if (!normal) {
        w->sendWarning(WkWarn::LocalDataMismatch,
            QStringLiteral("Failed to rename a channel with ID %1 to %2. This may be caused by the channel type "
                           "mismatching the state in the database.")
                .arg(id.toString(), name.toQString()));
        return;
    }
    auto* e = new MiscUpdatesEvent;
    e->upd.chans.append(Sk::Cue::ChanUpdated{id, Sk::ChanType::Normal});
    w->postToSession(e);
}

} // namespace

namespace SkImpl {

// On an unknown text it returns false and leaves *out untouched, so callers must check the result
// before they read it.
bool translateSrvMsgTypeStr(SkJs::Str text, SrvMsgType* out)
{
    const int i = SkJs::indexOfText(text, kTypeTexts, int(SrvMsgTypeCount));
    if (i < 0)
        return false;
    *out = SrvMsgType(i);
    return true;
}

// The comparison is made on the unsigned value, so one test covers whatever number was cast to the
// enum. The result points to static text and must not be freed.
const char* srvMsgTypeCstring(SrvMsgType t)
{
    return quint32(t) < SrvMsgTypeCount ? kTypeNames[quint32(t)] : "<unknown>";
}

QDebug operator<<(QDebug d, SrvMsgType t)
{
    if (quint32(t) < SrvMsgTypeCount)
        d << kTypeNames[quint32(t)];
    return d;
}

// The single entry for messages with a type. An unknown type is logged at debug level and dropped
// without a warning, so new event types of the service do no harm. The switch names every
// enumerator and has no default, which lets a compiler point out a new one that lacks a case.
void workerRtmEvent(SkWsWorker* w, const QElapsedTimer& received, const SkJs::Str& type, const SkJs::Obj& o)
{
    SrvMsgType t;
    if (!translateSrvMsgTypeStr(type, &t)) {
        w->log(EvLog::Debug) << "Unhandled RTM event type" << SkSlogger::Quoted{type.toQString()};
        return;
    }
    switch (t) {
    // Known but unused types. Listing them keeps them out of the "Unhandled" log above.
    case SrvMsgType::Pong:
    case SrvMsgType::UserTyping:
    case SrvMsgType::FileShared:
    case SrvMsgType::UpdateThreadState:
    case SrvMsgType::GroupOpen:
    case SrvMsgType::GroupClose:
        return;
    case SrvMsgType::ReconnectUrl:
        reconnectUrl(w, o);
        return;
    case SrvMsgType::Flannel:
        flannel(w, received, o);
        return;
    case SrvMsgType::Message:
        workerRtmMsgEvent(w, o);
        return;
    case SrvMsgType::PresChange:
        presChange(w, o);
        return;
    case SrvMsgType::UserChange:
        userChange(w, o);
        return;
    // The type text goes along where one handler serves several types, so that its warnings can
    // name the one received.
    case SrvMsgType::ChanMarked:
    case SrvMsgType::MpimMarked:
    case SrvMsgType::GroupMarked:
        chanMarked(w, type, o);
        return;
    case SrvMsgType::ImMarked:
        imMarked(w, o);
        return;
    case SrvMsgType::ThreadMarked:
    case SrvMsgType::ThreadSubscribed:
    case SrvMsgType::ThreadUnsubscribed:
        threadEvent(w, t, o);
        return;
    case SrvMsgType::MemberJoinedChan:
    case SrvMsgType::MemberLeftChan:
        workerMemberJoinedLeftChan(w, o, t == SrvMsgType::MemberJoinedChan);
        return;
    case SrvMsgType::DeskNotif:
        deskNotif(w, o);
        return;
    case SrvMsgType::ChanJoined:
    case SrvMsgType::MpimJoined:
    case SrvMsgType::GroupJoined:
        chanJoined(w, type, o);
        return;
    case SrvMsgType::ChanLeft:
    case SrvMsgType::GroupLeft:
        chanLeft(w, type, o);
        return;
    case SrvMsgType::ChanCreated:
        chanCreated(w, type, o);
        return;
    case SrvMsgType::ChanRename:
        chanRename(w, o);
        return;
    case SrvMsgType::RxnAdded:
    case SrvMsgType::RxnRemoved:
        workerRxnAddedRemoved(w, o, t == SrvMsgType::RxnAdded);
        return;
    case SrvMsgType::PinAdded:
    case SrvMsgType::PinRemoved:
        workerPinAddedRemoved(w, o, t == SrvMsgType::PinAdded);
        return;
    case SrvMsgType::EmojiChanged:
        // The event carries no data from the message; it just says that the emoji set changed.
        w->postToSession(new SingleCueEvent<Sk::Cue::EmojiChangedEvent>);
        return;
    // A created direct conversation is treated as an opened one.
    case SrvMsgType::ImCreated:
    case SrvMsgType::ImOpen:
        workerChanIsOpenChange(w, o, Sk::ChanType::Direct, true);
        return;
    case SrvMsgType::ImClose:
        workerChanIsOpenChange(w, o, Sk::ChanType::Direct, false);
        return;
    case SrvMsgType::MpimOpen:
        workerChanIsOpenChange(w, o, Sk::ChanType::Multi, true);
        return;
    case SrvMsgType::MpimClose:
        workerChanIsOpenChange(w, o, Sk::ChanType::Multi, false);
        return;
    case SrvMsgType::DialogOpened:
        workerDialogOpened(w, o);
        return;
    case SrvMsgType::ChanUpdated:
        workerChanUpdated(w, o);
        return;
    case SrvMsgType::ChanDeleted:
    case SrvMsgType::GroupDeleted:
        workerChanDeleted(w, o);
        return;
    case SrvMsgType::UserPrefChange:
        workerUserPrefChange(w, o);
        return;
    case SrvMsgType::TeamPrefChange:
        workerTeamPrefChange(w, o);
        return;
    case SrvMsgType::Hello:
        w->sendWarning(WkWarn::UnexpectedMessage,
            QStringLiteral("Received Hello message after having already received one"));
        return;
    }
}

namespace {

// Whether the reply to a send may write its message. The send's echo, once
// stored, says where the message is; a message stored at the reply's ts
// stays unless it is that echo, or the same own message in the same thread.
bool replyMayStore(SkWsWorker* w, const PendWsCallBySpec<WsCallType::SendMsgLite>& send, const Db::WriteChanMsg& m)
{
    // Once the echo is known, its timestamp is the message's real place, so a reply that names
    // another one must not write.
    if (!send.echoTs.isNull() && send.echoTs != m.ts)
        return false;
    SkId user;
    SkTs thread;
    QByteArray content;
    // With no message stored at that timestamp, nothing can be overwritten.
    if (!w->db().readStoredMsg(m.channel_id, m.ts, &user, &thread, &content))
        return true;
    if (user != m.user_id)
        return false;
    // If the echo put the message here, the reply may write over it even with a different text.
    // Without a known echo, thread and text must both match. fromRawData wraps the reply's bytes
    // without copying them, which is enough because the array lives just for this comparison.
    return send.echoTs == m.ts
        || (thread == m.thread_ts && content == QByteArray::fromRawData(m.content.data(), int(m.content.size())));
}

} // namespace

// Resolves a pending send from its reply: reply_to gives the record, the record gives the channel
// and thread, and the reply adds timestamp and text. A reply that fits no pending send gets a
// warning and changes nothing.
void workerTypelessRtmResponse(SkWsWorker* w, bool ok, const SkJs::Obj& reply)
{
    int replyTo = 0;
    if (!reply.getInt("reply_to", &replyTo)) {
        w->sendWarning(WkWarn::UnrecognizedMessage,
            QStringLiteral("Unrecognized message containing \"ok\" and no type field"));
        return;
    }
    Pend::Container& pend = w->pend();
    const Pend::ContainerLoc loc = pend.findBySrvId(SrvId(replyTo));
    if (!loc.found()) {
        w->sendWarning(WkWarn::UnexpectedReplyTo,
            QStringLiteral("Received a typeless reply-to with an id that wasn't found locally: %1").arg(replyTo));
        return;
    }
    const Pend::Entry entry = pend.at(loc); // holds the record while we work
    PendData* rec = entry.rec.get();
    // Both checks must pass before the static_cast below, which has no check of its own; a record
    // of another kind would be read with the wrong layout.
    if (rec->kind != PendType::WsCall || WsCallType(rec->callType) != WsCallType::SendMsgLite) {
        w->sendWarning(WkWarn::UnexpectedReplyTo,
            QStringLiteral("Received a typeless reply-to for an incompatible operation: %1").arg(replyTo));
        return;
    }
    const auto* send = static_cast<PendWsCallBySpec<WsCallType::SendMsgLite>*>(rec);
    if (!ok) {
        auto* resp = new OpRespWsCallBySpec<WsCallType::SendMsgLite>(entry.opId,
            Sk::Cue::RespError::ServerIndicatedFailure);
        SkJs::Obj err;
        SkJs::Str msg;
        // An error text of 10000 or more counts as not supplied, for the response and for the log
        // alike, so a huge one is never copied.
        const bool said = reply.getObj("error", &err) && err.getStr("msg", &msg) && msg.size() < 10000;
        if (said)
            resp->resp.serviceError = msg.toQString();
        w->postToSession(resp);
        // The response has been handed over by now, so the log takes the text from msg and not
        // from resp.
        if (said)
            w->log(EvLog::Info) << "Server reply to a 'send message' operation indicated failure. Local ID:"
                                << unsigned(entry.opId)
                                << "Error message from server:" << SkSlogger::Quoted{msg.toQString()};
        else
            w->log(EvLog::Info) << "Server reply to a 'send message' operation indicated failure. Additionally, an "
                                   "error message was not supplied by the server. Local ID:"
                                << unsigned(entry.opId);
        pend.erase(pend.findByOpId(entry.opId));
        return;
    }
    // The message is put together from two sources: channel and thread come from the send's own
    // parameters and the author is the account itself, while the reply supplies the rest.
    Db::WriteChanMsg m;
    m.channel_id = send->params.chan;
    m.thread_ts = send->params.threadTs;
    m.user_id = w->selfId();
    // Both fields are read before either is tested, so that the warnings further down can tell
    // which one is missing.
    const bool hasTs = reply.getSkTs("ts", &m.ts);
    const bool hasText = reply.getStr("text", &m.content);
    readOrNullMsgEditedFields(reply, &m.edited_user_id, &m.edited_ts);
    // A message outside a thread is always listed in the channel; a thread reply is listed just if
    // it was sent with broadcast.
    m.listed_in_channel = m.thread_ts.isNull() ? true : send->params.broadcast;
    if (!hasTs || !hasText) {
        w->sendWarning(WkWarn::MalformedMessage,
            QStringLiteral("Missing ts or text field in a 'reply_to' for a sent message"));
        w->postToSession(
            createWsCallRespError(entry.opId, WsCallType::SendMsgLite, Sk::Cue::RespError::InvalidServerResponse));
    } else if (!replyMayStore(w, *send, m)) {
        w->sendWarning(WkWarn::LocalDataMismatch,
            QStringLiteral("The reply to a sent message names a message that is not its own; the stored message is "
                           "kept. Local ID: %1")
                .arg(entry.opId));
        if (send->echoTs.isNull())
            return; // left pending: its echo, or else its time-out, answers it
        // The echo has already stored the message, so the send did succeed. It is answered from
        // the echo and the mismatched reply is ignored.
        w->postToSession(w->sendDeliveredByEcho(entry.opId, *send));
    } else {
        // The row is written before the response is posted, so a session that reads the message on
        // the response finds it.
        w->db().beginTx();
        w->db().writeChanMsg(m);
        w->db().endTx();
        auto* resp = new OpRespWsCallBySpec<WsCallType::SendMsgLite>(entry.opId, Sk::Cue::RespError::None);
        resp->msgEvent.kind = Sk::Cue::MsgCudType::Created;
        // Zero is the tag that stringToMsgSubtypeTag gives for a message without a subtype.
        resp->msgEvent.subtype = 0;
        resp->msgEvent.chan = m.channel_id;
        resp->msgEvent.user = m.user_id;
        resp->msgEvent.ts = m.ts;
        resp->msgEvent.threadTs = m.thread_ts;
        resp->msgEvent.listedInChan = m.listed_in_channel;
        // Comes after the msgEvent fields are filled, since it announces what they hold.
        resp->announceMsgEvent();
        w->postToSession(resp);
    }
    // Reached with a field missing just through the first branch above. The general warning is
    // followed by one per missing field, so a reply with neither gives three.
    if (!hasTs)
        w->sendWarning(WkWarn::MalformedMessage, QStringLiteral("Couldn't find ts field in reply-to"));
    if (!hasText)
        w->sendWarning(WkWarn::MalformedMessage, QStringLiteral("Couldn't find text field in reply-to"));
    // The record is looked up again by operation ID, because the earlier location predates the
    // calls above, and it may be gone already. The entry copy keeps the record alive until the
    // function returns.
    const Pend::ContainerLoc again = pend.findByOpId(entry.opId);
    if (again.found())
        pend.erase(again);
}

} // namespace SkImpl

// Returns 0 for no subtype, 1 for one that isn't in the table, and the index plus 2 otherwise:
// "me_message" at index 5 gives 7. Unknown subtypes thus stay distinct from plain messages.
Sk::MsgSubtypeTag Sk::stringToMsgSubtypeTag(SkJs::Str text)
{
    if (text.isEmpty())
        return 0;
    const int i = SkJs::indexOfText(text, kSubtypes, int(sizeof kSubtypes / sizeof kSubtypes[0]));
    return i < 0 ? 1 : Sk::MsgSubtypeTag(i + 2);
}
