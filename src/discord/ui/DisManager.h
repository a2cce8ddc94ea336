#pragma once

#include "core/FlakeId.h"
#include "discord/client/DisDb.h"
#include "discord/ui/DisStoredAccount.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QVector>

class DisMentionsListModel;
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
}

namespace DisManagerImpl {
struct Priv;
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
    void setPlayingGameName(FlakeId, const QString& name);

    bool anyCallsActive() const;
    void connectToVoiceChannel(FlakeId userId, FlakeId channelId);
    void openDirectMessage(FlakeId userId, FlakeId otherUserId, QWidget* from);
    DisMentionsListModel* mentionsListModelForUser(FlakeId userId);

    void markChannelAsRecentlyUsed(FlakeId channelId);
    QVector<FlakeId> recentlyUsedChannels() const;

    // How many times the accounts file was written this run.
    int accountsSaveCount() const;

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

    DisManagerImpl::Priv* d;
};

// The process-wide manager; created and deleted by the Discord plug-in.
extern DisManager* g_disManager;
