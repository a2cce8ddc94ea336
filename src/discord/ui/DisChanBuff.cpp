#include "discord/ui/DisChanBuff.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/ui/BuffMidScrollHandler.h"
#include "discord/ui/DisBuffGroupWidget.h"
#include "discord/ui/DisChanBuffPriv.h"
#include "discord/ui/DisManager.h"
#include "toolkit/DuzDragDial.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QTimer>
#include <QtWidgets/QAction>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

namespace {
bool ignoredByManager(FlakeId user)
{
    return g_disManager && g_disManager->isUserMuted(user);
}
constexpr int AdjacencyCacheSize = 300;
constexpr int NearEndCheckMs = 300;
constexpr int CopyIconShape = 32;
}

namespace DisChanBuffHooks {
bool (*isUserIgnored)(FlakeId user) = ignoredByManager;
}

DisChanBuff::DisChanBuff(QWidget* parent) : QWidget(parent), d(new DisChanBuffPriv(this))
{
    d->itemCache.setMaxAndReserveCount(AdjacencyCacheSize);
    d->spanCache.setMaxAndReserveCount(AdjacencyCacheSize);
    sqlite3* db = g_disClient->db;
    // ?1 the channel, ?2 the message.
    d->prevStmt = MoxStmt(db,
        "select id, author_id from message where channel_id = ?1 and id < ?2 order by id desc limit 1");
    d->runBackStmt = MoxStmt(db,
        "select id, author_id from message where channel_id = ?1 and id < ?2 order by id desc");
    d->rowStmt = MoxStmt(db, "select id, author_id from message where channel_id = ?1 and id = ?2");
    d->nextStmt = MoxStmt(db,
        "select id, author_id from message where channel_id = ?1 and id > ?2 order by id asc limit 1");
    d->oldestStmt = MoxStmt(db,
        "select id, author_id from message where channel_id = ?1 and id in "
        "(select min(id) from message where channel_id = ?1)");
    d->newestStmt = MoxStmt(db,
        "select id, author_id from message where channel_id = ?1 and id in "
        "(select max(id) from message where channel_id = ?1)");
    d->stretchStmt = MoxStmt(db, "select lo, hi from history_stretch where channel_id = ?1 order by lo");
    d->fromStmt = MoxStmt(db, "select id from message where channel_id = ?1 and id >= ?2 order by id asc limit ?3");
    // Near an end: the fifty-first row from ?2 up, else the newest.
    d->nearHoleStmt = MoxStmt(db,
        "select coalesce((select id from message where channel_id = ?1 and id >= ?2 order by id asc limit 1 "
        "offset 50), (select max(id) from message where channel_id = ?1))");

    d->pool = new DisBuffWidgetsManager(this);
    d->checkTimer = new QTimer(this);
    d->checkTimer->setObjectName(QStringLiteral("nearEndCheck"));
    d->checkTimer->setSingleShot(true);
    d->checkTimer->setInterval(NearEndCheckMs);
    d->view = new DuzView(this, this);
    d->view->installEventFilter(this);
    d->lockButton = new DuzLockButton(this);
    d->dial = new DuzDragDial(this);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(d->view, 1);
    auto* side = new QVBoxLayout;
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(0);
    side->addWidget(d->dial, 1);
    side->addWidget(d->lockButton);
    layout->addLayout(side);

    connect(g_disClient, &DisClient::disChanges, this, &DisChanBuff::disChanges);
    connect(g_disClient, &DisClient::messageCreated, this, &DisChanBuff::receiveMessageCreated);
    connect(g_disClient, &DisClient::channelHistoryFetched, this, &DisChanBuff::receiveChannelHistoryFetched);
    // Pinned messages are stored without an announcement each.
    connect(g_disClient, &DisClient::channelPinnedMessagesFetched, this, &DisChanBuff::receiveChannelHistoryFetched);
    connect(g_disClient, &DisClient::channelMessagesStored, this, &DisChanBuff::receiveChannelHistoryFetched);
    connect(d->view, &DuzView::layoutChanged, this, &DisChanBuff::receiveViewLayout);
    connect(d->checkTimer, &QTimer::timeout, this, &DisChanBuff::checkOldestMessage);
    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, this, &DisChanBuff::receivePreferencesChanged);
    if (g_disManager)
        connect(g_disManager, &DisManager::mutedUsersChanged, this, &DisChanBuff::receiveIgnoreListChanged);
    connect(d->dial, &DuzDragDial::movedInt, this, &DisChanBuff::updateViewWithDelta);
    connect(d->lockButton, &QPushButton::clicked, this, &DisChanBuff::scrollEnd);
    connect(d->pool, &DisBuffWidgetsManager::messageAction, this, &DisChanBuff::msgAction);

    d->copyAction = new QAction(MoxGuiIcons::qiconOfShape(Orvo::Type(CopyIconShape)), tr("Copy Selected Message"),
        this);
    connect(d->copyAction, &QAction::triggered, this, [this] { d->copySelected(); });
    addAction(d->copyAction);

    d->midScroll = new BuffMidScrollHandler(this);
    connect(d->midScroll, &BuffMidScrollHandler::scrollBy, d->dial, &DuzDragDial::movedInt);

    updateScrollbarSpeeds();
    updateLockButton();
}

