/*
 * Turns calls made on the session's own thread into events for a worker on a second thread, and
 * turns the worker's events back into delegate calls. The constructor starts the thread, moves the
 * worker there and posts InitializeEvent; later operations reach post() directly or through
 * postWs() and postHttp(). Results enter at event(), and handleResult() updates the cached state,
 * ids, database file or workspace before it tells the delegate about them. The private record has
 * no lock, so the session's methods belong on the session's thread. A delegate and the auth info
 * should be set before openConnection().
 */
#include "slack/session/SkSession.h"

#include "core/EvLogCore.h"
#include "core/MoxGlobalEvents.h"
#include "core/MoxWorkerThread.h"
#include "slack/session/SkSessionTestSeam.h"
#include "slack/session/SkWsWorker.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

using namespace SkImpl;

namespace Sk {

ISessionDelegate::~ISessionDelegate() = default;

// Folds the worker's finer states into the five that the delegate sees. Several inputs share one
// result: going from OpeningWebSocket to AwaitingHello gives Connecting twice, and handleResult()
// drops the second.
ConnState connStateOfWorkerState(WkState s)
{
    switch (s) {
    case WkState::OpeningWebSocket:
    case WkState::AwaitingHello:
        return ConnState::Connecting;
    case WkState::Running:
        return ConnState::Connected;
    case WkState::DisconnectingOnError:
    case WkState::DisconnectingExplicitly:
        return ConnState::Disconnecting;
    // A disconnect caused by a machine wake or an expired reconnect URL counts as Reconnecting,
    // unlike one made on error or on request, which shows as Disconnecting.
    case WkState::ReopeningWebSocket:
    case WkState::AwaitingReconnHello:
    case WkState::DisconnectingOnExpiredReconnUrl:
    case WkState::DisconnectingOnMachineWake:
    case WkState::WaitingToRetry:
        return ConnState::Reconnecting;
    // A worker state not listed above reads as Disconnected, so a newly added one needs its own
    // case if it means anything else.
    default:
        return ConnState::Disconnected;
    }
}

} // namespace Sk

class SkSessionPrivate {
public:
    // Not owned. It may be null or change during a callback, so handleResult() reads it again
    // after calling out.
    Sk::ISessionDelegate* delegate = nullptr;
    SkWsWorker* worker = nullptr;
    QThread* thread = nullptr;
    // Set by setAuthInfo(); the hello then overwrites user id, team id and domain, while the token
    // stays as the caller gave it.
    Sk::AuthInfo auth;
    Sk::DbFileRef dbFile;
    Sk::WspaceInfo wspace;
    // The last state passed on, kept so that a repeated one can be recognised and not reported
    // again.
    Sk::ConnState state = Sk::ConnState::Disconnected;
};

namespace {
// The limit is inclusive: 500 ids are posted to the worker, 501 are answered by userPresSub()
// itself.
constexpr int kMaxPresSubIds = 500;
}

SkSession::SkSession(QObject* parent) : QObject(parent), d(new SkSessionPrivate)
{
    // Qt refuses to move an object that has a parent to another thread, so the worker must not
    // become a QObject child of the session.
    d->worker = new SkWsWorker(this);
    d->thread = new QThread(this);
    d->thread->setObjectName(QStringLiteral("SlackSession"));
    d->thread->start(QThread::InheritPriority);
    // From here on, events posted to the worker are handled on the new thread.
    d->worker->moveToThread(d->thread);
    // Without the global events object the session still works, but gets no wake notice. The
    // queued connection makes machineDidWake() run on the worker's thread, whichever thread emits
    // the signal.
    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::machineMayHaveAwoken, d->worker, &SkWsWorker::machineDidWake,
            Qt::QueuedConnection);
    // Posted inside the constructor, so it is queued ahead of any command a caller can post; Qt
    // delivers events of equal priority in posting order.
    post(new InitializeEvent);
}

