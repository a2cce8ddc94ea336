/*
 * Keeps one Slack session connected from a worker thread: commands arrive as posted events, and
 * results go back through postToSession. m_state decides what each input means, so it is set
 * before the socket is opened, closed or aborted, whose signals lead to webSocketUp and
 * webSocketDown. Socket text runs through handleText to the hello handling or, once running, to
 * the event handling. HTTP requests are recorded in m_pend by sendWebApi and leave it through
 * jsonFetchFinished or operationTimedOut, whichever comes first. Initialization has to precede
 * requests, since it supplies the database and the network manager.
 */
#include "slack/session/SkWsWorker.h"

#include "core/MoxCappedBody.h"
#include "core/MoxClock.h"
#include "core/MoxDataPaths.h"
#include "core/MoxSql.h"
#include "slack/session/SkEndpoints.h"
#include "slack/session/SkNet.h"
#include "slack/session/SkSchema.h"
#include "slack/session/SkSession.h"
#include "slack/session/SkSessionTestSeam.h"
#include "slack/session/SkWkHello.h"
#include "slack/session/SkWkHttpReplies.h"
#include "slack/session/SkWkRtm.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QMetaEnum>
#include <QtCore/QRandomGenerator>
#include <QtCore/QThread>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QHttpMultiPart>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtWebSockets/QWebSocket>

#include <algorithm>

using namespace SkImpl;

namespace {

constexpr int kLivenessIntervals = 3;
// A wake-up leaves the connection alone when text came in within this span of wall time.
constexpr qint64 kWakeSilenceMs = 20000;

const char* socketStateName(QAbstractSocket::SocketState s)
{
    switch (s) {
    case QAbstractSocket::UnconnectedState:
        return "Unconnected";
    case QAbstractSocket::HostLookupState:
        return "HostLookup";
    case QAbstractSocket::ConnectingState:
        return "Connecting";
    case QAbstractSocket::ConnectedState:
        return "Connected";
    case QAbstractSocket::BoundState:
        return "Bound";
    case QAbstractSocket::ListeningState:
        return "Listening";
    case QAbstractSocket::ClosingState:
        return "Closing";
    }
    return "?";
}

// A line break would end the cookie header and a semicolon would start another cookie, so control
// bytes, DEL and ';' are refused.
bool isCookieSafe(const QByteArray& bytes)
{
    for (const char c : bytes) {
        // char may be signed: without the cast a byte such as 0xC3 would be negative, fall below
        // 0x20 and be refused. Bytes from 0x80 up pass.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == ';')
            return false;
    }
    return true;
}

} // namespace

// ---- Free functions ------------------------------------------------------------

QString Sk::sessionDataDirPath()
{
    return MoxDataPaths::appDataPath() + QDir::separator() + QStringLiteral("slack_sessions");
}

namespace SkImpl {

// An empty token gives false, so no cookies are looked for when there is nothing to authorize.
bool tokenRequiresCookies(const QString& token)
{
    return !token.isEmpty() && !token.startsWith(SkEndpoints::sessionTokenPrefix());
}

// Cookies that fail the test are left out one by one and the rest still go: a=1, an unusable one
// and b=2 give "a=1; b=2". The result is empty when none is left, and the callers then send no
// cookie header.
QByteArray makeJoinedRawCookieHeaderValue(const QList<QNetworkCookie>& cookies)
{
    QByteArray out;
    for (const QNetworkCookie& c : cookies) {
        if (c.name().isEmpty() || !isCookieSafe(c.name()) || !isCookieSafe(c.value()))
            continue;
        if (!out.isEmpty())
            out += "; ";
        out += c.name() + '=' + c.value();
    }
    return out;
}

QByteArray commaSeparatedStringOfSkIds(const QVector<SkId>& ids)
{
    QByteArray out;
    for (int i = 0; i < ids.size(); ++i) {
        const QByteArray text = ids.at(i).toUtf8();
        if (text.isEmpty())
            continue;
        if (i > 0)
            out += ',';
        out += text;
    }
    return out;
}

// Everything the request reads from hangs on the reply in the end: the owned objects belong to the
// multipart, the multipart to the reply. Deleting the reply thus frees them all, and none of them
// may be deleted sooner, since the upload reads them while it runs.
QNetworkReply* makeMultiPartRequest(QNetworkAccessManager* nam, const QUrl& url, const QByteArray& cookieHeader,
    const QString& token, const FormFields& fields, const QVector<QHttpPart>& fileParts, const QVector<QObject*>& owned)
{
    auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const QHttpPart& p : fileParts)
        multi->append(p);
    // Builds one plain form field. The name goes into the header unescaped, so it must not contain
    // a quote or a line break.
    auto addField = [multi](const QByteArray& name, const QByteArray& value) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArray("form-data; name=\"" + name + '"'));
        part.setBody(value);
        multi->append(part);
    };
    for (const auto& f : fields)
        addField(QByteArray(f.first), f.second);
    addField(QByteArrayLiteral("token"), token.toUtf8());
    for (QObject* o : owned)
        o->setParent(multi);
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::UserAgentHeader, Sk::browserUserAgentString());
    // The cookie goes along just when isServiceHost accepts the URL's host; a request to another
    // host is sent without it.
    if (!cookieHeader.isEmpty() && SkEndpoints::isServiceHost(url))
        req.setRawHeader("cookie", cookieHeader);
    // The request is prepared before it is sent and the cap attached straight after, before
    // control returns to the event loop, so no part of the body has been delivered by then.
    MoxCappedBody::prepare(&req);
    QNetworkReply* reply = nam->sendCustomRequest(req, QByteArrayLiteral("POST"), multi);
    multi->setParent(reply);
    // Far above any real answer; a compressed answer inflating past it is
    // refused as it arrives.
    MoxCappedBody::attach(reply, SkSessionTestSeam::webApiMaxBodyBytes());
    return reply;
}

QDir sessionsDirCreated(bool* ok)
{
    // ok reports whether the path is a directory in the end. A plain file of that name makes it
    // false, and so does a failed mkpath.
    const QString path = MoxDataPaths::appDataPathCreated() + QDir::separator() + QStringLiteral("slack_sessions");
    QDir dir(path);
    *ok = QFileInfo(path).isDir() || (QDir().mkpath(path) && QFileInfo(path).isDir());
    return dir;
}

// Tries up to six names such as session_a7k2.moxdb, with four characters out of 36, which gives
// 1679616 possibilities. Returns a null string when all six exist. The name is merely free at the
// time of the test; the caller's create has to settle who gets it.
QString genRandomSessionDbFilePath(const QDir& dir, QString* name)
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const quint32 seed = SkSessionTestSeam::dbNameSeed();
    QRandomGenerator seeded(seed);
    // A seed other than 0 gives a repeatable series of names; 0 means the global generator.
    QRandomGenerator* gen = seed ? &seeded : QRandomGenerator::global();
    for (int attempt = 0; attempt < 6; ++attempt) {
        QString file = QStringLiteral("session_");
        for (int i = 0; i < 4; ++i)
            file += QLatin1Char(kChars[gen->bounded(36)]);
        file += QStringLiteral(".moxdb");
        if (dir.exists(file))
            continue;
        if (name)
            *name = file;
        return dir.filePath(file);
    }
    return QString();
}

} // namespace SkImpl

