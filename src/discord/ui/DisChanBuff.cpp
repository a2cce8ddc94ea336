#include "discord/ui/DisChanBuff.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxClock.h"
#include "core/MoxGlobalEvents.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/ui/BuffMidScrollHandler.h"
#include "discord/ui/DisBuffGroupWidget.h"
#include "discord/ui/DisChanBuffPriv.h"
#include "discord/ui/DisManager.h"
#include "toolkit/DuzDragDial.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QScopedValueRollback>
#include <QtCore/QTimer>
#include <QtWidgets/QAction>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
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
    d->waitTick = new QTimer(this);
    d->waitTick->setObjectName(QStringLiteral("pageWaitTick"));
    d->waitTick->setInterval(1000);
    d->view = new DuzView(this, this);
    d->view->installEventFilter(this);
    d->emptyNote = new QLabel(this);
    d->emptyNote->setObjectName(QStringLiteral("emptyLogNote"));
    d->emptyNote->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    d->emptyNote->setWordWrap(true);
    d->emptyNote->setMargin(8);
    d->emptyNote->hide();
    d->lockButton = new DuzLockButton(this);
    d->dial = new DuzDragDial(this);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* logColumn = new QVBoxLayout;
    logColumn->setContentsMargins(0, 0, 0, 0);
    logColumn->setSpacing(0);
    logColumn->addWidget(d->emptyNote);
    logColumn->addWidget(d->view, 1);
    layout->addLayout(logColumn, 1);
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
    connect(g_disClient, &DisClient::historyPagesChanged, this, [this](const FlakeId& channel) {
        if (channel == d->channel)
            d->refreshBands();
    });
    // What a failed copy's line says follows its account's connection, as
    // its menu does: an account connects (named at READY's end) or ends.
    connect(g_disClient, &DisClient::sessionsChanged, this, [this] { d->refreshCopies(); });
    connect(g_disClient, &DisClient::authTokenAcquiredUserInfo, this, [this] { d->refreshCopies(); });
    connect(d->view, &DuzView::layoutChanged, this, &DisChanBuff::receiveViewLayout);
    connect(d->checkTimer, &QTimer::timeout, this, &DisChanBuff::checkOldestMessage);
    connect(d->waitTick, &QTimer::timeout, this, [this] { d->refreshBands(); });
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
    d->waitTick->stop();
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
    d->bandAsks.clear();
    d->emptyPageRow = FlakeId();
    d->reading = DisChanBuffPriv::Reading();
    d->seen = DisChanBuffPriv::Reading();
    d->context = {};
    if (channelId.isNull()) {
        d->view->clear();
        d->refreshEmptyNote();
        return;
    }
    d->computeContext();
    // The groups of the channel shown before are no one's to derive again.
    d->view->clear();
    if (d->newestSpan().isValid())
        d->pinNewest();
    else
        d->view->clear();
    d->refreshEmptyNote();
    // An empty log over stored rows all hidden asks below them.
    if (d->view->count() == 0 && !d->checkTimer->isActive())
        d->checkTimer->start();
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