// The worker lets go of everything and is deleted on its own thread; a slow
// one is waited for, with a note in the log.
SkSession::~SkSession()
{
    // Cleared first, so that a result handled while the worker is being ended can't call into a
    // delegate that may itself be going away.
    d->delegate = nullptr;
    SkWsWorker* worker = d->worker;
    MoxWorkerThread::endWorker(
        worker, d->thread, [worker] { worker->shutdown(); }, SkSessionTestSeam::teardownWaitMs(),
        QStringLiteral("Slack session"));
}

// Qt takes ownership of the event and deletes it after delivery, so it must come from new and must
// not be touched after this call.
void SkSession::post(QEvent* e)
{
    QCoreApplication::postEvent(d->worker, e);
}

void SkSessionTestSeam::runOnWorker(SkSession* session, const std::function<void(SkWsWorker*)>& fn)
{
    // Taken out of the private record before the call, so the function run on the other thread
    // doesn't read that record.
    SkWsWorker* worker = session->d->worker;
    // The caller blocks until fn has run, which is why fn can be captured by reference. Calling
    // this from the worker's own thread would deadlock.
    QMetaObject::invokeMethod(
        worker, [worker, &fn] { fn(worker); }, Qt::BlockingQueuedConnection);
}

Sk::ISessionDelegate* SkSession::delegate() const
{
    return d->delegate;
}
// Takes effect with the next result handled. Nothing is replayed, so a delegate set late must ask
// connState(), dbFile() and the other getters for what it missed.
void SkSession::setDelegate(Sk::ISessionDelegate* del)
{
    d->delegate = del;
}
Sk::AuthInfo SkSession::authInfo() const
{
    return d->auth;
}

// Only stores the value: no event is posted, so a new token reaches the worker with the next
// openConnection().
void SkSession::setAuthInfo(const Sk::AuthInfo& auth)
{
    if (auth != d->auth)
        d->auth = auth;
}

void SkSession::openConnection()
{
    // Without a token nothing is posted, and the delegate hears nothing either.
    if (d->auth.token.isEmpty())
        return;
    post(new OpenConnEvent(d->auth));
}

void SkSession::closeConnection()
{
    post(new CloseConnEvent);
}
SkId SkSession::userId() const
{
    return d->auth.userId;
}
SkId SkSession::teamId() const
{
    return d->auth.teamId;
}
Sk::ConnState SkSession::connState() const
{
    return d->state;
}
Sk::DbFileRef SkSession::dbFile() const
{
    return d->dbFile;
}
Sk::WspaceInfo SkSession::wspaceInfo() const
{
    return d->wspace;
}

// T picks the command class and with it the parameter record it stores, so passing a record that
// doesn't convert to WsParams<T>::type fails to compile. Being defined here, the template can be
// used in this file alone.
template <WsCallType T, class P>
void SkSession::postWs(Sk::OpId op, const P& p)
{
    post(new OpCmdWsCallBySpec<T>(op, p));
}

// The same scheme for Web-API requests, with HttpParams<T> naming the record.
template <HttpReqType T, class P>
void SkSession::postHttp(Sk::OpId op, const P& p)
{
    post(new OpCmdHttpReqBySpec<T>(op, p));
}

// ---- Websocket calls -------------------------------------------------------------