// ---- Worker --------------------------------------------------------------------

SkWsWorker::SkWsWorker(SkSession* session) : m_session(session), m_db(new WkDb)
{
}

SkWsWorker::~SkWsWorker()
{
    if (const auto observe = SkSessionTestSeam::workerDestroyedObserver())
        observe();
}

// Takes over e: after this call it belongs to the event queue or is deleted, so the caller must
// not touch it again. Its kind is read before posting for the same reason.
void SkWsWorker::postToSession(QEvent* e)
{
    if (e->type() == FromWkEventType) {
        const FromWkKind k = static_cast<FromWkEvent*>(e)->kind;
        if (k == FromWkKind::ConnFailed || k == FromWkKind::DataInterrupted)
            ++m_resetCount; // the session forgets what it heard: replies asked before are stale
    }
    if (m_session)
        QCoreApplication::postEvent(m_session, e);
    else
        delete e; // a worker without a session (fuzzing, benchmarks) drops its results
}

// Sets the members directly and not through setWkState, so no state event is posted. No socket or
// network manager is created.
void SkWsWorker::runWithoutSocket(const Sk::DbFileRef& file, SkId self, SkId team)
{
    m_dbFile = file;
    m_db->setDbConn(Sk::DbConnRef(file, Sk::DbMode::ReadWrite));
    m_selfId = self;
    m_teamId = team;
    m_reconnectedAtMs = MoxClock::wallMs();
    m_state = WkState::Running;
}

void SkWsWorker::awaitHelloWithoutSocket(const Sk::DbFileRef& file)
{
    // The connection is opened again only for a different file, so repeated calls with one file
    // keep the open database.
    if (m_dbFile != file) {
        m_dbFile = file;
        m_db->setDbConn(Sk::DbConnRef(file, Sk::DbMode::ReadWrite));
    }
    m_state = WkState::AwaitingHello;
}

void SkWsWorker::markReconnected()
{
    // Back at 0, the next drop of the connection gets the full series of retries again.
    m_retryCount = 0;
    m_reconnectedAtMs = MoxClock::wallMs();
}

bool SkWsWorker::event(QEvent* e)
{
    // The type test is what makes the cast below valid; anything else, such as timer events, goes
    // to QObject.
    if (e->type() != ToWkEventType)
        return QObject::event(e);
    if (const auto observe = SkSessionTestSeam::commandObserver())
        observe(e);
    handleCommand(static_cast<ToWkEvent*>(e));
    return true;
}

void SkWsWorker::handleCommand(ToWkEvent* e)
{
    switch (e->kind) {
    case ToWkKind::Initialize:
        initialize();
        break;
    case ToWkKind::OpenConn:
        openRequest(static_cast<OpenConnEvent*>(e)->auth);
        break;
    case ToWkKind::CloseConn:
        closeRequest();
        break;
    case ToWkKind::OpCmd: {
        auto* cmd = static_cast<OpCmdEvent*>(e);
        // Operations are not queued across a reconnect: outside Running each gets its offline
        // answer at once, and sending again is up to whoever asked.
        if (m_state == WkState::Running)
            cmdEvent(this, cmd);
        else
            answerOffline(cmd);
        break;
    }
    case ToWkKind::DeleteEphemMsg:
        deleteEphemMsg(static_cast<DeleteEphemMsgEvent*>(e));
        break;
    }
}

// Runs before any request, as the first user of the database file. DidInitializeEvent is posted
// last, when the file has its schema and this thread has its own connection, so the session can
// rely on the file it receives.
void SkWsWorker::initialize()
{
    bool ok = false;
    const QDir dir = sessionsDirCreated(&ok);
    if (!ok)
        MoxSql::exitWithMessage(QStringLiteral("Failed to create Slack sessions data directory"));
    // A name that appears between the test and the exclusive create counts
    // as taken, like one that existed before.
    for (int attempt = 0; attempt < 6 && m_dbFile.isNull(); ++attempt) {
        const QString path = genRandomSessionDbFilePath(dir, nullptr);
        // Leaving the loop with m_dbFile still null leads to the "free database file name" message
        // below.
        if (path.isEmpty())
            break;
        log(EvLog::Debug) << "Initializing session with db file" << SkSlogger::Quoted{path};
        m_dbFile = Sk::initDbFileWithSchema(path, Sk::slackSchema);
        // A null result with no file at path means that creating failed, which another name would
        // not cure. If a file is there, somebody else took the name and the loop draws a new one.
        if (m_dbFile.isNull() && !QFileInfo::exists(path))
            MoxSql::exitWithMessage(QStringLiteral("Failed to create Slack session database file"));
    }
    if (m_dbFile.isNull())
        MoxSql::exitWithMessage(QStringLiteral("Failed to find free database file name"));
    const Sk::DbConnRef conn(m_dbFile, Sk::DbMode::ReadWrite);
    if (!conn.conn())
        MoxSql::exitWithMessage(
            QStringLiteral("Failed to open read/write db connection on Slack session worker thread"));
    m_db->setDbConn(conn);
    // Created here and not in the constructor, so that it belongs to the thread that runs this
    // handler and sends the requests.
    m_nam = new QNetworkAccessManager(this);
    postToSession(new DidInitializeEvent(m_dbFile));
}

// Refused outside the running state: one answer, nothing sent, no record.
void SkWsWorker::answerOffline(OpCmdEvent* cmd)
{
    const auto offline = Sk::Cue::RespError::ConnectionOffline;
    OpRespEvent* resp = nullptr;
    // Each kind has its own event class, and all carry the command's opId, by which the answer is
    // matched to the request.
    switch (cmd->pendKind) {
    case PendType::WsCall:
        resp = createWsCallRespError(cmd->opId, static_cast<OpCmdWsCall*>(cmd)->callType, offline);
        break;
    case PendType::HttpReq:
        resp = createHttpReqRespError(cmd->opId, static_cast<OpCmdHttpReq*>(cmd)->reqType, offline);
        break;
    case PendType::UserPresSub:
        resp = new OpRespUserPresSub(cmd->opId, offline);
        break;
    }
    if (resp)
        postToSession(resp);
}

// Works on the local database alone and sends nothing to the service. Author and thread are read
// from the stored message while it is deleted, because the posted event needs them. An unknown
// message produces no event.
void SkWsWorker::deleteEphemMsg(DeleteEphemMsgEvent* e)
{
    // The database can be without a connection, as it is after shutdown.
    if (!m_db->isValid())
        return;
    SkId author;
    SkTs threadTs;
    if (!m_db->tryDeleteEphemMsg(e->chan, e->ts, &author, &threadTs))
        return;
    auto* msg = new MsgReceivedEvent;
    msg->kind = Sk::Cue::MsgCudType::Deleted;
    msg->chan = e->chan;
    msg->user = author;
    msg->ts = e->ts;
    msg->threadTs = threadTs;
    postToSession(msg);
}

