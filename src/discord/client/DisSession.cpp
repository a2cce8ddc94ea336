/*
 * Keeps one account connected to the Discord gateway, with the work split over two threads.
 * DisSession owns the timers and the REST query that finds the gateway URL; DisSessionWorker, on
 * its own thread, owns the socket, the inflater and a database connection. Calls go to the worker
 * through Utils::invokeOnThread and come back through postFromWorker. The worker's state is the
 * leading one: setStateType changes it there and posts it, and receiveStateType updates the
 * session's copy. An accepted URL leads through startConnection to openSocket; the socket's
 * signals then decide between connected, a timed reconnect, a new URL lookup and the end of the
 * session.
 */
#include "discord/client/DisSession.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisDbPrepared.h"
#include "discord/client/DisRequest.h"
#include "discord/client/DisRestQueue.h"
#include "discord/client/DisSessionPresence.h"
#include "discord/client/Erf.h"

#include "core/EvLogCore.h"
#include "core/MoxClock.h"
#include "core/MoxDueTimer.h"
#include "core/MoxGlobalEvents.h"
#include "core/MoxInvoke.h"
#include "core/MoxSql.h"
#include "core/MoxWorkerThread.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMetaEnum>
#include <QtCore/QRandomGenerator>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtWebSockets/QWebSocket>
#include <sqlite3.h>

