#pragma once

// One connected Discord account: the GUI-thread session and the gateway worker
// that runs on the session's own thread.

#include "core/EvLogCore.h"
#include "core/FlakeId.h"
#include "discord/client/DisClientHistory.h"
#include "discord/client/DisClientTypes.h"
#include "discord/client/DisDb.h"
#include "discord/client/DisGuildAdminTypes.h"
#include "discord/client/DisRequest.h"
#include "discord/client/DisSeg.h"
#include "discord/client/DisSessionInbox.h"
#include "discord/client/Dread.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVector>
#include <QtNetwork/QAbstractSocket>
#include <zlib.h>

struct sqlite3;
class DisClient;
struct DisEmbedCreation;
class DisSession;
struct DisDbPrepared;
class DisSessionWorker;
class DisDreadFetchOp;
class DisClientAuditLogFetchOp;
struct DisClientAuditLogFetchParams;
class QNetworkAccessManager;
class QThread;
class QTimer;
class QNetworkReply;
class QWebSocket;

namespace DisClientImpl {

// Output buffer of the inflater.
struct DecompressBuffer {
    char* data = nullptr;
    quint64 capacity = 0;

    DecompressBuffer();
    ~DecompressBuffer();
    DecompressBuffer(const DecompressBuffer&) = delete;
    DecompressBuffer& operator=(const DecompressBuffer&) = delete;
};

// Grows to the next power of two; fatal on overflow or exhaustion.
void addDecompBufferCap(DecompressBuffer* buf);
// Back to 65536 bytes when larger.
void shrinkDecompBuffer(DecompressBuffer* buf);
constexpr quint64 DecompBufferBaseSize = 65536;
// Between frames of one connection the buffer keeps up to this size, so
// frames past 64 KiB (guilds, member chunks) do not regrow it each time; one
// grown past it (READY) goes back after the next frame that fits.
constexpr quint64 KeptDecompBufferBytes = 1024 * 1024;
void trimDecompBuffer(DecompressBuffer* buf, quint64 lastFrameBytes);
// Connections to one gateway URL that fail in a row before the URL is looked
// up again.
constexpr int MaxFailedGatewayConnections = 3;
// Oversized frames in a row, before any READY fits, that end the session;
// the same bounds the fresh sessions an oversized event after READY starts.
constexpr int MaxOversizedReadies = 3;
// As many restarts for an oversized event after READY within this time end
// it too, however long each session stayed up.
constexpr qint64 OversizedRestartWindowMs = 3600000;

// Pacing of the IDENTIFYs that answer an invalid session: one that follows
// the last such IDENTIFY within RepeatedInvalidWindowMs waits, first a random
// 1 to 5 s, doubling up to a minute; a session that stays up for
// StableSessionMs starts the pacing over.
constexpr qint64 RepeatedInvalidWindowMs = 10000;
constexpr qint64 StableSessionMs = 60000;
constexpr int MaxIdentifyWaitMs = 60000;
// The wait before a paced IDENTIFY at `level` (1 for the first), from a
// random 32-bit number.
int pacedIdentifyDelayMs(int level, quint32 random);

// Offsets into a byte array that collects the strings of a batch.
struct BatchedStringSlice {
    quint32 offset = 0;
    quint32 length = 0;
};
void addBatchedItemString(QByteArray* strings, BatchedStringSlice* slice, Dread::VString s);
Dread::VString getBatchedItemString(const char* base, BatchedStringSlice slice);
inline bool isEmptySlice(BatchedStringSlice s)
{
    return s.length == 0;
}

// One pending presence update of the presence batch. The strings live in the
// batch's byte array.
struct UserBatchedStatusItem {
    DisUserStatusCode status = DisUserStatusCode::Unknown;
    BatchedStringSlice gameName;
    BatchedStringSlice gameUrl;
    BatchedStringSlice username;
    BatchedStringSlice discriminator;
    BatchedStringSlice avatar;
    bool bot = false;
    quint8 flags = 0;
};
enum : quint8 {
    BatchedStatus_HasStatus = 1,   // status and game
    BatchedStatus_HasUserData = 2, // name, discriminator, avatar and bot flag
};

// Member-list subscription bookkeeping of one session.
using SegState = DisSeg::SegState;

// No guild needs it today; the null id keeps the rule in one place.
constexpr FlakeId NeverSynchronizedGuildId = FlakeId();

QUrl versionedGatewayUrl(const QString& gatewayUrl, bool zlibStream);
void tryUpdateDirtySegs(DisSession* session);

}

