/*
 * Shows the pinned messages of one channel as a scrolling column and keeps it in step with the
 * client's database. Setting the channel or the own user may start a fetch, but the ids to show
 * are read from the stored pin table. The fetched signal and the client's change notices lead back
 * to one rebuild, which does nothing when the stored ids equal the shown ones. The message widgets
 * are borrowed from a pool made by the view and go back to it on each rebuild and on destruction.
 */
#include "discord/social/DisPinnedMessages.h"

#include "core/MoxSql.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisUtils.h"
#include "discord/social/DisPooledMessages.h"
#include "discord/ui/DisBuffGroupWidget.h"
#include "discord/ui/DisBuffMsgWidgets.h"
#include "discord/ui/DisContextMenus.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

namespace {
QString trPins(const char* text)
{
    return QCoreApplication::translate("DisPinnedMessages", text);
}

// Gives an empty list for a null channel and when there is no client or open database, so callers
// need no check of their own. The query asks for no order, and a different order alone counts as a
// change in rebuildIfNecessary.
QVector<FlakeId> storedPins(FlakeId channel)
{
    QVector<FlakeId> out;
    if (channel.isNull() || !g_disClient || !g_disClient->db)
        return out;
    MoxStmt q(g_disClient->db, "select message_id from channel_pinned_message where channel_id = ?");
    q.bind(1, channel);
    while (q.step())
        out.append(q.colFlake(0));
    return out;
}
}

DisPinnedMessages::DisPinnedMessages(QWidget* parent) : QWidget(parent), m_pool(new DisBuffWidgetsManager(this))
{
    m_list = DisPooledMessages::addMessageColumn(this, &m_scroll);

    if (g_disClient) {
        connect(g_disClient, &DisClient::disChanges, this, &DisPinnedMessages::disChanges);
        connect(g_disClient, &DisClient::channelPinnedMessagesFetched, this, &DisPinnedMessages::pinsFetched);
    }
    connect(m_pool, &DisBuffWidgetsManager::messageAction, this, &DisPinnedMessages::messageAction);
    DisPooledMessages::followBottom(m_scroll->verticalScrollBar(), this, &m_stickToBottom);
    updateTitle();
}

DisPinnedMessages::~DisPinnedMessages()
{
    // Back to the pool while it exists; the pool deletes them with itself.
    releaseGroups();
}

// The shown pins depend on the channel alone, so a new own user can start a fetch but needs no
// rebuild.
void DisPinnedMessages::setOwnUserId(FlakeId userId)
{
    if (userId == m_ownUserId)
        return;
    m_ownUserId = userId;
    fetchIfNeeded();
    updateTitle();
}

void DisPinnedMessages::setChannelId(FlakeId channelId)
{
    if (channelId == m_channelId)
        return;
    m_channelId = channelId;
    fetchIfNeeded();
    // Shows at once what the store already holds; pins stored later arrive through pinsFetched or
    // disChanges.
    rebuildIfNecessary();
    updateTitle();
}

// Needs both ids, so the two setters may be called in either order: the first call returns here
// and the second one fetches. A channel the client already lists as fetched is not asked for
// again.
void DisPinnedMessages::fetchIfNeeded()
{
    if (m_ownUserId.isNull() || m_channelId.isNull() || !g_disClient
        || g_disClient->channelsWithFetchedPinnedMessages().contains(m_channelId))
        return;
    g_disClient->fetchChannelPinnedMessages(m_ownUserId, m_channelId);
}

void DisPinnedMessages::updateTitle()
{
    const QString name = m_channelId.isNull() ? QString() : DisCache::guildChannelDisplayName(m_channelId);
    setWindowTitle(name.isEmpty() ? trPins("Pinned") : trPins("%1 - Pinned").arg(name));
}

void DisPinnedMessages::releaseGroups()
{
    // The member list is emptied before the loop, so it never names a group that has already gone
    // back to the pool.
    const QVector<DisBuffGroupWidget*> groups = std::exchange(m_groups, {});
    for (DisBuffGroupWidget* group : groups) {
        m_list->removeWidget(group);
        DisPooledMessages::releaseGroup(group, m_pool);
    }
}

void DisPinnedMessages::rebuildIfNecessary()
{
    const QVector<FlakeId> pins = storedPins(m_channelId);
    if (pins == m_pins)
        return;
    m_pins = pins;
    releaseGroups();
    // With the groups gone, the one item left is the trailing stretch. It has to go before new
    // groups are appended, or pins A and B would end up as stretch, A, B instead of A, B, stretch.
    // An item from takeAt belongs to the caller, hence the delete.
    if (m_list->count() == 1)
        delete m_list->takeAt(0);
    const FlakeId guild = m_channelId.isNull() ? FlakeId() : DisCache::guildIdOfChannel(m_channelId);
    for (FlakeId id : qAsConst(m_pins)) {
        DisBuffGroupWidget* group = DisPooledMessages::takeMessageGroup(m_pool, m_channelId, id,
            DisUtils::authorOfMessage(id), guild, true);
        m_list->addWidget(group);
        group->show();
        m_groups.append(group);
    }
    m_list->addStretch(1);
}

void DisPinnedMessages::disChanges(const DisChanges& changes)
{
    if (m_channelId.isNull())
        return;
    // After an overflow the items are not looked at: any shown message may be out of date, so each
    // one is loaded again before the pin list is compared.
    if (changes.overflowed()) {
        for (DisBuffGroupWidget* group : qAsConst(m_groups)) {
            for (const auto& entry : group->contents)
                entry.second->setContents(m_channelId, entry.first);
        }
        rebuildIfNecessary();
        return;
    }
    bool check = false;
    for (const DisChange::Item& item : DisChange::allItems(&changes)) {
        switch (item.type) {
        case DisChange::ChannelChanged:
            check |= item.id0 == m_channelId;
            break;
        case DisChange::MessageCreated:
        case DisChange::MessageDeleted:
            check |= item.id1 == m_channelId;
            break;
        case DisChange::MessageChanged:
            if (item.id1 != m_channelId)
                break;
            // The pin list is compared even when no shown group holds the changed message.
            check = true;
            for (DisBuffGroupWidget* group : qAsConst(m_groups)) {
                for (const auto& entry : group->contents) {
                    if (entry.first.id == item.id0) {
                        entry.second->setContents(m_channelId, entry.first);
                        entry.second->repaint();
                    }
                }
            }
            break;
        default:
            break;
        }
    }
    // One comparison after the loop serves the whole change set, however many items matched.
    if (check)
        rebuildIfNecessary();
}

void DisPinnedMessages::pinsFetched(const FlakeId& channel)
{
    if (channel == m_channelId)
        rebuildIfNecessary();
}

void DisPinnedMessages::messageAction(DisBuffMsgContentWidget* widget, const DisBuffMsgAction& action)
{
    if (m_ownUserId.isNull() || !widget || action.type != DisBuffMsgAction::ContextMenu)
        return;
    const FlakeId message = widget->buffItem().id;
    if (message.isNull())
        return;
    DisContextMenus::popupChannelMessageContextMenu(this, m_ownUserId, m_channelId, message, action.pos);
}