DisChanBuff::~DisChanBuff()
{
    d->midScroll->end();
    // Every shown group goes back to the pool, which deletes it with itself.
    disconnect(d->view, nullptr, this, nullptr);
    d->checkTimer->stop();
    d->view->clear();
    for (auto& g : d->groupList)
        delete g.second;
    d->groupList.clear();
    d->groupGen.clear();
}

FlakeId DisChanBuff::channelId() const
{
    return d->channel;
}

void DisChanBuff::setChannelId(FlakeId channelId)
{
    if (channelId == d->channel)
        return;
    d->channel = channelId;
    d->forgetStoreReads();
    d->reading = DisChanBuffPriv::Reading();
    d->seen = DisChanBuffPriv::Reading();
    d->context = {};
    if (channelId.isNull()) {
        d->view->clear();
        return;
    }
    d->computeContext();
    // The groups of the channel shown before are no one's to derive again.
    d->view->clear();
    if (d->newestSpan().isValid())
        d->pinNewest();
    else
        d->view->clear();
}

void DisChanBuffPriv::computeContext()
{
    const DisChannelType type = DisCache::channelType(channel);
    if (type == DisChannelType::PrivateOneToOne || type == DisChannelType::PrivateGroup) {
        context = {2, channel, FlakeId()};
    } else if (type == DisChannelType::GuildText) {
        const FlakeId guild = DisCache::guildIdOfChannel(channel);
        if (!guild.isNull())
            context = {1, channel, guild};
    }
}
DisBuffItem DisChanBuff::oldestBuffItem()
{
    return d->oldestItem();
}
DisBuffItem DisChanBuff::newestBuffItem()
{
    return d->newestItem();
}
DisBuffSpan DisChanBuff::findSpanContainingItem(const DisBuffItem& item)
{
    return d->spanOf(item);
}
DisBuffAdjacentItems DisChanBuff::findAdjacentItems(const DisBuffItem& item)
{
    return d->adjacent(item);
}
bool DisChanBuff::isStuckToEnd() const
{
    return d->stuckToEnd;
}
DuzView* DisChanBuff::view() const
{
    return d->view;
}
DuzDragDial* DisChanBuff::dial() const
{
    return d->dial;
}
DuzLockButton* DisChanBuff::lockButton() const
{
    return d->lockButton;
}
DisBuffWidgetsManager* DisChanBuff::widgetPool() const
{
    return d->pool;
}
QVector<std::pair<DisBuffSpan, DisBuffGroupWidget*>> DisChanBuff::groups() const
{
    return d->groupList;
}
qint64 DisChanBuff::storeSteps() const
{
    return d->steps;
}
qint64 DisChanBuff::messageFills() const
{
    return d->fills;
}