class DisSession : public QObject {
    Q_OBJECT
public:
    DisSession(QString authToken, QString gatewayUrl, const QString& dbPath, QObject* parent);
    ~DisSession() override;

    void startConnection();
    void closeConnection();
    // The worker's URL refused connection after connection: asks for another.
    void lookUpGatewayAgain();
    QString logName() const { return m_logName; }
    // Forgets the sync and member-list bookkeeping and empties the client's store.
    void hack_clearClientState();
    // A state the worker entered; repeats are dropped. GUI thread.
    void receiveStateType(DisSessionStateType newType);
    DisClient* client() const;

    // Guild (op 12) and private-call (op 13) synchronisation.
    void includeGuildsForSynchronization(const QVector<FlakeId>& guildIds);
    void removeGuildsForSynchronization(const QVector<FlakeId>& guildIds);
    void synchronizePrivateChannelCalls(FlakeId channelId);

    // Asks for the one-to-one channel with `recipientId`; the channel itself
    // arrives through the gateway. Nothing before the own user is known.
    void createDirectMessage(FlakeId recipientId);

    // Sending. Each returns the nonce, or -1 (the null id) when nothing was
    // sent; a sent message is pending under its nonce until the gateway
    // echoes it.
    qint64 sendChannelMessage(FlakeId channelId, const QString& text);
    qint64 sendChannelMessageAndFile(FlakeId channelId, const QString& text, const QString& filePath);
    // `png` is the encoded image; it is uploaded as `name` + ".png".
    qint64 sendChannelMessageAndImage(FlakeId channelId, const QString& text, const QByteArray& png,
        const QString& name);

    // The member-list ranges the views show for a guild; queues an op 14 when
    // the reduced subscription changed.
    void updateChanSegs(FlakeId guildId, const QVector<DisClientChanSegs>& segs);

    // This session's network access manager and token, for REST requests.
    DisRestTarget restTarget();

    // Role requests.
    void createGuildRole(FlakeId guildId, const QString* name, const int* permissions, const unsigned int* color,
        const bool* hoist, const bool* mentionable);
    void modifyGuildRole(FlakeId guildId, FlakeId roleId, const QString* name, const int* permissions,
        const unsigned int* color, const bool* hoist, const bool* mentionable);
    void deleteGuildRole(FlakeId guildId, FlakeId roleId);
    void modifyGuildRolePositions(FlakeId guildId, const QVector<DisGuildRolePosition>& positions);

    // Requests on existing messages.
    void deleteChannelMessage(FlakeId channelId, FlakeId messageId);
    void addEmojiReaction(FlakeId channelId, FlakeId messageId, FlakeId emojiId, const QString& emojiName);
    void deleteEmojiReaction(FlakeId channelId, FlakeId messageId, FlakeId emojiId, const QString& emojiName);
    // False while an acknowledgement is in flight, held for a wait the
    // service named, or blocked after its token was refused.
    bool trySendMessageReadAck(FlakeId channelId, FlakeId messageId);
    void sendGuildReadAck(FlakeId guildId);

    // Posts the embed message and records it as pending; returns its nonce.
    FlakeId sendEmbedMessage(FlakeId channelId, QString content, const DisEmbedCreation& embed);

    // Records the own status in the store (on the worker) and announces it.
    void updateUserPresenceOnWorkerThread(FlakeId userId, DisUserStatusCode status, const QString& gameName);
    // A typing report: sends at once, then re-sends while reports keep coming.
    void sendTyping(FlakeId channelId);
    // One voice line at a time; a join while one exists is ignored.
    void connectToVoiceChannel(FlakeId channelId);
    // Only for the line's own channel.
    void disconnectFromVoiceChannel(FlakeId channelId);

