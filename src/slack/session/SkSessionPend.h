#pragma once

// Operations in flight: the command events the session posts to its worker,
// their parameter records, the pending records that wait for a reply, and
// the worker's table of them. Worker thread only, apart from building and
// posting the commands.

#include "slack/session/SkValues.h"
#include "slack/session/SkWkEventBase.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QString>
#include <QtCore/QVector>
#include <type_traits>

class QDebug;
class QNetworkReply;
class SkWsWorker;

namespace Sk {

struct SendMsgParams {
    SkId chan;
    SkTs threadTs;
    QString text;
    bool broadcast = false;
};
struct ChanNameQueryParams {
    // KeepArchived is not sent: the reply handler reads it.
    enum Options : quint8 { KeepArchived = 1, CheckMembership = 2 };
    QString query;
    int count = 0;
    quint8 options = 0;
};
struct UserListQueryParams {
    // SkipDeleted is not sent: the reply handler reads it.
    enum Options : quint8 { PresentFirst = 1, SearchProfileFields = 2, SkipDeleted = 4 };
    QString query;
    QVector<SkId> chans;
    int count = 0;
    quint8 index = 0;  // 1 by name, 2 by display name
    quint8 filter = 0; // 1 everyone, 2 members
    quint8 options = 0;
};
struct UserNameQueryParams {
    // Neither is sent: the reply handler reads them.
    enum Options : quint8 { SkipDeleted = 1, PreferRealName = 2 };
    QString query;
    int count = 0;
    quint8 options = 0;
};
struct EditMsgParams {
    SkId chan;
    SkTs ts;
    QString text;
};
struct ShareMsgParams {
    SkId chan;
    SkTs ts;
    SkId shareTo;
    QString comment;
};
struct UploadFileParams {
    enum Source : qint32 { FromPath = 1, FromBytes = 2 };
    qint32 source = FromPath;
    QString path;
    QByteArray bytes;
    QVector<SkId> chans;
    QString fileName;
    QString title;
    QString initialComment;
    SkTs threadTs;
    bool broadcast = false;
};
struct FetchChanHistParams {
    enum Options : quint8 { Inclusive = 1, IncludePinCount = 2 };
    SkId chan;
    SkTs latest;
    SkTs oldest;
    int limit = 0;
    quint8 options = 0;
};
struct FetchThreadHistParams {
    enum Options : quint8 { Inclusive = 1 };
    SkId chan;
    SkTs threadTs;
    SkTs latest;
    SkTs oldest;
    int limit = 0;
    quint8 options = 0;
};
struct FetchChansListParams {
    qint32 kinds = 0; // 0 public, 1 public and private, 2 private, other: no filter
    int limit = 0;
};
struct FetchMentionsParams {
    qint32 mode = 0;
    quint8 options = 0;
};
struct FetchFilesListParams {
    SkId user;
    SkId chan;
    int count = 0;
    quint16 types = 0;
};
struct SearchMsgsParams {
    QString query;
    qint32 sort = 0; // 0 by time, 1 by score
};
struct FetchBupWagOptionsParams {
    SkId chan;
    SkId serviceId;
    SkTs ts;
    QByteArray blockId;
    QByteArray actionId;
    QString value;
    bool ephemeral = false;
};

} // namespace Sk

