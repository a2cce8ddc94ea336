#pragma once

#include "core/FlakeId.h"
#include "discord/client/DisDb.h"
#include "discord/ui/DisStoredAccount.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QVector>

struct DisChanges;
class DisMentionsListModel;
class DisMsgNotifBase;
class DisVoiceLine;
class QWidget;

enum class DisManagerChannelMuteChangeType : int {
    Individual = 0, // the hash holds each changed channel
    Reloaded = 1,   // the whole set was reloaded; the hash is empty
};
Q_DECLARE_METATYPE(DisManagerChannelMuteChangeType)

// The manager makes the mentions models and call windows through these
// hooks, which the application fills at start-up: both classes live in
// libraries built above this one.
namespace DisManagerHooks {
using MentionsModelFactory = DisMentionsListModel* (*)(FlakeId ownUserId, QObject* parent);
using CallWindowOpener = void (*)(DisVoiceLine* line);
void setMentionsModelFactory(MentionsModelFactory factory);
void setCallWindowOpener(CallWindowOpener opener);

// Message notifications are made by the social views; without a factory no
// message notification is raised.
using MsgNotifFactory = DisMsgNotifBase* (*)(QObject* parent);
void setMsgNotifFactory(MsgNotifFactory factory);

// The application's saved-data store, which lives above this library. Without
// it nothing is loaded or stored.
struct SavedBlobs {
    QByteArray (*load)(const QString& key) = nullptr;
    void (*store)(const QString& key, const QByteArray& bytes) = nullptr;
    void (*remove)(const QString& key) = nullptr;
};
void setSavedBlobs(const SavedBlobs& blobs);
}

namespace DisManagerImpl {
struct Priv;
struct UnreadsData;
// How long an unanswered voice request blocks the next one.
constexpr qint64 VoiceRequestTimeoutMs = 30000;
}

// The application side of Discord: the stored accounts, the mirror of the
// client's sessions, the active user, the own presence, voice requests,
// direct messages and the recently used channels. GUI thread only.
class DisManager : public QObject {
    Q_OBJECT
public:
    explicit DisManager(QObject* parent);
    ~DisManager() override;

    QVector<DisStoredAccount*> accounts() const;
    void createAccountWithToken(const QString& token);
    void removeAccount(DisStoredAccount* account);
    void saveAccountToDisk(DisStoredAccount* account);
    void connectWithAccount(DisStoredAccount* account);
    void disconnectAccount(DisStoredAccount* account);
    bool anyAccountsConnected() const;
    void setAutoConnectForAccount(DisStoredAccount* account, bool on);

    FlakeId activeUserId() const;
    void setPreferredUserStatus(FlakeId, DisUserStatusCode status);
    // The game shown in `user`'s presence; the null id is the default user.
    void setPlayingGameName(FlakeId user, const QString& name);
    QString playingGameName(FlakeId user) const;

    bool anyCallsActive() const;
    void connectToVoiceChannel(FlakeId userId, FlakeId channelId);
    void openDirectMessage(FlakeId userId, FlakeId otherUserId, QWidget* from);
    DisMentionsListModel* mentionsListModelForUser(FlakeId userId);

    void markChannelAsRecentlyUsed(FlakeId channelId);
    QVector<FlakeId> recentlyUsedChannels() const;

    // How many times the accounts file was written this run.
    int accountsSaveCount() const;

    // Unread counts, foreground channels and read acknowledgements.
    QHash<FlakeId, int> unreadCounts() const;
    int channelUnreadCount(FlakeId channelId) const;
    QSet<FlakeId> foregroundChannels() const;
    void hack_foregroundChannelsMayHaveChanged();
    void markChannelsAsRead(const QVector<FlakeId>& channelIds);
    void markGuildAsRead(FlakeId guildId);
    void hack_localClearAllUnreads();

    // Channels muted in the guild settings.
    QSet<FlakeId> mutedChannels() const;
    void setChannelMuted(FlakeId userId, FlakeId channelId, bool muted);

    // Ignored users ("muted users"): neither counted nor notified.
    QSet<FlakeId> mutedUsers() const;
    bool isUserMuted(FlakeId userId) const;
    void addMutedUser(FlakeId userId);
    void removeMutedUser(FlakeId userId);

    int pendingFriendRequests() const;

Q_SIGNALS:
    void accountsChanged();
    void unreadsChanged(const QHash<FlakeId, int>& unreads);
    void mutedChannelsChanged(const DisManagerChannelMuteChangeType& type, const QHash<FlakeId, bool>& channels);
    void mutedUsersChanged(const QSet<FlakeId>& added, const QSet<FlakeId>& removed);
    void activeUserIdChanged(const FlakeId& userId);
    void pendingFriendRequestsCountChanged(int count);
    void anyAccountsConnectedChanged();
    void anyAccountAutoConnectChanged();

private Q_SLOTS:
    void voiceLineCreated(const FlakeId& userId, const FlakeId& channelId, DisVoiceLine* line);

private:
    void sessionsChanged();
    void updateActiveUser();
    void presenceTimeout();
    void idleTimeUpdated(int msecsIdle);
    void sendPresence(FlakeId user);
    void autoOnlineBecameOk();

    // Unreads, acknowledgements, mutes, ignored users and notifications.
    void initUnreads();
    void destroyUnreads();
    void activeUserAboutToChange(FlakeId previous, FlakeId next);
    void checkForegroundChannels();
    void setForegroundChannels(const QSet<FlakeId>& channels);
    void processChanges(const DisChanges& changes);
    void unreadCountersInitialized(const QHash<FlakeId, int>& counters);
    void clearUnreadsOnIrrelevantChannels();
    void messageAckReceived(FlakeId userId, FlakeId channelId, FlakeId messageId);
    void addMsgAck(FlakeId userId, FlakeId channelId, FlakeId messageId);
    void msgAckFailed(FlakeId userId, FlakeId channelId, FlakeId messageId);
    void msgAckQueueTimeout();
    void sendLatestMessageReadAcks(const QHash<FlakeId, int>& cleared);
    void emitUnreadsLater(const QHash<FlakeId, int>& changed);
    void reloadAllMutedChannels();
    void reloadMutedChannelsInGuild(FlakeId userId, FlakeId guildId);
    void mutedChangeTimeout();
    void storeMutedUsers();
    void addUserChanWatches(FlakeId userId);
    void removeUserChanWatches(FlakeId userId);
    bool addPrivMsgNotif(FlakeId channelId, FlakeId authorId, FlakeId ownUserId, FlakeId messageId);
    bool addMentionedMsgNotif(FlakeId ownUserId, FlakeId channelId, FlakeId authorId, FlakeId messageId);
    DisMsgNotifBase* createMsgNotif(int type, FlakeId channelId, FlakeId messageId, FlakeId authorId,
        FlakeId ownUserId);
    void removeMsgNotifsInChannels(const QSet<FlakeId>& channels);
    void reloadPendingFriendRequests();
    void friendNotifPreferencesChanged();
    void friendNotifActionTriggered(int index, QObject* source);

    DisManagerImpl::Priv* d;
    DisManagerImpl::UnreadsData* u = nullptr;
};

// The process-wide manager; created and deleted by the Discord plug-in.
extern DisManager* g_disManager;