namespace {

// Free functions such as setStateType have no tr() of their own, so the translation context is
// named here.
QString tr(const char* text)
{
    return QCoreApplication::translate("DisSession", text);
}

// Mixes the clock with a random number into a hex label of at most eight digits, without leading
// zeros. The shifts swap the 16-bit halves, so 0x12345678 becomes 0x56781234 and the fast-changing
// low bits move to the front. It only tells sessions apart in the log; nothing checks that it is
// unique.
QString makeLogName()
{
    const quint64 t = quint64(QDateTime::currentMSecsSinceEpoch());
    quint32 v = quint32(t ^ (t >> 31));
    v = (v << 16) | (v >> 16);
    v ^= QRandomGenerator::global()->generate();
    return QString::number(v, 16);
}

// A value without an enum key is shown as its number, so the log text is not left empty.
QString socketErrorName(QAbstractSocket::SocketError e)
{
    const QMetaEnum me = QMetaEnum::fromType<QAbstractSocket::SocketError>();
    const char* key = me.valueToKey(int(e));
    return key ? QString::fromLatin1(key) : QString::number(int(e));
}

// Errors that only say the network could not be reached this time.
bool isNetworkLevelError(QAbstractSocket::SocketError e)
{
    // gatewaySocketError retries on these if the attempt had not connected yet; other errors end
    // the session there, apart from a close by the remote host.
    return e == QAbstractSocket::HostNotFoundError || e == QAbstractSocket::ConnectionRefusedError
        || e == QAbstractSocket::NetworkError || e == QAbstractSocket::SocketTimeoutError;
}

// Worker thread: through the session's inbox like everything else it hands over.
void reportConnectionProblem(DisSession* s, const QString& text)
{
    // g_globalEvents is tested when the lambda runs, not when it is posted, since it may have gone
    // by then.
    DisClientImpl::postFromWorker(s, QCoreApplication::instance(), [text] {
        if (g_globalEvents)
            g_globalEvents->addAccountConnectionProblem(text);
    });
}

// A failed REST reply that may well succeed when asked again: the network or
// a proxy could not be reached, the answer timed out, or the server failed.
bool isPassingRestFailure(QNetworkReply* reply)
{
    // Asked first, so a timed-out reply counts as passing whatever status or error it also
    // carries.
    if (RestHelpers::timedOut(reply))
        return true;
    // The status decides before the body: a proxy's error page past the
    // error-body limit comes with a passing 429 or 5xx.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means that no HTTP answer arrived, and the checks below decide. With an answer the
    // status alone counts: 429 and 503 are asked again, 401 and 404 are not.
    if (status != 0)
        return status == 429 || (status >= 500 && status <= 599);
    // A body refused for its size will be refused again; a stalled one may not stall.
    if (RestHelpers::bodyRefused(reply))
        return false;
    // Reached only without an HTTP status. Failures to reach the host or proxy pass; one not
    // listed, such as a failed TLS handshake, is taken as lasting and ends the attempt.
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

}

// The wait a 429 asks for in its Retry-After (seconds); -1 without one.
int DisClientImpl::retryAfterMs(QNetworkReply* reply)
{
    // Any other status gives -1 even if it carries a Retry-After, so the caller falls back to its
    // own delay.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 429)
        return -1;
    bool ok = false;
    const double seconds = QString::fromLatin1(reply->rawHeader("Retry-After")).trimmed().toDouble(&ok);
    // A missing header or one in date form fails to parse. The negated comparison also turns away
    // NaN, which a plain "seconds < 0" would let through. Zero is valid and differs from -1: it
    // means ask again at once.
    if (!ok || !(seconds >= 0))
        return -1;
    // The timer holds an int; a longer ask waits an hour.
    constexpr double MaxWaitMs = 3600 * 1000;
    // "1.5" gives 1500 ms and "7200" is cut to 3600000 ms. The limit is applied while the value is
    // still a double, because converting one beyond int's range is undefined.
    return int(qMin(seconds * 1000, MaxWaitMs));
}

// ---------------------------------------------------------------------------
// Decompression buffer and batched strings

DisClientImpl::DecompressBuffer::DecompressBuffer()
{
    // Allocated with malloc because the buffer is later resized with realloc and released with
    // free; new[] could not be mixed with those. A failed allocation ends the process, so data is
    // not null afterwards.
    data = static_cast<char*>(std::malloc(DecompBufferBaseSize));
    if (!data)
        qFatal("Out of memory");
    capacity = DecompBufferBaseSize;
}

DisClientImpl::DecompressBuffer::~DecompressBuffer()
{
    std::free(data);
}

// Grows the buffer to the smallest power of two above its capacity: 65536 becomes 131072, and so
// does 100000. The bytes already written are kept, but realloc may move them, so pointers into the
// old data must be taken again.
void DisClientImpl::addDecompBufferCap(DecompressBuffer* buf)
{
    quint64 next = 1;
    // The comparison includes equality, so a capacity that is already a power of two still grows;
    // otherwise the caller would get no new room.
    while (next <= buf->capacity) {
        // At the top bit another shift would give 0, which is below every capacity, and the loop
        // would not end.
        if (next > (~quint64(0) >> 1))
            qFatal("Decompression buffer size exceeded");
        next <<= 1;
    }
    // Where size_t has 32 bits, the cast below would cut the size short and report more capacity
    // than was allocated.
    if (next > quint64(std::numeric_limits<size_t>::max()))
        qFatal("Decompression buffer size exceeded");
    char* grown = static_cast<char*>(std::realloc(buf->data, size_t(next)));
    if (!grown)
        qFatal("Out of memory");
    buf->data = grown;
    buf->capacity = next;
}

namespace {

// Only shrinks: a buffer at or below the size is left alone. Bytes past the new size are lost and
// the rest may move, so the contents must have been used up before.
void shrinkDecompBufferTo(DisClientImpl::DecompressBuffer* buf, quint64 size)
{
    if (buf->capacity <= size)
        return;
    char* shrunk = static_cast<char*>(std::realloc(buf->data, size_t(size)));
    if (!shrunk)
        qFatal("Out of memory");
    buf->data = shrunk;
    buf->capacity = size;
}

}

// Goes back to the starting capacity without regard to the last frame, unlike trimDecompBuffer.
void DisClientImpl::shrinkDecompBuffer(DecompressBuffer* buf)
{
    shrinkDecompBufferTo(buf, DecompBufferBaseSize);
}

// Gives memory back only after a frame that would have fitted the kept size. While large frames
// follow one another, the big buffer stays and is not shrunk and grown again for each.
void DisClientImpl::trimDecompBuffer(DecompressBuffer* buf, quint64 lastFrameBytes)
{
    if (lastFrameBytes <= KeptDecompBufferBytes)
        shrinkDecompBufferTo(buf, KeptDecompBufferBytes);
}

// Appends the bytes to the shared array and notes where they lie. An offset is stored and not a
// pointer, because a later append may move the array. With 10 bytes present, adding "abc" gives
// offset 10 and length 3. A null or empty string leaves the slice untouched, so the caller must
// have set it to empty beforehand.
void DisClientImpl::addBatchedItemString(QByteArray* strings, BatchedStringSlice* slice, Dread::VString s)
{
    if (!s.data || s.length <= 0)
        return;
    slice->offset = quint32(strings->size());
    slice->length = quint32(s.length);
    strings->append(s.data, s.length);
}

// The result points into base and copies nothing, and no terminator follows it. It holds only
// while that array is neither changed nor freed, and the slice must have been made for the same
// array.
Dread::VString DisClientImpl::getBatchedItemString(const char* base, BatchedStringSlice slice)
{
    Dread::VString s;
    s.data = base + slice.offset;
    s.length = qint32(slice.length);
    return s;
}

// Expects a URL without path or query, as "/?" is added directly. With compress=zlib-stream the
// messages of a connection form one continuous zlib stream, which is why the worker keeps one
// inflater and resets it when the socket disconnects.
QUrl DisClientImpl::versionedGatewayUrl(const QString& gatewayUrl, bool zlibStream)
{
    QString text = gatewayUrl + QStringLiteral("/?encoding=etf&v=6");
    if (zlibStream)
        text += QStringLiteral("&compress=zlib-stream");
    return QUrl(text);
}

// ---------------------------------------------------------------------------
// Session

DisSession::DisSession(QString token, QString cachedGatewayUrl, const QString& dbPath, QObject* parent)
    : QObject(parent), gatewayUrl(std::move(cachedGatewayUrl)), authToken(std::move(token))
{
    // The thread and the timers are children of the session, so Qt deletes them with it; the sets
    // and segState made further down are not, and the destructor frees them.
    workerThread = new QThread(this);
    historyTimer = new QTimer(this);
    historyTimer->setSingleShot(true);
    historyRetryTimer = new QTimer(this);
    historyRetryTimer->setObjectName(QStringLiteral("historyRetryTimer"));
    historyRetryTimer->setSingleShot(true);
    historyFollowUpTimer = new QTimer(this);
    historyFollowUpTimer->setObjectName(QStringLiteral("historyFollowUpTimer"));
    historyFollowUpTimer->setSingleShot(true);
    typingTimer = new QTimer(this);
    typingTimer->setSingleShot(true);
    typingTimer->setInterval(8000);

    // Must be set before the worker is made, whose constructor copies logName().
    m_logName = makeLogName();

    // Made before the worker, whose messages to the session pass through it.
    inbox = new DisSessionInbox(this);
    worker = new DisSessionWorker(this, dbPath, authToken);

    workerThread->setObjectName(QStringLiteral("DisSessionWorkerThread"));
    workerThread->start(QThread::NormalPriority);
    // The worker's timers and socket are its children and move along with it, which works only
    // because the worker itself has no parent. From here on its members belong to the other thread
    // and are reached through Utils::invokeOnThread.
    worker->moveToThread(workerThread);

    connect(typingTimer, &QTimer::timeout, this, &DisSession::typingResendTimeout);
    connect(historyTimer, &QTimer::timeout, this, &DisSession::fetchRecentChannelHistoryTimeout);
    connect(historyRetryTimer, &QTimer::timeout, this, &DisSession::historyRetryTimeout);
    connect(historyFollowUpTimer, &QTimer::timeout, this, &DisSession::historyFollowUpTimeout);
    largeGuildIds = new QSet<FlakeId>;
    syncedGuildIds = new QSet<FlakeId>;
    syncedCallChannelIds = new QSet<FlakeId>;
    segState = new DisClientImpl::SegState;
    segTimer = new QTimer(this);
    segTimer->setSingleShot(true);
    segTimer->setInterval(250);
    connect(segTimer, &QTimer::timeout, this, [this] { DisClientImpl::tryUpdateDirtySegs(this); });
    m_gatewayRetryTimer = new QTimer(this);
    m_gatewayRetryTimer->setObjectName(QStringLiteral("gatewayRetryTimer"));
    m_gatewayRetryTimer->setSingleShot(true);
    connect(m_gatewayRetryTimer, &QTimer::timeout, this, [this] {
        // A timeout alone does not send the query; the due time stored beside the timer has to be
        // reached as well.
        if (MoxDue::reached(m_gatewayRetryTimer, m_gatewayRetryDueMs))
            sendGatewayQuery();
    });
}

DisSession::~DisSession()
{
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug, tr("Deleting session %1").arg(m_logName));
    // The worker ends first, because it holds a pointer to this session and must not run while the
    // members below are freed.
    MoxWorkerThread::endWorker(worker, workerThread);
    worker = nullptr;
    delete largeGuildIds;
    delete syncedGuildIds;
    delete syncedCallChannelIds;
    delete segState;
    // The timer is a child and outlives segState until QObject's destructor runs; its lambda must
    // not be called in between.
    segTimer->disconnect(this);
}