namespace SkImpl {

enum class PendType : qint32 { WsCall = 0, HttpReq = 1, UserPresSub = 2 };

enum class WsCallType : quint32 {
    SendMsgLite = 0,
    ChanInfoQuery,
    ChanNameQuery,
    UserListQuery,
    UserInfoQuery,
    UserNameQuery,
    ChanUserCountQuery,
};
constexpr quint32 WsCallTypeCount = 7;

enum class HttpReqType : quint32 {
    EditMsg = 0,
    DelMsg,
    ShareMsg,
    UploadFile,
    DelFile,
    ChanHist,
    ThreadHist,
    ChanPins,
    ChansList,
    ReadStates,
    OwnThreads,
    Mentions,
    CustomEmoji,
    AppsList,
    FilesList,
    MarkConv,
    MarkAllThreads,
    AddRemEmojiRxn,
    AddRemPin,
    JoinChan,
    LeaveChan,
    OpenConvUsers,
    OpenConvChan,
    CloseConv,
    AddRemThreadSubscr,
    SetMutedChans,
    AttachAction,
    AttachSuggests,
    DiaglopDescr,
    DiaglopSubmit,
    DiaglopSuggests,
    FetchBupWagOptions,
    SendBupWag,
    SendCram,
    SendChatAction,
    SearchMsgs,
    UserInfoQueryFallback,
};
constexpr quint32 HttpReqTypeCount = 37;

typedef quint32 SrvId;

const char* pendTypeCstring(PendType t);         // "<unknown>" outside the table
const char* wsCallTypeCstring(WsCallType t);     // null outside the table
const char* httpFetchTypeCstring(HttpReqType t); // "<unknown>" above 36
QDebug operator<<(QDebug d, PendType t);
QDebug operator<<(QDebug d, WsCallType t);
QDebug operator<<(QDebug d, HttpReqType t);

// Parameter records of the requests that take no record of their own.
struct NoParams {};
struct ChanParams {
    SkId chan;
};
struct IdsParams {
    QVector<SkId> ids;
};
struct MsgRefParams {
    SkId chan;
    SkTs ts;
};
struct FileParams {
    SkId file;
};
struct MarkConvParams {
    SkId chan;
    SkTs threadTs;
    SkTs ts;
};
struct TsParams {
    SkTs ts;
};
struct EmojiRxnParams {
    SkId chan;
    SkTs ts;
    QString name;
    bool add = false;
};
struct PinParams {
    SkId chan;
    SkTs ts;
    bool add = false;
};
struct ThreadSubscrParams {
    SkId chan;
    SkTs threadTs;
    SkTs lastRead;
    bool add = false;
};
struct ServicePayloadParams {
    SkId serviceId;
    QByteArray payload;
};
struct DiaglopParams {
    QByteArray diaglopId;
    QByteArray submission;
    QString elementName;
    QString value;
};
struct BupWagParams {
    SkId serviceId;
    QByteArray actions;
    QByteArray container;
};
struct CramParams {
    SkId chan;
    QString command;
    QString text;
};
struct ChatActionParams {
    SkId botId;
    QString payload;
};

template <WsCallType T>
struct WsParams;
template <HttpReqType T>
struct HttpParams;

#define SK_PARAMS(Traits, Enum, Name, Type)                                                                            \
    template <>                                                                                                        \
    struct Traits<Enum::Name> {                                                                                        \
        typedef Type type;                                                                                             \
    }
SK_PARAMS(WsParams, WsCallType, SendMsgLite, Sk::SendMsgParams);
SK_PARAMS(WsParams, WsCallType, ChanInfoQuery, IdsParams);
SK_PARAMS(WsParams, WsCallType, ChanNameQuery, Sk::ChanNameQueryParams);
SK_PARAMS(WsParams, WsCallType, UserListQuery, Sk::UserListQueryParams);
SK_PARAMS(WsParams, WsCallType, UserInfoQuery, IdsParams);
SK_PARAMS(WsParams, WsCallType, UserNameQuery, Sk::UserNameQueryParams);
SK_PARAMS(WsParams, WsCallType, ChanUserCountQuery, ChanParams);
SK_PARAMS(HttpParams, HttpReqType, EditMsg, Sk::EditMsgParams);
SK_PARAMS(HttpParams, HttpReqType, DelMsg, MsgRefParams);
SK_PARAMS(HttpParams, HttpReqType, ShareMsg, Sk::ShareMsgParams);
SK_PARAMS(HttpParams, HttpReqType, UploadFile, Sk::UploadFileParams);
SK_PARAMS(HttpParams, HttpReqType, DelFile, FileParams);
SK_PARAMS(HttpParams, HttpReqType, ChanHist, Sk::FetchChanHistParams);
SK_PARAMS(HttpParams, HttpReqType, ThreadHist, Sk::FetchThreadHistParams);
SK_PARAMS(HttpParams, HttpReqType, ChanPins, ChanParams);
SK_PARAMS(HttpParams, HttpReqType, ChansList, Sk::FetchChansListParams);
SK_PARAMS(HttpParams, HttpReqType, ReadStates, NoParams);
SK_PARAMS(HttpParams, HttpReqType, OwnThreads, NoParams);
SK_PARAMS(HttpParams, HttpReqType, Mentions, Sk::FetchMentionsParams);
SK_PARAMS(HttpParams, HttpReqType, CustomEmoji, NoParams);
SK_PARAMS(HttpParams, HttpReqType, AppsList, NoParams);
SK_PARAMS(HttpParams, HttpReqType, FilesList, Sk::FetchFilesListParams);
SK_PARAMS(HttpParams, HttpReqType, MarkConv, MarkConvParams);
SK_PARAMS(HttpParams, HttpReqType, MarkAllThreads, TsParams);
SK_PARAMS(HttpParams, HttpReqType, AddRemEmojiRxn, EmojiRxnParams);
SK_PARAMS(HttpParams, HttpReqType, AddRemPin, PinParams);
SK_PARAMS(HttpParams, HttpReqType, JoinChan, ChanParams);
SK_PARAMS(HttpParams, HttpReqType, LeaveChan, ChanParams);
SK_PARAMS(HttpParams, HttpReqType, OpenConvUsers, IdsParams);
SK_PARAMS(HttpParams, HttpReqType, OpenConvChan, ChanParams);
SK_PARAMS(HttpParams, HttpReqType, CloseConv, ChanParams);
SK_PARAMS(HttpParams, HttpReqType, AddRemThreadSubscr, ThreadSubscrParams);
SK_PARAMS(HttpParams, HttpReqType, SetMutedChans, IdsParams);
SK_PARAMS(HttpParams, HttpReqType, AttachAction, ServicePayloadParams);
SK_PARAMS(HttpParams, HttpReqType, AttachSuggests, ServicePayloadParams);
SK_PARAMS(HttpParams, HttpReqType, DiaglopDescr, DiaglopParams);
SK_PARAMS(HttpParams, HttpReqType, DiaglopSubmit, DiaglopParams);
SK_PARAMS(HttpParams, HttpReqType, DiaglopSuggests, DiaglopParams);
SK_PARAMS(HttpParams, HttpReqType, FetchBupWagOptions, Sk::FetchBupWagOptionsParams);
SK_PARAMS(HttpParams, HttpReqType, SendBupWag, BupWagParams);
SK_PARAMS(HttpParams, HttpReqType, SendCram, CramParams);
SK_PARAMS(HttpParams, HttpReqType, SendChatAction, ChatActionParams);
SK_PARAMS(HttpParams, HttpReqType, SearchMsgs, Sk::SearchMsgsParams);
SK_PARAMS(HttpParams, HttpReqType, UserInfoQueryFallback, IdsParams);
#undef SK_PARAMS

// ---- Commands ----------------------------------------------------------------

class OpCmdEvent : public ToWkEvent {
public:
    OpCmdEvent(PendType k, Sk::OpId op) : ToWkEvent(ToWkKind::OpCmd), pendKind(k), opId(op) {}
    ~OpCmdEvent() override;
    PendType pendKind;
    Sk::OpId opId;
};

class OpCmdWsCall : public OpCmdEvent {
public:
    OpCmdWsCall(Sk::OpId op, WsCallType t) : OpCmdEvent(PendType::WsCall, op), callType(t) {}
    WsCallType callType;
};

template <WsCallType T>
class OpCmdWsCallBySpec final : public OpCmdWsCall {
public:
    typedef typename WsParams<T>::type Params;
    OpCmdWsCallBySpec(Sk::OpId op, const Params& p) : OpCmdWsCall(op, T), params(p) {}
    Params params;
};

class OpCmdHttpReq : public OpCmdEvent {
public:
    OpCmdHttpReq(Sk::OpId op, HttpReqType t) : OpCmdEvent(PendType::HttpReq, op), reqType(t) {}
    HttpReqType reqType;
};

template <HttpReqType T>
class OpCmdHttpReqBySpec final : public OpCmdHttpReq {
public:
    typedef typename HttpParams<T>::type Params;
    OpCmdHttpReqBySpec(Sk::OpId op, const Params& p) : OpCmdHttpReq(op, T), params(p) {}
    Params params;
};

class OpCmdUserPresSub final : public OpCmdEvent {
public:
    OpCmdUserPresSub(Sk::OpId op, const QVector<SkId>& ids) : OpCmdEvent(PendType::UserPresSub, op), users(ids) {}
    QVector<SkId> users;
};

// ---- Pending records -----------------------------------------------------------

// Shared by the table and whoever handles the record; the count is plain
// (worker thread only).
class PendData {
public:
    PendData(PendType k, quint32 type) : kind(k), callType(type) {}
    virtual ~PendData();
    PendData(const PendData&) = delete;
    PendData& operator=(const PendData&) = delete;

