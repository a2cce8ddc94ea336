#include "discord/ui/DisManagerUnreads.h"

#include "core/gui/MoxSettings.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisMsgNotifBase.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxTextNotif.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QWidget>

namespace {

DisManagerHooks::MsgNotifFactory g_factory = nullptr;

constexpr int IncomingFriendRequest = 3;

QString friendRequestsText(int count)
{
    return QCoreApplication::translate("QObject", "%n pending friend request(s)", nullptr, count);
}

} // namespace

void DisManagerHooks::setMsgNotifFactory(MsgNotifFactory factory)
{
    g_factory = factory;
}

// ---- Private-channel watches

void DisManager::addUserChanWatches(FlakeId userId)
{
    if (u->watchStmt.isNull() || userId.isNull())
        return;
    u->watchStmt.bind(1, userId);
    while (u->watchStmt.step())
        u->watches.insert(userId, u->watchStmt.colFlake(0));
    u->watchStmt.reset();
}

void DisManager::removeUserChanWatches(FlakeId userId)
{
    u->watches.removeA(userId);
}

void DisManager::activeUserAboutToChange(FlakeId previous, FlakeId next)
{
    if (!u)
        return;
    if (!previous.isNull())
        removeUserChanWatches(previous);
    if (!next.isNull())
        addUserChanWatches(next);
}

// ---- Message notifications

DisMsgNotifBase* DisManager::createMsgNotif(int type, FlakeId channelId, FlakeId messageId, FlakeId authorId,
    FlakeId ownUserId)
{
    if (!g_factory)
        return nullptr;
    DisNotifs::MsgNotifParams params;
    if (!u->contentStmt.isNull()) {
        u->contentStmt.bind(1, messageId);
        if (u->contentStmt.step())
            params.text = u->contentStmt.colString(0);
        u->contentStmt.reset();
    }
    params.channelId = channelId;
    params.authorId = authorId;
    params.ownUserId = ownUserId;
    params.type = DisNotifs::MsgNotifType(type);
    DisMsgNotifBase* notif = g_factory(this);
    if (notif)
        notif->setParams(params);
    return notif;
}

bool DisManager::addPrivMsgNotif(FlakeId channelId, FlakeId authorId, FlakeId ownUserId, FlakeId messageId)
{
    DisMsgNotifBase* notif = createMsgNotif(int(DisNotifs::MsgNotifType::PrivateMessage), channelId, messageId,
        authorId, ownUserId);
    if (!notif)
        return false;
    // Dismissing one marks the channel read, which takes all of its notifications.
    connect(notif, &DisMsgNotifBase::dismissed, this, [this, channelId] { markChannelsAsRead({channelId}); });
    u->privNotifs.append({channelId, notif});
    notif->setEnabled(true);
    notif->showPopupIfAllowed();
    return true;
}

bool DisManager::addMentionedMsgNotif(FlakeId ownUserId, FlakeId channelId, FlakeId authorId, FlakeId messageId)
{
    DisMsgNotifBase* notif = createMsgNotif(int(DisNotifs::MsgNotifType::Mention), channelId, messageId, authorId,
        ownUserId);
    if (!notif)
        return false;
    connect(notif, &DisMsgNotifBase::dismissed, this, [this, notif] {
        for (int i = 0; i < u->mentionNotifs.size(); ++i) {
            if (u->mentionNotifs[i].notif == notif) {
                u->mentionNotifs.removeAt(i);
                notif->setEnabled(false);
                notif->deleteLater();
                return;
            }
        }
    });
    u->mentionNotifs.append({channelId, messageId, notif});
    notif->setEnabled(true);
    notif->showPopupIfAllowed();
    return true;
}

void DisManager::removeMsgNotifsInChannels(const QSet<FlakeId>& channels)
{
    if (channels.isEmpty())
        return;
    for (int i = 0; i < u->privNotifs.size();) {
        if (channels.contains(u->privNotifs[i].first)) {
            DisMsgNotifBase* n = u->privNotifs[i].second;
            u->privNotifs.removeAt(i);
            // Off the list at once; the object may be in its own signal.
            n->setEnabled(false);
            n->deleteLater();
        } else {
            ++i;
        }
    }
    for (int i = 0; i < u->mentionNotifs.size();) {
        if (channels.contains(u->mentionNotifs[i].channelId)) {
            DisMsgNotifBase* n = u->mentionNotifs[i].notif;
            u->mentionNotifs.removeAt(i);
            n->setEnabled(false);
            n->deleteLater();
        } else {
            ++i;
        }
    }
}

// ---- Friend requests

int DisManager::pendingFriendRequests() const
{
    return u->pendingFriendRequests;
}

void DisManager::reloadPendingFriendRequests()
{
    const FlakeId active = activeUserId();
    int count = 0;
    if (!active.isNull() && g_disClient && g_disClient->db) {
        MoxStmt q(g_disClient->db, "select count() from user_relationship where own_user_id = ? and type = ?");
        q.bind(1, active);
        q.bind(2, IncomingFriendRequest);
        if (q.step())
            count = q.colInt(0);
    }
    if (count == u->pendingFriendRequests)
        return;
    if (g_preferences && g_preferences->notify_on_friend_requests) {
        if (count != 0)
            u->friendNotif->setText(friendRequestsText(count));
        if (count > u->pendingFriendRequests)
            u->friendNotif->setEnabled(true);
        else if (count == 0)
            u->friendNotif->setEnabled(false);
    }
    u->pendingFriendRequests = count;
    emit pendingFriendRequestsCountChanged(count);
}

void DisManager::friendNotifPreferencesChanged()
{
    const int count = u->pendingFriendRequests;
    if (g_preferences && g_preferences->notify_on_friend_requests) {
        if (u->friendNotif->isEnabled() != (count > 0)) {
            u->friendNotif->setText(friendRequestsText(count));
            u->friendNotif->setEnabled(count > 0);
        }
    } else if (u->friendNotif->isEnabled()) {
        u->friendNotif->setEnabled(false);
    }
}

void DisManager::friendNotifActionTriggered(int index, QObject* source)
{
    if (index != 0)
        return;
    auto* widget = qobject_cast<QWidget*>(source);
    auto* window = widget ? qobject_cast<MoxChatWindow*>(widget->window()) : nullptr;
    if (!window)
        return;
    u->friendNotif->setEnabled(false);
    window->openTabWithNavLoc(MoxNavLoc::discordFriends());
}