// The rows pages are asked below now: the hole of every band in the
// view, and the end below the oldest message shown once the reader is
// within fifty rows of it.
QVector<FlakeId> DisChanBuffPriv::nearEnds()
{
    QVector<FlakeId> out;
    DisBuffItem oldestShown;
    QVector<FlakeId> shown;
    for (int i = 0; i < view->count(); ++i) {
        auto* w = static_cast<DisBuffGroupWidget*>(view->itemAt(i).widget);
        const int g = groupIndexOf(w);
        if (g < 0)
            continue;
        DisBuffItem before;
        if (w->showsHoleAbove() && knownBefore(groupList[g].first.first, &before)) {
            const FlakeId row = before.kind == DisBuffItem::Stored ? rowAboveHole(before.id) : FlakeId();
            if (!row.isNull() && !out.contains(row))
                out.append(row);
        }
        for (const auto& entry : w->contents) {
            if (entry.first.kind != DisBuffItem::Stored)
                continue;
            QWidget* content = entry.second;
            if (content->mapTo(view, QPoint(0, content->height() - 1)).y() < 0)
                continue;
            shown.append(entry.first.id);
            if (oldestShown.isNull() || entry.first.id < oldestShown.id)
                oldestShown = entry.first;
        }
    }
    if (oldestShown.isNull())
        return out;
    const FlakeId end = endBelow(oldestShown.id);
    if (end.isNull() || out.contains(end))
        return out;
    ++steps;
    nearHoleStmt.bind(1, channel);
    nearHoleStmt.bind(2, end);
    const FlakeId nearing = nearHoleStmt.step() ? nearHoleStmt.colFlake(0) : FlakeId();
    nearHoleStmt.reset();
    for (FlakeId id : qAsConst(shown)) {
        if (!(id < end) && !(nearing < id)) {
            out.append(end);
            break;
        }
    }
    return out;
}

void DisChanBuff::checkOldestMessage()
{
    // Each hole near the view is asked once per approach: again once it is
    // no longer near, or after a change of what is stored (forgetStoreReads()).
    // The client asks no page it already fetches, nor for a channel refused
    // or held.
    const QVector<FlakeId> near = d->channel.isNull() ? QVector<FlakeId>() : d->nearEnds();
    const QSet<FlakeId> asked = d->askedNear;
    d->askedNear.clear();
    for (FlakeId row : near) {
        d->askedNear.insert(row);
        if (!asked.contains(row))
            emit nearingEndOfAvailableMessagesWithOldestId(row);
    }
}

void DisChanBuff::disChanges(const DisChanges& changes)
{
    // Anything may have changed (a store reset, which empties the
    // stretches with the rows): read it all afresh.
    if (changes.overflowed() && !d->channel.isNull()) {
        d->computeContext();
        d->forgetStoreReadsAndRelayout();
    }
    if (d->context.channelId.isNull())
        return;
    const auto& pending = g_disClient->pendingMessages_hack();
    bool any = false;
    bool pendingGone = false;
    for (const DisChange::Item& item : changes.items) {
        if (item.id1 != d->context.channelId)
            continue;
        // A copy's send moved on (failed, checked, named): it shows so.
        if (item.type == DisChange::MessageChanged && pending.contains(item.id0)) {
            const FlakeId id = item.id0;
            if (d->isListed(id))
                d->refreshWhere([id](const DisBuffItem& b) { return b.id == id; }, &any);
            continue;
        }
        if (item.type != DisChange::MessageDeleted)
            continue;
        const FlakeId id = item.id0;
        // A cancelled pending message leaves the log instead of showing as
        // deleted; listed or not, whatever remembers it goes.
        if (!pending.contains(id)) {
            const DisBuffMsgContentWidget* w = d->firstListedContent(id);
            if ((w && w->buffItem().kind == DisBuffItem::Pending) || (!w && !d->stillStored(id))) {
                pendingGone = true;
                continue;
            }
        }
        if (d->isListed(id))
            d->refreshWhere([id](const DisBuffItem& b) { return b.id == id; }, &any);
    }
    if (d->context.kind != 0 && changes.items.size() == 1 && changes.items[0].type == DisChange::MessageCreated
        && changes.items[0].id1 == d->context.channelId) {
        const FlakeId id = changes.items[0].id0;
        if (pending.contains(id))
            receiveMessageCreated(id, d->context.channelId, FlakeId(), FlakeId());
        else
            pendingGone = pendingGone || d->listedPendingGone();
    }
    if (pendingGone) {
        d->newGeneration();
        d->queueRelayout();
    } else if (any) {
        d->queueRelayout();
    }
}