void SkSession::sendMsg(Sk::OpId op, const Sk::SendMsgParams& p)
{
    postWs<WsCallType::SendMsgLite>(op, p);
}
void SkSession::chanInfoQuery(Sk::OpId op, const QVector<SkId>& chans)
{
    // One record type carries both channel and user ids; the call type tells the worker which they
    // are.
    postWs<WsCallType::ChanInfoQuery>(op, IdsParams{chans});
}
void SkSession::chanNameQuery(Sk::OpId op, const Sk::ChanNameQueryParams& p)
{
    postWs<WsCallType::ChanNameQuery>(op, p);
}
void SkSession::userListQuery(Sk::OpId op, const Sk::UserListQueryParams& p)
{
    postWs<WsCallType::UserListQuery>(op, p);
}
void SkSession::userInfoQuery(Sk::OpId op, const QVector<SkId>& users)
{
    postWs<WsCallType::UserInfoQuery>(op, IdsParams{users});
}
void SkSession::userNameQuery(Sk::OpId op, const Sk::UserNameQueryParams& p)
{
    postWs<WsCallType::UserNameQuery>(op, p);
}
void SkSession::chanUserCountQuery(Sk::OpId op, SkId chan)
{
    postWs<WsCallType::ChanUserCountQuery>(op, ChanParams{chan});
}

// A list the service would refuse is answered here, so its operation id is
// still freed.
void SkSession::userPresSub(Sk::OpId op, const QVector<SkId>& users)
{
    if (users.size() > kMaxPresSubIds) {
        // Posted to the session itself rather than handed to the delegate here, so the answer
        // arrives after this call has returned, as it does for an operation that went to the
        // worker.
        QCoreApplication::postEvent(this, new OpRespUserPresSub(op, Sk::Cue::RespError::Unknown));
        return;
    }
    post(new OpCmdUserPresSub(op, users));
}

// ---- Web-API requests ------------------------------------------------------------

