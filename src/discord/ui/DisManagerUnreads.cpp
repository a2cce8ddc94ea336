#include "discord/ui/DisManagerUnreads.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisMsgNotifBase.h"
#include "shell/IMoxTabbedWidget.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxTextNotif.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDataStream>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

using DisManagerImpl::UnreadsData;

namespace {

DisManagerHooks::SavedBlobs g_savedBlobs;

constexpr int MutedUsersBlobVersion = 1;

QString trQ(const char* text)
{
    return QCoreApplication::translate("QObject", text);
}

QTimer* makeTimer(QObject* parent, const char* name, int ms)
{
    auto* t = new QTimer(parent);
    t->setObjectName(QLatin1String(name));
    t->setSingleShot(true);
    t->setInterval(ms);
    return t;
}

bool isPrivateChannel(FlakeId channel)
{
    const DisChannelType type = DisCache::channelType(channel);
    return type == DisChannelType::PrivateOneToOne || type == DisChannelType::PrivateGroup;
}

} // namespace

void DisManagerHooks::setSavedBlobs(const SavedBlobs& blobs)
{
    g_savedBlobs = blobs;
}

QByteArray DisManagerImpl::serializeMutedUsers(const QSet<FlakeId>& users)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_5_6); // 17
    s.setByteOrder(QDataStream::BigEndian);
    s << qint32(MutedUsersBlobVersion) << qint32(users.size());
    for (FlakeId id : users)
        s << qint64(id.value());
    return out;
}

QSet<FlakeId> DisManagerImpl::deserializeMutedUsers(const QByteArray& bytes)
{
    QDataStream s(bytes);
    s.setVersion(QDataStream::Qt_5_6);
    s.setByteOrder(QDataStream::BigEndian);
    qint32 version = 0;
    qint32 count = 0;
    s >> version >> count;
    if (s.status() != QDataStream::Ok || version != MutedUsersBlobVersion || count < 0)
        return {};
    QSet<FlakeId> out;
    // The count comes from the file: read no further than its bytes go.
    for (qint32 i = 0; i < count; ++i) {
        qint64 id = 0;
        s >> id;
        if (s.status() != QDataStream::Ok)
            return {};
        out.insert(FlakeId(quint64(id)));
    }
    return out;
}

void DisManagerImpl::queueMsgAck(QVector<QueuedMsgAck>* queue, FlakeId userId, FlakeId channelId, FlakeId messageId)
{
    for (QueuedMsgAck& a : *queue) {
        if (a.userId == userId && a.channelId == channelId) {
            if (a.messageId.isNull() || messageId.value() > a.messageId.value())
                a.messageId = messageId;
            return;
        }
    }
    queue->append({userId, channelId, messageId});
}

bool DisManagerImpl::msgAckOvertaken(const HeardMsgAcks& heard, FlakeId userId, FlakeId channelId, FlakeId messageId)
{
    const auto user = heard.constFind(userId);
    if (user == heard.cend())
        return false;
    const auto channel = user->constFind(channelId);
    return channel != user->cend() && !messageId.isNull() && channel->value() >= messageId.value();
}

