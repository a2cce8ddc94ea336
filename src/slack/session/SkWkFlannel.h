#pragma once

// Replies to the websocket calls: the "flannel" messages that answer the
// channel and user queries, matched to their pending call by "reply_to",
// judged by the "ok" check of calls, and read by one handler per call type.
// A reply that matches no call, or a call of another kind, is only warned
// about; the call then ends by its time-out. Worker thread only.

#include "slack/session/SkJson.h"
#include "slack/session/SkSessionPend.h"

#include <QtCore/QElapsedTimer>

class QDebug;
class SkWsWorker;

namespace SkImpl {

class OpRespEvent;

enum class SrvFlannelSubtype : qint32 { ChanQueryResponse = 0, UserCountsResponse = 1, UserQueryResponse = 2 };

// False for an empty text or one that names none of the subtypes.
bool translateFlannelSubtypeStr(SkJs::Str text, SrvFlannelSubtype* out);
const char* flannelSubtypeCstring(SrvFlannelSubtype t); // null outside the table
QDebug operator<<(QDebug d, SrvFlannelSubtype t);       // nothing outside the table

// Above these counts a reply fails whole.
constexpr size_t ChanInfoResultLimit = 1000000;
constexpr size_t ChanNameResultLimit = 10000;
constexpr size_t MemberChansLimit = 10000;

// A flannel message with a "subtype" string.
void workerFlannelRtmEvent(SkWsWorker* w, const QElapsedTimer& received, const SkJs::Str& subtype,
    const SkJs::Obj& message);
// A flannel message without subtype whose "ok" is false.
void workerFlannelReplyErrorOnly(SkWsWorker* w, const SkJs::Obj& message, SrvId replyTo);

// The "ok" check of a call's reply: true to read it; otherwise the error
// response has been posted.
bool passedOk(WsCallType type, SkWsWorker* w, const SkJs::Obj& message, Sk::OpId op);

template <WsCallType T>
using PendCall = PendWsCallBySpec<T>;

// The handlers; each returns the response to post, never null.
OpRespEvent* webSocketReplyCase_ChanInfoQuery(SkWsWorker* w, const SkJs::Obj& message, Sk::OpId op,
    const PendData& rec);
OpRespEvent* webSocketReplyCase_ChanNameQuery(SkWsWorker* w, const SkJs::Obj& message, Sk::OpId op,
    const PendCall<WsCallType::ChanNameQuery>& rec);
OpRespEvent* webSocketReplyCase_UserListQuery(SkWsWorker* w, const SkJs::Obj& message, Sk::OpId op,
    const PendCall<WsCallType::UserListQuery>& rec);
OpRespEvent* webSocketReplyCase_UserInfoQuery(SkWsWorker* w, const SkJs::Obj& message, Sk::OpId op);
OpRespEvent* webSocketReplyCase_UserNameQuery(SkWsWorker* w, const SkJs::Obj& message, Sk::OpId op,
    const PendCall<WsCallType::UserNameQuery>& rec);
OpRespEvent* webSocketReplyCase_ChanUserCountQuery(SkWsWorker* w, const SkJs::Obj& message, Sk::OpId op,
    const PendCall<WsCallType::ChanUserCountQuery>& rec);

} // namespace SkImpl