// Null when the parent is not a DisClient, so callers test the result before using it.
DisClient* DisSession::client() const
{
    return qobject_cast<DisClient*>(parent());
}

// A cached gateway URL goes straight to the worker and saves the REST query; without one, or with
// one that is refused, the query is made.
void DisSession::startConnection()
{
    if (!gatewayUrl.isEmpty()) {
        if (DisClientImpl::isAcceptableGatewayUrl(gatewayUrl)) {
            // The lambda carries copies, because the worker's thread must not read the session's
            // own members while they may change.
            const QString url = gatewayUrl;
            DisSessionWorker* w = worker;
            Utils::invokeOnThread(w, [w, url] { w->startConnection(url); });
            return;
        }
        // The token must not travel to an unencrypted or unknown endpoint.
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
            tr("Refusing cached WebSocket gateway URL %1").arg(gatewayUrl));
        // Forgotten here and announced with an empty URL, so that the refused address is not taken
        // up again by the next start.
        gatewayUrl.clear();
        if (DisClient* c = client())
            Q_EMIT c->authTokenAcquiredGatewayUrl(authToken, QString());
    }
    queryGatewayUrl();
}

// Created on first use and owned by the session, so a session that starts from a cached URL need
// not have one.
QNetworkAccessManager* DisSession::networkManager()
{
    if (!m_network)
        m_network = new DisRestNetworkManager(this);
    return m_network;
}

