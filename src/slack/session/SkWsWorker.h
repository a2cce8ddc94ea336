#pragma once

// The session's worker: lives on the session's own thread and does all of its
// network and database work. It keeps the real-time websocket (open, keep
// alive, retry, close), creates the session database, passes operations
// through while running and answers each of them exactly once.

#include "slack/session/SkSlogger.h"
#include "slack/session/SkWkDb.h"
#include "slack/session/SkWkEvents.h"

#include <memory>
#include <QtCore/QBasicTimer>
#include <QtCore/QDir>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QVector>
#include <QtNetwork/QAbstractSocket>
#include <QtNetwork/QNetworkCookie>

class QHttpPart;
class QNetworkAccessManager;
class QNetworkReply;
class QWebSocket;
class SkSession;

namespace Sk {
// "slack_sessions" in the application data directory; the disk is not touched.
QString sessionDataDirPath();
}

namespace SkImpl {

enum class WsOpenMode { Fresh = 0, Reconnect = 1 };

typedef QVector<std::pair<const char*, QByteArray>> FormFields;

// Non-empty and not of the session token style.
bool tokenRequiresCookies(const QString& token);
// name=value pairs joined by "; ". A cookie whose name or value holds a
// control character or ";" is left out: it could add headers or cookies.
QByteArray makeJoinedRawCookieHeaderValue(const QList<QNetworkCookie>& cookies);
// The ids' texts joined by commas; null ids are left out.
QByteArray commaSeparatedStringOfSkIds(const QVector<SkId>& ids);
// POSTs the form (file parts, the fields in order, then "token") to `url`;
// the cookie header goes only to the service's own hosts.
QNetworkReply* makeMultiPartRequest(QNetworkAccessManager* nam, const QUrl& url, const QByteArray& cookieHeader,
    const QString& token, const FormFields& fields, const QVector<QHttpPart>& fileParts,
    const QVector<QObject*>& owned);

QDir sessionsDirCreated(bool* ok);
// A name that does not exist yet in `dir` (six tries); empty when all six did.
QString genRandomSessionDbFilePath(const QDir& dir, QString* name);

} // namespace SkImpl

class SkWsWorker final : public QObject {
    Q_OBJECT
public:
    explicit SkWsWorker(SkSession* session);
    ~SkWsWorker() override;

    bool event(QEvent* e) override;

    void postToSession(QEvent* e);
    SkImpl::WkState state() const { return m_state; }
    SkImpl::WkDb& db() { return *m_db; }
    SkSlogger log(EvLog::Severity s) const { return SkSlogger(m_session, s); }