    void ref() { ++refCount; }
    void deref()
    {
        if (--refCount == 0)
            delete this;
    }

    PendType kind;
    qint32 refCount = 0;
    QBasicTimer timer;
    QElapsedTimer sinceSent;
    quint32 callType;
    quint64 membershipCount = 0; // the writer's, when sent: what the reply may not undo came later
    quint64 msgWriteCount = 0;   // its ask number: live writes to messages and roots, and pages, after it have greater
    quint32 resetCount = 0;      // the worker's, when sent: a reply after a reset is stale
    qint64 askedMs = 0;          // MoxClock::monotonicMs() when sent
};

// A counted reference to a record.
class PendRef {
public:
    PendRef() = default;
    explicit PendRef(PendData* d) : d(d)
    {
        if (d)
            d->ref();
    }
    PendRef(const PendRef& o) : PendRef(o.d) {}
    PendRef& operator=(const PendRef& o)
    {
        PendRef tmp(o);
        std::swap(d, tmp.d);
        return *this;
    }
    ~PendRef()
    {
        if (d)
            d->deref();
    }
    PendData* get() const { return d; }
    PendData* operator->() const { return d; }

private:
    PendData* d = nullptr;
};

class PendWsCall : public PendData {
public:
    explicit PendWsCall(WsCallType t) : PendData(PendType::WsCall, quint32(t)) {}
    // Its text went out on an open socket: without an answer, the service
    // may still have acted on it.
    bool written = false;
};

class PendHttpReq : public PendData {
public:
    explicit PendHttpReq(HttpReqType t) : PendData(PendType::HttpReq, quint32(t)) {}
    QNetworkReply* reply = nullptr; // not owned; null once the time-out deleted it
    int timeoutMs = 0;              // as started
};

// What the reply handler needs: the request's parameters (and for a sent
// message the hash that recognises its echo).
template <WsCallType T>
class PendWsCallBySpec final : public PendWsCall {
public:
    typedef typename WsParams<T>::type Params;
    explicit PendWsCallBySpec(const Params& p) : PendWsCall(T), params(p) {}
    Params params;
    quint64 textHash = 0;
    // A sent message's echo already written: its ts and listed flag.
    SkTs echoTs;
    bool echoListed = false;
};

// The requests whose reply handler reads their parameters; the records of
// all others keep nothing.
template <HttpReqType T>
struct HttpRecKeepsParams : std::false_type {
};
#define SK_KEEPS(Name)                                                                                                 \
    template <>                                                                                                        \
    struct HttpRecKeepsParams<HttpReqType::Name> : std::true_type {                                                    \
    }
SK_KEEPS(EditMsg);
SK_KEEPS(DelMsg);
SK_KEEPS(ShareMsg);
SK_KEEPS(ChanHist);
SK_KEEPS(ThreadHist);
SK_KEEPS(ChansList);
SK_KEEPS(Mentions);
SK_KEEPS(FilesList);
SK_KEEPS(JoinChan);
SK_KEEPS(LeaveChan);
SK_KEEPS(OpenConvUsers);
SK_KEEPS(OpenConvChan);
SK_KEEPS(CloseConv);
SK_KEEPS(UserInfoQueryFallback);
#undef SK_KEEPS

template <HttpReqType T>
class PendHttpReqBySpec final : public PendHttpReq {
public:
    typedef
        typename std::conditional<HttpRecKeepsParams<T>::value, typename HttpParams<T>::type, NoParams>::type Params;
    explicit PendHttpReqBySpec(Params p = Params()) : PendHttpReq(T), params(std::move(p)) {}
    Params params;
};

namespace Pend {

struct Entry {
    Sk::OpId opId = 0;
    SrvId srvId = 0;
    PendRef rec;
};

class Container;

struct ContainerLoc {
    Container* table = nullptr; // null: not found
    int index = -1;
    bool found() const { return table != nullptr; }
};

// Entries in the order they were added; look-ups return the first match.
class Container {
public:
    Container() { m_entries.reserve(32); }