// The session is going: the socket, every pending reply and timer and the
// database connection are released here, on this thread, and the worker is
// deleted on it. The thread is left running: the session ends it once its
// own post has returned, since a thread that ended on this event could free
// its event loop while the poster's postEvent() is still waking it.
void SkWsWorker::shutdown()
{
    m_state = WkState::Inactive;
    if (m_socket) {
        // Disconnected before the abort: the state change it causes would otherwise reach
        // webSocketDown and act on a worker that is being taken down.
        m_socket->disconnect(this);
        m_socket->abort();
    }
    for (int i = 0; i < m_pend.size(); ++i) {
        PendData* rec = m_pend.at(i).rec.get();
        if (rec->kind == PendType::HttpReq) {
            auto* http = static_cast<PendHttpReq*>(rec);
            if (http->reply) {
                // abort() emits finished at once. Still connected, jsonFetchFinished would erase a
                // record from m_pend in the middle of this loop.
                http->reply->disconnect(this);
                http->reply->abort();
                http->reply->deleteLater();
                http->reply = nullptr;
            }
        }
    }
    m_pend.clear();
    m_pingTimer.stop();
    m_tickleTimer.stop();
    m_retryTimer.stop();
    m_forceCloseTimer.stop();
    // An empty WkDb takes the place of the old one, so m_db is never null and isValid() tells that
    // there is no connection. The connection goes before the file reference it was opened from.
    m_db.reset(new WkDb);
    m_dbFile = Sk::DbFileRef();
}

// ---- State ---------------------------------------------------------------------

void SkWsWorker::setWkState(WkState s)
{
    // Posts an event for each call, without comparing old and new state. The order of calls is the
    // order in which the session sees the states.
    log(EvLog::Debug) << "Worker state change:" << wkStateName(m_state) << "->" << wkStateName(s);
    m_state = s;
    postToSession(new StateChangedEvent(s));
}

// The log gets the escaped form; the event carries the text as it was passed in.
void SkWsWorker::sendWarning(WkWarn w, const QString& text)
{
    // Server texts end up in here: no control character may start a line of its own.
    log(EvLog::Warn) << "Warning:" << wkWarnText(w) << "-" << SkSlogger::escapedControls(text);
    postToSession(new WorkerWarnEvent(w, text));
}

void SkWsWorker::disconnectWithFailure(WkError e, const QString& text)
{
    log(EvLog::Warn) << "Disconnecting on failure:" << wkErrorText(e) << "-" << SkSlogger::Quoted{text};
    postToSession(new WorkerErrorEvent(e, text));
    // Set before the close, because webSocketDown looks at the state to tell this ending from a
    // lost connection. There it leads to Inactive and ConnFailedEvent, without a retry.
    setWkState(WkState::DisconnectingOnError);
    if (m_socket)
        m_socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

// ---- Opening and closing -------------------------------------------------------------

void SkWsWorker::openRequest(const Sk::AuthInfo& auth)
{
    // One socket serves all later connections. Its signals are connected once, here; connecting
    // them on each open would run every slot several times.
    if (!m_socket) {
        m_socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
        connect(m_socket, &QWebSocket::stateChanged, this, &SkWsWorker::webSocketStateChanged);
        // error is both a getter and a signal in QWebSocket, so the overload has to be named.
        connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &SkWsWorker::webSocketError);
        connect(m_socket, &QWebSocket::textMessageReceived, this, &SkWsWorker::webSocketTextMessageReceived);
        // Frame signals and pongs do no more than note the time. They arrive while a long message
        // is still incomplete, when textMessageReceived has nothing to say yet.
        connect(m_socket, &QWebSocket::textFrameReceived, this, &SkWsWorker::webSocketFrameReceived);
        connect(m_socket, &QWebSocket::binaryFrameReceived, this, &SkWsWorker::webSocketFrameReceived);
        connect(m_socket, &QWebSocket::pong, this, &SkWsWorker::webSocketFrameReceived);
    }
    // Both the worker and the socket must be at rest. A request during any other phase is dropped
    // without an event, and the token in use stays unchanged.
    if (m_state != WkState::Inactive || m_socket->state() != QAbstractSocket::UnconnectedState)
        return;
    setWkState(WkState::OpeningWebSocket);
    m_token = auth.token;
    m_domain = auth.domain;
    if (tokenRequiresCookies(m_token)) {
        log(EvLog::Debug) << "Authorization token requires cookies.";
        m_cookieHeader = makeJoinedRawCookieHeaderValue(auth.cookies);
        if (m_cookieHeader.isEmpty())
            log(EvLog::Error) << "Cookies for this session are empty. Account may not have loaded correctly. "
                                 "Session will likely not work properly.";
    } else {
        log(EvLog::Debug) << "Authorization token does not require cookies";
        // An earlier account may have left a header behind, which must not go out with a token
        // that needs none.
        m_cookieHeader.clear();
    }
    openWebSocket(WsOpenMode::Fresh);
}

// The URL is never logged: the fresh one carries the token.
void SkWsWorker::openWebSocket(WsOpenMode mode)
{
    // The caller sets OpeningWebSocket or ReopeningWebSocket first, since webSocketUp ignores a
    // connection that comes up in any other state.
    QUrl url;
    if (mode == WsOpenMode::Reconnect) {
        url = QUrl(m_reconnectUrl);
    } else {
        url = SkEndpoints::freshWebsocketUrl();
        QUrlQuery q;
        // QUrlQuery would leave a plus sign as it is, and a server may read that as a space.
        // Encoded beforehand it becomes %2B and keeps its meaning.
        q.addQueryItem(QStringLiteral("token"), QString::fromUtf8(QUrl::toPercentEncoding(m_token)));
        q.addQueryItem(QStringLiteral("bots_as_apps"), QStringLiteral("1"));
        q.addQueryItem(QStringLiteral("flannel"), QStringLiteral("3"));
        q.addQueryItem(QStringLiteral("lazy_channels"), QStringLiteral("1"));
        url.setQuery(q);
    }
    QNetworkRequest req(url);
    // The host is tested for the stored reconnect URL just as for the fresh one, so the cookie
    // does not follow the URL to a host that is not the service's.
    if (tokenRequiresCookies(m_token) && !m_cookieHeader.isEmpty() && SkEndpoints::isServiceHost(url))
        req.setRawHeader("cookie", m_cookieHeader);
    m_socket->open(req);
}

void SkWsWorker::closeRequest()
{
    // Forgotten in every state: after a wanted close nothing may resume the old stream or count
    // earlier attempts.
    m_reconnectUrl.clear();
    m_retryCount = 0;
    switch (m_state) {
    case WkState::Inactive:
    case WkState::DisconnectingExplicitly:
        return;
    case WkState::WaitingToRetry:
        // No socket is open while waiting, so stopping the timer is all it takes and the state can
        // go straight to Inactive.
        m_retryTimer.stop();
        setWkState(WkState::Inactive);
        return;
    default:
        break;
    }
    if (quint32(m_state) > 10)
        return;
    // Comes before the socket's close, so that webSocketDown takes the drop for a wanted one and
    // does not retry.
    setWkState(WkState::DisconnectingExplicitly);
    if (!m_socket)
        return;
    switch (m_socket->state()) {
    case QAbstractSocket::UnconnectedState:
        return;
    case QAbstractSocket::ClosingState:
        // A close waits for the other side's answer, which may never come. The timer then aborts
        // the socket, and webSocketDown finishes the job either way.
        m_forceCloseTimer.start(SkSessionTestSeam::forceCloseMs(), this);
        return;
    default:
        m_forceCloseTimer.start(SkSessionTestSeam::forceCloseMs(), this);
        m_socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
        return;
    }
}