void SkSession::editMsg(Sk::OpId op, const Sk::EditMsgParams& p)
{
    postHttp<HttpReqType::EditMsg>(op, p);
}
void SkSession::deleteMsg(Sk::OpId op, SkId chan, SkTs ts)
{
    postHttp<HttpReqType::DelMsg>(op, MsgRefParams{chan, ts});
}
void SkSession::shareMsg(Sk::OpId op, const Sk::ShareMsgParams& p)
{
    postHttp<HttpReqType::ShareMsg>(op, p);
}
void SkSession::uploadFile(Sk::OpId op, const Sk::UploadFileParams& p)
{
    postHttp<HttpReqType::UploadFile>(op, p);
}
void SkSession::deleteFile(Sk::OpId op, SkId file)
{
    postHttp<HttpReqType::DelFile>(op, FileParams{file});
}
void SkSession::fetchChanHist(Sk::OpId op, const Sk::FetchChanHistParams& p)
{
    postHttp<HttpReqType::ChanHist>(op, p);
}
void SkSession::fetchThreadHist(Sk::OpId op, const Sk::FetchThreadHistParams& p)
{
    postHttp<HttpReqType::ThreadHist>(op, p);
}
void SkSession::fetchChanPins(Sk::OpId op, SkId chan)
{
    postHttp<HttpReqType::ChanPins>(op, ChanParams{chan});
}
void SkSession::fetchChansList(Sk::OpId op, const Sk::FetchChansListParams& p)
{
    postHttp<HttpReqType::ChansList>(op, p);
}
void SkSession::fetchReadStates(Sk::OpId op)
{
    // The request type says everything, but the template still needs a record, hence the empty
    // one.
    postHttp<HttpReqType::ReadStates>(op, NoParams{});
}
void SkSession::fetchOwnThreads(Sk::OpId op)
{
    postHttp<HttpReqType::OwnThreads>(op, NoParams{});
}
void SkSession::fetchMentions(Sk::OpId op, const Sk::FetchMentionsParams& p)
{
    postHttp<HttpReqType::Mentions>(op, p);
}
void SkSession::fetchCustomEmoji(Sk::OpId op)
{
    postHttp<HttpReqType::CustomEmoji>(op, NoParams{});
}
void SkSession::fetchAppsList(Sk::OpId op)
{
    postHttp<HttpReqType::AppsList>(op, NoParams{});
}
void SkSession::fetchFilesList(Sk::OpId op, const Sk::FetchFilesListParams& p)
{
    postHttp<HttpReqType::FilesList>(op, p);
}
void SkSession::markConversation(Sk::OpId op, SkId chan, SkTs threadTs, SkTs ts)
{
    postHttp<HttpReqType::MarkConv>(op, MarkConvParams{chan, threadTs, ts});
}
void SkSession::markAllThreads(Sk::OpId op, SkTs ts)
{
    postHttp<HttpReqType::MarkAllThreads>(op, TsParams{ts});
}
void SkSession::addRemEmojiRxn(Sk::OpId op, SkId chan, SkTs ts, const QString& name, bool add)
{
    // One request type covers both directions; the add flag in the record chooses between adding
    // and removing.
    postHttp<HttpReqType::AddRemEmojiRxn>(op, EmojiRxnParams{chan, ts, name, add});
}
void SkSession::addRemPin(Sk::OpId op, SkId chan, SkTs ts, bool add)
{
    postHttp<HttpReqType::AddRemPin>(op, PinParams{chan, ts, add});
}
void SkSession::joinChan(Sk::OpId op, SkId chan)
{
    postHttp<HttpReqType::JoinChan>(op, ChanParams{chan});
}
void SkSession::leaveChan(Sk::OpId op, SkId chan)
{
    postHttp<HttpReqType::LeaveChan>(op, ChanParams{chan});
}
void SkSession::openConvByUsers(Sk::OpId op, const QVector<SkId>& users)
{
    postHttp<HttpReqType::OpenConvUsers>(op, IdsParams{users});
}
void SkSession::openConvByChan(Sk::OpId op, SkId chan)
{
    postHttp<HttpReqType::OpenConvChan>(op, ChanParams{chan});
}
void SkSession::closeConv(Sk::OpId op, SkId chan)
{
    postHttp<HttpReqType::CloseConv>(op, ChanParams{chan});
}
void SkSession::addRemThreadSubscr(Sk::OpId op, SkId chan, SkTs threadTs, SkTs lastRead, bool add)
{
    postHttp<HttpReqType::AddRemThreadSubscr>(op, ThreadSubscrParams{chan, threadTs, lastRead, add});
}
void SkSession::setMutedChans(Sk::OpId op, const QVector<SkId>& chans)
{
    postHttp<HttpReqType::SetMutedChans>(op, IdsParams{chans});
}
void SkSession::sendAttachAction(Sk::OpId op, SkId serviceId, const QByteArray& payload)
{
    postHttp<HttpReqType::AttachAction>(op, ServicePayloadParams{serviceId, payload});
}
void SkSession::fetchAttachOptions(Sk::OpId op, SkId serviceId, const QByteArray& payload)
{
    postHttp<HttpReqType::AttachSuggests>(op, ServicePayloadParams{serviceId, payload});
}
void SkSession::fetchDiaglop(Sk::OpId op, const QByteArray& diaglopId)
{
    // The three dialogue-like requests share one record. Fields that a request has no value for
    // are left empty: here all but the id.
    postHttp<HttpReqType::DiaglopDescr>(op, DiaglopParams{diaglopId, {}, {}, {}});
}
void SkSession::submitDiaglop(Sk::OpId op, const QByteArray& diaglopId, const QByteArray& submission)
{
    postHttp<HttpReqType::DiaglopSubmit>(op, DiaglopParams{diaglopId, submission, {}, {}});
}
void SkSession::diaglopSuggests(Sk::OpId op, const QByteArray& diaglopId, const QByteArray& elementName,
    const QString& value)
{
    // The record holds the element name as a QString, so the bytes are decoded as UTF-8 here.
    postHttp<HttpReqType::DiaglopSuggests>(op, DiaglopParams{diaglopId, {}, QString::fromUtf8(elementName), value});
}
void SkSession::fetchBupWagOptions(Sk::OpId op, const Sk::FetchBupWagOptionsParams& p)
{
    postHttp<HttpReqType::FetchBupWagOptions>(op, p);
}
void SkSession::sendBupWag(Sk::OpId op, SkId serviceId, const QByteArray& actions, const QByteArray& container)
{
    postHttp<HttpReqType::SendBupWag>(op, BupWagParams{serviceId, actions, container});
}
void SkSession::sendCram(Sk::OpId op, SkId chan, const QString& command, const QString& text)
{
    postHttp<HttpReqType::SendCram>(op, CramParams{chan, command, text});
}
void SkSession::sendChatAction(Sk::OpId op, SkId botId, const QString& payload)
{
    postHttp<HttpReqType::SendChatAction>(op, ChatActionParams{botId, payload});
}
void SkSession::searchMsgs(Sk::OpId op, const Sk::SearchMsgsParams& p)
{
    postHttp<HttpReqType::SearchMsgs>(op, p);
}
// Carries the same ids as userInfoQuery(), but as a Web-API request instead of a websocket call.
void SkSession::userInfoQueryFallback(Sk::OpId op, const QVector<SkId>& users)
{
    postHttp<HttpReqType::UserInfoQueryFallback>(op, IdsParams{users});
}

