/*
 * Sends one-off queries to the session serving a world and hands each response back to the handle
 * that asked. A start drops the previous wait, gets a fresh operation id and writes it to both the
 * handle and the manager's `waitingQueries` map before calling the session. `takeWaiting` undoes
 * both records when an answer comes in, and the functions set up by `registerKinds` then settle
 * the handle and run its callback. The map holds plain pointers to handles, so a handle has to be
 * released before it dies. Opening a direct conversation can skip the session: a channel found in
 * the database is delivered by a timer instead.
 */
#include "slack/model/SkQuery.h"

#include "slack/model/SkManagerPriv.h"
#include "slack/model/SkQueryAnswer.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QObject>
#include <QtCore/QTimerEvent>

using namespace SkMngImpl;
using SkQueryImpl::QueryBase;
using SkQueryImpl::QueryType;

// ---- Waiting entries -------------------------------------------------------------------

template <QueryType T>
void SkQueryImpl::release(QueryBase* q)
{
    // A reference into the handle, so the assignment at the end clears the handle's own id. A
    // second release then finds 0 and leaves the map alone, which lets a destructor run after
    // `cancel`.
    Sk::OpId& op = Access::opId(q);
    // A handle may outlive the manager. There is no map to clean then, but the id is still
    // cleared.
    if (op != 0 && g_managerPriv)
        removeWaitingQuery<T>(g_managerPriv->waitingQueries, op);
    op = 0;
}

// The template body lives in this file while the header's inline destructors and `cancel` call it,
// so each kind needs an instantiation here. A new kind without one fails to link.
template void SkQueryImpl::release<SkQueryImpl::ChanNameType>(QueryBase*);
template void SkQueryImpl::release<SkQueryImpl::ChanPinsType>(QueryBase*);
template void SkQueryImpl::release<SkQueryImpl::UserListType>(QueryBase*);
template void SkQueryImpl::release<SkQueryImpl::UserNameType>(QueryBase*);
template void SkQueryImpl::release<SkQueryImpl::AttachOptionsType>(QueryBase*);
template void SkQueryImpl::release<SkQueryImpl::DiaglopOptionsType>(QueryBase*);
template void SkQueryImpl::release<SkQueryImpl::BupWagOptionsType>(QueryBase*);
template void SkQueryImpl::release<SkQueryImpl::FilesListType>(QueryBase*);
template void SkQueryImpl::release<SkQueryImpl::FileDeleteType>(QueryBase*);
template void SkQueryImpl::release<SkQueryImpl::MsgsSearchType>(QueryBase*);
template void SkQueryImpl::release<SkQueryImpl::BasicChansListType>(QueryBase*);
template void SkQueryImpl::release<SkQueryImpl::MentionsType>(QueryBase*);
template void SkQueryImpl::release<SkQueryImpl::OpenConvType>(QueryBase*);

// Takes the entry out of the map and returns it. An id of 0, an unknown id or a dead manager gives
// an empty entry, and so does a second answer with the same id.
SkQueryImpl::WaitingQuery SkQueryImpl::takeWaiting(Sk::OpId op)
{
    if (!g_managerPriv || op == 0)
        return {};
    auto& waiting = g_managerPriv->waitingQueries;
    const auto it = waiting.find(op);
    if (it == waiting.end())
        return {};
    // Copied before the erase, which invalidates `it`.
    const WaitingQuery w = it->second;
    waiting.erase(it);
    Access::opId(w.handle) = 0;
    return w;
}

// ---- Answers -----------------------------------------------------------------------------

