#pragma once

// The handlers of web-API replies that carry messages: a shared message,
// channel and thread history, pins, mentions, search results and the user's
// own threads. Each runs once on a reply that passed the "ok" check, writes
// what it learned, and returns the one response to post (an error response
// when the reply lacks a required key or a list is over its limit; nothing
// is written then). Worker thread only.

#include "slack/session/SkJson.h"
#include "slack/session/SkSessionPend.h"

class SkWsWorker;

namespace SkImpl {

class OpRespEvent;

// Above these counts a reply fails whole.
constexpr size_t ChanHistMsgLimit = 100000;
constexpr size_t PinsItemLimit = 5000;
constexpr size_t MentionsLimit = 5000;
constexpr size_t SearchItemLimit = 50000;

template <HttpReqType T>
using PendBy = PendHttpReqBySpec<T>;

OpRespEvent* httpResponseCase_ShareMsg(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::ShareMsg>& rec);
OpRespEvent* httpResponseCase_ChanHist(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::ChanHist>& rec);
OpRespEvent* httpResponseCase_ThreadHist(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::ThreadHist>& rec);
OpRespEvent* httpResponseCase_ChanPins(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::ChanPins>& rec);
OpRespEvent* httpResponseCase_Mentions(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::Mentions>& rec);
OpRespEvent* httpResponseCase_SearchMsgs(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::SearchMsgs>& rec);
OpRespEvent* httpResponseCase_OwnThreads(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,
    const PendBy<HttpReqType::OwnThreads>& rec);

// The handler of the record's request type; null when none of the above
// handles it.
OpRespEvent* httpResponseCase(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op, const PendHttpReq& rec);

} // namespace SkImpl
