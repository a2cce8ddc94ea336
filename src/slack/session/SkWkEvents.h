/*
 * Defines what travels in each direction, with every constructor fixing the tag that the receiver
 * dispatches on. Answers to operations share OpRespEvent, whose bundle is the uniform view, while
 * the templates below it hold the typed response for one call type. The WsResp and HttpResp traits
 * choose that response class at compile time. Real-time results carry a second tag, `subKind`,
 * under the common Rtm kind.
 */
#pragma once

// The worker events themselves: commands other than operations, and every
// result the worker posts to its session. A result owns the storage its
// bundle points into.

#include "slack/session/SkCue.h"
#include "slack/session/SkDb.h"
#include "slack/session/SkNet.h"
#include "slack/session/SkSessionPend.h"

#include <memory>
#include <vector>

namespace SkImpl {

// ---- Commands ----------------------------------------------------------------

class InitializeEvent final : public ToWkEvent {
public:
    InitializeEvent() : ToWkEvent(ToWkKind::Initialize) {}
};

class OpenConnEvent final : public ToWkEvent {
public:
    explicit OpenConnEvent(const Sk::AuthInfo& a) : ToWkEvent(ToWkKind::OpenConn), auth(a) {}
    Sk::AuthInfo auth;
};

class CloseConnEvent final : public ToWkEvent {
public:
    CloseConnEvent() : ToWkEvent(ToWkKind::CloseConn) {}
};

// A message is named by its channel and timestamp together, the same pair the database uses.
class DeleteEphemMsgEvent final : public ToWkEvent {
public:
    DeleteEphemMsgEvent(SkId c, SkTs t) : ToWkEvent(ToWkKind::DeleteEphemMsg), chan(c), ts(t) {}
    SkId chan;
    SkTs ts;
};

// ---- Results -----------------------------------------------------------------

class StateChangedEvent final : public FromWkEvent {
public:
    explicit StateChangedEvent(WkState s) : FromWkEvent(FromWkKind::StateChanged), state(s) {}
    WkState state;
};

class WorkerWarnEvent final : public FromWkEvent {
public:
    WorkerWarnEvent(WkWarn w, const QString& t) : FromWkEvent(FromWkKind::WorkerWarn), warn(w), text(t) {}
    WkWarn warn;
    QString text;
};

class WorkerErrorEvent final : public FromWkEvent {
public:
    WorkerErrorEvent(WkError e, const QString& t) : FromWkEvent(FromWkKind::WorkerError), error(e), text(t) {}
    WkError error;
    QString text;
};

class DidInitializeEvent final : public FromWkEvent {
public:
    explicit DidInitializeEvent(const Sk::DbFileRef& f) : FromWkEvent(FromWkKind::DidInitialize), file(f) {}
    Sk::DbFileRef file;
};

class GotInfoFromHelloEvent final : public FromWkEvent {
public:
    GotInfoFromHelloEvent() : FromWkEvent(FromWkKind::GotInfoFromHello) {}
    SkId userId;
    SkId teamId;
    QString domain;
    Sk::WspaceInfo wspace;
    MiscUpdatesData upd;
};

// The common part of every answer to an operation. `callType` is a bare number whose meaning
// depends on `pendKind`: a WsCallType for WsCall, an HttpReqType for HttpReq, and 0 for
// UserPresSub. Check `pendKind` before casting either the number or the event.
class OpRespEvent : public FromWkEvent {
public:
    OpRespEvent(PendType k, Sk::OpId op, Sk::Cue::RespError e, quint32 type)
        : FromWkEvent(FromWkKind::OpResp), pendKind(k), opId(op), error(e), callType(type)
    {
    }
    ~OpRespEvent() override;
    PendType pendKind;
    Sk::OpId opId;
    Sk::Cue::RespError error;
    quint32 callType;
    Sk::Cue::Bundle bundle;
    MiscUpdatesData upd;                                 // the bundle's teams, users and channels, when any
    std::vector<std::unique_ptr<Sk::Cue::Event>> events; // the bundle's events, when any

