/*
 * Sends the worker's queued calls over the websocket as JSON texts. sendWsCall takes a new server
 * id, registers a pending record under it, writes the call's members with the same id so that a
 * reply can be matched to its record, and hands the text to the socket. The record comes before
 * the send and learns afterwards whether the send worked. The presence subscription takes a
 * shorter way: it builds its text by hand, keeps no record and posts its response straight away.
 */
#include "slack/session/SkWkCalls.h"

#include "slack/session/SkSessionTestSeam.h"
#include "slack/session/SkWsWorker.h"

using namespace SkImpl;

namespace {

// The record of a call, pending from now until its reply or its time-out.
template <WsCallType T>
PendWsCall* registerCall(SkWsWorker* w, const OpCmdWsCallBySpec<T>* cmd, SrvId srv)
{
    auto* rec = new PendWsCallBySpec<T>(cmd->params);
    // Discarded at compile time for the other call types, so their params need no `text` member.
    if constexpr (T == WsCallType::SendMsgLite)
        rec->textHash = hashMsgText_QString(cmd->params.text);
    // Started before the text is even built, so a call whose send fails still has its time-out
    // running.
    rec->timer.start(SkSessionTestSeam::wsCallTimeoutMs(), w);
    rec->sinceSent.start();
    // The counter as it stood at the ask. WkDb's membershipWrittenSince and membersWrittenSince
    // compare with such a number, which tells writes made while the call was under way from older
    // ones.
    rec->membershipCount = w->db().membershipCount();
    w->pend().append(cmd->opId, srv, rec);
    return rec;
}

void writeFlannelHead(SkJs::Builder& b, const char* subtype)
{
    b.key("type");
    b.write_cstring("flannel");
    b.key("subtype");
    b.write_cstring(subtype);
}

// With `skipNull`, null ids leave no element behind, so a list of nothing but null ids gives `[]`.
void writeIds(SkJs::Builder& b, const QVector<SkId>& ids, bool skipNull)
{
    b.startArr();
    for (const SkId id : ids) {
        if (!skipNull || !id.isNull())
            b.write_SkId(id);
    }
    b.endArr();
}

void writeSendMsg(SkJs::Builder& b, const Sk::SendMsgParams& p, SrvId srv)
{
    b.key("channel");
    b.write_SkId(p.chan);
    b.key("id");
    b.write_uint(srv);
    b.key("text");
    b.write_QString(p.text);
    b.key("type");
    b.write_cstring("message");
    // `broadcast` counts only for a thread reply; without a thread timestamp neither member is
    // written.
    if (!p.threadTs.isNull()) {
        b.key("thread_ts");
        b.write_SkTs(p.threadTs);
        b.key("reply_broadcast");
        b.write_bool(p.broadcast);
    }
}

void writeChanNameQuery(SkJs::Builder& b, const Sk::ChanNameQueryParams& p)
{
    writeFlannelHead(b, "channel_query_request");
    b.key("query");
    b.write_QString(p.query);
    b.key("count");
    b.write_int(p.count);
    if (p.options & Sk::ChanNameQueryParams::CheckMembership) {
        b.key("check_membership");
        b.write_bool(true);
    }
}

void writeUserListQuery(SkJs::Builder& b, const Sk::UserListQueryParams& p)
{
    writeFlannelHead(b, "user_query_request");
    b.key("count");
    b.write_int(p.count);
    if (p.options & Sk::UserListQueryParams::PresentFirst) {
        b.key("present_first");
        b.write_bool(true);
    }
    if (p.options & Sk::UserListQueryParams::SearchProfileFields) {
        b.key("search_profile_fields");
        b.write_bool(true);
    }
    // 1 and 2 pick a name and any other value leaves the member out; `filter` below follows the
    // same rule.
    if (p.index == 1 || p.index == 2) {
        b.key("index");
        b.write_cstring(p.index == 1 ? "users_by_name" : "users_by_display_name");
    }
    if (p.filter == 1 || p.filter == 2) {
        b.key("filter");
        b.write_cstring(p.filter == 1 ? "everyone" : "members");
    }
    if (!p.chans.isEmpty()) {
        b.key("channels");
        writeIds(b, p.chans, false);
    }
    if (!p.query.isEmpty()) {
        b.key("query");
        b.write_QString(p.query);
    }
}

// The call's members in their order; the server id goes last for all but
// the message, which writes it itself.
void writeCall(SkJs::Builder& b, OpCmdWsCall* cmd, SrvId srv)
{
    // The casts trust `callType`: it must name the type the command was really created with, or
    // another struct's params are read.
    switch (cmd->callType) {
    case WsCallType::SendMsgLite:
        writeSendMsg(b, static_cast<OpCmdWsCallBySpec<WsCallType::SendMsgLite>*>(cmd)->params, srv);
        // Returns instead of breaking, since the shared tail would write a second `id` member.
        return;
    case WsCallType::ChanInfoQuery:
        writeFlannelHead(b, "channel_query_request");
        b.key("ids");
        writeIds(b, static_cast<OpCmdWsCallBySpec<WsCallType::ChanInfoQuery>*>(cmd)->params.ids, true);
        break;
    case WsCallType::ChanNameQuery:
        writeChanNameQuery(b, static_cast<OpCmdWsCallBySpec<WsCallType::ChanNameQuery>*>(cmd)->params);
        break;
    case WsCallType::UserListQuery:
        writeUserListQuery(b, static_cast<OpCmdWsCallBySpec<WsCallType::UserListQuery>*>(cmd)->params);
        break;
    case WsCallType::UserInfoQuery:
        writeFlannelHead(b, "user_query_request");
        b.key("ids");
        writeIds(b, static_cast<OpCmdWsCallBySpec<WsCallType::UserInfoQuery>*>(cmd)->params.ids, false);
        break;
    case WsCallType::UserNameQuery: {
        const auto& p = static_cast<OpCmdWsCallBySpec<WsCallType::UserNameQuery>*>(cmd)->params;
        writeFlannelHead(b, "user_query_request");
        b.key("query");
        b.write_QString(p.query);
        b.key("count");
        b.write_int(p.count);
        break;
    }
    case WsCallType::ChanUserCountQuery:
        writeFlannelHead(b, "user_counts_request");
        b.key("channel");
        b.write_SkId(static_cast<OpCmdWsCallBySpec<WsCallType::ChanUserCountQuery>*>(cmd)->params.chan);
        break;
    }
    b.key("id");
    b.write_uint(srv);
}

template <WsCallType T>
PendWsCall* registerAs(SkWsWorker* w, OpCmdWsCall* cmd, SrvId srv)
{
    return registerCall(w, static_cast<OpCmdWsCallBySpec<T>*>(cmd), srv);
}

// Turns the run-time call type into the template argument that registerCall needs. A new call type
// needs a case here and in writeCall; one that is not listed here gets no record.
PendWsCall* registerAny(SkWsWorker* w, OpCmdWsCall* cmd, SrvId srv)
{
    switch (cmd->callType) {
    case WsCallType::SendMsgLite:
        return registerAs<WsCallType::SendMsgLite>(w, cmd, srv);
    case WsCallType::ChanInfoQuery:
        return registerAs<WsCallType::ChanInfoQuery>(w, cmd, srv);
    case WsCallType::ChanNameQuery:
        return registerAs<WsCallType::ChanNameQuery>(w, cmd, srv);
    case WsCallType::UserListQuery:
        return registerAs<WsCallType::UserListQuery>(w, cmd, srv);
    case WsCallType::UserInfoQuery:
        return registerAs<WsCallType::UserInfoQuery>(w, cmd, srv);
    case WsCallType::UserNameQuery:
        return registerAs<WsCallType::UserNameQuery>(w, cmd, srv);
    case WsCallType::ChanUserCountQuery:
        return registerAs<WsCallType::ChanUserCountQuery>(w, cmd, srv);
    }
    return nullptr;
}

} // namespace

