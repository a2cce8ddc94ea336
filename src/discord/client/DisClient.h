#pragma once

// The one object through which the program reaches Discord: the sessions of the
// connected accounts, the per-run store and the signals the views listen to.
// GUI thread only.

#include "core/FlakeId.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClientTypes.h"
#include "discord/client/DisDb.h"

#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVector>

struct sqlite3;
struct DisDbPrepared;
class DisSession;
struct DisClientPriv;
class DisDreadFetchOp;
class DisClientAuditLogFetchOp;
struct DisClientMentionsFetchParams;
struct DisClientAuditLogFetchParams;

class DisClient : public QObject {
    Q_OBJECT
public:
    explicit DisClient(QObject* parent);
    ~DisClient() override;

    QString dbPath() const;
    QMap<FlakeId, DisPendingMsg>& pendingMessages_hack();

    QSet<FlakeId> channelsWithFetchedHistory() const;
    QSet<FlakeId> channelsWithOldestMessageFetched() const;
    QSet<FlakeId> channelsWithFetchedPinnedMessages() const;

    void addSessionWithAuthToken(QString authToken, QString gatewayUrl);
    void disconnectSession(DisSession* session);
    void disconnectAllSessions();
    QVector<DisSession*> sessions() const;
    DisSession* findSessionForOwnUserId(FlakeId ownUserId) const;
    bool hasSessionForOwnUserId(FlakeId ownUserId) const;
    FlakeId hack_getDefaultUserId() const;
    bool anySessionsWithVoiceLine() const;

    void includeGuildsForSynchronization(FlakeId ownUserId, const QVector<FlakeId>& guildIds);
    void removeGuildsForSynchronization(FlakeId ownUserId, const QVector<FlakeId>& guildIds);
    QSet<FlakeId> synchronizedGuildsForUser(FlakeId ownUserId) const;
    void synchronizePrivateChannelCalls(FlakeId ownUserId, FlakeId channelId);

    // Presence, typing and voice, routed to the session of `userId`.
    void setOwnUserStatus(FlakeId userId, DisUserStatusCode status, bool afk, const QString& gameName);
    void sendTyping(FlakeId userId, FlakeId channelId);
    void connectToVoiceChannel(FlakeId userId, FlakeId channelId);
    void disconnectFromVoiceChannel(FlakeId userId, FlakeId channelId);

    // History pages go through the first session whose own user can see the
    // channel (the first session when the store knows none); pins through the
    // session of `ownUser`, once per channel.
    void fetchRecentHistoryForChannel(FlakeId channel);
    void fetchChannelHistoryEarlierThanMessage(FlakeId channel, FlakeId message);
    void fetchChannelPinnedMessages(FlakeId ownUser, FlakeId channel);
    DisSession* historySessionForChannel(FlakeId channel) const;

    // Fetch operations; null when no session acts for the own user.
    DisDreadFetchOp* fetchGuildEmoji(FlakeId ownUser, FlakeId guild, QObject* parent);
    DisDreadFetchOp* fetchGuildInvites(FlakeId ownUser, FlakeId guild, QObject* parent);
    DisDreadFetchOp* fetchMentions(const DisClientMentionsFetchParams& params, QObject* parent);
    DisClientAuditLogFetchOp* fetchAuditLog(const DisClientAuditLogFetchParams& params, QObject* parent);
    void fetchGuildBans(FlakeId ownUser, FlakeId guild);

    void hack_setUserNameOverride(FlakeId userId, const QString& name);
    void hack_clearAllClientData();

    sqlite3* db = nullptr;
    DisDbPrepared* prepared = nullptr;
    DisClientPriv* d = nullptr;

Q_SIGNALS:
    void sessionsChanged();
    void disChanges(const DisChanges& disChanges);
    void messageCreated(const FlakeId& messageId, const FlakeId& channelId, const FlakeId& authorId,
                        const FlakeId& nonceId);
    void channelHistoryFetched(const FlakeId& channelId);
    void channelPinnedMessagesFetched(const FlakeId& channelId);
    void directMessageChannelCreated(const FlakeId& channelId);
    void authTokenRejected(const QString& authToken);
    void authTokenAcquiredUserInfo(const QString& authToken, const QString& userName, const QString& discrim,
                                   const QString& avatarName, const FlakeId& userId);
    void authTokenAcquiredGatewayUrl(const QString& authToken, const QString& gatewayUrl);
    void userUnreadCountersInitialized(const FlakeId& ownUserId, const QHash<FlakeId, int>& unreads);
    void messageAckReceived(const FlakeId& ownUserId, const FlakeId& channelId, const FlakeId& messageId);
    void voiceLineCreated(const FlakeId& ownUserId, const FlakeId& channelId, DisVoiceLine* voiceLine);
    void inviteInfoPresented(const QString& code, bool successful, DisInviteInfo& info);
    void guildBansFetched(const FlakeId& guildId);
    void userGuildSyncsChanged(const FlakeId& userId, const QVector<FlakeId>& added,
                               const QVector<FlakeId>& removed);
    void typingStarts(const DisTypingStartList& typingStarts);
    void segPackage(const DisSeg::Package& pkg);
    // READY named a bot account. Nothing of it was kept; the layer above
    // tells the user and quits.
    void botAccountRefused(const FlakeId& userId);
    // READY lacked the data the client needs to run; the layer above tells
    // the user.
    void gatewayProtocolError();

private:
    void sessionStateChanged(DisSession* session, DisSessionStateType newType);
};

// The process-wide client; created and deleted by the Discord service plug-in.
extern DisClient* g_disClient;

namespace DisClientImpl {
QString getClientDbFilePath();
// The session that acts for `ownUserId`: the first whose own user id equals it;
// null for the null id or when none does. Every request goes through this.
DisSession* routeToSession(const QVector<DisSession*>& sessions, FlakeId ownUserId);
// The shared GET of the generic fetch operations.
DisDreadFetchOp* genericFetchOpByUrlGet(DisSession* session, const QUrl& url, QObject* parent);
}