void SkWsWorker::webSocketStateChanged(QAbstractSocket::SocketState state)
{
    log(EvLog::Debug) << "WebSocket state change:"
                      << QStringLiteral("%1->%2").arg(QLatin1String(socketStateName(m_prevSocketState)),
                             QLatin1String(socketStateName(state)));
    m_prevSocketState = state;
    // These two states drive the worker; the ones in between are just logged.
    if (state == QAbstractSocket::UnconnectedState)
        webSocketDown();
    else if (state == QAbstractSocket::ConnectedState)
        webSocketUp();
}

// The error string can hold the URL, and with it the token: only the name.
void SkWsWorker::webSocketError(QAbstractSocket::SocketError error)
{
    // valueToKey gives null for a value the enum does not know, hence the "?". Reconnecting is not
    // started here: the socket also reports Unconnected, and webSocketDown handles that.
    const char* name = QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(error);
    log(EvLog::Info) << "WebSocket error:" << (name ? name : "?");
}

void SkWsWorker::webSocketUp()
{
    // A connection that comes up after a close was requested must not start the timers or wait for
    // a hello.
    if (m_state != WkState::OpeningWebSocket && m_state != WkState::ReopeningWebSocket)
        return;
    m_pingTimer.start(SkSessionTestSeam::pingIntervalMs(), this);
    m_tickleTimer.start(SkSessionTestSeam::tickleIntervalMs(), this);
    // Reset for this connection; with the old value the first ping tick could take the time spent
    // offline for silence and abort at once.
    m_lastFrameMs = MoxClock::monotonicMs();
    // A fresh URL leads to a hello with the full start data, a reconnect URL to a short one. The
    // two waiting states keep them apart.
    setWkState(m_state == WkState::OpeningWebSocket ? WkState::AwaitingHello : WkState::AwaitingReconnHello);
}

void SkWsWorker::webSocketDown()
{
    // Kept because setWkState overwrites m_state before the choice between the two final events is
    // made.
    const WkState was = m_state;
    switch (was) {
    case WkState::Inactive:
    case WkState::WaitingToRetry:
        return;
    // The socket never came up, so no ping or tickle timer runs that would have to be stopped.
    case WkState::OpeningWebSocket:
    case WkState::ReopeningWebSocket:
        retryPath();
        return;
    // A connection that was up is lost, or was aborted by abortForReconnect. Both stop the
    // keep-alive timers, which restart when the socket is up again.
    case WkState::AwaitingHello:
    case WkState::Running:
    case WkState::AwaitingReconnHello:
    case WkState::DisconnectingOnMachineWake:
        m_pingTimer.stop();
        m_tickleTimer.stop();
        retryPath();
        return;
    // The final endings: no retry follows, and URL and count are cleared for the next open. After
    // an error the session hears ConnFailedEvent, after a requested close DataInterruptedEvent.
    case WkState::DisconnectingOnError:
    case WkState::DisconnectingExplicitly:
        m_pingTimer.stop();
        m_tickleTimer.stop();
        m_retryCount = 0;
        m_reconnectUrl.clear();
        m_forceCloseTimer.stop();
        setWkState(WkState::Inactive);
        if (was == WkState::DisconnectingOnError)
            postToSession(new ConnFailedEvent);
        else
            postToSession(new DataInterruptedEvent);
        return;
    // The refused URL was cleared before the close. The fresh connection starts at once, without a
    // delay and without counting as a retry.
    case WkState::DisconnectingOnExpiredReconnUrl:
        m_pingTimer.stop();
        m_tickleTimer.stop();
        log(EvLog::Debug) << "Starting connection to fresh WebSocket URL after failing to use reconnect URL";
        // Posted before the new connection starts, so the session drops the old stream's state
        // before any data of the new one arrives.
        postToSession(new DataInterruptedEvent);
        setWkState(WkState::OpeningWebSocket);
        openWebSocket(WsOpenMode::Fresh);
        return;
    }
}

// Decides between waiting for another attempt and giving up. The count is 0 after a success, so
// four drops in a row wait with retryDelayMs(0) to retryDelayMs(3); the fifth finds a count of 4
// and ends in ConnFailedEvent.
void SkWsWorker::retryPath()
{
    // With a reconnect URL the stream may still be resumed, so the session keeps its data for now.
    // Without one the next connection starts from nothing.
    if (m_reconnectUrl.isEmpty())
        postToSession(new DataInterruptedEvent);
    if (m_retryCount > 3) {
        log(EvLog::Info) << "Socket error during connection attempt, but retries were exhausted at number"
                         << m_retryCount;
        m_retryCount = 0;
        m_reconnectUrl.clear();
        setWkState(WkState::Inactive);
        postToSession(new ConnFailedEvent);
        return;
    }
    const int delay = SkSessionTestSeam::retryDelayMs(m_retryCount);
    log(EvLog::Info) << "Connection down. Retrying in" << delay << "msecs." << m_retryCount << "previous attempts.";
    // Raised after the delay was read, so the first wait uses index 0.
    ++m_retryCount;
    setWkState(WkState::WaitingToRetry);
    m_retryTimer.start(delay, this);
}

void SkWsWorker::socketRetryTimeout()
{
    log(EvLog::Debug) << "Socket retry timeout. Reconnection number:" << m_retryCount
                      << "has URL:" << !m_reconnectUrl.isEmpty();
    // A QBasicTimer repeats until stopped, and this one is meant to fire once per wait.
    m_retryTimer.stop();
    // The URL is not cleared here: if this attempt fails too, the next one uses it again until a
    // hello arrives, the server calls it expired or the retries run out.
    if (!m_reconnectUrl.isEmpty()) {
        setWkState(WkState::ReopeningWebSocket);
        openWebSocket(WsOpenMode::Reconnect);
    } else {
        setWkState(WkState::OpeningWebSocket);
        openWebSocket(WsOpenMode::Fresh);
    }
}

void SkWsWorker::socketForceCloseTimeout()
{
    log(EvLog::Info) << "Socket force-close timeout expired. Aborting WebSocket.";
    m_forceCloseTimer.stop();
    // The abort takes the socket to Unconnected, and webSocketDown then sets Inactive and posts
    // the event.
    if (m_socket)
        m_socket->abort();
}

// The state makes webSocketDown go to retryPath, which keeps the reconnect URL. Callers must have
// tested m_socket, as it is used here without a test.
void SkWsWorker::abortForReconnect(const char* why)
{
    log(EvLog::Debug) << why;
    setWkState(WkState::DisconnectingOnMachineWake);
    m_socket->abort();
}

