/*
 * Declares the session, the delegate interface it reports to and the connection states they share.
 * A caller picks an operation id, passes it to a request method and finds the outcome later in a
 * bundle given to ISessionDelegate::cue(). Connection changes, the hello and the database file
 * have callbacks of their own, and the getters return the values last received. The private record
 * and the worker are only forward-declared, so users of this header don't depend on either.
 */
#pragma once

// The GUI-thread face of one Slack connection. Every operation posts one
// command to the session's worker thread and returns; results come back as
// posted events and reach the delegate as plain calls on the GUI thread.

#include "slack/session/SkCue.h"
#include "slack/session/SkDb.h"
#include "slack/session/SkNet.h"
#include "slack/session/SkSessionPend.h"

#include <functional>
#include <QtCore/QObject>
#include <QtCore/QScopedPointer>

class SkSession;
class SkWsWorker;
class SkSessionPrivate;

namespace SkSessionTestSeam {
// For tests: runs fn on the worker's thread and returns once it has finished.
void runOnWorker(SkSession* session, const std::function<void(SkWsWorker*)>& fn);
}

namespace Sk {

// What connStateOfWorkerState() makes of the worker's state; several worker states share one value
// here.
enum class ConnState : qint32 {
    Disconnected = 0,
    Connecting = 1,
    Connected = 2,
    Disconnecting = 3,
    Reconnecting = 4,
};
ConnState connStateOfWorkerState(SkImpl::WkState s);

// Callbacks run inside the session's event handling, on the thread the session lives in, so a slow
// one holds up the results behind it.
class ISessionDelegate {
public:
    // Carries operation answers as well as live events. The bundle can point into objects that go
    // away when this returns, so copy what must be kept.
    virtual void cue(const Cue::Bundle& bundle) = 0;
    // Comes before rtmHelloCompleted() for the same hello, and only if the ids differ from those
    // held.
    virtual void userAndTeamChanged() = 0;
    // Called on real changes only: a worker step that maps to the same ConnState is not reported.
    virtual void connStateChanged(const ConnState& state) = 0;
    // dbFile() already returns the new file when this is called.
    virtual void dbFileChanged() = 0;
    virtual void webSocketAuthDidNotWork() = 0;
    // By now the ids, the domain and the workspace info from the hello are in place.
    virtual void rtmHelloCompleted() = 0;
    virtual void connFailed() = 0;
    virtual void dataInterrupted() = 0;
    virtual ~ISessionDelegate();
};

} // namespace Sk

class SkSession final : public QObject {
    Q_OBJECT
public:
    explicit SkSession(QObject* parent = nullptr);
    ~SkSession() override;

    Sk::ISessionDelegate* delegate() const;
    // The session doesn't own the delegate. Pass null before destroying it, or the session keeps a
    // dangling pointer.
    void setDelegate(Sk::ISessionDelegate* d);
    Sk::AuthInfo authInfo() const;
    void setAuthInfo(const Sk::AuthInfo& auth);
    // Returns at once; progress shows in connStateChanged(). With an empty token it does nothing.
    void openConnection();
    void closeConnection();
    // The id from setAuthInfo() until a hello brings a different one.
    SkId userId() const;
    SkId teamId() const;
    Sk::ConnState connState() const;
    Sk::DbFileRef dbFile() const;
    // Refreshed by each hello, and by a change of team preferences while a delegate is set.
    Sk::WspaceInfo wspaceInfo() const;

    // Websocket calls.
    void sendMsg(Sk::OpId op, const Sk::SendMsgParams& p);
    void chanInfoQuery(Sk::OpId op, const QVector<SkId>& chans);
    void chanNameQuery(Sk::OpId op, const Sk::ChanNameQueryParams& p);
    void userListQuery(Sk::OpId op, const Sk::UserListQueryParams& p);
    void userInfoQuery(Sk::OpId op, const QVector<SkId>& users);
    void userNameQuery(Sk::OpId op, const Sk::UserNameQueryParams& p);
    void chanUserCountQuery(Sk::OpId op, SkId chan);
    // More than 500 ids are answered at once with error 1 and not sent.
    void userPresSub(Sk::OpId op, const QVector<SkId>& users);