namespace SkImpl {

// The builder holds UTF-8 while the socket takes a QString, so the text is converted by way of
// UTF-16. False covers a missing socket, bytes that are not UTF-8 and a failed send alike.
bool sendJson(SkWsWorker* w, const SkJs::Builder& json)
{
    if (!w->hasSocket())
        return false;
    SkJs::Utf16Trns utf16;
    if (!utf16.readUtf8(json.data(), json.size())) {
        w->log(EvLog::Error) << "Not sending a JSON text that is not UTF-8";
        return false;
    }
    return w->sendText(QString::fromUtf16(utf16.data(), int(utf16.count())));
}

void sendWsCall(SkWsWorker* w, OpCmdWsCall* cmd)
{
    // Checked before an id is taken, so an unknown type uses up no id and leaves nothing pending.
    if (quint32(cmd->callType) >= WsCallTypeCount)
        return;
    const SrvId srv = w->takeSrvId();
    PendWsCall* rec = registerAny(w, cmd, srv);
    SkJs::Builder b;
    b.startObj();
    writeCall(b, cmd, srv);
    b.endObj();
    const bool written = sendJson(w, b);
    if (rec)
        rec->written = written;
}

// Never answered by the service; it gets its response at once, sent or not.
void sendUserPresSub(SkWsWorker* w, OpCmdUserPresSub* cmd)
{
    const SrvId srv = w->takeSrvId();
    QByteArray text;
    // Only an estimate, as the array grows when needed: 14 bytes per user hold two quotes, a comma
    // and an id of 11 characters.
    text.reserve(40 + cmd->users.size() * 14);
    text += "{\"type\":\"presence_sub\",\"ids\":[";
    char id[18];
    for (int i = 0; i < cmd->users.size(); ++i) {
        if (i > 0)
            text += ',';
        text += '"';
        // unpack returns the length it wrote, so the buffer needs no terminator.
        text.append(id, int(cmd->users.at(i).unpack(id, sizeof id)));
        text += '"';
    }
    // Users U1 and U2 with server id 7 give {"type":"presence_sub","ids":["U1","U2"],"id":7}.
    text += "],\"id\":" + QByteArray::number(srv) + '}';
    w->sendText(QString::fromLatin1(text));
    w->postToSession(new OpRespUserPresSub(cmd->opId, Sk::Cue::RespError::None));
}

} // namespace SkImpl