void SkWsWorker::machineDidWake()
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState || m_state != WkState::Running)
        return;
    // Wall time goes on while the machine sleeps. After ten minutes asleep the difference is above
    // 600000 ms and the socket is aborted; with text 15000 ms ago it stays.
    if (MoxClock::wallMs() - m_lastReceivedMs <= kWakeSilenceMs)
        return;
    abortForReconnect("Detected machine wake-up: aborting socket with intention to reconnect");
}

// A half-open connection writes without error and receives nothing: when a
// running connection has heard nothing for three ping intervals it is
// treated like one found after a wake. A connection awaiting its hello gets
// the same limit, counted from the socket coming up or the last frame of
// any kind, so that a long hello still arriving in pieces is not cut off,
// while one that never comes (or came and could not be read) is.
void SkWsWorker::pingTick()
{
    // Widened before multiplying, so a long ping interval cannot overflow an int. An interval of
    // 10000 ms gives a limit of 30000 ms.
    const qint64 limit = qint64(kLivenessIntervals) * SkSessionTestSeam::pingIntervalMs();
    const bool connected = m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
    if (m_state == WkState::Running && connected) {
        // A running connection is judged by complete text messages: pongs and partial frames do
        // not move m_lastReceivedMs.
        const qint64 silent = MoxClock::wallMs() - m_lastReceivedMs;
        if (silent >= limit) {
            log(EvLog::Info) << "Nothing received for" << silent << "ms while running.";
            abortForReconnect("Aborting silent socket with intention to reconnect");
            return;
        }
    } else if ((m_state == WkState::AwaitingHello || m_state == WkState::AwaitingReconnHello) && connected) {
        // Here any frame counts, and the monotonic clock keeps a change of the system time from
        // looking like silence.
        const qint64 silent = MoxClock::monotonicMs() - m_lastFrameMs;
        if (silent >= limit) {
            log(EvLog::Info) << "Nothing received for" << silent << "ms while awaiting a hello.";
            abortForReconnect("Aborting socket without a hello with intention to reconnect");
            return;
        }
    }
    sendKeepAlive("ping");
}

// No pending record is made for a keep-alive, so a missing answer times nothing out; pingTick
// notices the silence instead.
void SkWsWorker::sendKeepAlive(const char* type)
{
    if (!m_socket)
        return;
    const qint32 id = qint32(takeSrvId());
    // type is put into the JSON unescaped, which holds for the literals passed here, "ping" and
    // "tickle".
    m_socket->sendTextMessage(QString::asprintf("{\"type\":\"%s\",\"id\":%i}", type, id));
}

// True means that the socket accepted the text, not that the server received it; the latter shows
// in the reply or in the pending record's timeout.
bool SkWsWorker::sendText(const QString& text)
{
    return m_socket && m_socket->sendTextMessage(text) > 0;
}

void SkWsWorker::timerEvent(QTimerEvent* e)
{
    // All timers of the worker arrive here and are told apart by id. A stopped QBasicTimer has id
    // 0, which no running timer uses, so it cannot match by accident.
    const int id = e->timerId();
    if (id == m_pingTimer.timerId())
        pingTick();
    else if (id == m_tickleTimer.timerId())
        sendKeepAlive("tickle");
    else if (id == m_retryTimer.timerId())
        socketRetryTimeout();
    else if (id == m_forceCloseTimer.timerId())
        socketForceCloseTimeout();
    else {
        // What remains are the timeouts of pending operations, whose records hold their own
        // timers.
        const Pend::ContainerLoc loc = m_pend.findByTimerId(id);
        if (loc.found())
            operationTimedOut(loc);
        else
            QObject::timerEvent(e);
    }
}

// ---- Receiving -----------------------------------------------------------------

void SkWsWorker::webSocketTextMessageReceived(const QString& text)
{
    handleText(text);
}

void SkWsWorker::webSocketFrameReceived()
{
    m_lastFrameMs = MoxClock::monotonicMs();
}

// Every text message passes through here, whether readable or not. A message that cannot be parsed
// costs a warning and leaves the connection up.
void SkWsWorker::handleText(const QString& text)
{
    QByteArray utf8 = SkJs::utf8Of(text);
    const SkJs::Doc doc = SkJs::parseInPlace(utf8);
    if (!doc.isValid())
        sendWarning(WkWarn::MalformedMessage,
            QStringLiteral("Failed to parse JSON document: ") + QString::fromUtf8(doc.errorText()));
    else if (doc.root().isArray())
        sendWarning(WkWarn::MalformedMessage, QStringLiteral("Invalid JSON root in Slack event (not an object)"));
    else
        workerJsonEvent(doc.rootObj());
    // Set after the handling, and for unreadable text as well, since both show a live connection.
    // The hello that switches to Running also passes here, so pingTick has a current time to
    // compare with from the start.
    m_lastReceivedMs = MoxClock::wallMs();
}

void SkWsWorker::workerJsonEvent(const SkJs::Obj& o)
{
    switch (m_state) {
    case WkState::Running:
        runningEvent(o);
        return;
    case WkState::AwaitingHello:
    case WkState::AwaitingReconnHello:
        awaitingHelloEvent(o);
        return;
    // Text that still arrives while the connection is closing or being aborted is dropped: it
    // belongs to a stream that has been given up.
    default:
        return;
    }
}

// Accepts a hello or an error and stays waiting on anything else. Which hello is expected depends
// on the state set by webSocketUp.
void SkWsWorker::awaitingHelloEvent(const SkJs::Obj& o)
{
    SkJs::Str type;
    if (!o.getStr("type", &type)) {
        sendWarning(WkWarn::MalformedMessage,
            QStringLiteral("Type string field not found while waiting for hello message"));
        return;
    }
    if (type == "hello") {
        SkJs::Str host;
        SkJs::Str region;
        const bool hasHost = o.getStr("host_id", &host);
        const bool hasRegion = o.getStr("region", &region);
        m_hostId = hasHost ? host.toQString() : QStringLiteral("unknown-host");
        m_region = hasRegion ? region.toQString() : QStringLiteral("unknown-region");
        if (hasHost && hasRegion)
            log(EvLog::Info) << "Received \"hello\" event. Host ID:" << SkSlogger::Quoted{m_hostId}
                             << "Region:" << SkSlogger::Quoted{m_region};
        else
            log(EvLog::Warn) << "\"hello\" event missing host_id and/or region. Host:" << hasHost
                             << "Region:" << hasRegion;
        // After a fresh connection the hello brings the start data and goes to workerHelloEvent.
        // After a reconnect it merely confirms that the stream goes on.
        if (m_state == WkState::AwaitingHello)
            workerHelloEvent(this, o);
        else
            reconnectionHello(o);
        return;
    }
    if (type == "error") {
        SkJs::Obj err;
        if (o.getObj("error", &err)) {
            SkJs::Str msg;
            int code = 0;
            // Repeating a refused token would not help, so this ends the connection for good
            // instead of going through the retries.
            if (err.getStr("msg", &msg) && msg == "invalid_auth") {
                disconnectWithFailure(WkError::AuthInvalid, QString());
                return;
            }
            if (err.getInt("code", &code) && code == 1 && m_state == WkState::AwaitingReconnHello) {
                if (!m_reconnectUrl.isEmpty()) {
                    // Cleared and the state set before the close, so webSocketDown opens a fresh
                    // URL instead of trying the expired one again.
                    m_reconnectUrl.clear();
                    setWkState(WkState::DisconnectingOnExpiredReconnUrl);
                    m_socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
                } else {
                    sendWarning(WkWarn::UnexpectedMessage,
                        QStringLiteral("Server indicated that the reconnection URL has expired, but it doesn't appear "
                                       "that we used a reconnection URL to start the WebSocket connection."));
                    disconnectWithFailure(WkError::UnrecognizedConnectError, QString());
                }
                return;
            }
        }
        // Reached by an error without an error object as well as by codes not handled above. Both
        // end without a retry.
        disconnectWithFailure(WkError::UnrecognizedConnectError, QString());
        return;
    }
    // The state is kept, so the hello may still follow; pingTick limits how long the silence may
    // last.
    sendWarning(WkWarn::UnexpectedMessage, QStringLiteral("Non-hello event when waiting for hello"));
}