namespace {

using Sk::Cue::Resp;

template <typename Q>
Q* handleOf(void* h)
{
    // The pointer was stored as a `QueryBase*`, so it must come back as one before the downcast.
    // Casting `void*` straight to `Q*` would skip any offset between the two.
    return static_cast<Q*>(static_cast<QueryBase*>(h));
}

// The response as the kind it must be; null for any other.
template <typename R>
const R* payloadOf(const Resp& r)
{
    return r.type == R::Type ? static_cast<const R*>(&r) : nullptr;
}

template <typename T>
Sk::Slice<const T> argOf(const Sk::Slice<T>& s)
{
    return Sk::Slice<const T>(s.ptr, s.count);
}
template <typename T>
const QVector<T>& argOf(const QVector<T>& v)
{
    return v;
}

// Clears the handle's id but not its map entry; that has to be taken out separately, as
// `takeWaiting` does.
void settle(void* h, const Resp&)
{
    SkQueryImpl::Access::opId(static_cast<QueryBase*>(h)) = 0;
}

// `Field` picks the member of the response that the callback receives, for example `pins` of
// `FetchChanPins`. A response of another kind calls nothing.
template <typename Q, typename R, auto Field>
void resultWith(void* h, const Resp& r)
{
    Q* q = handleOf<Q>(h);
    const R* p = payloadOf<R>(r);
    // The callback may destroy the handle, so `q` must not be touched after this call.
    if (p && q->callback())
        q->callback()(q, argOf(p->*Field));
}

// For kinds whose callback takes the handle alone; the response is not looked at.
template <typename Q>
void resultPlain(void* h, const Resp&)
{
    Q* q = handleOf<Q>(h);
    if (q->callback())
        q->callback()(q);
}

template <typename Q>
void failure(void* h, int)
{
    Q* q = handleOf<Q>(h);
    if (q->failureCallback())
        q->failureCallback()(q);
}

template <typename Q, typename R>
void optionsResult(void* h, const Resp& r)
{
    Q* q = handleOf<Q>(h);
    const R* p = payloadOf<R>(r);
    // Both the table and its entries are optional, so each is tested before the call.
    if (p && q->callbacks() && q->callbacks()->results)
        q->callbacks()->results(q, p->groups);
}

template <typename Q>
void optionsError(void* h, int code)
{
    Q* q = handleOf<Q>(h);
    // The code must already be an `OptionsQueryError` value, such as 4 for `TimedOut`; the cast
    // does no mapping.
    if (q->callbacks() && q->callbacks()->error)
        q->callbacks()->error(q, Sk::OptionsQueryError(code));
}

// A conversation opened with users names its channel; one opened by channel
// is the channel asked for, unless it failed.
void settleOpenConv(void* h, const Resp& r)
{
    auto* q = handleOf<Sk::OpenConvQuery>(h);
    // This function is registered in place of `settle`, so it has to clear the id itself.
    SkQueryImpl::Access::opId(q) = 0;
    SkId chan;
    if (const auto* u = payloadOf<Sk::Cue::OpenConvUsers>(r))
        chan = u->chan;
    else if (r.type == Sk::Cue::RespType::OpenConvChan && r.error == Sk::Cue::RespError::None)
        chan = SkQueryImpl::Access::requestedChan(q);
    // Written even when `chan` stayed null, so a failed answer reads as 0. It must happen before
    // the result callback, which reads the channel from the handle.
    SkQueryImpl::Access::setResolvedChan(q, chan);
}

void registerKinds()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    using namespace Sk;
    using namespace SkQueryImpl;
    // A kind registered without an error function has no failure callback to tell. Kinds that
    // don't name a settle function get the plain one.
    const auto reg = [](QueryType t, void (*result)(void*, const Resp&), void (*error)(void*, int) = nullptr,
                         void (*settleFn)(void*, const Resp&) = settle) {
        QueryKindOps ops;
        ops.settle = settleFn;
        ops.result = result;
        ops.error = error;
        setQueryKindOps(t, ops);
    };
    reg(ChanNameType, resultWith<ChanNameQuery, Cue::ChanNameQuery, &Cue::ChanNameQuery::results>);
    reg(ChanPinsType, resultWith<ChanPinsQuery, Cue::FetchChanPins, &Cue::FetchChanPins::pins>);
    reg(UserListType, resultWith<UserListQuery, Cue::UserListQuery, &Cue::UserListQuery::users>);
    reg(UserNameType, resultWith<UserNameQuery, Cue::UserNameQuery, &Cue::UserNameQuery::results>);
    reg(AttachOptionsType, optionsResult<AttachOptionsQuery, Cue::AttachOptions>, optionsError<AttachOptionsQuery>);
    reg(DiaglopOptionsType, optionsResult<DiaglopOptionsQuery, Cue::DiaglopSuggests>,
        optionsError<DiaglopOptionsQuery>);
    reg(BupWagOptionsType, optionsResult<BupWagOptionsQuery, Cue::FetchBupWagOptions>,
        optionsError<BupWagOptionsQuery>);
    reg(FilesListType, resultWith<FilesListQuery, Cue::FetchFilesList, &Cue::FetchFilesList::files>,
        failure<FilesListQuery>);
    reg(FileDeleteType, resultPlain<FileDeleteQuery>, failure<FileDeleteQuery>);
    reg(MsgsSearchType, resultWith<MsgsSearchQuery, Cue::SearchMsgs, &Cue::SearchMsgs::msgs>, failure<MsgsSearchQuery>);
    reg(BasicChansListType, resultPlain<BasicChansListQuery>);
    reg(MentionsType, resultWith<MentionsQuery, Cue::FetchMentions, &Cue::FetchMentions::msgs>);
    reg(OpenConvType, resultPlain<OpenConvQuery>, nullptr, settleOpenConv);
}