void DisManager::initUnreads()
{
    u = new UnreadsData;
    u->ackTimer = makeTimer(this, "readAckTimer", DisManagerImpl::FirstReadAckDelayMs);
    u->foregroundTimer = makeTimer(this, "foregroundCheckTimer", 0);
    u->muteChangeTimer = makeTimer(this, "muteChangeTimer", 1);

    if (g_disClient && g_disClient->db) {
        u->contentStmt = MoxStmt(g_disClient->db, "select content from message where id = ?");
        u->watchStmt = MoxStmt(g_disClient->db, "select channel_id from private_channel_participant where user_id = ?");
    }

    u->friendNotif = new MoxTextNotif(nullptr);
    u->friendNotif->setActions({MoxNotifAction(trQ("Open Friends"))});

    if (g_savedBlobs.load) {
        const QSet<FlakeId> loaded = DisManagerImpl::deserializeMutedUsers(
            g_savedBlobs.load(DisManagerImpl::kMutedUsersKey()));
        if (!loaded.isEmpty()) {
            u->ignored = loaded;
            emit mutedUsersChanged(loaded, QSet<FlakeId>());
        }
    }

    if (g_globalEvents) {
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, this, &DisManager::friendNotifPreferencesChanged);
        connect(g_globalEvents, &MoxGlobalEvents::clearAllUnreads, this, &DisManager::hack_localClearAllUnreads);
    }
    if (g_disClient) {
        connect(g_disClient, &DisClient::disChanges, this, &DisManager::processChanges);
        connect(g_disClient, &DisClient::userUnreadCountersInitialized, this,
            [this](const FlakeId&, const QHash<FlakeId, int>& counters) { unreadCountersInitialized(counters); });
        connect(g_disClient, &DisClient::messageAckReceived, this,
            [this](const FlakeId& user, const FlakeId& channel, const FlakeId& message) {
                messageAckReceived(user, channel, message);
            });
        connect(g_disClient, &DisClient::messageReadAckFailed, this,
            [this](const FlakeId& user, const FlakeId& channel, const FlakeId& message) {
                msgAckFailed(user, channel, message);
            });
    }
    connect(u->ackTimer, &QTimer::timeout, this, &DisManager::msgAckQueueTimeout);
    connect(u->foregroundTimer, &QTimer::timeout, this, &DisManager::checkForegroundChannels);
    connect(u->muteChangeTimer, &QTimer::timeout, this, &DisManager::mutedChangeTimeout);
    connect(u->friendNotif, &MoxTextNotif::dismissed, this, [this] { u->friendNotif->setEnabled(false); });
    connect(u->friendNotif, &MoxTextNotif::actionTriggered, this, &DisManager::friendNotifActionTriggered);
    connect(this, &DisManager::activeUserIdChanged, this, &DisManager::reloadPendingFriendRequests);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
            &DisManager::hack_foregroundChannelsMayHaveChanged);
        connect(app, &QApplication::focusChanged, this, &DisManager::hack_foregroundChannelsMayHaveChanged);
    }
}

void DisManager::destroyUnreads()
{
    if (!u)
        return;
    delete u->friendNotif;
    delete u;
    u = nullptr;
}

QHash<FlakeId, int> DisManager::unreadCounts() const
{
    return u->unreadCounts;
}

int DisManager::channelUnreadCount(FlakeId channelId) const
{
    return u->unreadCounts.value(channelId, 0);
}

QSet<FlakeId> DisManager::foregroundChannels() const
{
    return u->foreground;
}

void DisManager::hack_foregroundChannelsMayHaveChanged()
{
    if (u && !u->foregroundTimer->isActive())
        u->foregroundTimer->start();
}

void DisManager::emitUnreadsLater(const QHash<FlakeId, int>& changed)
{
    QTimer::singleShot(0, this, [this, changed] { emit unreadsChanged(changed); });
}

// ---- Foreground channels

void DisManager::checkForegroundChannels()
{
    QSet<FlakeId> channels;
    if (auto* window = qobject_cast<MoxChatWindow*>(QApplication::activeWindow())) {
        // The current tab's location names the channel its page shows.
        IMoxTabbedWidget* page = MoxTabs::tabbedOf(window->tabbedWidgetAt(window->currentTabIndex()));
        if (page) {
            const MoxNavLoc loc = page->tabNavLoc();
            if (loc.type == MoxNav::Type::Discord && loc.disView == MoxNav::DiscordView::Channel
                && !loc.disChannel.isNull())
                channels.insert(loc.disChannel);
        }
    }
    setForegroundChannels(channels);
}

