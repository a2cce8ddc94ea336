#pragma once

#include "core/FlakeId.h"
#include "core/MoxSql.h"
#include "discord/ui/ManagerUtils.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QVector>

class DisMsgNotifBase;
class MoxTextNotif;
class QTimer;

// The manager's unread, acknowledgement, mute, ignore and notification state.
namespace DisManagerImpl {

struct QueuedMsgAck {
    FlakeId userId;
    FlakeId channelId;
    FlakeId messageId;
};

constexpr int FirstReadAckDelayMs = 5000;
constexpr int ReadAckIntervalMs = 10000;
constexpr int IrrelevantUnreadsDelayMs = 500;
// Change sets touching more channels than this never alert by count.
constexpr int MaxAlertingChangedChannels = 9;

inline QString kMutedUsersKey()
{
    return QStringLiteral("discord_ignored_users");
}

QByteArray serializeMutedUsers(const QSet<FlakeId>& users);
// Anything but a version 1 blob reads as no ignored users.
QSet<FlakeId> deserializeMutedUsers(const QByteArray& bytes);

// Puts (user, channel, message) in the queue: one entry per (user, channel),
// holding the newest message id.
void queueMsgAck(QVector<QueuedMsgAck>* queue, FlakeId userId, FlakeId channelId, FlakeId messageId);

// The newest acknowledgement the service told each own user of, per channel.
using HeardMsgAcks = QHash<FlakeId, QHash<FlakeId, FlakeId>>;
// Whether the service already holds a read mark at or past the message: sent
// now, the acknowledgement could only move the mark back.
bool msgAckOvertaken(const HeardMsgAcks& heard, FlakeId userId, FlakeId channelId, FlakeId messageId);

struct MentionNotifEntry {
    FlakeId channelId;
    FlakeId messageId;
    DisMsgNotifBase* notif = nullptr;
};

struct UnreadsData {
    QHash<FlakeId, int> unreadCounts;
    QSet<FlakeId> foreground;
    QSet<FlakeId> muted;
    QHash<FlakeId, bool> pendingMuteChanges;
    QSet<FlakeId> ignored;
    QVector<QueuedMsgAck> ackQueue;
    HeardMsgAcks heardAcks;
    QTimer* ackTimer = nullptr;
    QTimer* foregroundTimer = nullptr;
    QTimer* muteChangeTimer = nullptr;

    // (own user, private channel): the private channels whose messages notify.
    ManagerUtils::BiSet<FlakeId, FlakeId> watches;
    QVector<QPair<FlakeId, DisMsgNotifBase*>> privNotifs;
    QVector<MentionNotifEntry> mentionNotifs;
    MoxTextNotif* friendNotif = nullptr;
    int pendingFriendRequests = 0;

    MoxStmt contentStmt;
    MoxStmt watchStmt;
};

}