// The session serving the world, for a start whose preconditions held; the
// handle waits under a fresh id. `send` gets the session and the id.
template <QueryType T, typename Send>
void sendQuery(QueryBase* q, SkWorld world, Send&& sendFn)
{
    FullSession* s = getSessionForWorld(world);
    // Without a session the start ends quietly: nothing waits and no callback runs.
    if (!s)
        return;
    const Sk::OpId op = newOpId(UsesGM(), s);
    // 0 means "not waiting" in a handle, so it can't serve as an id.
    if (op == 0)
        return;
    registerKinds();
    // The id and the map entry are in place before the send, so the answer can be matched however
    // early it comes.
    SkQueryImpl::Access::opId(q) = op;
    g_managerPriv->waitingQueries[op] = SkQueryImpl::WaitingQuery{T, q, s->sessId};
    sendFn(s->sess, op);
}

// Every start: drop the previous wait, then send when the preconditions hold.
template <typename Q, typename Send>
void startQuery(Q* q, SkWorld world, bool preconditions, Send&& sendFn)
{
    // Runs even if the preconditions fail. A name search restarted with an empty text thus cancels
    // the earlier search and sends nothing.
    SkQueryImpl::release<Q::Type>(q);
    if (preconditions)
        sendQuery<Q::Type>(q, world, std::forward<Send>(sendFn));
}

} // namespace

// ---- Starts ------------------------------------------------------------------------------

void Sk::ChanNameQuery::startSearch(SkWorld world, const QString& text, int count, const Options& options)
{
    // `sendQuery` calls the lambda before it returns, so capturing the arguments by reference is
    // fine here and in the starts below.
    startQuery(this, world, count >= 1 && !text.isEmpty(), [&](SkSession* s, OpId op) {
        ChanNameQueryParams p;
        p.query = text;
        p.count = count;
        // Keeps the two defined bits: 6 is sent as 2.
        p.options = quint8(options & 3);
        s->chanNameQuery(op, p);
    });
}

void Sk::ChanPinsQuery::start(SkWorld world, SkId chan)
{
    startQuery(this, world, !chan.isNull(), [&](SkSession* s, OpId op) { s->fetchChanPins(op, chan); });
}

void Sk::UserQueryImpl::startWithParams(UserListQuery* q, SkWorld world, SkId chan, const QString& text)
{
    startQuery(q, world, true, [&](SkSession* s, OpId op) {
        UserListQueryParams p;
        p.query = text;
        // An empty channel list stands for the whole workspace.
        if (!chan.isNull())
            p.chans.append(chan);
        p.count = 100;
        p.index = text.isEmpty() ? 1 : 2;
        p.filter = 1;
        p.options = text.isEmpty() ? UserListQueryParams::PresentFirst : UserListQueryParams::SearchProfileFields;
        s->userListQuery(op, p);
    });
}

void Sk::UserListQuery::startAsChan(SkWorld world, SkId chan, const QString& text)
{
    UserQueryImpl::startWithParams(this, world, chan, text);
}