void DisManager::setForegroundChannels(const QSet<FlakeId>& channels)
{
    if (channels == u->foreground)
        return;
    QHash<FlakeId, int> cleared;
    for (auto it = u->unreadCounts.begin(); it != u->unreadCounts.end();) {
        if (it.value() == 0) {
            it = u->unreadCounts.erase(it);
        } else if (channels.contains(it.key())) {
            cleared.insert(it.key(), 0);
            it = u->unreadCounts.erase(it);
        } else {
            ++it;
        }
    }
    u->foreground = channels;
    if (!cleared.isEmpty()) {
        sendLatestMessageReadAcks(cleared);
        emitUnreadsLater(cleared);
    }
    removeMsgNotifsInChannels(channels);

    const FlakeId active = activeUserId();
    if (active.isNull() || !g_disClient)
        return;
    QVector<FlakeId> guilds;
    for (FlakeId c : channels) {
        const FlakeId g = DisCache::guildIdOfChannel(c);
        if (!g.isNull() && !guilds.contains(g))
            guilds.append(g);
    }
    if (!guilds.isEmpty())
        g_disClient->includeGuildsForSynchronization(active, guilds);
}

// ---- Change sets

void DisManager::processChanges(const DisChanges& changes)
{
    const FlakeId active = activeUserId();
    const bool overflow = changes.overflowed();
    bool reloadFriends = false;
    // A private channel opened or joined since the watches were read must
    // notify too, not only after the next reconnect.
    const bool privateChannelsChanged = !DisChange::filteredItems(&changes,
        {DisChange::ChannelChanged, DisChange::PrivateRecipientAdded, DisChange::PrivateRecipientRemoved})
                                             .empty();
    if ((overflow || privateChannelsChanged) && !active.isNull()) {
        removeUserChanWatches(active);
        addUserChanWatches(active);
    }
    if (overflow)
        reloadFriends = true;

    QHash<FlakeId, int> changed;
    bool mentionNotified = false;
    for (const DisChange::Item& item : DisChange::allItems(&changes)) {
        switch (item.type) {
        case DisChange::RelationshipAdded:
        case DisChange::RelationshipRemoved:
            reloadFriends = true;
            break;
        case DisChange::GuildNotificationSettingsChanged:
            if (!overflow)
                reloadMutedChannelsInGuild(item.id0, item.id1);
            break;
        case DisChange::MessageCreated: {
            const FlakeId m = item.id0;
            const FlakeId c = item.id1;
            const FlakeId a = item.id2;
            if (u->ignored.contains(a))
                break;
            const bool foreground = u->foreground.contains(c);
            if (a != active) {
                if (foreground) {
                    if (!active.isNull())
                        addMsgAck(active, c, m);
                } else {
                    const int n = u->unreadCounts.value(c, 0) + 1;
                    u->unreadCounts.insert(c, n);
                    changed.insert(c, n);
                }
            }
            if (foreground)
                break;
            // One notification per message: the first own user watching the
            // channel who did not write it.
            FlakeId watcher;
            u->watches.forEachA(c, [&](FlakeId own) {
                if (watcher.isNull() && own != a)
                    watcher = own;
            });
            if (!watcher.isNull())
                addPrivMsgNotif(c, a, watcher, m);
            // Nobody is told of mentioning himself.
            if (!active.isNull() && a != active) {
                for (const DisChange::MentionItem& mention : changes.mentions) {
                    if (mention.kind == 0 && mention.messageId == m.value() && mention.userId == active.value()) {
                        if (addMentionedMsgNotif(active, c, a, m))
                            mentionNotified = true;
                        break;
                    }
                }
            }
            break;
        }
        default:
            break;
        }
    }

    if (overflow) {
        reloadAllMutedChannels();
        u->pendingMuteChanges.clear();
        u->muteChangeTimer->stop();
        emit mutedChannelsChanged(DisManagerChannelMuteChangeType::Reloaded, QHash<FlakeId, bool>());
    }

    if (!changed.isEmpty()) {
        for (auto it = changed.begin(); it != changed.end(); ++it) {
            if (it.value() != 0 && u->muted.contains(it.key())) {
                it.value() = 0;
                u->unreadCounts.remove(it.key());
            }
        }
        emit unreadsChanged(changed);
    }

    bool alert = mentionNotified;
    if (!alert && !changed.isEmpty() && changed.size() <= DisManagerImpl::MaxAlertingChangedChannels) {
        for (auto it = changed.cbegin(); it != changed.cend() && !alert; ++it)
            alert = it.value() > 0 && !u->muted.contains(it.key()) && isPrivateChannel(it.key());
    }

    if (reloadFriends)
        reloadPendingFriendRequests();

    if (alert && g_preferences && g_preferences->use_window_alerts) {
        const QVector<MoxChatWindow*> windows = MoxChatWindow::chatWindows();
        if (!windows.isEmpty())
            MoxNotif::alertWindow(windows.first(), 0);
    }
}