    // Pinned messages (history pages are asked through
    // DisClient::askHistoryPage, paced one request per second).
    void fetchPinnedMessages(FlakeId channel);

    // Fetch operations; the returned operation belongs to `parent`.
    DisDreadFetchOp* fetchGuildEmoji(FlakeId guild, QObject* parent);
    DisDreadFetchOp* fetchGuildInvites(FlakeId guild, QObject* parent);
    DisDreadFetchOp* fetchMentions(FlakeId guild, int limit, bool roles, bool everyone, QObject* parent);
    DisClientAuditLogFetchOp* fetchAuditLog(const DisClientAuditLogFetchParams& params, QObject* parent);
    // The ban list is stored, then announced with guildBansFetched.
    void fetchGuildBans(FlakeId guild);

    DisSessionWorker* worker = nullptr;
    // Everything the worker hands to the GUI thread, in order: every hand-over
    // goes through postFromWorker, also one aimed at another object than the
    // session. A direct post would overtake what waits here, such as a store
    // reset running before the old session's queued items.
    DisSessionInbox* inbox = nullptr;
    DisSessionStateType stateType = DisSessionState_Disconnected;
    QString gatewayUrl;
    QString authToken;
    FlakeId userId;
    QThread* workerThread = nullptr;
    // Made on first use: a manager loads the network bearer plug-ins, which
    // need not happen before the first window is painted.
    QNetworkAccessManager* networkManager();
    QNetworkAccessManager* m_network = nullptr;
    QString readAckToken;
    quint32 readAckPending = 0;
    // No acknowledgement leaves before this (monotonic ms; 0: none).
    qint64 readAckHeldUntilMs = 0;
    QTimer* historyTimer = nullptr;
    QVector<DisQueuedChanFetch> historyQueue;
    // When the last history request left (monotonic clock); a tick that comes
    // early waits out the rest of the interval.
    qint64 lastHistorySentMs = 0;
    bool historySentOnce = false;
    // Pages sent and not yet stored or failed, with their replies.
    struct HistorySent {
        DisQueuedChanFetch fetch;
        QPointer<QNetworkReply> reply;
    };
    QVector<HistorySent> historyInFlight;
    // Failed pages asked again once their wait is over (MoxClock times):
    // the timer runs for the earliest.
    struct HistoryRetry {
        DisQueuedChanFetch fetch;
        qint64 dueMs = 0;
        // The end of the wait the service itself asked for (Retry-After); 0: none.
        qint64 serviceDueMs = 0;
        // From when the reader may cut the wait (its last ask of the page
        // was HistoryReaderGapMs ago); 0: at once.
        qint64 readerDueMs = 0;
    };
    QVector<HistoryRetry> historyRetries;
    QTimer* historyRetryTimer = nullptr;
    // Newest pages asked once more to settle what a page left open
    // (DisHistoryAsk::FollowUp), each once its time comes (MoxClock): the
    // timer runs for the earliest.
    struct HistoryFollowUp {
        DisQueuedChanFetch fetch;
        qint64 dueMs = 0;
    };
    QVector<HistoryFollowUp> historyFollowUps;
    QTimer* historyFollowUpTimer = nullptr;
    // Failed pages in a row per channel, for the doubling wait.
    QHash<FlakeId, int> historyFailures;
    // The worker's count of delivery breaks as last handed over (0: no READY
    // yet); a page carries it, so the worker can tell whether the account
    // received every event of the channel since the page was sent.
    quint64 deliveryBreaks = 0;
    // Guilds the account does not receive now (away since a GUILD_DELETE or
    // its removal), and those that arrived available in this gateway session
    // and have not gone since, as last handed over.
    QSet<FlakeId> awayGuilds;
    QSet<FlakeId> presentGuilds;
    // Channels whose history this account was refused (403, 404), and those
    // whose newest page it may not ask or that claimed nothing: held until
    // the user opens the channel again or the account's access changes.
    QSet<FlakeId> refusedHistory;
    QSet<FlakeId> historyOnHold;
    // Of those, the channels held because the store did not know them while
    // a guild was away (see DisClient::historyChannelsKnown).
    QSet<FlakeId> unknownOnHold;
    // Of those, the channels whose older page claimed nothing: only these
    // stop older pages too, so a newest page that could not claim the
    // channel empty does not stop the walk down its history.
    QSet<FlakeId> earlierOnHold;
    void historyRetryTimeout();
    void historyFollowUpTimeout();
    // A store reset: every queued, waiting and running page goes, with the
    // failure counts.
    void dropHistoryRequests();
    QSet<FlakeId>* largeGuildIds = nullptr;
    QSet<FlakeId>* syncedGuildIds = nullptr;
    QSet<FlakeId>* syncedCallChannelIds = nullptr;
    DisClientImpl::SegState* segState = nullptr;
    QTimer* segTimer = nullptr;
    QTimer* typingTimer = nullptr;
    FlakeId typingChannelId;
    // Monotonic clock (MoxClock) time of the last recorded typing report.
    qint64 lastTypedMs = 0;
    // The session's voice line, a child of the session; null when none.
    DisVoiceLine* voiceLine = nullptr;

Q_SIGNALS:
    void stateTypeChanged(DisSessionStateType newType);

public Q_SLOTS:
    void receiveGatewayUrlReply();
    void fetchRecentChannelHistoryTimeout();
    void typingResendTimeout();

private:
    void queryGatewayUrl();
    void sendGatewayQuery();
    void failGatewayAttempt();