// Takes a round trip through the worker: setStateType posts the Connecting state to the session
// first, and the query is posted behind it.
void DisSession::queryGatewayUrl()
{
    DisSessionWorker* w = worker;
    Utils::invokeOnThread(w, [w] {
        setStateType(w, DisSessionState_Connecting);
        DisSession* s = w->session;
        DisClientImpl::postFromWorker(s, [s] { s->sendGatewayQuery(); });
    });
}

void DisSession::sendGatewayQuery()
{
    // The call may have been posted or timed before closeConnection ran; a closing session must
    // not start another request.
    if (m_closing)
        return;
    RestHelpers::getString(networkManager(), QUrl(DisClientConstants::gatewayQueryUrl), authToken, this,
        &DisSession::receiveGatewayUrlReply);
}

void DisSession::receiveGatewayUrlReply()
{
    // Relies on sender(), so it works only as a slot called by the reply's signal; a direct call
    // returns at once.
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    // Deletion waits for the event loop, so the reply can still be read below and is not destroyed
    // inside its own signal.
    reply->deleteLater();
    if (m_closing)
        return;
    if (reply->error() != QNetworkReply::NoError) {
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
            tr("Failed to locate WebSocket gateway when querying Discord API: %1").arg(reply->errorString()));
        // A machine that starts without a network keeps asking, like a reconnect.
        if (isPassingRestFailure(reply)) {
            int waitMs = DisClientImpl::retryAfterMs(reply);
            // A wait named by the server wins. Otherwise the first failure in the count uses the
            // short reconnect delay and later ones the longer; the worker's state is left as it is
            // during the wait.
            if (waitMs < 0) {
                waitMs = m_gatewayQueryFailures == 0 ? DisClientImpl::firstReconnectDelayMs()
                                                     : DisClientImpl::laterReconnectDelayMs();
            }
            ++m_gatewayQueryFailures;
            EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Info,
                tr("Asking again for the WebSocket gateway for session %1 in %2 ms").arg(m_logName).arg(waitMs));
            const qint64 now = MoxClock::monotonicMs();
            // Counted on the monotonic clock, so setting the system time does not shift the retry.
            m_gatewayRetryDueMs = now + waitMs;
            MoxDue::startUntil(m_gatewayRetryTimer, m_gatewayRetryDueMs, now);
            return;
        }
        // A lasting failure, such as a 401, would get the same answer again, so the attempt ends
        // here.
        DisSessionWorker* w = worker;
        Utils::invokeOnThread(w, [w] { setStateType(w, DisSessionState_Disconnected); });
        return;
    }
    // A body that is not JSON yields an empty object and thus an empty URL, and takes the same
    // path as a missing "url".
    const QJsonDocument doc = QJsonDocument::fromJson(RestHelpers::takeBody(reply));
    const QString url = doc.object().value(QStringLiteral("url")).toString();
    DisClient* c = client();
    if (url.isEmpty()) {
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
            tr("Received empty WebSocket gateway URL in response from Discord gateway query"));
        gatewayUrl.clear();
        if (c)
            Q_EMIT c->authTokenAcquiredGatewayUrl(authToken, QString());
        failGatewayAttempt();
        return;
    }
    if (!DisClientImpl::isAcceptableGatewayUrl(url)) {
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
            tr("Refusing WebSocket gateway URL from Discord: %1").arg(url));
        gatewayUrl.clear();
        if (c)
            Q_EMIT c->authTokenAcquiredGatewayUrl(authToken, QString());
        failGatewayAttempt();
        return;
    }
    // Stored only after both checks, so a refused answer does not remain as this session's URL.
    gatewayUrl = url;
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Info,
        tr("Received WebSocket gateway reply from Discord: %1").arg(url));
    DisSessionWorker* w = worker;
    Utils::invokeOnThread(w, [w, url] { w->startConnection(url); });
    if (c)
        Q_EMIT c->authTokenAcquiredGatewayUrl(authToken, url);
}

// The state is changed on the worker and comes back through receiveStateType. Unless the worker
// was already disconnecting, setStateType also reports the end to the user.
void DisSession::failGatewayAttempt()
{
    DisSessionWorker* w = worker;
    Utils::invokeOnThread(w, [w] { setStateType(w, DisSessionState_Disconnected); });
}