// Takes no operation id, so there is nothing an answer could be matched to.
void SkSession::deleteEphemMsg(SkId chan, SkTs ts)
{
    post(new DeleteEphemMsgEvent(chan, ts));
}

// ---- Results ---------------------------------------------------------------------

bool SkSession::event(QEvent* e)
{
    // Events of other types, such as timers and queued slot calls, must go to QObject or they
    // would stop working.
    if (e->type() != FromWkEventType)
        return QObject::event(e);
    // Qt deletes the event after this returns, so anything in a bundle that points into it is good
    // for the length of the callback only.
    handleResult(e);
    return true;
}

// Works in two passes. The first switch handles kinds that change the session's own fields, which
// must happen even with no delegate, or that are dropped; the second handles kinds that go on to
// the delegate.
void SkSession::handleResult(QEvent* ev)
{
    // The cast relies on FromWkEventType being used for FromWkEvent and its subclasses alone.
    auto* e = static_cast<FromWkEvent*>(ev);
    Sk::ISessionDelegate* del = d->delegate;
    switch (e->kind) {
    case FromWkKind::StateChanged: {
        const Sk::ConnState s = Sk::connStateOfWorkerState(static_cast<StateChangedEvent*>(e)->state);
        if (s == d->state)
            return;
        // Stored before the call, so connState() already agrees with the argument inside
        // connStateChanged().
        d->state = s;
        if (del)
            del->connStateChanged(s);
        return;
    }
    case FromWkKind::WorkerWarn:
        return;
    case FromWkKind::WorkerError:
        // Of the worker's errors, only a refused login is passed on.
        if (del && static_cast<WorkerErrorEvent*>(e)->error == WkError::AuthInvalid)
            del->webSocketAuthDidNotWork();
        return;
    case FromWkKind::DidInitialize:
        // Kept even when no delegate is set, so that dbFile() can be asked later.
        d->dbFile = static_cast<DidInitializeEvent*>(e)->file;
        if (del)
            del->dbFileChanged();
        return;
    case FromWkKind::GotInfoFromHello: {
        auto* h = static_cast<GotInfoFromHelloEvent*>(e);
        // The service's ids win over those from setAuthInfo(). When they already agree,
        // userAndTeamChanged() isn't called.
        if (h->userId != d->auth.userId || h->teamId != d->auth.teamId) {
            d->auth.userId = h->userId;
            d->auth.teamId = h->teamId;
            if (del)
                del->userAndTeamChanged();
            // The call may have replaced or dropped the delegate.
            del = d->delegate;
        }
        if (h->domain != d->auth.domain)
            d->auth.domain = h->domain;
        // Set after userAndTeamChanged() and before rtmHelloCompleted(), so wspaceInfo() still
        // returns the earlier value in the first callback and the new one in the second.
        d->wspace = h->wspace;
        if (!del)
            return;
        del->rtmHelloCompleted();
        // The delegate is read again because rtmHelloCompleted() may have changed it. The updates
        // follow as a bundle of their own, after the delegate knows that the hello is complete.
        if (d->delegate && !h->upd.isEmpty()) {
            Sk::Cue::Bundle b;
            setMiscUpdatesOnBundle(&b, &h->upd);
            d->delegate->cue(b);
        }
        return;
    }
    default:
        break;
    }
    // Results that reach this point without a delegate are dropped, not queued.
    if (!del)
        return; // kinds 5 to 9 need a delegate
    switch (e->kind) {
    case FromWkKind::OpResp:
        del->cue(static_cast<OpRespEvent*>(e)->bundle);
        return;
    case FromWkKind::Rtm: {
        auto* r = static_cast<RtmEvent*>(e);
        switch (r->subKind) {
        case RtmSubKind::CueEvents: {
            auto* g = static_cast<GenericCueEvents*>(r);
            // An empty batch would give the delegate a bundle with nothing in it, so it ends here.
            if (g->events.isEmpty() && g->upd.isEmpty())
                return;
            Sk::Cue::Bundle b;
            setMiscUpdatesOnBundle(&b, &g->upd);
            b.events = g->span();
            del->cue(b);
            return;
        }
        case RtmSubKind::MsgReceived: {
            auto* m = static_cast<MsgReceivedEvent*>(r);
            // The worker's event is rewritten as a cue event on the stack. A delegate that needs
            // it after cue() returns must make a copy.
            Sk::Cue::MsgEvent msg;
            msg.kind = m->kind;
            msg.subtype = m->subtype;
            msg.chan = m->chan;
            msg.user = m->user;
            msg.ts = m->ts;
            msg.threadTs = m->threadTs;
            msg.listedInChan = m->listedInChan;
            msg.textHash = m->textHash;
            const Sk::Cue::Event* one = &msg;
            Sk::Cue::Bundle b;
            // The bundle takes a list of event pointers, so a single event is passed as a list of
            // length 1 that starts at the local pointer.
            b.events = Sk::Slice<const Sk::Cue::Event*>(&one, 1);
            del->cue(b);
            return;
        }
        case RtmSubKind::PresUpdated: {
            auto* p = static_cast<PresUpdatedEvent*>(r);
            // Makes the event's list unshared before a slice is taken of it, so the slice refers
            // to storage that this event holds by itself.
            p->entries.detach();
            Sk::Cue::PresUpdatedEvent pe;
            pe.entries = Sk::Slice<Sk::Cue::PresUpdated>::of(p->entries);
            const Sk::Cue::Event* one = &pe;
            Sk::Cue::Bundle b;
            b.events = Sk::Slice<const Sk::Cue::Event*>(&one, 1);
            del->cue(b);
            return;
        }
        case RtmSubKind::TeamPrefsUpdated: {
            // Stored before cue(), so a delegate that reacts by calling wspaceInfo() gets the new
            // preferences.
            d->wspace = static_cast<TeamPrefsUpdatedEvent*>(r)->wspace;
            Sk::Cue::TeamPrefChangedEvent te;
            const Sk::Cue::Event* one = &te;
            Sk::Cue::Bundle b;
            b.events = Sk::Slice<const Sk::Cue::Event*>(&one, 1);
            del->cue(b);
            return;
        }
        }
        return;
    }
    case FromWkKind::MiscUpdates: {
        auto* m = static_cast<MiscUpdatesEvent*>(e);
        // As with an empty batch of cue events, the delegate isn't called for nothing.
        if (m->upd.isEmpty())
            return;
        Sk::Cue::Bundle b;
        setMiscUpdatesOnBundle(&b, &m->upd);
        del->cue(b);
        return;
    }
    case FromWkKind::ConnFailed:
        del->connFailed();
        return;
    case FromWkKind::DataInterrupted:
        del->dataInterrupted();
        return;
    default:
        return;
    }
}