    QString m_logName;
    // Retries of a gateway query that failed for a passing reason (no
    // network, a server error, a rate limit).
    QTimer* m_gatewayRetryTimer = nullptr;
    qint64 m_gatewayRetryDueMs = 0;
    int m_gatewayQueryFailures = 0;
    bool m_closing = false;
};

class DisSessionWorker : public QObject {
    Q_OBJECT
public:
    DisSessionWorker(DisSession* session, const QString& dbPath, const QString& authToken);
    ~DisSessionWorker() override;

    void startConnection(const QString& gatewayUrl);
    void closeConnection();
    QString logName() const { return m_logName; }

    // One complete inflated ETF message.
    void fullMessageReceived(const char* data, unsigned long size);
    // Ends the connection without a close frame, so the gateway session stays
    // resumable; `why` is logged with `severity`.
    void abortForResume(const QString& why, EvLog::Severity severity = EvLog::Warn);
    // A frame that inflated past the decoder's limit, `compressedBytes` on the wire.
    void dropOversizedFrame(quint64 compressedBytes);
    // After a client state reset posted by an invalid session: identify now.
    void identifyAfterReset();
    // Forgets the gateway session and empties the client's store before the
    // next IDENTIFY, which goes at once or paced (invalid sessions and
    // events the session could not take).
    void restartSessionAfresh();
    // Decides when the IDENTIFY answering an invalid session may go, and
    // starts the wait when it must wait.
    void paceRetryIdentify();
    bool identifyMayGo() const;
    // Every IDENTIFY goes through here.
    void sendIdentify();
    // Another account emptied the shared store: a session with rows in it
    // identifies afresh, paced.
    void identifyAgainAfterStoreReset();
    // Opens the connection a reconnect held back while its IDENTIFY had to wait.
    void openDeferredConnection();
    // Something may have gone undelivered (every kind is a DisBreak): the
    // count moves, logged with the kind; when the kind takes every channel,
    // every live stretch of the account closes and every channel is
    // unmarked, asked again when next shown.
    void noteDeliveryBreak(DisBreak kind);