// ---- Read acknowledgements

void DisManager::addMsgAck(FlakeId userId, FlakeId channelId, FlakeId messageId)
{
    DisManagerImpl::queueMsgAck(&u->ackQueue, userId, channelId, messageId);
    if (!u->ackTimer->isActive())
        u->ackTimer->start();
}

// The session let an acknowledgement go unanswered: it waits in the queue
// again, merged with a later one of its channel, unless the service has
// since told of a read mark at or past it.
void DisManager::msgAckFailed(FlakeId userId, FlakeId channelId, FlakeId messageId)
{
    if (DisManagerImpl::msgAckOvertaken(u->heardAcks, userId, channelId, messageId))
        return;
    addMsgAck(userId, channelId, messageId);
}

void DisManager::msgAckQueueTimeout()
{
    // What the service already holds is not sent again.
    while (!u->ackQueue.isEmpty()) {
        const DisManagerImpl::QueuedMsgAck& a = u->ackQueue.first();
        if (!DisManagerImpl::msgAckOvertaken(u->heardAcks, a.userId, a.channelId, a.messageId))
            break;
        u->ackQueue.removeFirst();
    }
    if (u->ackQueue.isEmpty()) {
        u->ackTimer->stop();
        return;
    }
    // One entry per tick. An entry whose account cannot send now goes to the
    // back, so one signed-out account does not hold up the others.
    const DisManagerImpl::QueuedMsgAck head = u->ackQueue.takeFirst();
    const bool sent = g_disClient && g_disClient->sendMessageReadAck(head.userId, head.channelId, head.messageId);
    if (!sent)
        u->ackQueue.append(head);
    u->ackTimer->setInterval(DisManagerImpl::ReadAckIntervalMs);
    u->ackTimer->start();
}

void DisManager::sendLatestMessageReadAcks(const QHash<FlakeId, int>& cleared)
{
    QTimer::singleShot(0, this, [this, cleared] {
        const FlakeId active = activeUserId();
        if (active.isNull() || !g_disClient || !g_disClient->db)
            return;
        MoxStmt q(g_disClient->db,
            "select max(nid) from ( select max(id) as nid from message where channel_id = :chan_id "
            "union select last_message_id as nid from guild_channel where id = :chan_id "
            "union select last_message_id as nid from private_channel where id = :chan_id )");
        for (auto it = cleared.cbegin(); it != cleared.cend(); ++it) {
            if (it.value() != 0)
                continue;
            q.bind(1, it.key());
            // The store keeps a missing id as null or as the null id.
            if (q.step() && q.colIsNotNull(0) && !q.colFlake(0).isNull())
                addMsgAck(active, it.key(), q.colFlake(0));
            q.reset();
        }
    });
}

// ---- Marking read

void DisManager::markChannelsAsRead(const QVector<FlakeId>& channelIds)
{
    QHash<FlakeId, int> cleared;
    QSet<FlakeId> channels;
    for (FlakeId c : channelIds) {
        channels.insert(c);
        auto it = u->unreadCounts.find(c);
        if (it == u->unreadCounts.end())
            continue;
        if (it.value() != 0)
            cleared.insert(c, 0);
        u->unreadCounts.erase(it);
    }
    removeMsgNotifsInChannels(channels);
    if (!cleared.isEmpty()) {
        sendLatestMessageReadAcks(cleared);
        emitUnreadsLater(cleared);
    }
}