void Sk::UserListQuery::startAsWorkspace(SkWorld world, const QString& text)
{
    UserQueryImpl::startWithParams(this, world, SkId(), text);
}

void Sk::UserNameQuery::startSearch(SkWorld world, const QString& text, int count, const Options& options)
{
    startQuery(this, world, true, [&](SkSession* s, OpId op) {
        UserNameQueryParams p;
        p.query = text;
        p.count = count;
        p.options = quint8(options & UserNameQueryParams::SkipDeleted);
        // Added after the mask, so this bit follows the workspace's setting and can't be set
        // through `options`.
        if (s->wspaceInfo().preferRealNames())
            p.options |= UserNameQueryParams::PreferRealName;
        s->userNameQuery(op, p);
    });
}

void Sk::AttachOptionsQuery::start(SkWorld world, SkId service, const QByteArray& payload)
{
    startQuery(this, world, !service.isNull(),
        [&](SkSession* s, OpId op) { s->fetchAttachOptions(op, service, payload); });
}

void Sk::DiaglopOptionsQuery::start(SkWorld world, const QByteArray& dialogId, const QByteArray& elementName,
    const QString& typed)
{
    startQuery(this, world, true, [&](SkSession* s, OpId op) { s->diaglopSuggests(op, dialogId, elementName, typed); });
}

void Sk::BupWagOptionsQuery::start(SkWorld world, SkId chan, SkId service, SkTs message, bool ephemeral,
    const TopBup& bup, const BupWagSelector& selector, const QString& typed)
{
    startQuery(this, world, !chan.isNull() && !service.isNull() && !message.isNull(), [&](SkSession* s, OpId op) {
        FetchBupWagOptionsParams p;
        p.chan = chan;
        p.serviceId = service;
        p.ts = message;
        p.blockId = bup.bupId();
        p.actionId = selector.wagId();
        p.value = typed;
        p.ephemeral = ephemeral;
        s->fetchBupWagOptions(op, p);
    });
}

void Sk::FilesListQuery::start(SkWorld world, SkId user)
{
    startQuery(this, world, true, [&](SkSession* s, OpId op) {
        FetchFilesListParams p;
        p.user = user;
        p.types = 1; // every type
        s->fetchFilesList(op, p);
    });
}

void Sk::FileDeleteQuery::start(SkWorld world, SkId file)
{
    startQuery(this, world, !file.isNull(), [&](SkSession* s, OpId op) { s->deleteFile(op, file); });
}

void Sk::MsgsSearchQuery::start(SkWorld world, const QString& text, Options options)
{
    startQuery(this, world, true, [&](SkSession* s, OpId op) {
        SearchMsgsParams p;
        p.query = text;
        // Compares the whole value, not a bit: 1 gives 0, sorting by time, while 0, 2 or 3 give 1,
        // sorting by score.
        p.sort = options == 1 ? 0 : 1;
        s->searchMsgs(op, p);
    });
}

void Sk::BasicChansListQuery::fetchIfNecessary(SkWorld world)
{
    SkQueryImpl::release<Type>(this);
    FullSession* s = getSessionForWorld(world);
    if (!s || s->flag(FullSession::BasicChansListFetched))
        return;
    // Set when the request goes out, not when the answer arrives, so another handle asking in the
    // meantime doesn't send a second one.
    s->setFlag(FullSession::BasicChansListFetched, true);
    sendQuery<Type>(this, world, [](SkSession* sess, OpId op) {
        FetchChansListParams p;
        p.kinds = 0; // public channels
        p.limit = 1000;
        sess->fetchChansList(op, p);
    });
}

void Sk::MentionsQuery::start(SkWorld world, Options options)
{
    startQuery(this, world, true, [&](SkSession* s, OpId op) {
        FetchMentionsParams p;
        p.mode = 1;
        // Higher bits are dropped: 18 is sent as 2.
        p.options = quint8(options & 0xF);
        s->fetchMentions(op, p);
    });
}

// ---- Opening a conversation ----------------------------------------------------------------