    // Web-API requests.
    void editMsg(Sk::OpId op, const Sk::EditMsgParams& p);
    void deleteMsg(Sk::OpId op, SkId chan, SkTs ts);
    void shareMsg(Sk::OpId op, const Sk::ShareMsgParams& p);
    void uploadFile(Sk::OpId op, const Sk::UploadFileParams& p);
    void deleteFile(Sk::OpId op, SkId file);
    void fetchChanHist(Sk::OpId op, const Sk::FetchChanHistParams& p);
    void fetchThreadHist(Sk::OpId op, const Sk::FetchThreadHistParams& p);
    void fetchChanPins(Sk::OpId op, SkId chan);
    void fetchChansList(Sk::OpId op, const Sk::FetchChansListParams& p);
    void fetchReadStates(Sk::OpId op);
    void fetchOwnThreads(Sk::OpId op);
    void fetchMentions(Sk::OpId op, const Sk::FetchMentionsParams& p);
    void fetchCustomEmoji(Sk::OpId op);
    void fetchAppsList(Sk::OpId op);
    void fetchFilesList(Sk::OpId op, const Sk::FetchFilesListParams& p);
    void markConversation(Sk::OpId op, SkId chan, SkTs threadTs, SkTs ts);
    void markAllThreads(Sk::OpId op, SkTs ts);
    void addRemEmojiRxn(Sk::OpId op, SkId chan, SkTs ts, const QString& name, bool add);
    void addRemPin(Sk::OpId op, SkId chan, SkTs ts, bool add);
    void joinChan(Sk::OpId op, SkId chan);
    void leaveChan(Sk::OpId op, SkId chan);
    void openConvByUsers(Sk::OpId op, const QVector<SkId>& users);
    void openConvByChan(Sk::OpId op, SkId chan);
    void closeConv(Sk::OpId op, SkId chan);
    void addRemThreadSubscr(Sk::OpId op, SkId chan, SkTs threadTs, SkTs lastRead, bool add);
    void setMutedChans(Sk::OpId op, const QVector<SkId>& chans);
    void sendAttachAction(Sk::OpId op, SkId serviceId, const QByteArray& payload);
    void fetchAttachOptions(Sk::OpId op, SkId serviceId, const QByteArray& payload);
    void fetchDiaglop(Sk::OpId op, const QByteArray& diaglopId);
    void submitDiaglop(Sk::OpId op, const QByteArray& diaglopId, const QByteArray& submission);
    void diaglopSuggests(Sk::OpId op, const QByteArray& diaglopId, const QByteArray& elementName, const QString& value);
    void fetchBupWagOptions(Sk::OpId op, const Sk::FetchBupWagOptionsParams& p);
    void sendBupWag(Sk::OpId op, SkId serviceId, const QByteArray& actions, const QByteArray& container);
    void sendCram(Sk::OpId op, SkId chan, const QString& command, const QString& text);
    void sendChatAction(Sk::OpId op, SkId botId, const QString& payload);
    void searchMsgs(Sk::OpId op, const Sk::SearchMsgsParams& p);
    void userInfoQueryFallback(Sk::OpId op, const QVector<SkId>& users);

    // Local only: removes an ephemeral message; no answer.
    void deleteEphemMsg(SkId chan, SkTs ts);

    // The entry point for results from the worker; other events go on to QObject.
    bool event(QEvent* e) override;

private:
    // Takes over the event, which must be allocated with new.
    void post(QEvent* e);
    template <SkImpl::WsCallType T, class P>
    void postWs(Sk::OpId op, const P& p);
    template <SkImpl::HttpReqType T, class P>
    void postHttp(Sk::OpId op, const P& p);
    void handleResult(QEvent* e);
    // Lets the test helper reach the worker through the private record.
    friend void SkSessionTestSeam::runOnWorker(SkSession*, const std::function<void(SkWsWorker*)>&);

    // SkSessionPrivate is incomplete here, so the destructor has to be defined where the full type
    // is known.
    QScopedPointer<SkSessionPrivate> d;
};