void DisManager::markGuildAsRead(FlakeId guildId)
{
    if (!g_disClient || !g_disClient->db)
        return;
    QHash<FlakeId, int> cleared;
    MoxStmt q(g_disClient->db, "select id from guild_channel where guild_id = ?");
    q.bind(1, guildId);
    while (q.step()) {
        const FlakeId c = q.colFlake(0);
        auto it = u->unreadCounts.find(c);
        if (it == u->unreadCounts.end())
            continue;
        if (it.value() != 0)
            cleared.insert(c, 0);
        u->unreadCounts.erase(it);
    }
    if (!cleared.isEmpty())
        emitUnreadsLater(cleared);
    const FlakeId user = g_disClient->hack_getDefaultUserId();
    if (!user.isNull())
        g_disClient->sendGuildReadAck(user, guildId);
}

void DisManager::hack_localClearAllUnreads()
{
    QHash<FlakeId, int> cleared;
    for (auto it = u->unreadCounts.cbegin(); it != u->unreadCounts.cend(); ++it) {
        if (it.value() != 0)
            cleared.insert(it.key(), 0);
    }
    u->unreadCounts.clear();
    if (!cleared.isEmpty())
        emitUnreadsLater(cleared);
}

void DisManager::messageAckReceived(FlakeId userId, FlakeId channelId, FlakeId messageId)
{
    if (!messageId.isNull()) {
        FlakeId& heard = u->heardAcks[userId][channelId];
        if (heard.isNull() || messageId.value() > heard.value())
            heard = messageId;
    }
    // Counts are the active user's: another account reading a shared
    // channel does not read it for him.
    if (userId != activeUserId())
        return;
    auto it = u->unreadCounts.find(channelId);
    if (it == u->unreadCounts.end())
        return;
    const int was = it.value();
    u->unreadCounts.erase(it);
    if (was != 0)
        emitUnreadsLater({{channelId, 0}});
}

// ---- Initial counts

void DisManager::unreadCountersInitialized(const QHash<FlakeId, int>& counters)
{
    QHash<FlakeId, int> recorded;
    for (auto it = counters.cbegin(); it != counters.cend(); ++it) {
        if (it.value() == 0 || u->muted.contains(it.key()))
            continue;
        if (u->unreadCounts.value(it.key(), 0) != 0)
            continue;
        u->unreadCounts.insert(it.key(), it.value());
        recorded.insert(it.key(), it.value());
    }
    if (!recorded.isEmpty())
        emit unreadsChanged(recorded);
    QTimer::singleShot(DisManagerImpl::IrrelevantUnreadsDelayMs, this, &DisManager::clearUnreadsOnIrrelevantChannels);
}

void DisManager::clearUnreadsOnIrrelevantChannels()
{
    const FlakeId user = g_disClient ? g_disClient->hack_getDefaultUserId() : FlakeId();
    if (user.isNull())
        return;
    QHash<FlakeId, int> cleared;
    for (auto it = u->unreadCounts.begin(); it != u->unreadCounts.end();) {
        const FlakeId c = it.key();
        bool irrelevant = false;
        if (it.value() != 0) {
            irrelevant = u->muted.contains(c) || u->foreground.contains(c)
                || (DisCache::channelType(c) == DisChannelType::GuildText
                    && !DisCache::userCanAccessGuildChannel(user, c));
        }
        if (irrelevant) {
            cleared.insert(c, 0);
            it = u->unreadCounts.erase(it);
        } else {
            ++it;
        }
    }
    if (!cleared.isEmpty())
        emit unreadsChanged(cleared);
}

// ---- Muted channels

QSet<FlakeId> DisManager::mutedChannels() const
{
    return u->muted;
}

