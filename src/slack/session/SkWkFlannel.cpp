/*
 * Turns the server's 'flannel' replies into answers for the session. A reply is matched to its
 * pending record by server ID, its "ok" field is checked, and the call type stored in the record
 * picks the handler that reads the rest. Handlers for channel objects and for full user objects
 * store them inside one transaction and list only the changed ones as updates. When an answer is
 * ready the record is erased and the answer posted; replies that match nothing or have no handler
 * cause a warning and leave the pending records as they were.
 */
#include "slack/session/SkWkFlannel.h"

#include "slack/session/SkCue.h"
#include "slack/session/SkWkEvents.h"
#include "slack/session/SkWkObjects.h"
#include "slack/session/SkWkReplyHelpers.h"
#include "slack/session/SkWsWorker.h"

#include <QtCore/QDebug>
#include <QtCore/QSet>

namespace SkImpl {

namespace {

using RespError = Sk::Cue::RespError;

// The position of a text is the numeric value of its SrvFlannelSubtype, and kSubtypeNames follows
// the same order. Position 1, "user_counts_response", is UserCountsResponse in both.
const char* const kSubtypeTexts[] = {"channel_query_response", "user_counts_response", "user_query_response"};
const char* const kSubtypeNames[] = {"ChanQueryResponse", "UserCountsResponse", "UserQueryResponse"};
constexpr int kSubtypeCount = 3;

QString subtypeName(SrvFlannelSubtype t)
{
    return QString::fromLatin1(flannelSubtypeCstring(t));
}

QString callName(WsCallType t)
{
    // The name may be null for a type outside the table, so warnings and log lines get a
    // placeholder instead.
    const char* name = wsCallTypeCstring(t);
    return QString::fromLatin1(name ? name : "<unknown>");
}

// Used only to compare with what the server sent. The default stands for the two channel queries;
// the caller deals with SendMsgLite before it asks.
SrvFlannelSubtype expectedSubtype(WsCallType t)
{
    switch (t) {
    case WsCallType::UserListQuery:
    case WsCallType::UserInfoQuery:
    case WsCallType::UserNameQuery:
        return SrvFlannelSubtype::UserQueryResponse;
    case WsCallType::ChanUserCountQuery:
        return SrvFlannelSubtype::UserCountsResponse;
    default:
        return SrvFlannelSubtype::ChanQueryResponse;
    }
}

template <WsCallType T>
OpRespWsCallBySpec<T>* success(Sk::OpId op)
{
    return new OpRespWsCallBySpec<T>(op, RespError::None);
}

// Call this last, when `upd` is complete, since it ties the bundle to those lists. Handlers that
// store nothing return their event without it.
template <WsCallType T>
OpRespWsCallBySpec<T>* withUpdates(OpRespWsCallBySpec<T>* e)
{
    setMiscUpdatesOnBundle(&e->bundle, &e->upd);
    return e;
}

// The ids of "failed_ids", when it is a list; anything else in it is left out.
void appendFailedIds(const SkJs::Obj& message, QVector<SkId>& out)
{
    SkJs::Arr failed;
    // A missing list is normal and means that nothing failed; `out` is left as it was.
    if (!message.getArr("failed_ids", &failed))
        return;
    for (size_t i = 0; i < failed.length(); ++i) {
        const SkId id = skIdOfValue(failed.at(i));
        if (!id.isNull())
            out.append(id);
    }
}

// The handler of the record's call type; null for a call without one.
OpRespEvent* replyCase(SkWsWorker* w, const SkJs::Obj& message, Sk::OpId op, PendData* rec)
{
    // The casts rest on one rule: a record whose `callType` is T was created as PendCall<T>.
    // ChanInfoQuery needs only fields of the base record, and UserInfoQuery needs nothing from it.
    switch (WsCallType(rec->callType)) {
    case WsCallType::ChanInfoQuery:
        return webSocketReplyCase_ChanInfoQuery(w, message, op, *rec);
    case WsCallType::ChanNameQuery:
        return webSocketReplyCase_ChanNameQuery(w, message, op,
            *static_cast<PendCall<WsCallType::ChanNameQuery>*>(rec));
    case WsCallType::UserListQuery:
        return webSocketReplyCase_UserListQuery(w, message, op,
            *static_cast<PendCall<WsCallType::UserListQuery>*>(rec));
    case WsCallType::UserInfoQuery:
        return webSocketReplyCase_UserInfoQuery(w, message, op);
    case WsCallType::UserNameQuery:
        return webSocketReplyCase_UserNameQuery(w, message, op,
            *static_cast<PendCall<WsCallType::UserNameQuery>*>(rec));
    case WsCallType::ChanUserCountQuery:
        return webSocketReplyCase_ChanUserCountQuery(w, message, op,
            *static_cast<PendCall<WsCallType::ChanUserCountQuery>*>(rec));
    // Null tells the caller that no answer was made, and the caller then keeps the operation
    // pending.
    default:
        return nullptr;
    }
}

} // namespace

// On false, `*out` is not written, so a caller must not read it.
bool translateFlannelSubtypeStr(SkJs::Str text, SrvFlannelSubtype* out)
{
    const int i = SkJs::indexOfText(text, kSubtypeTexts, kSubtypeCount);
    if (i < 0)
        return false;
    *out = SrvFlannelSubtype(i);
    return true;
}

const char* flannelSubtypeCstring(SrvFlannelSubtype t)
{
    // The value is compared as a plain integer, so a number cast to the enum from outside the
    // table gives null and not a read past the end.
    const int i = int(t);
    return i >= 0 && i < kSubtypeCount ? kSubtypeNames[i] : nullptr;
}

QDebug operator<<(QDebug d, SrvFlannelSubtype t)
{
    return Sk::Cue::debugPutName(d, flannelSubtypeCstring(t));
}

// True means the caller goes on to read the results. On false the error answer has already been
// posted from here, so the caller only erases the record; posting again would answer the operation
// twice.
bool passedOk(WsCallType type, SkWsWorker* w, const SkJs::Obj& message, Sk::OpId op)
{
    const SkJs::Value ok = message.get("ok");
    if (ok.isTrue())
        return true;
    // An explicit false is the server's refusal and becomes ServerIndicatedFailure. A missing
    // field, or one that is neither true nor false, falls through to the end and becomes
    // InvalidServerResponse with a warning.
    if (ok.isFalse()) {
        w->postToSession(createWsCallRespError(op, type, RespError::ServerIndicatedFailure));
        SkJs::Str err;
        // The text comes from the server, so its length is bounded and its control characters are
        // escaped before it goes into the log.
        if (message.getStr("error", &err) && err.size() < 10000)
            w->log(EvLog::Info) << "Server reply to a WebSocket operation indicated failure. Type:" << callName(type)
                                << "Local ID:" << op
                                << "Error message from server:" << SkSlogger::escapedControls(err.toQString());
        else
            w->log(EvLog::Warn) << "Server reply to an HTTP operation indicated. Additionally,an error message was "
                                   "not supplied by the server. Type:"
                                << callName(type) << "Local ID:" << op;
        return false;
    }
    w->sendWarning(WkWarn::MalformedMessage,
        QStringLiteral("WebSocket reply from server missing 'ok' field. Call type: %1 Local ID: %2")
            .arg(callName(type))
            .arg(op));
    w->postToSession(createWsCallRespError(op, type, RespError::InvalidServerResponse));
    return false;
}

// Checks run from the cheapest to the most specific: subtype, reply ID, pending record, record
// kind, "ok". A return before the "ok" check leaves the pending operation in place, because up to
// there nothing shows that the message really answers it.
void workerFlannelRtmEvent(SkWsWorker* w, const QElapsedTimer& received, const SkJs::Str& subtypeText,
    const SkJs::Obj& message)
{
    SrvFlannelSubtype subtype;
    if (!translateFlannelSubtypeStr(subtypeText, &subtype)) {
        w->sendWarning(WkWarn::UnrecognizedMessage,
            QStringLiteral("Received a WebSocket 'flannel' event, but its 'subtype' field was unrecognized: \"%1\"")
                .arg(subtypeText.toQString()));
        return;
    }
    int replyToValue = 0;
    if (!message.getInt("reply_to", &replyToValue)) {
        w->sendWarning(WkWarn::MalformedMessage,
            QStringLiteral("Received a WebSocket 'flannel' event, but no 'reply_to' field was found. Server 'flannel' "
                           "subtype: %1")
                .arg(subtypeName(subtype)));
        return;
    }
    // The ID exchanged with the server, which differs from the local `opId` under which the
    // session knows the operation; the record links the two.
    const SrvId replyTo = SrvId(replyToValue);
    Pend::Container& pend = w->pend();
    const Pend::ContainerLoc loc = pend.findBySrvId(replyTo);
    if (!loc.found()) {
        w->sendWarning(WkWarn::UnexpectedReplyTo,
            QStringLiteral("Received a WebSocket 'flannel' event, but found no local operation for the server reply-to "
                           "ID %1 Server 'flannel' subtype: %2")
                .arg(replyTo)
                .arg(subtypeName(subtype)));
        return;
    }
    const Pend::Entry entry = pend.at(loc); // holds the record while we work
    PendData* rec = entry.rec.get();
    // `callType` is a WsCallType only in records of this kind. For any other kind the number would
    // be read against the wrong enum and the handler's cast would be invalid.
    if (rec->kind != PendType::WsCall) {
        w->sendWarning(WkWarn::UnexpectedReplyTo,
            QStringLiteral(
                "Received a WebSocket 'flannel' reply-to with server ID %1 and local ID %2 but its local type "
                "is not a WebSocket event: %3 Server subtype: %4")
                .arg(replyTo)
                .arg(entry.opId)
                .arg(QString::fromLatin1(pendTypeCstring(rec->kind)), subtypeName(subtype)));
        return;
    }
    const auto type = WsCallType(rec->callType);
    if (!passedOk(type, w, message, entry.opId)) {
        // Looked up again by local ID, so that the erase does not depend on `loc` still being
        // right after the work done since it was taken.
        pend.erase(pend.findByOpId(entry.opId));
        return;
    }
    OpRespEvent* e = nullptr;
    // A sent message is not answered through 'flannel'. `e` stays null, so after this warning the
    // code also logs the case below and keeps the record.
    if (type == WsCallType::SendMsgLite) {
        w->sendWarning(WkWarn::UnexpectedReplyTo,
            QStringLiteral("Found a pending WebSocket response with type %1 that matched server op ID %2 with local op "
                           "ID %3, but this operation type is not expected to receive a 'flannel' response from the "
                           "server.")
                .arg(callName(type))
                .arg(replyTo)
                .arg(entry.opId));
    } else if (quint32(type) < WsCallTypeCount) {
        const SrvFlannelSubtype expected = expectedSubtype(type);
        // A mismatch is only reported. The stored call type still decides: a ChanNameQuery
        // answered with "user_counts_response" warns and is then read as a channel name reply,
        // whose own checks settle the outcome.
        if (subtype != expected)
            w->sendWarning(WkWarn::LocalDataMismatch,
                QStringLiteral("Found a pending WebSocket response that matched server op ID %1 with local op ID %2, "
                               "but its expected type %3 does not match the type send by the server: %4")
                    .arg(replyTo)
                    .arg(entry.opId)
                    .arg(subtypeName(expected), subtypeName(subtype)));
        e = replyCase(w, message, entry.opId, rec);
    }
    // Reached for SendMsgLite, for a type number beyond the table and for a call without a
    // handler. Nothing is posted, so the session gets no answer from this message.
    if (!e) {
        w->log(EvLog::Warn) << "Received a WebSocket 'flannel' reply-to, and a local pending operation with a matching "
                               "server operation ID was found, but no valid cases were found. This shouldn't happen in "
                               "normal operation. The matching local pending operation will remain in the queue.";
        return;
    }
    w->log(EvLog::Debug) << "WebSocket reply handled -" << callName(type) << "- time elapsed:" << received.elapsed()
                         << "ms";
    // The record goes first, so the operation is no longer pending here by the time the session
    // can learn of its result. A handler's error answer takes this same path.
    pend.erase(pend.findByOpId(entry.opId));
    w->postToSession(e);
}

// For a reply without a subtype. The message itself is not read: the caller must already have seen
// that "ok" is false, which the warning texts take for granted.
void workerFlannelReplyErrorOnly(SkWsWorker* w, const SkJs::Obj&, SrvId replyTo)
{
    Pend::Container& pend = w->pend();
    const Pend::ContainerLoc loc = pend.findBySrvId(replyTo);
    const QString start = QStringLiteral(
        "Received a 'flannel' response reply-to which lacked a subtype and had \"ok\"");
    if (!loc.found()) {
        w->sendWarning(WkWarn::UnexpectedReplyTo,
            start
                + QStringLiteral(
                    ": false, meaning it was probably an under-specified error from the Slack server, but no "
                    "pending operations were found locally with a matching reply-to ID."));
        return;
    }
    // A copy of the entry, which keeps the local ID and the record readable after the erase below.
    const Pend::Entry entry = pend.at(loc);
    if (entry.rec->kind != PendType::WsCall) {
        w->sendWarning(WkWarn::UnexpectedReplyTo,
            start
                + QStringLiteral(
                    ": false, meaning it was probably an under-specified error from the Slack server, and we "
                    "found a matching pending operation locally for the reply-to ID, but the type of the "
                    "pending event is not for a WebSocket event."));
        return;
    }
    // The location is used directly here, as nothing between the lookup and this line changes the
    // container.
    pend.erase(loc);
    w->postToSession(
        createWsCallRespError(entry.opId, WsCallType(entry.rec->callType), RespError::ServerIndicatedFailure));
}

// Stores the returned channel objects. The answer itself names only the IDs that failed; changed
// channels reach the session as updates.
OpRespEvent* webSocketReplyCase_ChanInfoQuery(SkWsWorker* w, const SkJs::Obj& message, Sk::OpId op, const PendData& rec)
{
    const BadMakerWebSocketAny bad{w, op, WsCallType::ChanInfoQuery};
    SkJs::Arr results;
    // `readList` gives back an error answer when the list is unusable, and null when `results` has
    // been filled. Returning here is simple because no transaction is open and no answer has been
    // allocated yet.
    if (OpRespEvent* error = readList(bad, message, "results", ChanInfoResultLimit,
            "Too many channel results (> 1000000)", &results))
        return error;
    auto* e = success<WsCallType::ChanInfoQuery>(op);
    e->upd.chans.reserve(int(results.length()));
    bool problem = false;
    // One transaction covers the whole list. The loop has no return in it, so the matching endTx
    // is always reached.
    w->db().beginTx();
    for (size_t i = 0; i < results.length(); ++i) {
        const SkJs::Obj o = results.at(i).toObj();
        // A member list or membership that came while it was on its way is newer.
        const WrittenChanInfo info = o.isValid() ? writeChanObject(w, o, rec.membershipCount) : WrittenChanInfo();
        // Outcome 0 marks an object that could not be used, and 2 one that changed the database.
        // Any other outcome is a channel already stored in the same form, which needs no
        // announcement.
        if (info.outcome == 0)
            problem = true;
        else if (info.outcome == 2)
            e->upd.chans.append(Sk::Cue::ChanUpdated{info.id, Sk::ChanType(info.type)});
    }
    w->db().endTx();
    // One warning for the whole reply, however many objects were bad; the readable ones have been
    // stored all the same.
    if (problem)
        w->sendWarning(WkWarn::Confounded,
            QStringLiteral("Problem reading at least 1 channel object in channel query response"));
    appendFailedIds(message, e->owned.failed);
    // The slice is taken after the last append, because a growing vector may move its elements.
    e->resp.failed = Sk::Slice<SkId>::of(e->owned.failed);
    return withUpdates(e);
}

// Stores the channel objects like ChanInfoQuery, and also returns a list of names filtered by the
// options the query was made with.
OpRespEvent* webSocketReplyCase_ChanNameQuery(SkWsWorker* w, const SkJs::Obj& message, Sk::OpId op,
    const PendCall<WsCallType::ChanNameQuery>& rec)
{
    const BadMakerWebSocketAny bad{w, op, WsCallType::ChanNameQuery};
    SkJs::Arr results;
    if (OpRespEvent* error = readList(bad, message, "results", ChanNameResultLimit,
            "Too many channel results (> 10000)", &results))
        return error;
    const quint8 options = rec.params.options;
    // A set, not a list: every result is looked up in it.
    QSet<SkId> members;
    SkJs::Arr memberList;
    // If membership was not asked for, or the server left the list out, the set stays empty and
    // each result is reported as not a member.
    if ((options & Sk::ChanNameQueryParams::CheckMembership) && message.getArr("member_channels", &memberList)) {
        // This check has to come before the answer is allocated and the transaction begun, since
        // it returns from the middle of the function.
        if (memberList.length() > MemberChansLimit)
            return bad.malformed(QStringLiteral("Too many member_channels results (> 10000)"));
        members.reserve(int(memberList.length()));
        int badIds = 0;
        for (size_t i = 0; i < memberList.length(); ++i) {
            const SkId id = skIdOfValue(memberList.at(i));
            // A bad ID is counted and skipped; it costs one membership mark, not the whole reply.
            if (id.isNull())
                ++badIds;
            else
                members.insert(id);
        }
        if (badIds > 0)
            bad.warn(WkWarn::Confounded, QStringLiteral("Found %1 while reading member_channels").arg(badIds));
    }
    auto* e = success<WsCallType::ChanNameQuery>(op);
    QVector<Sk::Cue::ChanNameResult>& out = e->owned.results;
    out.reserve(int(results.length()));
    int unreadable = 0;
    w->db().beginTx();
    for (size_t i = 0; i < results.length(); ++i) {
        const SkJs::Obj o = results.at(i).toObj();
        // A member list or membership that came while it was on its way is newer.
        const WrittenChanInfo info = o.isValid() ? writeChanObject(w, o, rec.membershipCount) : WrittenChanInfo();
        if (info.outcome == 0) {
            ++unreadable;
            continue;
        }
        // Comes before the archive filter: a changed archived channel is still announced, even
        // when it is then left out of the results.
        if (info.outcome == 2)
            e->upd.chans.append(Sk::Cue::ChanUpdated{info.id, Sk::ChanType(info.type)});
        // The archived flag counts only for channels of the Normal type; other conversations pass
        // the filter.
        const bool archived = info.type == Sk::MaybeChanType(Sk::ChanType::Normal)
            && (info.flags & WrittenChanInfo::Archived);
        if (archived && !(options & Sk::ChanNameQueryParams::KeepArchived))
            continue;
        // The name is taken from the reply and not read back from the database. Results keep the
        // server's order.
        out.append(
            Sk::Cue::ChanNameResult{info.id, Sk::ChanType(info.type), o.qstr("name"), members.contains(info.id)});
    }
    w->db().endTx();
    if (unreadable > 0)
        bad.warn(WkWarn::Confounded, QStringLiteral("Unable to read %1 channel objects.").arg(unreadable));
    e->resp.results = Sk::Slice<Sk::Cue::ChanNameResult>::of(out);
    return withUpdates(e);
}

// Lists the users found and stores their objects. A reply without "results" is not an error here
// and gives an empty list.
OpRespEvent* webSocketReplyCase_UserListQuery(SkWsWorker* w, const SkJs::Obj& message, Sk::OpId op,
    const PendCall<WsCallType::UserListQuery>& rec)
{
    auto* e = success<WsCallType::UserListQuery>(op);
    const bool skipDeleted = rec.params.options & Sk::UserListQueryParams::SkipDeleted;
    SkJs::Arr results;
    if (message.getArr("results", &results)) {
        e->owned.users.reserve(int(results.length()));
        w->db().beginTx();
        for (size_t i = 0; i < results.length(); ++i) {
            const SkJs::Obj o = results.at(i).toObj();
            // Deleted users are dropped before the write, so with SkipDeleted they are neither
            // listed nor stored.
            if (!o.isValid() || (skipDeleted && o.isTrue("deleted")))
                continue;
            const WrittenUserInfo info = writeUserObject(w, o);
            if (info.outcome == 0)
                continue;
            // Every stored user is listed, but only a changed one is announced. With SkipDeleted,
            // three results of which one is deleted, one changed and one unchanged give two listed
            // users and one update.
            if (info.outcome == 2)
                e->upd.users.append(Sk::Cue::UserUpdated{info.id, info.updated});
            e->owned.users.append(info.id);
        }
        w->db().endTx();
    }
    appendFailedIds(message, e->owned.failed);
    e->resp.users = Sk::Slice<SkId>::of(e->owned.users);
    return withUpdates(e);
}

// Stores user objects without listing them in the answer, which carries only the failed IDs. An
// object that cannot be read is passed over without a warning.
OpRespEvent* webSocketReplyCase_UserInfoQuery(SkWsWorker* w, const SkJs::Obj& message, Sk::OpId op)
{
    auto* e = success<WsCallType::UserInfoQuery>(op);
    SkJs::Arr results;
    if (message.getArr("results", &results)) {
        w->db().beginTx();
        for (size_t i = 0; i < results.length(); ++i) {
            const SkJs::Obj o = results.at(i).toObj();
            if (!o.isValid())
                continue;
            const WrittenUserInfo info = writeUserObject(w, o);
            if (info.outcome == 2)
                e->upd.users.append(Sk::Cue::UserUpdated{info.id, info.updated});
        }
        w->db().endTx();
    }
    appendFailedIds(message, e->owned.failed);
    e->resp.failed = Sk::Slice<SkId>::of(e->owned.failed);
    return withUpdates(e);
}

// Works from the reply alone: it stores nothing, so it needs no transaction and brings no updates.
// Unlike the other two user queries, it treats a missing "results" as an error.
OpRespEvent* webSocketReplyCase_UserNameQuery(SkWsWorker* w, const SkJs::Obj& message, Sk::OpId op,
    const PendCall<WsCallType::UserNameQuery>& rec)
{
    const BadMakerWebSocketAny bad{w, op, WsCallType::UserNameQuery};
    SkJs::Arr results;
    if (!message.getArr("results", &results))
        return bad.missingField("results");
    const quint8 options = rec.params.options;
    const bool skipDeleted = options & Sk::UserNameQueryParams::SkipDeleted;
    static const SkJs::Key kDisplayFirst[] = {"display_name", "real_name", "name"};
    static const SkJs::Key kRealFirst[] = {"real_name", "display_name", "name"};
    // The option only changes which of the first two names is tried first; "name" is the last
    // resort in both orders.
    const SkJs::Key* keys = options & Sk::UserNameQueryParams::PreferRealName ? kRealFirst : kDisplayFirst;
    auto* e = success<WsCallType::UserNameQuery>(op);
    QVector<Sk::Cue::UserNameResult>& out = e->owned.results;
    out.reserve(int(results.length()));
    for (size_t i = 0; i < results.length(); ++i) {
        const SkJs::Obj o = results.at(i).toObj();
        SkId id;
        SkJs::Obj profile;
        // The order matters: `id` and `profile` are filled by the last two tests, so they may be
        // used only once all four have passed.
        if (!o.isValid() || (skipDeleted && o.isTrue("deleted")) || !o.getSkId("id", &id)
            || !o.getObj("profile", &profile))
            continue;
        for (int k = 0; k < 3; ++k) {
            SkJs::Str name;
            // An empty name counts as absent. With display_name "" and real_name "Ops", the result
            // is "Ops" in either order; a user whose three names are all empty or missing gets no
            // result.
            if (profile.getStr(keys[k], &name) && !name.isEmpty()) {
                out.append(Sk::Cue::UserNameResult{id, name.toQString()});
                break;
            }
        }
    }
    e->resp.results = Sk::Slice<Sk::Cue::UserNameResult>::of(out);
    return e;
}

OpRespEvent* webSocketReplyCase_ChanUserCountQuery(SkWsWorker* w, const SkJs::Obj& message, Sk::OpId op,
    const PendCall<WsCallType::ChanUserCountQuery>& rec)
{
    const BadMakerWebSocketAny bad{w, op, WsCallType::ChanUserCountQuery};
    SkId chan;
    if (!message.getSkId("channel", &chan))
        return bad.missingField("channel");
    // The reply names its own channel, and a count for another channel must not be given out as
    // the answer to this query. The operation ends with InvalidServerResponse and is not left
    // waiting.
    if (chan != rec.params.chan) {
        bad.warn(WkWarn::UnexpectedMessage,
            QStringLiteral("Received a user counts reply, which mapped to a local ID with the correct type, but the "
                           "channel ID was mismatched."));
        return createWsCallRespError(op, WsCallType::ChanUserCountQuery, RespError::InvalidServerResponse);
    }
    SkJs::Obj counts;
    if (!message.getObj("counts", &counts))
        return bad.missingField("counts");
    auto* e = success<WsCallType::ChanUserCountQuery>(op);
    e->resp.chan = chan;
    // The answer's count is a quint32, so the server's number is converted through the clamping
    // helper and not by a plain cast.
    e->resp.count = clampedCount<quint32>(counts.get("everyone"));
    return e;
}

} // namespace SkImpl