    // The response, for the reply dispatcher to add what the reply's
    // status and headers said.
    Sk::Cue::Resp* resp() { return const_cast<Sk::Cue::Resp*>(m_resp); }

protected:
    // Makes the bundle's response list a slice of length one over `m_resp` itself. The slice
    // therefore holds an address inside this object and is good only while the event lives at that
    // place; `r` has to live as long, which the subclasses ensure by passing their own member.
    void point(const Sk::Cue::Resp* r)
    {
        m_resp = r;
        bundle.resps = Sk::Slice<const Sk::Cue::Resp*>(&m_resp, 1);
    }

private:
    const Sk::Cue::Resp* m_resp = nullptr;
};

// Declared without a body, so using a call type that has no SK_RESP line is a compile error and
// not a wrong response class.
template <WsCallType T>
struct WsResp;
template <HttpReqType T>
struct HttpResp;

// Writes one specialization. SK_RESP(WsResp, WsCallType, SendMsgLite, SendMsg) makes
// WsResp<WsCallType::SendMsgLite>::type the class Sk::Cue::SendMsg.
#define SK_RESP(Traits, Enum, Name, Class)                                                                             \
    template <>                                                                                                        \
    struct Traits<Enum::Name> {                                                                                        \
        typedef Sk::Cue::Class type;                                                                                   \
    }
SK_RESP(WsResp, WsCallType, SendMsgLite, SendMsg);
SK_RESP(WsResp, WsCallType, ChanInfoQuery, ChanInfoQuery);
SK_RESP(WsResp, WsCallType, ChanNameQuery, ChanNameQuery);
SK_RESP(WsResp, WsCallType, UserListQuery, UserListQuery);
SK_RESP(WsResp, WsCallType, UserInfoQuery, UserInfoQuery);
SK_RESP(WsResp, WsCallType, UserNameQuery, UserNameQuery);
SK_RESP(WsResp, WsCallType, ChanUserCountQuery, ChanUserCountQuery);
// The enum name and the response class often match but need not: DelMsg answers with DeleteMsg,
// and AttachSuggests with AttachOptions.
SK_RESP(HttpResp, HttpReqType, EditMsg, EditMsg);
SK_RESP(HttpResp, HttpReqType, DelMsg, DeleteMsg);
SK_RESP(HttpResp, HttpReqType, ShareMsg, ShareMsg);
SK_RESP(HttpResp, HttpReqType, UploadFile, UploadFile);
SK_RESP(HttpResp, HttpReqType, DelFile, DeleteFile);
SK_RESP(HttpResp, HttpReqType, ChanHist, FetchChanHist);
SK_RESP(HttpResp, HttpReqType, ThreadHist, FetchThreadHist);
SK_RESP(HttpResp, HttpReqType, ChanPins, FetchChanPins);
SK_RESP(HttpResp, HttpReqType, ChansList, FetchChansList);
SK_RESP(HttpResp, HttpReqType, ReadStates, FetchReadStates);
SK_RESP(HttpResp, HttpReqType, OwnThreads, FetchOwnThreads);
SK_RESP(HttpResp, HttpReqType, Mentions, FetchMentions);
SK_RESP(HttpResp, HttpReqType, CustomEmoji, FetchCustomEmoji);
SK_RESP(HttpResp, HttpReqType, AppsList, FetchAppsList);
SK_RESP(HttpResp, HttpReqType, FilesList, FetchFilesList);
SK_RESP(HttpResp, HttpReqType, MarkConv, MarkConv);
SK_RESP(HttpResp, HttpReqType, MarkAllThreads, MarkAllThreads);
SK_RESP(HttpResp, HttpReqType, AddRemEmojiRxn, AddRemEmojiRxn);
SK_RESP(HttpResp, HttpReqType, AddRemPin, AddRemPin);
SK_RESP(HttpResp, HttpReqType, JoinChan, JoinChan);
SK_RESP(HttpResp, HttpReqType, LeaveChan, LeaveChan);
SK_RESP(HttpResp, HttpReqType, OpenConvUsers, OpenConvUsers);
SK_RESP(HttpResp, HttpReqType, OpenConvChan, OpenConvChan);
SK_RESP(HttpResp, HttpReqType, CloseConv, CloseConv);
SK_RESP(HttpResp, HttpReqType, AddRemThreadSubscr, AddRemThreadSubscr);
SK_RESP(HttpResp, HttpReqType, SetMutedChans, SetMutedChans);
SK_RESP(HttpResp, HttpReqType, AttachAction, AttachAction);
SK_RESP(HttpResp, HttpReqType, AttachSuggests, AttachOptions);
SK_RESP(HttpResp, HttpReqType, DiaglopDescr, DiaglopFetch);
SK_RESP(HttpResp, HttpReqType, DiaglopSubmit, DiaglopSubmit);
SK_RESP(HttpResp, HttpReqType, DiaglopSuggests, DiaglopSuggests);
SK_RESP(HttpResp, HttpReqType, FetchBupWagOptions, FetchBupWagOptions);
SK_RESP(HttpResp, HttpReqType, SendBupWag, SendBupWag);
SK_RESP(HttpResp, HttpReqType, SendCram, SendCram);
SK_RESP(HttpResp, HttpReqType, SendChatAction, SendChatAction);
SK_RESP(HttpResp, HttpReqType, SearchMsgs, SearchMsgs);
SK_RESP(HttpResp, HttpReqType, UserInfoQueryFallback, UserInfoQueryFallback);
#undef SK_RESP

// A layer without the template parameter, so code can handle any WebSocket answer through
// `callType` before it knows the exact type.
class OpRespWsCall : public OpRespEvent {
public:
    OpRespWsCall(Sk::OpId op, Sk::Cue::RespError e, WsCallType t) : OpRespEvent(PendType::WsCall, op, e, quint32(t)) {}
};

// Holds the typed response by value, together with the storage its slices refer to. A reply
// handler fills `owned` first and then points the slices of `resp` into it.
template <WsCallType T>
class OpRespWsCallBySpec final : public OpRespWsCall {
public:
    typedef typename WsResp<T>::type Resp;
    // The response takes its arguments as (error, op), the reverse of the event. `point` runs in
    // the body because `resp` is not yet constructed while the base constructor runs.
    OpRespWsCallBySpec(Sk::OpId op, Sk::Cue::RespError e) : OpRespWsCall(op, e, T), resp(e, op) { point(&resp); }
    Resp resp;
    typename Resp::Owned owned;
    Sk::Cue::MsgEvent msgEvent; // a sent message's event; in the bundle once announced
    // Until this is called the bundle shows no event, even if `msgEvent` has been filled. It
    // replaces `bundle.events` with a slice of one over `m_msgEventPtr`, which lives in this
    // object like the response pointer.
    void announceMsgEvent()
    {
        m_msgEventPtr = &msgEvent;
        bundle.events = Sk::Slice<const Sk::Cue::Event*>(&m_msgEventPtr, 1);
    }

private:
    const Sk::Cue::Event* m_msgEventPtr = nullptr;
};

class OpRespHttpReq : public OpRespEvent {
public:
    OpRespHttpReq(Sk::OpId op, Sk::Cue::RespError e, HttpReqType t) : OpRespEvent(PendType::HttpReq, op, e, quint32(t))
    {
    }
};

// The HTTP counterpart: the same ownership of `resp` and `owned`, without a sent message's event.
template <HttpReqType T>
class OpRespHttpReqBySpec final : public OpRespHttpReq {
public:
    typedef typename HttpResp<T>::type Resp;
    OpRespHttpReqBySpec(Sk::OpId op, Sk::Cue::RespError e) : OpRespHttpReq(op, e, T), resp(e, op) { point(&resp); }
    Resp resp;
    typename Resp::Owned owned;
};

// Presence subscriptions have no enum of call types, so the type number is 0 and `pendKind` alone
// identifies the class.
class OpRespUserPresSub final : public OpRespEvent {
public:
    OpRespUserPresSub(Sk::OpId op, Sk::Cue::RespError e) : OpRespEvent(PendType::UserPresSub, op, e, 0), resp(e, op)
    {
        point(&resp);
    }
    Sk::Cue::UserPresSub resp;
};

// The error answer of one call or request; null for a type outside its table.
OpRespEvent* createWsCallRespError(Sk::OpId op, WsCallType type, Sk::Cue::RespError error);
OpRespEvent* createHttpReqRespError(Sk::OpId op, HttpReqType type, Sk::Cue::RespError error);

// ---- Real-time results -----------------------------------------------------------

enum class RtmSubKind : qint32 { CueEvents = 0, MsgReceived = 1, PresUpdated = 2, TeamPrefsUpdated = 3 };

// Adds a second level of dispatch: after `kind` says Rtm, `subKind` tells which of the classes
// below to cast to.
class RtmEvent : public FromWkEvent {
public:
    explicit RtmEvent(RtmSubKind s) : FromWkEvent(FromWkKind::Rtm), subKind(s) {}
    ~RtmEvent() override;
    RtmSubKind subKind;
};

// `events` is the list receivers walk, and `owned` only keeps heap-allocated events alive. An
// event put into `owned` stays unseen until its pointer is also appended to `events`.
class GenericCueEvents : public RtmEvent {
public:
    GenericCueEvents() : RtmEvent(RtmSubKind::CueEvents) {}
    // A view of the current elements. Appending past the one inline slot moves the array to the
    // heap, so take the span after the last append.
    Sk::Slice<const Sk::Cue::Event*> span() const { return Sk::Slice<const Sk::Cue::Event*>::of(events); }
    QVarLengthArray<const Sk::Cue::Event*, 1> events;
    std::vector<std::unique_ptr<Sk::Cue::Event>> owned;
    MiscUpdatesData upd;
};

// For the common case of one event: it sits inside the result itself, and `events` holds its
// address, so neither the event nor the pointer needs an allocation of its own.
template <class E>
class SingleCueEvent final : public GenericCueEvents {
public:
    SingleCueEvent() { events.append(&ev); }
    E ev;
};

// Carries identifiers and a hash of the text, not the text itself.
class MsgReceivedEvent final : public RtmEvent {
public:
    MsgReceivedEvent() : RtmEvent(RtmSubKind::MsgReceived) {}
    // Hides the `kind` of FromWkEvent: through this class the name means what happened to the
    // message, and the event's own kind has to be read through a base pointer or a qualified name.
    Sk::Cue::MsgCudType kind = Sk::Cue::MsgCudType::Created;
    Sk::MsgSubtypeTag subtype = 0;
    SkId chan;
    SkId user;
    SkTs ts;
    SkTs threadTs;
    bool listedInChan = false;
    quint64 textHash = 0;
};

class PresUpdatedEvent final : public RtmEvent {
public:
    PresUpdatedEvent() : RtmEvent(RtmSubKind::PresUpdated) {}
    QVector<Sk::Cue::PresUpdated> entries;
};

class TeamPrefsUpdatedEvent final : public RtmEvent {
public:
    explicit TeamPrefsUpdatedEvent(const Sk::WspaceInfo& w) : RtmEvent(RtmSubKind::TeamPrefsUpdated), wspace(w) {}
    Sk::WspaceInfo wspace;
};

// Updates that answer no operation; an answer brings its own in OpRespEvent::upd.
class MiscUpdatesEvent final : public FromWkEvent {
public:
    MiscUpdatesEvent() : FromWkEvent(FromWkKind::MiscUpdates) {}
    MiscUpdatesData upd;
};

// Has no payload; the arrival of the event is the whole message.
class ConnFailedEvent final : public FromWkEvent {
public:
    ConnFailedEvent() : FromWkEvent(FromWkKind::ConnFailed) {}
};

class DataInterruptedEvent final : public FromWkEvent {
public:
    DataInterruptedEvent() : FromWkEvent(FromWkKind::DataInterrupted) {}
};

} // namespace SkImpl