    // The connection's operations, for the request and event handlers.
    void setWkState(SkImpl::WkState s);
    void sendWarning(SkImpl::WkWarn w, const QString& text);
    void disconnectWithFailure(SkImpl::WkError e, const QString& text);
    SkImpl::SrvId takeSrvId() { return m_srvIdCounter++; }
    SkId selfId() const { return m_selfId; }
    SkId teamId() const { return m_teamId; }
    void setOwnIds(SkId self, SkId team)
    {
        m_selfId = self;
        m_teamId = team;
    }
    // A hello arrived: the retries start over.
    void markReconnected();
    qint64 reconnectedAtMs() const { return m_reconnectedAtMs; }
    quint32 resetCount() const { return m_resetCount; }
    const QString& reconnectUrl() const { return m_reconnectUrl; }
    // Callers check the URL is the service's own.
    void setReconnectUrl(const QString& url) { m_reconnectUrl = url; }
    SkImpl::Pend::Container& pend() { return m_pend; }
    // The ts a send's reply named belongs to that send: its echo is never
    // taken for another send's. The newest few hundred are kept.
    void noteReplyNamedTs(SkId chan, SkTs ts);
    bool replyNamedTs(SkId chan, SkTs ts) const { return m_replyNamed.contains(qMakePair(chan, ts)); }
    const Sk::WspaceInfo& wspace() const { return m_wspace; }
    void setWspace(const Sk::WspaceInfo& w) { m_wspace = w; }
    // One text from the socket, as it arrived.
    void handleText(const QString& text);
    // Running on `file` as `self` in `team`, with no socket: texts go
    // through handleText. For a worker made without a session (its results
    // are dropped), as fuzzing and benchmarks use it.
    void runWithoutSocket(const Sk::DbFileRef& file, SkId self, SkId team);
    // The same, but awaiting the hello of a fresh connection.
    void awaitHelloWithoutSocket(const Sk::DbFileRef& file);
    // Lets go of the socket, requests, timers and database, on the worker's
    // thread, right before the session deletes it there.
    void shutdown();
    bool hasSocket() const { return m_socket != nullptr; }
    // One text message; nothing without an open socket. Whether it went out.
    bool sendText(const QString& text);
    // The keep-alive timers, for tests that fire them.
    int pingTimerId() const { return m_pingTimer.timerId(); }
    int tickleTimerId() const { return m_tickleTimer.timerId(); }
    // When the socket last came up or received a frame (MoxClock::monotonicMs()).
    qint64 lastFrameMs() const { return m_lastFrameMs; }
    // Sends one web-API request and records it as pending; an upload goes to
    // the upload host.
    void sendWebApi(SkImpl::OpCmdHttpReq* cmd, SkImpl::PendHttpReq* rec, const char* method,
        const SkImpl::FormFields& fields, const QVector<QHttpPart>& fileParts, const QVector<QObject*>& owned);
    void postHttpRespError(Sk::OpId op, SkImpl::HttpReqType type, Sk::Cue::RespError error);
    // Forgets the write records no request still out, nor any asked later,
    // can read: a row's stamp matters only to a page asked less than the
    // replica allowance after it, however late that page lands.
    void forgetOldWrites();
    // The answer to a send whose echo was stored (at its echo ts) while its
    // reply was lost or unusable: delivered.
    SkImpl::OpRespEvent* sendDeliveredByEcho(Sk::OpId op,
        const SkImpl::PendWsCallBySpec<SkImpl::WsCallType::SendMsgLite>& send) const;

public Q_SLOTS:
    void machineDidWake();

protected:
    void timerEvent(QTimerEvent* e) override;

private Q_SLOTS:
    void webSocketStateChanged(QAbstractSocket::SocketState state);
    void webSocketError(QAbstractSocket::SocketError error);
    void webSocketTextMessageReceived(const QString& text);
    // Any frame, also one piece of a text still arriving, or a pong.
    void webSocketFrameReceived();
    void jsonFetchFinished();

private:
    void handleCommand(SkImpl::ToWkEvent* e);
    void initialize();
    void answerOffline(SkImpl::OpCmdEvent* cmd);
    void deleteEphemMsg(SkImpl::DeleteEphemMsgEvent* e);
    void openRequest(const Sk::AuthInfo& auth);
    void closeRequest();
    void openWebSocket(SkImpl::WsOpenMode mode);
    void webSocketUp();
    void webSocketDown();
    void retryPath();
    void socketRetryTimeout();
    void socketForceCloseTimeout();
    void sendKeepAlive(const char* type);
    void pingTick();
    void abortForReconnect(const char* why);
    void workerJsonEvent(const SkJs::Obj& o);
    void awaitingHelloEvent(const SkJs::Obj& o);
    void reconnectionHello(const SkJs::Obj& o);
    void runningEvent(const SkJs::Obj& o);
    void operationTimedOut(const SkImpl::Pend::ContainerLoc& loc);
    // False with the error answer in `failure` (not posted) when the reply's
    // "ok" is not true.
    bool passedOk(SkImpl::HttpReqType type, const SkJs::Obj& root, Sk::OpId op, SkImpl::OpRespEvent** failure);
    SkImpl::OpRespEvent* httpRespError(Sk::OpId op, SkImpl::HttpReqType type, Sk::Cue::RespError error);

    SkSession* m_session;
    QWebSocket* m_socket = nullptr;
    SkImpl::WkState m_state = SkImpl::WkState::Inactive;
    // One counter for the worker's life: a reply of an old connection can
    // never match a call of a new one.
    SkImpl::SrvId m_srvIdCounter = 16385;
    QBasicTimer m_pingTimer;
    QBasicTimer m_tickleTimer;
    QBasicTimer m_retryTimer;
    QBasicTimer m_forceCloseTimer;
    QString m_token;
    QString m_domain;
    QByteArray m_cookieHeader;
    QString m_reconnectUrl;
    QString m_hostId;
    QString m_region;
    qint64 m_lastReceivedMs = 0;  // wall clock
    qint64 m_reconnectedAtMs = 0; // wall clock
    qint64 m_lastFrameMs = 0;     // monotonic: the socket coming up, then every frame
    int m_retryCount = 0;
    quint32 m_resetCount = 0; // resets of the server state the session was told of
    QAbstractSocket::SocketState m_prevSocketState = QAbstractSocket::UnconnectedState;
    SkId m_selfId;
    SkId m_teamId;
    Sk::WspaceInfo m_wspace;

    Sk::DbFileRef m_dbFile;
    std::unique_ptr<SkImpl::WkDb> m_db;
    QNetworkAccessManager* m_nam = nullptr;
    SkImpl::Pend::Container m_pend;
    QSet<QPair<SkId, SkTs>> m_replyNamed;
    QVector<QPair<SkId, SkTs>> m_replyNamedOrder; // oldest first
};