// The bands in the view with the rows their pages are asked below, and
// `end`, the end below the oldest message shown once the reader is within
// fifty rows of it (else null). The top edge's band is listed for its
// state; its page is the end's.
QVector<DisChanBuffPriv::NearBand> DisChanBuffPriv::nearBands(FlakeId* end)
{
    QVector<NearBand> out;
    *end = FlakeId();
    DisBuffItem oldestShown;
    QVector<FlakeId> shown;
    for (int i = 0; i < view->count(); ++i) {
        auto* w = static_cast<DisBuffGroupWidget*>(view->itemAt(i).widget);
        const int g = groupIndexOf(w);
        if (g < 0)
            continue;
        const DisBuffItem& first = groupList[g].first.first;
        DisBuffItem before;
        if (w->showsHoleAbove() && knownBefore(first, &before)) {
            const FlakeId row = before.kind == DisBuffItem::Stored ? rowAboveHole(before.id) : FlakeId();
            if (!row.isNull())
                out.append({w, first.id, row});
        } else if (w->showsEdgeAbove()) {
            // Below the oldest stored row shown (or the row the oldest
            // copy shows above); above copies alone, the channel's newest
            // page.
            const FlakeId at = first.kind == DisBuffItem::Stored ? first.id : rowUnder(first);
            out.append({w, first.id, at.isNull() ? FlakeId() : endBelow(at), true});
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
    const FlakeId below = endBelow(oldestShown.id);
    if (below.isNull())
        return out;
    for (const NearBand& b : qAsConst(out)) {
        if (b.row == below && !b.edge)
            return out;
    }
    ++steps;
    nearHoleStmt.bind(1, channel);
    nearHoleStmt.bind(2, below);
    const FlakeId nearing = nearHoleStmt.step() ? nearHoleStmt.colFlake(0) : FlakeId();
    nearHoleStmt.reset();
    for (FlakeId id : qAsConst(shown)) {
        if (!(id < below) && !(nearing < id)) {
            *end = below;
            break;
        }
    }
    return out;
}

bool DisChanBuffPriv::bandWaitsForReader(FlakeId key) const
{
    const auto it = bandAsks.constFind(key);
    return it != bandAsks.constEnd() && it->fruitless >= FruitlessPagesBeforeWaiting;
}

namespace {
DisBandState bandStateOf(DisHistoryPageState st)
{
    switch (st) {
    case DisHistoryPageState::Asked:
        return DisBandState::Loading;
    case DisHistoryPageState::Failed:
        return DisBandState::Failed;
    case DisHistoryPageState::Waiting:
        return DisBandState::Waiting;
    case DisHistoryPageState::Unavailable:
        return DisBandState::Unavailable;
    case DisHistoryPageState::NotAsked:
    case DisHistoryPageState::Empty:
    case DisHistoryPageState::ServerAway:
        break;
    }
    return DisBandState::ScrollToLoad;
}

// Whole seconds until a MoxClock time, at least 1.
int secondsUntil(qint64 dueMs)
{
    return int(qMax<qint64>(1, (dueMs - MoxClock::monotonicMs() + 999) / 1000));
}
} // namespace

DisBandState DisChanBuffPriv::bandStateFor(FlakeId key, FlakeId row, bool edge, const DisBuffItem& before,
    const DisBuffItem& first, int* waitS) const
{
    *waitS = 0;
    if (!g_disClient || bandWaitsForReader(key))
        return DisBandState::ScrollToLoad;
    qint64 due = -1;
    DisHistoryPageState st = DisHistoryPageState::NotAsked;
    if (!row.isNull()) {
        st = g_disClient->historyPageState(channel, row, &due);
    } else if (edge || before.kind == DisBuffItem::Stored) {
        // Its row not learned yet: whatever page was asked within its hole.
        const FlakeId above = edge ? FlakeId(0) : before.id;
        // A copy: the row it was last placed above, if any.
        const FlakeId under = first.kind == DisBuffItem::Stored ? first.id : copies.rowOfCopy.value(first.id);
        const FlakeId upTo = under.isNull() ? FlakeId(~quint64(0) >> 1) : under;
        st = g_disClient->historyPageStateWithin(channel, above, upTo, &due);
    }
    // At the top, the channel's newest page while it is owed (a fresh
    // session's) tells as much.
    if (edge && (st == DisHistoryPageState::NotAsked || row.isNull())) {
        qint64 newestDue = -1;
        const DisHistoryPageState newest = g_disClient->historyPageState(channel, FlakeId(), &newestDue);
        if (newest == DisHistoryPageState::Asked || newest == DisHistoryPageState::Failed
            || newest == DisHistoryPageState::Waiting) {
            if (st == DisHistoryPageState::NotAsked || newest == DisHistoryPageState::Asked) {
                st = newest;
                due = newestDue;
            }
        }
    }
    const DisBandState band = bandStateOf(st);
    if (band == DisBandState::Waiting)
        *waitS = due < 0 ? 0 : secondsUntil(due);
    return band;
}

bool DisChanBuffPriv::showBandState(DisBuffGroupWidget* w)
{
    const int g = groupIndexOf(w);
    if (g < 0 || !w->showsBand())
        return false;
    const DisBuffItem& first = groupList[g].first.first;
    DisBuffItem before;
    if (!w->showsEdgeAbove() && !knownBefore(first, &before))
        before = DisBuffItem();
    int waitS = 0;
    const DisBandState st = bandStateFor(first.id, w->bandKey() == first.id ? w->bandRow() : FlakeId(),
        w->showsEdgeAbove(), before, first, &waitS);
    w->setBand(first.id, w->bandKey() == first.id ? w->bandRow() : FlakeId(), st, waitS);
    return st == DisBandState::Waiting;
}

void DisChanBuffPriv::refreshBands()
{
    bool counting = false;
    for (int i = 0; i < view->count(); ++i)
        counting = showBandState(static_cast<DisBuffGroupWidget*>(view->itemAt(i).widget)) || counting;
    tickWaits(counting);
    refreshEmptyNote();
}

void DisChanBuffPriv::tickWaits(bool counting)
{
    if (counting && !waitTick->isActive())
        waitTick->start();
    else if (!counting && waitTick->isActive() && view->count() > 0)
        waitTick->stop();
}

void DisChanBuffPriv::readerMoved()
{
    bandAsks.clear();
    if (!g_disClient)
        return;
    // The client cuts a page's wait only when the service did not ask for
    // it and the reader did not ask it within the last half minute; what a
    // band tells is read afresh, so a band whose reader's wait ran out asks.
    refreshBands();
    if (view->count() == 0) {
        const bool hidden = emptyOverHidden && !emptyPageRow.isNull();
        if (hidden || !channel.isNull())
            g_disClient->askHistoryPageAgain(channel, hidden ? emptyPageRow : FlakeId());
        return;
    }
    for (int i = 0; i < view->count(); ++i) {
        auto* w = static_cast<DisBuffGroupWidget*>(view->itemAt(i).widget);
        if (!w->showsBand() || w->bandState() != DisBandState::Failed)
            continue;
        if (w->bandRow().isNull() && !w->showsEdgeAbove())
            continue; // its page not learned yet
        g_disClient->askHistoryPageAgain(channel, w->bandRow());
    }
}

// The page below the oldest stored row of a log whose stored rows are all
// hidden; null when they are held from the beginning or there are none.
FlakeId DisChanBuffPriv::pageBelowHiddenRows()
{
    FlakeId id, author;
    if (!stepRow(oldestStmt, FlakeId(), &id, &author))
        return FlakeId();
    return endBelow(id);
}

void DisChanBuffPriv::refreshEmptyNote()
{
    QString text;
    bool counting = false;
    if (!channel.isNull() && view->count() == 0 && g_disClient) {
        qint64 due = -1;
        const bool hidden = emptyOverHidden && !emptyPageRow.isNull();
        const DisHistoryPageState st = g_disClient->historyPageState(channel, hidden ? emptyPageRow : FlakeId(), &due);
        const QString wait = DisBuffGroupWidget::waitText(due < 0 ? 0 : secondsUntil(due));
        switch (st) {
        case DisHistoryPageState::Asked:
            text = DisChanBuff::tr("Loading messages…");
            break;
        case DisHistoryPageState::Failed:
            text = DisChanBuff::tr("Messages could not be loaded; asking again in %1, or scroll here to ask now.")
                       .arg(wait);
            counting = true;
            break;
        case DisHistoryPageState::Waiting:
            text = DisChanBuff::tr("Messages could not be loaded; asking again in %1.").arg(wait);
            counting = true;
            break;
        case DisHistoryPageState::Unavailable:
            text = DisChanBuff::tr("Messages here are not available to your accounts.");
            break;
        case DisHistoryPageState::ServerAway:
            text = DisChanBuff::tr("This server is unavailable right now; its messages load once it is back.");
            break;
        case DisHistoryPageState::Empty:
            // As a channel never written in: nothing to tell.
            break;
        case DisHistoryPageState::NotAsked:
            if (hidden)
                text = DisChanBuff::tr("The messages loaded here are all by users you ignore; scroll here to load "
                                       "older ones.");
            break;
        }
    }
    emptyNote->setText(text);
    emptyNote->setVisible(!text.isEmpty());
    if (view->count() == 0) {
        if (counting && !waitTick->isActive())
            waitTick->start();
        else if (!counting)
            waitTick->stop();
    }
}

void DisChanBuff::checkOldestMessage()
{
    // Each hole near the view is asked once per approach: again once it is
    // no longer near, or after a change of what is stored (forgetStoreReads()).
    // A band whose pages in a row brought nothing to show (each moved its
    // row while the group under it stayed) waits for the reader to move;
    // so does an empty log over stored rows all hidden.
    // The client asks no page it already fetches, nor for a channel refused
    // or held.
    FlakeId end;
    QVector<DisChanBuffPriv::NearBand> bands = d->channel.isNull() ? QVector<DisChanBuffPriv::NearBand>()
                                                                   : d->nearBands(&end);
    const bool wasOverHidden = d->emptyOverHidden;
    d->emptyOverHidden = false;
    if (!d->channel.isNull() && d->view->count() == 0 && !d->shortOfSteps) {
        // Whether anything is shown reads under the turn's allowance, as
        // every layout does: a walk over hidden rows that stops short is
        // not known yet, and goes on from where it stopped at the next check.
        bool known = true;
        bool none = false;
        {
            d->openTurn();
            QScopedValueRollback<bool> bound(d->budgeted, true);
            QScopedValueRollback<bool> shortFlag(d->shortOfSteps, false);
            none = d->oldestItem().isNull();
            known = !d->shortOfSteps;
        }
        if (!known) {
            // Until then, as last known.
            d->emptyOverHidden = wasOverHidden;
            d->checkTimer->start();
        } else if (none) {
            d->emptyPageRow = d->pageBelowHiddenRows();
            d->emptyOverHidden = !d->emptyPageRow.isNull();
        }
        if (d->emptyOverHidden)
            bands.append({nullptr, FlakeId(), d->emptyPageRow});
    }
    const QSet<FlakeId> asked = d->askedNear;
    d->askedNear.clear();
    QVector<FlakeId> ask;
    for (const DisChanBuffPriv::NearBand& b : qAsConst(bands)) {
        if (b.edge)
            continue;
        auto it = d->bandAsks.find(b.key);
        if (it == d->bandAsks.end())
            it = d->bandAsks.insert(b.key, {b.row, 0});
        else if (it->row != b.row)
            *it = {b.row, it->fruitless + 1};
        if (it->fruitless < DisChanBuffPriv::FruitlessPagesBeforeWaiting && !ask.contains(b.row))
            ask.append(b.row);
    }
    if (!end.isNull() && !ask.contains(end))
        ask.append(end);
    for (FlakeId row : qAsConst(ask)) {
        d->askedNear.insert(row);
        if (!asked.contains(row))
            emit nearingEndOfAvailableMessagesWithOldestId(row);
    }
    bool counting = false;
    for (const DisChanBuffPriv::NearBand& b : qAsConst(bands)) {
        if (!b.widget)
            continue;
        // Its row learned, its state read by it.
        b.widget->setBand(b.key, b.row, b.widget->bandState(), b.widget->bandWaitS());
        counting = d->showBandState(b.widget) || counting;
    }
    d->tickWaits(counting);
    d->refreshEmptyNote();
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
    const auto& pending = g_disClient->pendingMessages();
    bool any = false;
    bool pendingGone = false;
    for (const DisChange::Item& item : changes.items) {
        if (item.id1 != d->context.channelId)
            continue;
        // A copy's send moved on (failed, checked, named): it shows so.
        // So does a stored row the store changed (a delete a later page
        // undid among them), in place.
        if (item.type == DisChange::MessageChanged) {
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

void DisChanBuffPriv::refreshCopies()
{
    bool any = false;
    refreshWhere([](const DisBuffItem& b) { return b.kind == DisBuffItem::Pending; }, &any);
    if (any)
        queueRelayout();
}

void DisChanBuff::receiveMessageCreated(const FlakeId& messageId, const FlakeId& receivedChanId,
    const FlakeId& authorId, const FlakeId& nonceId)
{
    if (receivedChanId != d->channel || d->channel.isNull())
        return;
    const FlakeId id = messageId;
    // A pending message never moves a stored one.
    const bool pending = g_disClient->pendingMessages().contains(id);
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