void DisChanBuff::receiveMessageCreated(const FlakeId& messageId, const FlakeId& receivedChanId,
    const FlakeId& authorId, const FlakeId& nonceId)
{
    if (receivedChanId != d->channel || d->channel.isNull())
        return;
    const FlakeId id = messageId;
    // A pending message never moves a stored one.
    const bool pending = g_disClient->pendingMessages_hack().contains(id);
    FlakeId author = pending ? authorId : FlakeId();
    bool outside = false;
    if (!pending) {
        if (d->inNewestStretch(id)) {
            author = d->noteStored(id, authorId);
        } else {
            // Told live, it may have moved the stretches (the live one
            // extends to it): placed with the turn's other such arrivals
            // (settleArrivals).
            d->outside.append(DisRunPlaces::Row{id, authorId});
            outside = true;
        }
    }
    // The echo of an own send takes the place of its pending copy, which
    // the client forgot before telling: listed or not, whatever remembers
    // the copy goes.
    const bool pendingGone = !nonceId.isNull() || d->listedPendingGone();
    if (d->isListed(id)) {
        bool any = false;
        d->refreshWhere([id](const DisBuffItem& b) { return b.id == id; }, &any);
        if (!pendingGone) {
            if (any)
                d->queueRelayout();
            return;
        }
    } else if (!pendingGone && outside) {
        d->queueSettle();
        return;
    } else if (!pendingGone && !pending && !author.isNull() && DisChanBuffHooks::isUserIgnored(author)
        && !d->movesCopiesBand(id)) {
        // Nothing shown changed.
        return;
    }
    d->newGeneration();
    d->queueRelayout();
}

void DisChanBuff::receiveChannelHistoryFetched(const FlakeId& fetchedChanId)
{
    if (fetchedChanId == d->channel && !d->channel.isNull())
        d->forgetStoreReadsAndRelayout();
}

void DisChanBuff::receiveIgnoreListChanged()
{
    d->forgetStoreReadsAndRelayout();
}

void DisChanBuff::receivePreferencesChanged()
{
    for (const auto& g : d->groupList)
        g.second->updateFromPreferences();
    // A group of an older generation is not filled from its old messages:
    // it forgets what it shows, and is filled afresh once derived again.
    bool stale = false;
    for (int i = 0; i < d->groupList.size(); ++i) {
        DisBuffGroupWidget* w = d->groupList[i].second;
        if (d->groupGen[i] == d->gen) {
            d->fillGroup(w, d->groupList[i].first);
            continue;
        }
        for (auto& entry : w->contents)
            entry.first = DisBuffItem();
        d->listedDirty = true;
        stale = true;
    }
    if (stale)
        d->queueRelayout();
    updateScrollbarSpeeds();
}

void DisChanBuff::updateScrollbarSpeeds()
{
    if (!g_preferences)
        return;
    d->dial->setDragScale(g_preferences->mouse_drag_buffer_scroll_speed);
    d->dial->setWheelScale(g_preferences->mouse_wheel_buffer_scroll_speed);
}

void DisChanBuff::updateLockButton()
{
    d->lockButton->setEnabled(!d->stuckToEnd);
}

BuffMidScrollHandler* DisChanBuff::midScrollHandler() const
{
    return d->midScroll;
}