void DisManager::reloadAllMutedChannels()
{
    // Rebuilt from scratch: after a store reset no stale mute may hide counts.
    // Only the default account's mutes count: another own account in the
    // same server must not hide this one's unread messages.
    u->muted.clear();
    if (!g_disClient || !g_disClient->db)
        return;
    const FlakeId user = g_disClient->hack_getDefaultUserId();
    if (user.isNull())
        return;
    MoxStmt q(g_disClient->db,
        "select channel_id from user_guild_setting_channel_override where muted = 1 and user_id = ?");
    q.bind(1, user);
    while (q.step())
        u->muted.insert(q.colFlake(0));
}

void DisManager::reloadMutedChannelsInGuild(FlakeId userId, FlakeId guildId)
{
    if (!g_disClient || !g_disClient->db)
        return;
    QHash<FlakeId, bool> overrides;
    MoxStmt q(g_disClient->db,
        "select channel_id, muted from user_guild_setting_channel_override where user_id = ? and guild_id = ?");
    q.bind(1, userId);
    q.bind(2, guildId);
    while (q.step())
        overrides.insert(q.colFlake(0), q.colBool(1));
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it) {
        const FlakeId c = it.key();
        const bool muted = it.value();
        if (muted == u->muted.contains(c))
            continue;
        if (muted)
            u->muted.insert(c);
        else
            u->muted.remove(c);
        // A change undone before it was announced is no change.
        if (u->pendingMuteChanges.contains(c))
            u->pendingMuteChanges.remove(c);
        else
            u->pendingMuteChanges.insert(c, muted);
    }
    if (!u->pendingMuteChanges.isEmpty()) {
        if (!u->muteChangeTimer->isActive())
            u->muteChangeTimer->start();
    } else if (u->muteChangeTimer->isActive()) {
        u->muteChangeTimer->stop();
    }
}

void DisManager::mutedChangeTimeout()
{
    const QHash<FlakeId, bool> pending = u->pendingMuteChanges;
    emit mutedChannelsChanged(DisManagerChannelMuteChangeType::Individual, pending);
    QHash<FlakeId, int> cleared;
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        if (!it.value())
            continue;
        auto c = u->unreadCounts.find(it.key());
        if (c == u->unreadCounts.end())
            continue;
        if (c.value() != 0)
            cleared.insert(it.key(), 0);
        u->unreadCounts.erase(c);
    }
    if (!cleared.isEmpty())
        emit unreadsChanged(cleared);
    u->pendingMuteChanges.clear();
}

void DisManager::setChannelMuted(FlakeId userId, FlakeId channelId, bool muted)
{
    if (muted == u->muted.contains(channelId) || !g_disClient)
        return;
    const FlakeId guild = DisCache::guildIdOfChannel(channelId);
    if (guild.isNull())
        return;
    // The local set follows when the guild settings come back.
    g_disClient->setChannelMuted(userId, guild, channelId, muted);
}

// ---- Ignored users

QSet<FlakeId> DisManager::mutedUsers() const
{
    return u->ignored;
}

bool DisManager::isUserMuted(FlakeId userId) const
{
    return u->ignored.contains(userId);
}

void DisManager::addMutedUser(FlakeId userId)
{
    if (u->ignored.contains(userId))
        return;
    u->ignored.insert(userId);
    storeMutedUsers();
    emit mutedUsersChanged({userId}, QSet<FlakeId>());
}

void DisManager::removeMutedUser(FlakeId userId)
{
    if (!u->ignored.remove(userId))
        return;
    storeMutedUsers();
    emit mutedUsersChanged(QSet<FlakeId>(), {userId});
}

void DisManager::storeMutedUsers()
{
    if (!u->ignored.isEmpty()) {
        if (g_savedBlobs.store)
            g_savedBlobs.store(DisManagerImpl::kMutedUsersKey(), DisManagerImpl::serializeMutedUsers(u->ignored));
    } else if (g_savedBlobs.remove) {
        g_savedBlobs.remove(DisManagerImpl::kMutedUsersKey());
    }
}