// Posted by reconnectTimeout. Unlike queryGatewayUrl it sets no state, so the worker stays in
// Reconnecting until the answer reaches its startConnection.
void DisSession::lookUpGatewayAgain()
{
    gatewayUrl.clear();
    sendGatewayQuery();
}

void DisSession::closeConnection()
{
    // Set before anything else, so that a reply or a retry already under way finds it and stops.
    m_closing = true;
    m_gatewayRetryTimer->stop();
    DisSessionWorker* w = worker;
    Utils::invokeOnThread(w, [w] { w->closeConnection(); });
}

void DisSession::receiveStateType(DisSessionStateType newType)
{
    // setStateType posts even an unchanged state; a repeat must not clear the client's data again
    // or signal a change.
    if (newType == stateType)
        return;
    stateType = newType;
    // The clearing comes before the signal, so whoever reacts to stateTypeChanged already finds
    // the old data gone.
    if (newType == DisSessionState_Disconnected) {
        hack_clearClientState();
        readAckToken.clear();
        readAckPending = 0;
    }
    Q_EMIT stateTypeChanged(newType);
}

void DisSession::hack_clearClientState()
{
    syncedGuildIds->clear();
    syncedCallChannelIds->clear();
    segState->clear();
    // Stopped along with the cleared state, so an update timed for the old data does not run on
    // the emptied one.
    segTimer->stop();
    DisClient* c = client();
    if (!c)
        return;
    c->hack_clearAllClientData();
    // The store is shared: other accounts lost their rows too, and only a fresh
    // READY brings them back. Each worker decides by its own state: the one
    // seen here comes through its inbox and may lag behind.
    for (DisSession* other : c->sessions()) {
        if (other == this)
            continue;
        DisSessionWorker* w = other->worker;
        Utils::invokeOnThread(w, [w] { w->identifyAgainAfterStoreReset(); });
    }
}

void DisSession::typingResendTimeout()
{
    DisClientImpl::typingTimerTimeout(this);
}

// ---------------------------------------------------------------------------
// Worker

void setStateType(DisSessionWorker* worker, DisSessionStateType state)
{
    // Runs on the worker's thread. The previous state is needed to tell a requested close from
    // another end, so it is replaced only after that test.
    if (state != worker->stateType) {
        EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Debug,
            tr("Entering state type %1 for worker %2").arg(DisClientImpl::stateTypeToString(state), worker->logName()));
        // Only a close the user asked for passes through Disconnecting; any
        // other end leaves the account offline, which the user must see.
        if (state == DisSessionState_Disconnected && worker->stateType != DisSessionState_Disconnecting)
            reportConnectionProblem(worker->session, tr("Discord session %1 ended").arg(worker->logName()));
        worker->stateType = state;
    }
    // Outside the test on purpose: the session's copy lags behind, so each call posts the state
    // and receiveStateType drops repeats.
    DisSession* s = worker->session;
    DisClientImpl::postFromWorker(s, [s, state] { s->receiveStateType(state); });
}

// Still runs on the session's thread, before the worker is moved. What is created with this as
// parent moves along; statusBatch, prepared and the database are released by the destructor.
DisSessionWorker::DisSessionWorker(DisSession* owner, const QString& dbPath, const QString& token)
    : session(owner), authToken(token), m_logName(owner->logName())
{
    // Queued signals can carry only types known to Qt's meta-object system.
    qRegisterMetaType<QAbstractSocket::SocketState>();
    qRegisterMetaType<QAbstractSocket::SocketError>();
    socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    heartbeatTimer = new QTimer(this);
    reconnectTimer = new QTimer(this);
    statusBatchTimer = new QTimer(this);
    typingBatchTimer = new QTimer(this);
    identifyPacingTimer = new QTimer(this);
    identifyPacingTimer->setObjectName(QStringLiteral("identifyPacingTimer"));
    identifyPacingTimer->setSingleShot(true);
    statusBatch = new QHash<FlakeId, DisClientImpl::UserBatchedStatusItem>;

    if (inflateInit(&inflater) != Z_OK)
        qFatal("Unable to initialize Zlib decompression.");

    MoxSql::openDb(dbPath.toUtf8().constData(), &db);
    // Like the store's first connection, no commit here waits for the disk:
    // the file does not outlive the run, and the setting holds per connection.
    sqlite3_exec(db, "PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    prepared = new DisDbPrepared();
    initializeDbPrepStmts(prepared, db);

    // The heartbeat repeats until it is stopped; the other timers fire once and must be started
    // for each round.
    heartbeatTimer->setSingleShot(false);
    reconnectTimer->setSingleShot(true);
    statusBatchTimer->setSingleShot(true);
    statusBatchTimer->setInterval(1500);
    typingBatchTimer->setSingleShot(true);
    typingBatchTimer->setInterval(100);
    useZlibStream = true;

    connect(heartbeatTimer, &QTimer::timeout, this, &DisSessionWorker::heartbeatTimeout);
    connect(reconnectTimer, &QTimer::timeout, this, &DisSessionWorker::reconnectTimeout);
    connect(socket, &QWebSocket::connected, this, &DisSessionWorker::gatewaySocketConnected);
    connect(socket, &QWebSocket::disconnected, this, &DisSessionWorker::gatewaySocketDisconnected);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &DisSessionWorker::webSocketBinaryMessageReceived);
    // In this Qt API error names both a getter and a signal, so the overload has to be picked by
    // its argument.
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
        &DisSessionWorker::gatewaySocketError);
    connect(statusBatchTimer, &QTimer::timeout, this, &DisSessionWorker::statusBatchTimeout);
    connect(typingBatchTimer, &QTimer::timeout, this, &DisSessionWorker::typingStartBatchTimeout);
    connect(identifyPacingTimer, &QTimer::timeout, this, &DisSessionWorker::identifyPacingTimeout);
}

