#pragma once

// Message events of the real-time connection and the message-field helpers
// every message reader of the session shares. Worker thread only.

#include "slack/session/SkJson.h"
#include "slack/session/SkKinds.h"

class SkWsWorker;

namespace SkImpl {

class WkDb;

// The fields of one message object, all views into its document.
struct MsgLikeFields {
    enum Flags : quint8 {
        Subscribed = 1,
        Ephemeral = 2,
        Pinned = 4,
        ReplyCountPresent = 8,
        UnreadCountPresent = 16,
        SubscribedPresent = 32,
    };
    SkJs::Str type;
    SkJs::Str subtype;
    SkTs ts;
    SkTs threadTs;
    SkId user;
    SkId editedUser;
    SkTs editedTs;
    SkTs latestReply;
    SkJs::Str text;
    bool hasText = false; // an empty text is present
    SkJs::Arr files;
    SkJs::Arr attachments;
    SkJs::Arr blocks;
    SkJs::Arr reactions;
    SkJs::Obj icons;
    SkJs::Str username;
    bool hasUsername = false;
    const QByteArray* existingRxns = nullptr; // kept when the message has no "reactions"
    qint32 replyCount = 0;
    qint32 unreadCount = 0;
    quint8 flags = 0;
};

// Builders for the JSON columns, reused over a batch of rows.
struct WriteMsgBuffers {
    SkJs::Builder files;
    SkJs::Builder attachments;
    SkJs::Builder reactions;
    SkJs::Builder extra;
};

MsgLikeFields readMsgLikeFieldsNonStrict(const SkJs::Obj& message);
// An author, or a bot's message: a bot id that cannot be read leaves it
// without one, and it is kept all the same.
bool hasAuthorOrIsBotMsg(const MsgLikeFields& f);
// Null for a valid thread root, else the reason.
const char* invalidThreadRootErrorString(const MsgLikeFields& f);
// Not threaded, a root, or a reply broadcast to the channel.
bool isListedInChannel(SkTs ts, SkTs threadTs, const SkJs::Str& subtype);
void writeChanMsgFromFields(WkDb& db, WriteMsgBuffers& buffers, SkId channel, const MsgLikeFields& f, bool listed);
void writeChanMsgFromFields(WkDb& db, SkId channel, const MsgLikeFields& f, bool listed);
// A rewrite from an object without "reactions" keeps the stored ones (an
// object that has them replaces them); `holder` owns the kept text until the
// row is written.
void keepStoredRxnsUnlessGiven(WkDb& db, SkId channel, MsgLikeFields& f, QByteArray& holder);
void writeThreadRootInfo(SkWsWorker* w, SkId channel, const MsgLikeFields& f);
void tryWriteThreadReplyUsers(SkWsWorker* w, SkId channel, SkTs thread, const SkJs::Obj& message);
// The "edited" object's "user" and "ts" (each null when missing); returns the ts.
SkTs readOrNullMsgEditedFields(const SkJs::Obj& message, SkId* editedUser, SkTs* editedTs);
// Equals hashMsgText_QString of the same text; stops at malformed UTF-8.
quint64 hashMsgText_expensive(const SkJs::Str& text);
void workerUpdateChanFromMsgSubtypeChanTopic(SkWsWorker* w, SkId channel, const SkJs::Obj& message);

void workerRtmMsgEvent(SkWsWorker* w, const SkJs::Obj& event);

} // namespace SkImpl
