#pragma once

// The one object through which the program reaches Discord: the sessions of the
// connected accounts, the per-run store and the signals the views listen to.
// GUI thread only.

#include "core/FlakeId.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClientTypes.h"
#include "discord/client/DisDb.h"
#include "discord/client/DisGuildAdminTypes.h"
#include "discord/client/DisSeg.h"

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
struct DisQueuedChanFetch;
struct DisClientPriv;
struct DisEmbedCreation;
class DisInviteCreationRequest;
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
    // The copies of the messages on their way, by nonce (oldest first), to
    // read: they enter and leave only through the client's own calls.
    const QMap<FlakeId, DisPendingMsg>& pendingMessages() const;
    // Pending messages the service's answer named whose rows are now stored
    // go, each announced as its gateway echo would be.
    void retireStoredPendingMessages();
    // The user's Cancel and Resend of a pending message, when its state
    // allows them (disPendingMayCancel, disPendingMayResend). Cancel aborts
    // a request still waiting or still sending its body, and the copy goes.
    // Resend sends the same text, file or image again under a new nonce; it
    // keeps the copy and says why in `problem` when it cannot (the file is
    // gone). The new nonce, or null.
    bool cancelPendingMessage(FlakeId nonce);
    FlakeId resendPendingMessage(FlakeId nonce, QString* problem = nullptr);
    // For a quit: beginQuitting tells the client that one is under way, so
    // a send refused from then on is named in the event log at once. The
    // quit waits a few seconds for the sends still in their channels' lines
    // and those written and unanswered (sendsUnanswered); then each line
    // drains without its holds, channels side by side, for at most
    // `boundMs` (sendAllNow), and the quit waits until every send it wrote
    // is answered. Every copy not known to be posted then is named in the
    // event log (logSendsNotPosted), once.
    // sendsProgressed tells that a count may have fallen.
    void beginQuitting();
    int sendsInLines() const;
    int sendsUnwritten() const;
    int sendsUnanswered() const;
    void sendAllNow(int boundMs);
    void logSendsNotPosted();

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

    // Opens (or finds) the direct-message channel with `recipientId` as `ownUserId`.
    void createPrivateMessage(FlakeId ownUserId, FlakeId recipientId);

    // Sends as `userId` through its session; the nonce of the pending message,
    // or the null id when nothing was sent. The image variant takes the image
    // already encoded as PNG.
    FlakeId sendMessageAsUser(FlakeId userId, FlakeId channelId, const QString& text);
    FlakeId sendMessageAndFileAsUser(FlakeId userId, FlakeId channelId, const QString& text, const QString& filePath);
    FlakeId sendMessageAndImageAsUser(FlakeId userId, FlakeId channelId, const QString& text, const QString& name,
        const QByteArray& png);

    // Member-list ranges that the views show for a guild (all its channels).
    void updateChanSegments(FlakeId userId, FlakeId guildId, const QVector<DisClientChanSegs>& segs);

    // Requests on existing messages.
    void editMessageAsUser(FlakeId channelId, FlakeId messageId, FlakeId userId, QString text);
    void deleteMessageAsUser(FlakeId userId, FlakeId channelId, FlakeId messageId);
    void addDiscordEmojiReactionAsUser(FlakeId channelId, FlakeId messageId, FlakeId userId, FlakeId emojiId,
        QString emojiName);
    void deleteDiscordEmojiReactionAsUser(FlakeId channelId, FlakeId messageId, FlakeId userId, FlakeId emojiId,
        QString emojiName);
    void addPinnedMessage(FlakeId userId, FlakeId channelId, FlakeId messageId);
    void removePinnedMessage(FlakeId userId, FlakeId channelId, FlakeId messageId);
    bool sendMessageReadAck(FlakeId userId, FlakeId channelId, FlakeId messageId);
    void sendGuildReadAck(FlakeId userId, FlakeId guildId);

    // Guild channels. Null pointers leave a property out.
    void createGuildChannel(FlakeId ownUserId, FlakeId guildId, DisChannelType type, const QString& name,
        const FlakeId* parentId, const QString* topic, const bool* nsfw, const int* bitrate, const int* userLimit);
    void modifyGuildChannel(FlakeId ownUserId, FlakeId channelId, const QString* name, const QString* topic,
        const bool* nsfw, const int* bitrate, const int* userLimit);
    void deleteChannel(FlakeId ownUserId, FlakeId channelId);
    void deleteChannels(FlakeId ownUserId, const QVector<FlakeId>& channelIds);
    void modifyGuildChannelPositions(FlakeId ownUserId, FlakeId guildId,
        const QVector<DisGuildChannelPositionModification>& entries);
    void setGuildChannelPermissionOverwrites(FlakeId ownUserId, FlakeId channelId,
        const QVector<DisGuildChannelPermissionOverwriteSetting>& settings);
    void modifyGuildChannelPermissionOverwrite(FlakeId ownUserId, FlakeId channelId,
        const DisGuildChannelPermissionOverwriteSetting& setting);
    void deleteGuildChannelPermissionOverwrite(FlakeId ownUserId, FlakeId channelId, FlakeId targetId);
    // One DELETE per target, paced like deleteChannels; the series runs on
    // the client, so it outlives the view that started it.
    void deleteGuildChannelPermissionOverwrites(FlakeId ownUserId, FlakeId channelId,
        const QVector<FlakeId>& targetIds);
    void setChannelMuted(FlakeId ownUserId, FlakeId guildId, FlakeId channelId, bool muted);

    // Roles, members, bans, emoji, invites, groups, relationships.
    void createGuildRole(FlakeId ownUserId, FlakeId guildId, const QString* name, const int* permissions,
        const unsigned int* color, const bool* hoist, const bool* mentionable);
    void modifyGuildRole(FlakeId ownUserId, FlakeId guildId, FlakeId roleId, const QString* name,
        const int* permissions, const unsigned int* color, const bool* hoist, const bool* mentionable);
    void deleteGuildRole(FlakeId ownUserId, FlakeId guildId, FlakeId roleId);
    void modifyGuildRolePositions(FlakeId ownUserId, FlakeId guildId, const QVector<DisGuildRolePosition>& positions);
    void removeMemberFromGuild(FlakeId ownUserId, FlakeId guildId, FlakeId userId);
    void removeOwnUserFromGuild(FlakeId ownUserId, FlakeId guildId);
    void addRoleToGuildMember(FlakeId ownUserId, FlakeId guildId, FlakeId userId, FlakeId roleId);
    void removeRoleFromGuildmember(FlakeId ownUserId, FlakeId guildId, FlakeId userId, FlakeId roleId);
    void modifyGuildNickOfUser(FlakeId ownUserId, FlakeId guildId, FlakeId userId, const QString& nick);
    void addGuildBan(FlakeId ownUserId, FlakeId guildId, FlakeId userId, int deleteMessageDays, const QString& reason);
    void removeGuildBan(FlakeId ownUserId, FlakeId guildId, FlakeId userId);
    // `png`: the image already encoded as PNG by the view; empty sends nothing.
    void createGuildEmoji(FlakeId ownUserId, FlakeId guildId, const QByteArray& png, const QString& name,
        const QVector<FlakeId>* roles);
    void modifyGuildEmoji(FlakeId ownUserId, FlakeId guildId, FlakeId emojiId, const QString* name,
        const QVector<FlakeId>* roles);
    void removeGuildEmoji(FlakeId ownUserId, FlakeId guildId, const QVector<FlakeId>& emojiIds);
    void removeGuildInvite(FlakeId ownUserId, FlakeId guildId, const QString& code);
    void addUserToPrivateChannel(FlakeId ownUserId, FlakeId channelId, FlakeId userId);
    void removeUserFromPrivateChannel(FlakeId ownUserId, FlakeId channelId, FlakeId userId);
    void createRelationship(FlakeId ownUserId, FlakeId userId);
    void deleteRelationship(FlakeId ownUserId, FlakeId userId);
    void setReleationshipBlocked(FlakeId ownUserId, FlakeId userId);
    void setUserGuildPositions(FlakeId ownUserId, const QVector<FlakeId>& guildIds);

    // Invites. The information arrives as inviteInfoPresented; a creation
    // completes its request, which the caller owns.
    bool tryGetCachedInviteInfo(const QString& code, DisInviteInfo* out);
    void requestInviteInfo(FlakeId ownUserId, const QString& code);
    void acceptInvite(FlakeId ownUserId, const QString& code);
    void createGuildChannelInvite(DisInviteCreationRequest* request);

    // An embed message, recorded as pending; its nonce, or the null id.
    FlakeId sendEmbedMessage(FlakeId userId, FlakeId channelId, QString content, const DisEmbedCreation& embed);

    // Presence, typing and voice, routed to the session of `userId`.
    void setOwnUserStatus(FlakeId userId, DisUserStatusCode status, bool afk, const QString& gameName);
    void sendTyping(FlakeId userId, FlakeId channelId);
    void connectToVoiceChannel(FlakeId userId, FlakeId channelId);
    void disconnectFromVoiceChannel(FlakeId userId, FlakeId channelId);

    // The one call that asks a history page (`page`: newest or earlier),
    // written to the event log with its reason when it is queued. It goes
    // through `through` when given (a Check: the sending account's check
    // session, asking a newest page also where the channel is held), else
    // through historySessionForChannel (the first session when the store
    // knows the channel to none). Without `through`, a View or a Retry asks
    // a newest page only while the channel is not marked (neither sent nor
    // held since it was last unmarked).
    void askHistoryPage(DisHistoryAsk why, const DisQueuedChanFetch& page, DisSession* through = nullptr);
    // The newest page now, marked or not (a Return); the page below
    // `message` for a view. Pins through the session of `ownUser`, once per
    // channel.
    void fetchRecentHistoryForChannel(FlakeId channel);
    void fetchChannelHistoryEarlierThanMessage(FlakeId channel, FlakeId message);
    // The user opened the channel: its history is asked at once, also one
    // refused, held or waiting after a failure.
    void channelOpened(FlakeId channel);
    // Views showing the channel, counted: while one does, its failed newest
    // page is asked again after its wait; once none does, that wait ends and
    // the channel is asked when next opened.
    void channelShown(FlakeId channel);
    void channelHidden(FlakeId channel);
    bool isChannelShown(FlakeId channel) const;
    void fetchChannelPinnedMessages(FlakeId ownUser, FlakeId channel);
    // The session asked for the channel's pages: one that may read its
    // history, else one holding the channel, else one that may only view
    // it, else one the ask holds for.
    DisSession* historySessionForChannel(FlakeId channel) const;
    // Whether the session's account may read the channel's history now: a
    // participant of the private channel, or a member with View Channel and
    // Read Message History whose guild is not away; never when refused.
    bool mayReadHistory(const DisSession* s, FlakeId channel) const;
    // The session's access to the guild's channels changed, or the guild is
    // back after an outage: their newest pages are asked again when shown.
    void historyAccessChanged(DisSession* s, FlakeId guild);
    // The account came (back) into the guild or the private channel: what
    // it was refused or held there while out ends, and the newest pages are
    // asked again when shown.
    void historyGuildReturned(DisSession* s, FlakeId guild);
    void historyChannelJoined(DisSession* s, FlakeId channel);
    // The channels `s` held as unknown that the store now knows, or all of
    // them once no guild is away, are let go.
    void historyChannelsKnown(DisSession* s);
    // Where a page of the channel stands (`below` null: its newest page), as
    // the sessions' queues, waits, refusals and holds tell it now; for a
    // failed page, *dueMs (when given) is when it is asked again (MoxClock).
    DisHistoryPageState historyPageState(FlakeId channel, FlakeId below, qint64* dueMs = nullptr) const;
    // The same for the older page asked below any row in (above, upTo], from
    // memory alone: a hole's page before its row is read.
    DisHistoryPageState historyPageStateWithin(FlakeId channel, FlakeId above, FlakeId upTo,
        qint64* dueMs = nullptr) const;
    // The reader came back to a page that failed: its wait is cut (unless the
    // service asked for it, or the reader asked it within
    // HistoryReaderGapMs), the doubling kept for the next failure. Should
    // the reader's ask fail, the page keeps the wait it had.
    void askHistoryPageAgain(FlakeId channel, FlakeId below);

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
    void sendsProgressed();
    void disChanges(const DisChanges& disChanges);
    void messageCreated(const FlakeId& messageId, const FlakeId& channelId, const FlakeId& authorId,
        const FlakeId& nonceId);
    void channelHistoryFetched(const FlakeId& channelId);
    void channelPinnedMessagesFetched(const FlakeId& channelId);
    // A page of the channel was queued, failed, was refused or held: what
    // historyPageState tells of it may have changed.
    void historyPagesChanged(const FlakeId& channelId);
    // Rows of the channel were stored without an announcement of their own
    // (the mentions page, which spans channels).
    void channelMessagesStored(const FlakeId& channelId);
    void directMessageChannelCreated(const FlakeId& channelId);
    void authTokenRejected(const QString& authToken);
    void authTokenAcquiredUserInfo(const QString& authToken, const QString& userName, const QString& discrim,
        const QString& avatarName, const FlakeId& userId);
    void authTokenAcquiredGatewayUrl(const QString& authToken, const QString& gatewayUrl);
    void userUnreadCountersInitialized(const FlakeId& ownUserId, const QHash<FlakeId, int>& unreads);
    void messageAckReceived(const FlakeId& ownUserId, const FlakeId& channelId, const FlakeId& messageId);
    // An acknowledgement the service did not take and may take when sent
    // again; the account's session no longer holds it.
    void messageReadAckFailed(const FlakeId& ownUserId, const FlakeId& channelId, const FlakeId& messageId);
    void voiceLineCreated(const FlakeId& ownUserId, const FlakeId& channelId, DisVoiceLine* voiceLine);
    void inviteInfoPresented(const QString& code, bool successful, DisInviteInfo& info);
    void guildBansFetched(const FlakeId& guildId);
    void userGuildSyncsChanged(const FlakeId& userId, const QVector<FlakeId>& added, const QVector<FlakeId>& removed);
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
    DisHistoryPageState heldPageState(FlakeId channel, bool newest) const;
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