    DisSession* session = nullptr;
    sqlite3* db = nullptr;
    DisDbPrepared* prepared = nullptr;
    QWebSocket* socket = nullptr;
    QTimer* heartbeatTimer = nullptr;
    QTimer* reconnectTimer = nullptr;
    QTimer* statusBatchTimer = nullptr;
    QTimer* typingBatchTimer = nullptr;
    quint32 lastSequence = 0xFFFFFFFFu;
    DisSessionStateType stateType = DisSessionState_Disconnected;
    QString authToken;
    QString gatewayUrl;
    QString gatewaySessionId;
    // Counts the breaks in what the account receives: every kind of
    // DisBreak. RESUMED keeps it. Posted to the session after each move.
    quint64 deliveryBreaks = 0;
    // Guilds away since a GUILD_DELETE, the account's removal (or unavailable
    // in READY) until their GUILD_CREATE; posted to the session after each
    // change.
    QSet<FlakeId> awayGuilds;
    // Guilds that arrived available in this gateway session (in READY or by
    // GUILD_CREATE) and have not gone away since: only their channels can
    // be received.
    QSet<FlakeId> presentGuilds;
    QHash<FlakeId, DisClientImpl::UserBatchedStatusItem>* statusBatch = nullptr;
    QVector<DisTypingStart> typingBatch;
    QByteArray statusBatchStrings;
    FlakeId userId;
    z_stream inflater{};
    DisClientImpl::DecompressBuffer decompressBuffer;
    // Gateway trees are built here, frame after frame.
    Dread::Ctx decodeArena;
    bool useZlibStream = true;
    // Bytes inflated so far for a payload whose flush marker has not arrived,
    // and the compressed bytes they came from.
    quint64 pendingInflated = 0;
    quint64 pendingCompressed = 0;
    // Oversized frames since the last READY while the session had no id.
    int oversizedBeforeReady = 0;
    // Sessions restarted for an oversized event after READY, in a row: only a
    // session up for StableSessionMs without one counts again from zero.
    int oversizedAfterReady = 0;
    // The MoxClock times of such restarts within OversizedRestartWindowMs,
    // stable sessions or not.
    QVector<qint64> oversizedRestartsMs;
    // An op 11 came since the last heartbeat.
    bool heartbeatAcked = true;
    // The current socket was opened by a reconnect attempt, and has connected.
    bool attemptIsReconnect = false;
    bool attemptConnected = false;
    // Attempts in a row on gatewayUrl that failed before connecting.
    int failedConnections = 0;
    // An identify waits for the client state reset to finish.
    bool identifyWaitsForReset = false;
    // Paced IDENTIFYs after invalid sessions (MoxClock times, -1 when none):
    // the timer runs while one waits, until identifyDueMs.
    QTimer* identifyPacingTimer = nullptr;
    qint64 identifyDueMs = -1;
    qint64 lastRetryIdentifyMs = -1;
    qint64 sessionUpSinceMs = -1;
    int identifyPacingLevel = 0;
    // The next IDENTIFY answers an invalid session.
    bool retryIdentifyOwed = false;

public Q_SLOTS:
    void gatewaySocketConnected();
    void gatewaySocketDisconnected();
    void gatewaySocketError(QAbstractSocket::SocketError errorCode);
    void webSocketBinaryMessageReceived(const QByteArray& message);
    void heartbeatTimeout();
    void reconnectTimeout();
    void statusBatchTimeout();
    void typingStartBatchTimeout();
    void identifyPacingTimeout();

private:
    void openSocket();
    void dropPendingFrame();
    // Ends the session after MaxOversizedReadies oversized frames in a row.
    void endForOversizedFrames(quint64 compressedBytes, const QString& howOften);

    QString m_logName;
};

namespace DisClientImpl {

// Worker thread: runs `fn` on the GUI thread while `target` exists, after
// everything the worker handed over before, a bounded number per turn. The
// only way from the worker to the GUI thread; never Utils::invokeOnThread.
inline void postFromWorker(DisSession* s, QObject* target, std::function<void()> fn)
{
    s->inbox->post(target, std::move(fn));
}
inline void postFromWorker(DisSession* s, std::function<void()> fn)
{
    s->inbox->post(s, std::move(fn));
}

// The wait a 429 asks for in its Retry-After (seconds); -1 without one.
int retryAfterMs(QNetworkReply* reply);

}

// Every state change of a worker goes through here; every state is posted to the session.
void setStateType(DisSessionWorker* worker, DisSessionStateType state);
void sendIdentifyMessage(QWebSocket* socket, QString authToken, bool zlibStream);