void SkWsWorker::reconnectionHello(const SkJs::Obj& o)
{
    // A start object means that the server began a new stream. Going on as if the old one had
    // resumed would leave the session with data that no longer fits, so the connection is failed.
    if (o.get("start").isObject()) {
        disconnectWithFailure(WkError::Unspecified,
            QStringLiteral("Saw a normal-looking hello event when expecting a reconnect-looking hello event"));
        return;
    }
    // No DataInterruptedEvent is posted on this path: the session keeps what it has, and later
    // events continue from there.
    setWkState(WkState::Running);
    m_retryCount = 0;
    // The URL has been used for this connection. The next drop needs a new one or starts fresh.
    m_reconnectUrl.clear();
    m_reconnectedAtMs = MoxClock::wallMs();
}

void SkWsWorker::runningEvent(const SkJs::Obj& o)
{
    // What an event or reply writes is newer than any page asked before it.
    struct Live {
        SkImpl::WkDb* db;
        // The destructor lowers the flag on each way out of the function, so writes from HTTP
        // replies handled later are not taken for live ones.
        ~Live()
        {
            if (db)
                db->setLiveWrites(false);
        }
    } live{m_db.get()};
    if (live.db)
        live.db->setLiveWrites(true);
    // Done before the event is handled, so the write records are trimmed during steady traffic too
    // and not just when a request ends.
    if (m_db->writeRecordsGrown())
        forgetOldWrites();
    SkJs::Str type;
    // An event has a type, while a reply to a sent message may have none and is known by its
    // boolean ok. A type wins when both are present.
    if (o.getStr("type", &type)) {
        QElapsedTimer received;
        received.start();
        workerRtmEvent(this, received, type, o);
        return;
    }
    const SkJs::Value ok = o.get("ok");
    if (ok.isTrue() || ok.isFalse()) {
        workerTypelessRtmResponse(this, ok.isTrue(), o);
        return;
    }
    sendWarning(WkWarn::MalformedMessage, QStringLiteral("Received message that has neither type field or ok field"));
}

// ---- Operations ----------------------------------------------------------------

void SkWsWorker::sendWebApi(OpCmdHttpReq* cmd, PendHttpReq* rec, const char* method, const FormFields& fields,
    const QVector<QHttpPart>& fileParts, const QVector<QObject*>& owned)
{
    // Sends the request and records it. rec passes to m_pend, which keeps it until the answer or
    // the timeout; cmd is read here and not stored.
    log(EvLog::Debug) << "Starting HTTP request -" << httpFetchTypeCstring(cmd->reqType) << "-" << method;
    // Uploads differ in URL and time limit; the method name is not part of their URL.
    const bool upload = cmd->reqType == HttpReqType::UploadFile;
    const QUrl url = upload ? SkEndpoints::uploadUrl() : SkEndpoints::webApiUrl(m_domain, QString::fromLatin1(method));
    rec->reply = makeMultiPartRequest(m_nam, url, m_cookieHeader, m_token, fields, fileParts, owned);
    rec->timeoutMs = upload ? SkSessionTestSeam::uploadTimeoutMs() : SkSessionTestSeam::httpTimeoutMs();
    // The timer reports to this worker, where timerEvent finds the record by the timer's id.
    rec->timer.start(rec->timeoutMs, this);
    rec->sinceSent.start();
    // These four values freeze the moment of asking. The reply handlers compare them with the
    // present to tell whether something newer arrived while the answer was on its way, so they are
    // taken here and not on arrival.
    rec->membershipCount = m_db->membershipCount();
    rec->msgWriteCount = m_db->askNumber();
    rec->askedMs = MoxClock::monotonicMs();
    rec->resetCount = m_resetCount;
    // The 0 stands where a WebSocket call has its remote id. The finished signal comes from the
    // event loop later, so the record is in place before jsonFetchFinished looks for it.
    m_pend.append(cmd->opId, 0, rec);
    connect(rec->reply, &QNetworkReply::finished, this, &SkWsWorker::jsonFetchFinished);
}

// Builds the event and logs it, but does not post it; jsonFetchFinished still adds the retry time
// before posting.
OpRespEvent* SkWsWorker::httpRespError(Sk::OpId op, HttpReqType type, Sk::Cue::RespError error)
{
    log(EvLog::Warn) << "HTTP response error:" << httpFetchTypeCstring(type) << Sk::Cue::displayName(error);
    return createHttpReqRespError(op, type, error);
}

void SkWsWorker::postHttpRespError(Sk::OpId op, HttpReqType type, Sk::Cue::RespError error)
{
    if (OpRespEvent* e = httpRespError(op, type, error))
        postToSession(e);
}

// Builds the answer a normal reply would have given, taking the timestamp from the echo and the
// rest from the request. echoTs must not be null, which operationTimedOut tests.
OpRespEvent* SkWsWorker::sendDeliveredByEcho(Sk::OpId op, const PendWsCallBySpec<WsCallType::SendMsgLite>& send) const
{
    auto* done = new OpRespWsCallBySpec<WsCallType::SendMsgLite>(op, Sk::Cue::RespError::None);
    done->msgEvent.chan = send.params.chan;
    done->msgEvent.user = m_selfId;
    done->msgEvent.ts = send.echoTs;
    done->msgEvent.threadTs = send.params.threadTs;
    done->msgEvent.listedInChan = send.echoListed;
    done->resp.ts = send.echoTs;
    // Comes last, when the message event has all its fields.
    done->announceMsgEvent();
    return done;
}

// Remembers the newest 512 pairs: the set answers lookups, the list holds the order of arrival.
// Both must change together; the 513th pair pushes the first one out of both.
void SkWsWorker::noteReplyNamedTs(SkId chan, SkTs ts)
{
    const auto key = qMakePair(chan, ts);
    // A repeated pair keeps its old place; a second entry in the list would later remove the pair
    // from the set too early.
    if (m_replyNamed.contains(key))
        return;
    m_replyNamed.insert(key);
    m_replyNamedOrder.append(key);
    if (m_replyNamedOrder.size() > 512) {
        m_replyNamed.remove(m_replyNamedOrder.first());
        m_replyNamedOrder.removeFirst();
    }
}