    void append(Sk::OpId op, SrvId srv, PendData* rec);
    ContainerLoc findByOpId(Sk::OpId op);
    ContainerLoc findBySrvId(SrvId srv);
    ContainerLoc findByTimerId(int timerId);
    void erase(const ContainerLoc& loc);

    int size() const { return m_entries.size(); }
    const Entry& at(int i) const { return m_entries.at(i); }
    const Entry& at(const ContainerLoc& loc) const { return m_entries.at(loc.index); }
    void clear() { m_entries.clear(); }

private:
    template <class Pred>
    ContainerLoc find(Pred p);
    QVector<Entry> m_entries;
};

} // namespace Pend

// The hash of a text's UTF-16 units; a sent message's echo has the same.
quint64 hashMsgText_QString(const QString& text);
quint64 hashMsgText_Utf16(const char16_t* units, size_t count);

// The worker's handler of a command while it runs. The send functions are
// the worker's, one per kind.
void cmdEvent(SkWsWorker* w, OpCmdEvent* cmd);
void sendWsCall(SkWsWorker* w, OpCmdWsCall* cmd);
void sendHttpReq(SkWsWorker* w, OpCmdHttpReq* cmd);
void sendUserPresSub(SkWsWorker* w, OpCmdUserPresSub* cmd);

} // namespace SkImpl