DisSessionWorker::~DisSessionWorker()
{
    // The socket reports its closing; nothing may reach this half-destroyed worker.
    socket->disconnect(this);
    delete socket;
    socket = nullptr;
    delete statusBatch;
    statusBatch = nullptr;
    // The statements go before the connection they were prepared on, as SQLite does not fully
    // close a database with open statements.
    delete prepared;
    prepared = nullptr;
    inflateEnd(&inflater);
    Dread::destroy(&decodeArena);
    MoxSql::closeDb(db);
    db = nullptr;
}

void DisSessionWorker::startConnection(const QString& url)
{
    // A start from outside begins a new count here and in failedConnections; the reconnects go
    // straight to openSocket and keep counting.
    oversizedBeforeReady = 0;
    if (!DisClientImpl::isAcceptableGatewayUrl(url)) {
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
            tr("Refusing WebSocket gateway URL %1 for session %2").arg(url, m_logName));
        setStateType(this, DisSessionState_Disconnected);
        return;
    }
    gatewayUrl = url;
    failedConnections = 0;
    const QUrl full = DisClientImpl::versionedGatewayUrl(gatewayUrl, useZlibStream);
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
        tr("Starting WebSocket connection for session %1 with gateway URL %2").arg(m_logName, gatewayUrl));
    // Set before openSocket, which reads the state to tell a first attempt from a reconnect.
    setStateType(this, DisSessionState_Connecting);
    openSocket();
}

void DisSessionWorker::openSocket()
{
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
        tr("Opening WebSocket connection for session %1").arg(m_logName));
    // Noted now because the state may have changed when an error arrives. Together the two flags
    // tell gatewaySocketError whether the connection ever came up and which delay fits.
    attemptIsReconnect = stateType == DisSessionState_Reconnecting;
    attemptConnected = false;
    socket->open(DisClientImpl::versionedGatewayUrl(gatewayUrl, useZlibStream));
}

void DisSessionWorker::gatewaySocketConnected()
{
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
        tr("WebSocket connected to gateway for session %1").arg(m_logName));
    attemptConnected = true;
    // Only failures in a row count towards a new URL lookup, so one open connection clears them.
    failedConnections = 0;
    setStateType(this, DisSessionState_Connected);
}

void DisSessionWorker::gatewaySocketDisconnected()
{
    // The next connection starts a new zlib stream, which cannot be read with this one's window; a
    // half-received frame has to go for the same reason.
    if (inflateReset(&inflater) != Z_OK)
        qFatal("Zlib decompression reset error code: %d", -1);
    dropPendingFrame();
    const int code = int(socket->closeCode());
    const QString reason = socket->closeReason();
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Info,
        tr("Stopping heartbeat timer for session %1").arg(m_logName));
    heartbeatTimer->stop();
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Info,
        tr("WebSocket disconnected from gateway for session %1 with reason %2 (code %3)")
            .arg(m_logName, reason)
            .arg(code));
    // Recognised by the beginning of the reason text, not by the code. A refused token would be
    // refused again, so this returns before any reconnect is arranged.
    if (reason.startsWith(QLatin1String("Authentication failed"))) {
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
            tr("Authentication failed for session %1").arg(m_logName));
        DisSession* s = session;
        const QString token = authToken;
        DisClientImpl::postFromWorker(s, [s, token] {
            if (DisClient* c = s->client())
                Q_EMIT c->authTokenRejected(token);
        });
        setStateType(this, DisSessionState_Disconnected);
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
            tr("Aborting WebSocket for session %1 after authentication failed").arg(m_logName));
        socket->abort();
        return;
    }
    // Read before setStateType overwrites the state. Code 1000 while Connected leads to
    // Reconnecting; the same code after closeConnection finds Disconnecting and leads to
    // Disconnected, as does a code such as 4000 in any state.
    const bool wasLive = stateType == DisSessionState_Connecting || stateType == DisSessionState_Reconnecting
        || stateType == DisSessionState_Connected;
    const bool resumable = (code == 1000 || code == 1001) && wasLive;
    setStateType(this, resumable ? DisSessionState_Reconnecting : DisSessionState_Disconnected);
    socket->abort();
    // The timer already runs if reconnectTimeout armed it for this attempt; its longer delay then
    // stands.
    if (stateType == DisSessionState_Reconnecting && !reconnectTimer->isActive()) {
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
            tr("Starting reconnect timer for session %1").arg(m_logName));
        reconnectTimer->start(DisClientImpl::firstReconnectDelayMs());
    }
}