namespace Sk {
namespace OpenConvQueryImpl {

// Delivers an answer found locally on a later event-loop pass, as if it had
// come from the service.
class Timer : public QObject {
public:
    explicit Timer(OpenConvQuery* q) : query(q) {}

    QBasicTimer timer;
    // Not owned. The query owns this timer through `m_timer`, so the pointer stays valid for the
    // timer's life.
    OpenConvQuery* query;

protected:
    void timerEvent(QTimerEvent* e) override
    {
        if (e->timerId() != timer.timerId())
            return QObject::timerEvent(e);
        // A `QBasicTimer` repeats until stopped. Stopping it before the callback makes it fire
        // once, and leaves a restart made inside the callback running.
        timer.stop();
        // The callback may destroy the query and this timer with it.
        if (query->m_cb)
            query->m_cb(query);
    }
};

} // namespace OpenConvQueryImpl
} // namespace Sk

// Defined here because `m_timer` needs the complete `Timer` type, which the header only declares.
Sk::OpenConvQuery::OpenConvQuery() = default;

Sk::OpenConvQuery::~OpenConvQuery()
{
    SkQueryImpl::release<Type>(this);
}

// Each start calls this first, so a channel from an earlier run can't be taken for the new answer.
void Sk::OpenConvQuery::cancel()
{
    SkQueryImpl::release<Type>(this);
    if (m_timer)
        m_timer->timer.stop();
    m_chan = SkId();
    m_requested = SkId();
}

bool Sk::OpenConvQuery::isRunning() const
{
    // A query waits either for the session or for the local timer.
    return m_op != 0 || (m_timer && m_timer->timer.isActive());
}

void Sk::OpenConvQuery::startSingleUser(SkWorld world, SkId user)
{
    cancel();
    if (user.isNull())
        return;
    const DbConnRef conn = getWorldDbConn(world);
    if (conn.conn()) {
        Stmt st(conn,
            "\n            select id from channel_direct\n            where user_id = ? and is_open = 1\n        ");
        st.bindAll(user);
        // No row gives a null id, and the query then goes to the service.
        const SkId found = st.step() ? st.colSkId(0) : SkId();
        if (!found.isNull()) {
            // Stored now because the timer event just runs the callback and carries no result.
            m_chan = found;
            if (!m_timer)
                m_timer.reset(new OpenConvQueryImpl::Timer(this));
            // A zero interval fires on the next event-loop pass, so the callback never runs inside
            // this call.
            m_timer->timer.start(0, m_timer.get());
            return;
        }
    }
    sendQuery<Type>(this, world, [user](SkSession* s, OpId op) { s->openConvByUsers(op, {user}); });
}

void Sk::OpenConvQuery::startMultiUser(SkWorld world, const QVector<SkId>& users)
{
    cancel();
    if (!users.isEmpty())
        sendQuery<Type>(this, world, [&users](SkSession* s, OpId op) { s->openConvByUsers(op, users); });
}

void Sk::OpenConvQuery::startChan(SkWorld world, SkId chan)
{
    cancel();
    if (chan.isNull())
        return;
    // Has to follow `cancel`, which clears it. `settleOpenConv` reads it back as the resolved
    // channel when the answer has no error.
    m_requested = chan;
    sendQuery<Type>(this, world, [chan](SkSession* s, OpId op) { s->openConvByChan(op, chan); });
}

QObject* SkQueryImpl::Access::timerOwner(Sk::OpenConvQuery* q)
{
    // Null until a first local answer has created the timer.
    return q->m_timer.get();
}

int SkQueryImpl::Access::timerId(const Sk::OpenConvQuery* q)
{
    return q->m_timer && q->m_timer->timer.isActive() ? q->m_timer->timer.timerId() : 0;
}

// ---- World accessors -------------------------------------------------------------------------

Sk::DbConnRef Sk::getWorldDbConn(SkWorld world)
{
    const FullSession* s = getSessionForWorld(world);
    return s ? s->dbConn : DbConnRef();
}

Sk::AuthInfo Sk::hack_getWorldAuthInfo(SkWorld world)
{
    const FullSession* s = getSessionForWorld(world);
    return s ? s->sess->authInfo() : AuthInfo();
}