namespace {

// Another send of the same text to the same conversation still waits for
// its reply: an echo attached by text may be that send's.
bool twinAwaitsReply(Pend::Container& pend, const PendWsCallBySpec<WsCallType::SendMsgLite>& send)
{
    for (int i = 0; i < pend.size(); ++i) {
        PendData* rec = pend.at(i).rec.get();
        // The send being asked about is itself still in m_pend and must not count as its own twin.
        // The kind is tested before the cast below.
        if (rec == &send || rec->kind != PendType::WsCall || WsCallType(rec->callType) != WsCallType::SendMsgLite)
            continue;
        const auto* other = static_cast<const PendWsCallBySpec<WsCallType::SendMsgLite>*>(rec);
        if (other->params.chan == send.params.chan && other->params.threadTs == send.params.threadTs
            && other->textHash == send.textHash)
            return true;
    }
    return false;
}

} // namespace

void SkWsWorker::operationTimedOut(const Pend::ContainerLoc& loc)
{
    // Taken by value, so the entry does not depend on its place in m_pend while the answer is
    // built.
    const Pend::Entry entry = m_pend.at(loc);
    PendData* rec = entry.rec.get();
    OpRespEvent* resp = nullptr;
    // The stopwatch may never have been started, and elapsed() has no defined result then.
    const qint64 elapsed = rec->sinceSent.isValid() ? rec->sinceSent.elapsed() : 0;
    auto* send = rec->kind == PendType::WsCall && WsCallType(rec->callType) == WsCallType::SendMsgLite
        ? static_cast<PendWsCallBySpec<WsCallType::SendMsgLite>*>(rec)
        : nullptr;
    // Needs a stored echo and no twin. With two equal texts waiting and one echo, it is unknown
    // which of them arrived, so the first to time out gets the normal timeout answer.
    if (send && !send->echoTs.isNull() && !twinAwaitsReply(m_pend, *send)) {
        // The reply was lost but the service's echo was stored: the message was delivered.
        resp = sendDeliveredByEcho(entry.opId, *send);
        log(EvLog::Info) << "No reply to a sent message, but its echo was stored; answering it as delivered. Local ID:"
                         << entry.opId;
    } else if (rec->kind == PendType::WsCall) {
        resp = createWsCallRespError(entry.opId, WsCallType(rec->callType), Sk::Cue::RespError::TimedOut);
        // Tells the session whether the text had been handed to the socket: a message that was
        // written may have arrived despite the timeout.
        if (send && resp)
            static_cast<OpRespWsCallBySpec<WsCallType::SendMsgLite>*>(resp)->resp.requestWritten = send->written;
        log(EvLog::Warn) << "WebSocket pending operation timed out while waiting for server reply:"
                         << "Type:" << wsCallTypeCstring(WsCallType(rec->callType)) << "Remote ID:" << entry.srvId
                         << "Local ID:" << entry.opId << "Elapsed time:" << elapsed << "milliseconds";
    } else if (rec->kind == PendType::HttpReq) {
        auto* http = static_cast<PendHttpReq*>(rec);
        if (http->reply) {
            // abort() emits finished at once; jsonFetchFinished would otherwise answer and erase
            // the record that is being handled here.
            http->reply->disconnect(this);
            http->reply->abort();
            http->reply->deleteLater();
            http->reply = nullptr;
        }
        resp = createHttpReqRespError(entry.opId, HttpReqType(rec->callType), Sk::Cue::RespError::TimedOut);
        log(EvLog::Warn) << "HTTP pending operation timed out while waiting for server reply:"
                         << "Type:" << httpFetchTypeCstring(HttpReqType(rec->callType)) << "Local ID:" << entry.opId
                         << "Elapsed time:" << elapsed << "milliseconds";
    }
    // rec and send are not used beyond this line. The record's timer goes with it, so the timeout
    // cannot fire twice.
    m_pend.erase(loc);
    if (resp)
        postToSession(resp);
    // The finished request may have been the oldest one outstanding, which lets older write
    // records go.
    if (m_db->writeRecordsGrown())
        forgetOldWrites();
}

// True means that ok is true and failure is untouched. On false, failure receives the event to
// post. A reply without a boolean ok is not taken for a success.
bool SkWsWorker::passedOk(HttpReqType type, const SkJs::Obj& root, Sk::OpId op, OpRespEvent** failure)
{
    const SkJs::Value ok = root.get("ok");
    if (ok.isTrue())
        return true;
    if (ok.isFalse()) {
        SkJs::Str err;
        Sk::Cue::RespError error = Sk::Cue::RespError::ServerIndicatedFailure;
        bool notFound = false;
        // A missing or overlong error text still yields ServerIndicatedFailure; the text only
        // refines the answer.
        if (root.getStr("error", &err) && err.size() < 10000) {
            log(EvLog::Info) << "Server reply to an HTTP operation indicated failure. Request type:"
                             << httpFetchTypeCstring(type) << "Local ID:" << op
                             << "Error message from server:" << SkSlogger::escapedControls(err.toQString());
            if (err == "invalid_auth")
                error = Sk::Cue::RespError::AuthRejected;
            // Kept apart from the error code, so the receiver can tell a vanished conversation or
            // thread from other refusals.
            notFound = err == "channel_not_found" || err == "thread_not_found";
        } else {
            log(EvLog::Warn) << "Server reply to an HTTP operation indicated. Additionally,an error message was not "
                                "supplied by the server. Request type:"
                             << httpFetchTypeCstring(type) << "Local ID:" << op;
        }
        *failure = createHttpReqRespError(op, type, error);
        // resp() can be null for a request kind, so it is tested before the flag is set.
        if (*failure && (*failure)->resp())
            (*failure)->resp()->notFound = notFound;
        return false;
    }
    sendWarning(WkWarn::MalformedMessage,
        QStringLiteral("HTTP reply missing 'ok' field. Request type: %1 Local ID: %2")
            .arg(QLatin1String(httpFetchTypeCstring(type)))
            .arg(op));
    *failure = createHttpReqRespError(op, type, Sk::Cue::RespError::InvalidServerResponse);
    return false;
}