void DisSessionWorker::reconnectTimeout()
{
    // closeConnection leaves this timer running, and a connection may have come up since, so the
    // state decides whether there is still anything to do.
    if (stateType != DisSessionState_Reconnecting)
        return;
    // A connection that could only wait for its IDENTIFY opens once that may
    // go (identifyAfterReset, identifyPacingTimeout), not to sit idle.
    if (gatewaySessionId.isEmpty() && !identifyMayGo()) {
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
            tr("Session %1 reconnects when its identify may go").arg(m_logName));
        return;
    }
    if (failedConnections >= DisClientImpl::MaxFailedGatewayConnections) {
        // A lookup that once gave a dead URL would otherwise never be asked
        // again; its answer starts the next connection.
        failedConnections = 0;
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Info,
            tr("Gateway URL %1 failed %2 connections in a row; session %3 asks for the gateway again")
                .arg(gatewayUrl)
                .arg(DisClientImpl::MaxFailedGatewayConnections)
                .arg(m_logName));
        DisSession* s = session;
        DisClientImpl::postFromWorker(s, [s] { s->lookUpGatewayAgain(); });
        return;
    }
    // Armed before the attempt, so one that stalls without an error is followed by another. If the
    // connection comes up, the timeout finds a different state and does nothing.
    reconnectTimer->start(DisClientImpl::laterReconnectDelayMs());
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
        tr("Reconnecting WebSocket for session %1 with cached gateway URL %2").arg(m_logName, gatewayUrl));
    openSocket();
}

void DisSessionWorker::gatewaySocketError(QAbstractSocket::SocketError errorCode)
{
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
        tr("Aborting WebSocket for session %1 with error code %2").arg(m_logName).arg(int(errorCode)));
    socket->abort();
    DisSession* s = session;
    const QString token = authToken;
    // Announces the empty URL for every socket error, while the worker keeps its own gatewayUrl
    // and goes on using it for reconnects.
    DisClientImpl::postFromWorker(s, [s, token] {
        if (DisClient* c = s->client())
            Q_EMIT c->authTokenAcquiredGatewayUrl(token, QString());
    });
    const QString name = socketErrorName(errorCode);
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
        tr("WebSocket connected to Discord signaled an error: %1").arg(name));
    // The state is left to gatewaySocketDisconnected, which reads the close code and chooses
    // between a reconnect and the end.
    if (errorCode == QAbstractSocket::RemoteHostClosedError)
        return;
    // A machine that starts or wakes without network must keep trying: the
    // first attempt like a drop, then every later delay.
    if (!attemptConnected && isNetworkLevelError(errorCode)) {
        // Counted only for attempts that did not connect; at the limit reconnectTimeout asks for a
        // new URL instead of trying this one again.
        ++failedConnections;
        if (stateType != DisSessionState_Reconnecting)
            setStateType(this, DisSessionState_Reconnecting);
        // On a reconnect the timer was usually armed before the attempt, and starting it again
        // would push the next try back.
        if (!reconnectTimer->isActive()) {
            reconnectTimer->start(
                attemptIsReconnect ? DisClientImpl::laterReconnectDelayMs() : DisClientImpl::firstReconnectDelayMs());
        }
        return;
    }
    // Anything else, including a network error on a connection that had come up, ends the session
    // and tells the user the error by name.
    reportConnectionProblem(session, tr("Error with Discord gateway connection: %1").arg(name));
    setStateType(this, DisSessionState_Disconnected);
    reconnectTimer->stop();
}

