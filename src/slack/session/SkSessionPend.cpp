/*
 * Holds the working parts behind the operations: type names for logs, the table of pending
 * records, the hash of a message text and the dispatch of commands. cmdEvent() looks at a
 * command's kind and hands it to the matching send function. Records sit in Pend::Container, where
 * they are found again by operation id, server id or timer id, and are kept alive by counted
 * references.
 */
#include "slack/session/SkSessionPend.h"

#include "slack/session/SkCue.h"
#include "slack/session/SkDbHash.h"

#include <QtCore/QDebug>

namespace SkImpl {

ToWkEvent::~ToWkEvent() = default;
FromWkEvent::~FromWkEvent() = default;
OpCmdEvent::~OpCmdEvent() = default;

// Runs when the last PendRef goes. Stopping the timer here means that a finished operation can't
// raise a time-out later.
PendData::~PendData()
{
    if (timer.isActive())
        timer.stop();
}

namespace {

// Indexed by the value of WsCallType, so order and length must follow the enum: value 2 gives
// "ChanNameQuery".
const char* const kWsCallNames[] = {"SendMsgLite", "ChanInfoQuery", "ChanNameQuery", "UserListQuery", "UserInfoQuery",
    "UserNameQuery", "ChanUserCountQuery"};
const char* const kHttpNames[] = {"EditMsg", "DelMsg", "ShareMsg", "UploadFile", "DelFile", "ChanHist", "ThreadHist",
    "ChanPins", "ChansList", "ReadStates", "OwnThreads", "Mentions", "CustomEmoji", "AppsList", "FilesList", "MarkConv",
    "MarkAllThreads", "AddRemEmojiRxn", "AddRemPin", "JoinChan", "LeaveChan", "OpenConvUsers", "OpenConvChan",
    "CloseConv", "AddRemThreadSubscr", "SetMutedChans", "AttachAction", "AttachSuggests", "DiaglopDescr",
    "DiaglopSubmit", "DiaglopSuggests", "FetchBupWagOptions", "SendBupWag", "SendCram", "SendChatAction", "SearchMsgs",
    "UserInfoQueryFallback"};
// Catches a missing or extra name, but not two in the wrong order.
static_assert(sizeof(kHttpNames) / sizeof(kHttpNames[0]) == HttpReqTypeCount, "one name per request type");

} // namespace

const char* pendTypeCstring(PendType t)
{
    switch (t) {
    case PendType::WsCall:
        return "WsCall";
    case PendType::HttpReq:
        return "HttpReq";
    default:
        return "<unknown>";
    }
}

// Value 6 is the last with a name; 7 and above give null, unlike the HTTP variant, which returns a
// text.
const char* wsCallTypeCstring(WsCallType t)
{
    return quint32(t) < WsCallTypeCount ? kWsCallNames[quint32(t)] : nullptr;
}

const char* httpFetchTypeCstring(HttpReqType t)
{
    return quint32(t) < HttpReqTypeCount ? kHttpNames[quint32(t)] : "<unknown>";
}

QDebug operator<<(QDebug d, PendType t)
{
    // Passes null instead of "<unknown>" for other kinds, which leaves the output for a nameless
    // value to debugPutName().
    return Sk::Cue::debugPutName(d, t == PendType::WsCall || t == PendType::HttpReq ? pendTypeCstring(t) : nullptr);
}
QDebug operator<<(QDebug d, WsCallType t)
{
    return Sk::Cue::debugPutName(d, wsCallTypeCstring(t));
}
QDebug operator<<(QDebug d, HttpReqType t)
{
    return Sk::Cue::debugPutName(d, quint32(t) < HttpReqTypeCount ? httpFetchTypeCstring(t) : nullptr);
}

// ---- Table -------------------------------------------------------------------

namespace Pend {

// The table's reference takes a new record from count 0 to 1, so the table then keeps it alive.
// The record must not be null: findByTimerId() reads through it.
void Container::append(Sk::OpId op, SrvId srv, PendData* rec)
{
    Entry e;
    e.opId = op;
    e.srvId = srv;
    e.rec = PendRef(rec);
    m_entries.append(e);
}

// A linear scan from the oldest entry. The result is an index, so it goes stale once an earlier
// entry is erased: after erasing 1, the entry at 2 is at 1.
template <class Pred>
ContainerLoc Container::find(Pred p)
{
    for (int i = 0; i < m_entries.size(); ++i) {
        if (p(m_entries.at(i)))
            return ContainerLoc{this, i};
    }
    return ContainerLoc();
}

ContainerLoc Container::findByOpId(Sk::OpId op)
{
    return find([op](const Entry& e) { return e.opId == op; });
}

ContainerLoc Container::findBySrvId(SrvId srv)
{
    return find([srv](const Entry& e) { return e.srvId == srv; });
}

ContainerLoc Container::findByTimerId(int timerId)
{
    // A stopped QBasicTimer has id 0, so look up only the id of a timer event that really fired.
    return find([timerId](const Entry& e) { return e.rec->timer.timerId() == timerId; });
}

// Ignores a location that was not found or belongs to another table. Removing the entry drops its
// reference, so a caller that still needs the record must hold a PendRef first.
void Container::erase(const ContainerLoc& loc)
{
    if (loc.table == this && loc.index >= 0 && loc.index < m_entries.size())
        m_entries.remove(loc.index);
}

} // namespace Pend

quint64 hashMsgText_Utf16(const char16_t* units, size_t count)
{
    DbHash h;
    for (size_t i = 0; i < count; ++i)
        h.add(quint16(units[i]));
    return h.h;
}

// The length is in UTF-16 units, not characters: an emoji outside the basic plane counts as 2.
// Both functions use the same loop, so equal units give equal hashes.
quint64 hashMsgText_QString(const QString& text)
{
    return hashMsgText_Utf16(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
}

// The casts rely on pendKind, which the command's constructor sets to match its class.
void cmdEvent(SkWsWorker* w, OpCmdEvent* cmd)
{
    switch (cmd->pendKind) {
    case PendType::UserPresSub:
        sendUserPresSub(w, static_cast<OpCmdUserPresSub*>(cmd));
        break;
    case PendType::HttpReq: {
        auto* req = static_cast<OpCmdHttpReq*>(cmd);
        // A type value beyond the table is dropped before it reaches the send function.
        if (quint32(req->reqType) < HttpReqTypeCount)
            sendHttpReq(w, req);
        break;
    }
    case PendType::WsCall: {
        auto* call = static_cast<OpCmdWsCall*>(cmd);
        if (quint32(call->callType) < WsCallTypeCount)
            sendWsCall(w, call);
        break;
    }
    default:
        break;
    }
}

} // namespace SkImpl