namespace {

// A wrong or hostile Retry-After must not stop the asking for hours.
constexpr qint64 kMaxRetryAfterMs = 300000;

// The reply's Retry-After in ms: delay seconds or an HTTP date; 0 when it
// has none, or one that cannot be read or is past.
quint32 retryAfterMs(const QNetworkReply* reply)
{
    const QByteArray value = reply->rawHeader("Retry-After").trimmed();
    if (value.isEmpty())
        return 0;
    qint64 ms = 0;
    // "30" gives 30000 ms, and "999" gives 999000 ms, which the last line cuts to 300000.
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // More than nine digits are far above the cap anyway, and a number too long for toLongLong
        // would come back as 0 and look like no wait at all.
        ms = value.size() > 9 ? kMaxRetryAfterMs : value.toLongLong() * 1000;
    } else {
        // The C locale reads the English day and month names whatever the user's language is.
        QDateTime at = QLocale::c().toDateTime(QString::fromLatin1(value),
            QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
        if (!at.isValid())
            return 0;
        // GMT is plain text in the pattern, so the parsed time counts as local. This relabels it
        // as UTC without shifting the hours.
        at.setTimeSpec(Qt::UTC);
        ms = at.toMSecsSinceEpoch() - MoxClock::wallMs();
    }
    return ms > 0 ? quint32(qMin(ms, kMaxRetryAfterMs)) : 0;
}

// A response that says nothing but success.
OpRespEvent* plainSuccess(HttpReqType type, Sk::OpId op)
{
    switch (type) {
    case HttpReqType::EditMsg:
    case HttpReqType::DelMsg:
    case HttpReqType::UploadFile:
    case HttpReqType::DelFile:
    case HttpReqType::MarkConv:
    case HttpReqType::MarkAllThreads:
    case HttpReqType::AddRemEmojiRxn:
    case HttpReqType::AddRemPin:
    case HttpReqType::CloseConv:
    case HttpReqType::AddRemThreadSubscr:
    case HttpReqType::SetMutedChans:
    case HttpReqType::AttachAction:
    case HttpReqType::DiaglopSubmit:
    case HttpReqType::SendBupWag:
    case HttpReqType::SendChatAction:
        return createHttpReqRespError(op, type, Sk::Cue::RespError::None);
    default:
        // Null marks a kind that should have had a handler of its own; jsonFetchFinished turns it
        // into an Unknown error.
        return nullptr;
    }
}

} // namespace

// Matches the finished reply to its record, checks transport, JSON and ok in this order, and posts
// one answer. The first check that fails decides the error; a reply that passes them all goes to
// its handler.
void SkWsWorker::jsonFetchFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    Pend::ContainerLoc loc;
    for (int i = 0; i < m_pend.size(); ++i) {
        const PendData* rec = m_pend.at(i).rec.get();
        if (rec->kind == PendType::HttpReq && static_cast<const PendHttpReq*>(rec)->reply == reply) {
            loc = Pend::ContainerLoc{&m_pend, i};
            break;
        }
    }
    // Without a record nobody waits for an answer, so the reply is just released. deleteLater is
    // needed because this slot runs inside the reply's own signal.
    if (!loc.found()) {
        log(EvLog::Error) << "JSON fetch finished but no local pending operation was found";
        reply->deleteLater();
        return;
    }
    const Pend::Entry entry = m_pend.at(loc);
    const auto type = HttpReqType(entry.rec->callType);
    log(EvLog::Debug) << "HTTP request finished -" << httpFetchTypeCstring(type)
                      << "- time elapsed:" << entry.rec->sinceSent.elapsed() << "ms";
    MoxCappedBody* capped = MoxCappedBody::of(reply);
    // With a cap attached the body was collected there, so it is taken from the cap and not read
    // from the reply.
    QByteArray body = capped ? capped->takeBody() : reply->readAll();
    OpRespEvent* answer = nullptr;
    // Tested before the network error, so a refused body is reported as such even if the reply
    // carries an error too.
    if (capped && capped->failed()) {
        sendWarning(WkWarn::HttpRequestError,
            capped->tooLarge() ? QStringLiteral("Slack API answer refused: larger than %1 bytes decoded")
                                     .arg(SkSessionTestSeam::webApiMaxBodyBytes())
                               : QStringLiteral("Slack API answer refused: its content coding could not be read"));
        answer = httpRespError(entry.opId, type, Sk::Cue::RespError::InvalidServerResponse);
    } else if (reply->error() != QNetworkReply::NoError) {
        // The error string names the URL, which holds no token here.
        sendWarning(WkWarn::HttpRequestError,
            QStringLiteral("HTTP error when trying to fetch Slack JSON: ") + reply->errorString() + QLatin1Char('\n'));
        // Qt also reports HTTP statuses such as 429 as errors, so a rate limit ends here. Its
        // Retry-After header is still read further down.
        answer = httpRespError(entry.opId, type, Sk::Cue::RespError::InvalidServerResponse);
    } else {
        const SkJs::Doc doc = SkJs::parseInPlace(body);
        if (!doc.isValid()) {
            sendWarning(WkWarn::MalformedMessage,
                QStringLiteral("Failed to parse JSON document when fetching Slack API JSON: ")
                    + QString::fromUtf8(doc.errorText()));
            answer = httpRespError(entry.opId, type, Sk::Cue::RespError::InvalidServerResponse);
        } else if (!doc.root().isObject()) {
            sendWarning(WkWarn::MalformedMessage,
                QStringLiteral("Invalid JSON root in Slack JSON fetch reply (not an object)"));
            answer = httpRespError(entry.opId, type, Sk::Cue::RespError::InvalidServerResponse);
        } else if (passedOk(type, doc.rootObj(), entry.opId, &answer)) {
            answer = httpResponseCase(this, doc.rootObj(), entry.opId, *static_cast<PendHttpReq*>(entry.rec.get()));
            // A null answer is normal for kinds that report nothing but success.
            if (!answer)
                answer = plainSuccess(type, entry.opId);
            if (!answer) {
                // Even a kind nobody handles gets an answer, since the session would otherwise
                // wait for this operation without end.
                qWarning("All cases for an HTTP query were exhausted without creating a response for the main thread.");
                answer = httpRespError(entry.opId, type, Sk::Cue::RespError::Unknown);
            }
        }
    }
    // Whatever failed, the service may have said when to ask again.
    if (answer && answer->error != Sk::Cue::RespError::None && answer->resp())
        answer->resp()->retryAfterMs = retryAfterMs(reply);
    if (answer)
        postToSession(answer);
    // The reply is let go of before the record is erased and is then deleted from the event loop.
    static_cast<PendHttpReq*>(entry.rec.get())->reply = nullptr;
    m_pend.erase(loc);
    reply->deleteLater();
    if (m_db->writeRecordsGrown())
        forgetOldWrites();
}

void SkWsWorker::forgetOldWrites()
{
    // The starting values are now and the current write count, so with no request pending
    // everything older than the page lag may go.
    qint64 oldestAskMs = MoxClock::monotonicMs();
    quint64 oldestAsk = m_db->msgWriteCount();
    for (int i = 0; i < m_pend.size(); ++i) {
        const PendData* rec = m_pend.at(i).rec.get();
        // WebSocket calls do not fill in these two values, so they must not take part in the
        // minimum.
        if (rec->kind != PendType::HttpReq)
            continue;
        // The two minima are taken separately. Requests asked at 70000 with number 40 and at 90000
        // with number 55 give 70000 and 40: a write the older request may need for comparison has
        // to stay.
        oldestAskMs = qMin(oldestAskMs, rec->askedMs);
        oldestAsk = qMin(oldestAsk, rec->msgWriteCount);
    }
    // The lag moves the time limit further back, so with a lag of 5000 the example keeps records
    // from 65000 on.
    m_db->forgetWritesBefore(oldestAskMs - SkSessionTestSeam::pageLagMs(), oldestAsk);
}