void DisSessionWorker::closeConnection()
{
    // Without the id a later connection cannot resume the session being closed. Disconnecting is
    // set before the socket is touched, so its end is neither reported as a problem nor followed
    // by a reconnect.
    gatewaySessionId.clear();
    setStateType(this, DisSessionState_Disconnecting);
    // An open socket gets a proper close; gatewaySocketDisconnected sets the final state once it
    // is done.
    if (socket->state() == QAbstractSocket::ConnectedState) {
        socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
        return;
    }
    // Without an open connection there is no closing handshake to wait for, so the final state is
    // set here, before the abort.
    setStateType(this, DisSessionState_Disconnected);
    socket->abort();
}

void DisSessionWorker::abortForResume(const QString& why, EvLog::Severity severity)
{
    // The state is not changed here; what follows is decided when the socket reports its end.
    EvLogGlobal::addLogEvent(EvLog::Networking, severity, why);
    heartbeatTimer->stop();
    // No close frame: a client close would end the gateway session for good.
    socket->abort();
}

void DisSessionWorker::dropOversizedFrame(quint64 compressedBytes)
{
    // A session id means the session had started, and the frame is one of its events; without one
    // the frame came before that. Each case has its own count and its own way to go on.
    if (!gatewaySessionId.isEmpty()) {
        // An event of the running session: a resume would have it sent again,
        // for ever. A fresh session goes on without it; its IDENTIFY is paced
        // like one after an invalid session, should the next one bring it too.
        // One that every session brings (a huge guild) would still cost an
        // IDENTIFY and an emptied store each round, against a daily limit:
        // a few in a row, or within an hour, end the session.
        paceRetryIdentify(); // after a stable session, counts from zero again
        const qint64 now = MoxClock::monotonicMs();
        // Entries are appended in monotonic order, so the oldest is first and the loop can stop at
        // the first one still inside the window.
        while (!oversizedRestartsMs.isEmpty()
            && now - oversizedRestartsMs.first() >= DisClientImpl::OversizedRestartWindowMs)
            oversizedRestartsMs.removeFirst();
        oversizedRestartsMs.append(now);
        // Raised for each such frame, whichever limit is met. The run catches frames that follow
        // each other closely, the window those with a stable session in between, after which the
        // run starts again.
        const bool inARow = ++oversizedAfterReady >= DisClientImpl::MaxOversizedReadies;
        if (inARow || oversizedRestartsMs.size() >= DisClientImpl::MaxOversizedReadies) {
            // Both counts are emptied so that a connection started later by the user does not end
            // on its first oversized frame. The pacing timer is stopped so that no delayed
            // IDENTIFY follows the end.
            oversizedAfterReady = 0;
            oversizedRestartsMs.clear();
            identifyPacingTimer->stop();
            endForOversizedFrames(compressedBytes,
                inARow
                    ? tr("%1 times in a row after the session started").arg(DisClientImpl::MaxOversizedReadies)
                    : tr("%1 times within an hour after the session started").arg(DisClientImpl::MaxOversizedReadies));
            return;
        }
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
            tr("Dropping a gateway event of %1 compressed bytes that inflates past %2 bytes; session %3 "
               "identifies afresh")
                .arg(compressedBytes)
                .arg(Erf::MaxTermBytes)
                .arg(m_logName));
        // Comes before the abort, because the socket's end may already set the reconnect going.
        restartSessionAfresh();
        // The rest of the frame is still on the way in this zlib stream.
        abortForResume(tr("Dropping oversized gateway frame for session %1").arg(m_logName));
        return;
    }
    // Without a session id every reconnect identifies again and is answered
    // with the same READY; past a few in a row, asking again only invites the
    // gateway to limit or reset the token.
    if (++oversizedBeforeReady < DisClientImpl::MaxOversizedReadies) {
        abortForResume(tr("Dropping oversized gateway frame for session %1").arg(m_logName));
        return;
    }
    oversizedBeforeReady = 0;
    endForOversizedFrames(compressedBytes,
        tr("%1 times in a row before the session started").arg(DisClientImpl::MaxOversizedReadies));
}

void DisSessionWorker::endForOversizedFrames(quint64 compressedBytes, const QString& howOften)
{
    // The four strings are filled in by one arg() call, so a percent sign inside one of them is
    // not mistaken for a placeholder.
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
        tr("Disconnecting session %1: the Discord gateway sent a frame of %2 compressed bytes that inflates past the "
           "limit of %3 bytes, %4")
            .arg(m_logName, QString::number(compressedBytes), QString::number(Erf::MaxTermBytes), howOften));
    // Neither a heartbeat nor a reconnect armed earlier may outlive the session. The user hears of
    // the end through setStateType, which reports it unless a close was already under way.
    heartbeatTimer->stop();
    reconnectTimer->stop();
    // Disconnected before the abort, so the socket's end starts no reconnect.
    setStateType(this, DisSessionState_Disconnected);
    socket->abort();
}
