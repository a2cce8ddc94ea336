#pragma once

// The handlers of web-API replies: those that carry messages (a shared
// message, channel and thread history, pins, mentions, search results and
// the user's own threads) and those that carry workspace data or answer an
// action (channel list, read states, custom emoji, apps, files, join, leave,
// open, options, dialogs, commands, user records). Each runs once on a reply
// that passed the "ok" check, writes what it learned, and returns the one
// response to post (an error response when the reply lacks a required key or
// a list is over its limit; nothing is written then). Worker thread only.

#include "slack/session/SkCue.h"
#include "slack/session/SkJson.h"
#include "slack/session/SkSessionPend.h"
#include "slack/session/SkWkEvents.h"

class SkWsWorker;

namespace SkImpl {

// Above these counts a reply fails whole.
constexpr size_t ChanHistMsgLimit = 100000;
constexpr size_t PinsItemLimit = 5000;
constexpr size_t MentionsLimit = 5000;
constexpr size_t SearchItemLimit = 50000;
constexpr size_t CustomEmojiLimit = 100000;
constexpr size_t AppsLimit = 100000;
constexpr size_t FilesLimit = 10000;
constexpr size_t UsersFallbackLimit = 10000;

// Threads asked for in one own-threads listing.
constexpr size_t OwnThreadsPage = 100;

template <HttpReqType T>
using PendBy = PendHttpReqBySpec<T>;

// An empty successful response of the request type.
template <HttpReqType T>
OpRespHttpReqBySpec<T>* success(Sk::OpId op)
{
    return new OpRespHttpReqBySpec<T>(op, Sk::Cue::RespError::None);
}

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

#define SK_HTTP_HANDLER(Name)                                                                                          \
    OpRespEvent* httpResponseCase_##Name(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op,                            \
        const PendBy<HttpReqType::Name>& rec)
SK_HTTP_HANDLER(ChansList);
SK_HTTP_HANDLER(ReadStates);
SK_HTTP_HANDLER(CustomEmoji);
SK_HTTP_HANDLER(AppsList);
SK_HTTP_HANDLER(FilesList);
SK_HTTP_HANDLER(JoinChan);
SK_HTTP_HANDLER(LeaveChan);
SK_HTTP_HANDLER(OpenConvUsers);
SK_HTTP_HANDLER(OpenConvChan);
SK_HTTP_HANDLER(AttachSuggests);
SK_HTTP_HANDLER(DiaglopDescr);
SK_HTTP_HANDLER(DiaglopSuggests);
SK_HTTP_HANDLER(FetchBupWagOptions);
SK_HTTP_HANDLER(SendCram);
SK_HTTP_HANDLER(UserInfoQueryFallback);
#undef SK_HTTP_HANDLER

// The common body of the join and leave replies, in one transaction: the
// joined state of `channel` changed (and the reply's channel object, for a
// join, written); the channel updates it causes go to `updates`.
void httpRespJoinOrLeaveChan(SkWsWorker* w, const SkJs::Obj& root, SkId channel, bool join, ChansUpdated& updates);

// The handler of the record's request type; null when none of the above
// handles it.
OpRespEvent* httpResponseCase(SkWsWorker* w, const SkJs::Obj& root, Sk::OpId op, const PendHttpReq& rec);

} // namespace SkImpl
