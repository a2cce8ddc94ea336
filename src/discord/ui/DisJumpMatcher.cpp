/*
 * Finds Discord channels for the jump list and paints their rows. A query starts a search in the
 * global thread pool, which reads the database and returns channels with scores; applyResult
 * compares them with the listed rows and reports the changes to the base class. One search runs at
 * a time, and a query that arrives meanwhile waits in pendingQuery. Rows are known by ids that
 * index items, and visible rows also have a listener in visuals, which supplies most of what
 * paintItem draws.
 */
#include "discord/ui/DisJumpMatcher.h"

#include "core/gui/MoxSettings.h"
#include "core/MakeID.h"
#include "core/MoxSql.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisListen.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisPaintUtils.h"
#include "shell/MoxChatWindow.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtCore/QRunnable>
#include <QtCore/QSharedPointer>
#include <QtCore/QThreadPool>
#include <QtGui/QPainter>
#include <QtGui/QRegion>

#include <sqlite3.h>

namespace {

// Recent channels get 10 plus their position, so the first has penalty 10 and the fourth 13.
// Channels found only by name get a flat 500, or 499 when the partner's name matched.
constexpr quint32 RecentBase = 10;
constexpr quint32 ChannelNameMatch = 500;
constexpr quint32 PartnerNameMatch = 499;

MoxJump::Score scoreOf(quint32 penalty)
{
    // One tier for every Discord row: only the penalty orders them.
    MoxJump::Score s;
    s.penalty = penalty;
    s.setVote(4, MoxJump::Vote::For);
    return s;
}

// Without a manager the count is 0, and paintItem draws no badge.
int unreadCountOf(FlakeId channel)
{
    return g_disManager ? g_disManager->channelUnreadCount(channel) : 0;
}

} // namespace

// Runs in a pool thread, so it takes its input as arguments and opens a read-only connection of
// its own. Recent channels are tried first, then the name searches; a channel already found keeps
// its first score. The result is also empty when the database cannot be opened.
DisJumpMatcherImpl::Result DisJumpMatcherImpl::search(const QString& dbPath, const QString& query, FlakeId ownUser,
    const QVector<FlakeId>& recent)
{
    Result result;
    const QString filter = query.toLower();
    sqlite3* db = MoxSql::tryOpenDbReadOnly(dbPath);
    if (!db)
        return result;
    {
        int rc = 0;
        MoxStmt typeOf(db, "select type from any_channel where id = ?", &rc);
        // The participant must differ from the own user, or typing one's own name would match
        // every direct chat.
        MoxStmt dmMatch(db,
            "select null from private_channel, private_channel_participant, user "
            "where private_channel.id = ? and private_channel_participant.channel_id = private_channel.id "
            "and private_channel_participant.user_id != ? and user.id = private_channel_participant.user_id "
            "and instr(lower(user.name), ?)",
            &rc);
        MoxStmt guildMatch(db, "select null from guild_channel where id = ? and instr(lower(name), ?)", &rc);
        if (typeOf.isNull() || dmMatch.isNull() || guildMatch.isNull()) {
            MoxSql::closeDb(db);
            return result;
        }
        for (int i = 0; i < recent.size(); ++i) {
            const FlakeId channel = recent[i];
            // A channel that occurs twice keeps the score of its earlier position, which has the
            // smaller penalty.
            if (result.contains(channel))
                continue;
            typeOf.bind(1, channel);
            const bool known = typeOf.step();
            const int type = known ? typeOf.colInt(0) : 0;
            // Reset before any branch can skip the channel, so the statement is ready for the next
            // id.
            typeOf.reset();
            if (!known)
                continue;
            bool match = false;
            if (type == int(DisChannelType::PrivateOneToOne)) {
                // Without the own user the partner cannot be told apart, so direct chats are left
                // out.
                if (ownUser.isNull())
                    continue;
                dmMatch.bind(1, channel);
                dmMatch.bind(2, ownUser);
                dmMatch.bind(3, filter);
                match = dmMatch.step();
                dmMatch.reset();
            } else if (type == int(DisChannelType::GuildText)) {
                guildMatch.bind(1, channel);
                guildMatch.bind(2, filter);
                match = guildMatch.step();
                guildMatch.reset();
            }
            if (match)
                result.insert(channel, scoreOf(quint32(i) + RecentBase));
        }
        // With an empty query only recent channels can be found.
        if (!filter.isEmpty()) {
            // The limit counts rows before known ones are skipped: if 10 of the 30 are already in
            // the result, 20 are added.
            MoxStmt byName(db, "select id from guild_channel where instr(lower(name), :filter_str) limit 30", &rc);
            if (!byName.isNull()) {
                byName.bind(1, filter);
                while (byName.step()) {
                    const FlakeId id = byName.colFlake(0);
                    if (!result.contains(id))
                        result.insert(id, scoreOf(ChannelNameMatch));
                }
            }
            if (!ownUser.isNull()) {
                MoxStmt byPartner(db,
                    "select any_channel.id from any_channel, user, private_channel_participant "
                    "where any_channel.type = ? and private_channel_participant.channel_id = any_channel.id "
                    "and private_channel_participant.user_id != ? "
                    "and user.id = private_channel_participant.user_id and instr(lower(user.name), ?) "
                    "limit 30",
                    &rc);
                if (!byPartner.isNull()) {
                    byPartner.bind(1, int(DisChannelType::PrivateOneToOne));
                    byPartner.bind(2, ownUser);
                    byPartner.bind(3, filter);
                    while (byPartner.step()) {
                        const FlakeId id = byPartner.colFlake(0);
                        if (!result.contains(id))
                            result.insert(id, scoreOf(PartnerNameMatch));
                    }
                }
            }
        }
    }
    MoxSql::closeDb(db);
    return result;
}

// ---------------------------------------------------------------------------

DisJumpProvider::DisJumpProvider(QObject* parent) : QObject(parent)
{
}

DisJumpProvider::~DisJumpProvider() = default;

MoxJumpMatcher* DisJumpProvider::createJumpMatcher(const MoxJump::MatcherCtorParams& params)
{
    return new DisJumpMatcher(params);
}

// ---------------------------------------------------------------------------

namespace DisJumpMatcherImpl {
// One slot of items. A kind of -1 marks an id not in use, for which channelOfItem returns a null
// channel.
struct Info {
    int kind = -1; // 0 channel
    FlakeId channel;
};
struct Vis_GuildChan {
    DisChannelListener listener;
};
}

// listed maps a channel to its id, items maps the id back, and visuals holds entries for visible
// ids. applyResult has to keep the three in step.
class DisJumpMatcherPriv {
public:
    DisJumpMatcherPriv(DisJumpMatcher* q) : q(q), ids(0, 4294967294u) {}

    void startSearch(const QString& query);
    void applyResult(DisJumpMatcherImpl::Result result);

    DisJumpMatcher* q;
    QPointer<MoxChatWindow> window;
    MakeID ids;
    QVector<DisJumpMatcherImpl::Info> items;
    QHash<FlakeId, MoxJump::ItemId> listed;
    QHash<MoxJump::ItemId, QSharedPointer<DisJumpMatcherImpl::Vis_GuildChan>> visuals;
    MoxBadgePaint::BadgeFontData badgeFont;
    MoxBadgePaint::BadgePaintColors badgeColors;
    FlakeId ownUser;
    QString pendingQuery;
    // A query may be pending even when it is empty.
    bool queryPending = false;
    bool searchRunning = false;
    int searchesStarted = 0;
};

// Copies the path, the recent channels and the user before the job starts, so the worker reads
// neither the managers nor this object for them.
void DisJumpMatcherPriv::startSearch(const QString& query)
{
    searchRunning = true;
    ++searchesStarted;
    const QString dbPath = g_disClient ? g_disClient->dbPath() : QString();
    const QVector<FlakeId> recent = g_disManager ? g_disManager->recentlyUsedChannels() : QVector<FlakeId>();
    const FlakeId own = ownUser;
    QPointer<DisJumpMatcher> guard(q);
    QThreadPool::globalInstance()->start([guard, dbPath, query, own, recent] {
        DisJumpMatcherImpl::Result result;
        // Without a path the empty result is still delivered, because applyResult is what clears
        // searchRunning.
        if (!dbPath.isEmpty())
            result = DisJumpMatcherImpl::search(dbPath, query, own, recent);
        // Queued, so that applyResult runs from the matcher's event loop and not in the worker.
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, result] {
                if (guard)
                    guard->d->applyResult(result);
            },
            Qt::QueuedConnection);
    });
}

// Turns a full result into changes. With A and B listed and a result of B and C, B keeps its id
// and gets its new score, A is removed and its id freed, and C gets an id. The result is taken by
// value because the first loop consumes it.
void DisJumpMatcherPriv::applyResult(DisJumpMatcherImpl::Result result)
{
    searchRunning = false;
    // The next search starts first, but its answer has to come through the event loop, so the rows
    // are updated from this older result in the meantime.
    if (queryPending) {
        queryPending = false;
        startSearch(std::exchange(pendingQuery, QString()));
    }
    MoxJump::ItemList removed;
    MoxJump::MatchList matches;
    for (auto it = listed.begin(); it != listed.end();) {
        const auto found = result.find(it.key());
        if (found != result.end()) {
            matches.append({it.value(), found.value()});
            result.erase(found);
            ++it;
        } else {
            removed.append(it.value());
            // visibleItemsChanged keeps a listener it finds under an id, so one left here would
            // show the old channel if the id were given out again.
            visuals.remove(it.value());
            items[int(it.value())] = DisJumpMatcherImpl::Info();
            ids.DestroyRangeID(it.value(), 1);
            it = listed.erase(it);
        }
    }
    for (auto it = result.cbegin(); it != result.cend(); ++it) {
        uint32_t id = 0;
        // With no id left, the remaining new channels are not listed.
        if (!ids.CreateID(id))
            break;
        // Ids are indexes, so items only grows; a freed slot is reset, not removed.
        if (items.size() <= int(id))
            items.resize(int(id) + 1);
        items[int(id)] = {0, it.key()};
        listed.insert(it.key(), id);
        matches.append({id, it.value()});
    }
    // matches holds kept rows as well as new ones, since a kept row's score may have changed.
    q->updateMatches(removed, matches);
}

DisJumpMatcher::DisJumpMatcher(const MoxJump::MatcherCtorParams& params)
    : MoxJumpMatcher(params), d(new DisJumpMatcherPriv(this))
{
    // In any other kind of window this stays null, and activated() does nothing.
    if (params.context)
        d->window = qobject_cast<MoxChatWindow*>(params.context->window());
    MoxBadgePaint::deriveFontDataFromLargerFont(&d->badgeFont, jumpStyle().font);
    MoxBadgePaint::setColorsFromGlobalTheme(&d->badgeColors);
    if (g_disManager) {
        d->ownUser = g_disManager->activeUserId();
        // Later searches use the new user; the change itself starts none.
        connect(g_disManager, &DisManager::activeUserIdChanged, this,
            [this](const FlakeId& user) { d->ownUser = user; });
    }
}

DisJumpMatcher::~DisJumpMatcher()
{
    delete d;
}

void DisJumpMatcher::setQueryString(const QString& query)
{
    // Only the latest query waits: if ab and then abc arrive during the search for a, abc is
    // searched next and ab never.
    if (d->searchRunning) {
        d->pendingQuery = query;
        d->queryPending = true;
        return;
    }
    d->startSearch(query);
}

int DisJumpMatcher::itemHeight(MoxJump::ItemId)
{
    return jumpStyle().itemHeight;
}

void DisJumpMatcher::activated(MoxJump::ItemId item, const MoxJump::ActivationOpts&)
{
    const FlakeId channel = channelOfItem(item);
    if (channel.isNull() || !d->window)
        return;
    d->window->openTabWithNavLoc(MoxNavLoc::discordChannel(channel));
}

// Null for an id beyond items and for a freed slot; callers use this to test for a live row.
FlakeId DisJumpMatcher::channelOfItem(MoxJump::ItemId item) const
{
    if (int(item) >= d->items.size() || d->items[int(item)].kind != 0)
        return FlakeId();
    return d->items[int(item)].channel;
}

int DisJumpMatcher::searchesStarted() const
{
    return d->searchesStarted;
}

bool DisJumpMatcher::searchRunning() const
{
    return d->searchRunning;
}

// Listeners are kept just for rows in view. Those out of view are dropped first, and rows that
// stay keep theirs instead of being set up again.
void DisJumpMatcher::visibleItemsChanged(const QVarLengthArray<unsigned int, 32>& items)
{
    for (auto it = d->visuals.begin(); it != d->visuals.end();) {
        if (std::find(items.begin(), items.end(), it.key()) == items.end())
            it = d->visuals.erase(it);
        else
            ++it;
    }
    const int imageSize = defaultDecorationSize().height();
    for (const unsigned int id : items) {
        const FlakeId channel = channelOfItem(id);
        if (channel.isNull() || d->visuals.contains(id))
            continue;
        QSharedPointer<DisJumpMatcherImpl::Vis_GuildChan> vis(new DisJumpMatcherImpl::Vis_GuildChan);
        DisListen::ChannelParams p;
        p.ownUserId = d->ownUser;
        p.channelId = channel;
        p.imageSize = imageSize;
        p.props = DisListen::ChannelProps::All;
        // Set before the connection is made, so signals sent during setParams cause no repaint.
        // The connection ends with the listener when visuals drops it.
        vis->listener.setParams(p);
        connect(&vis->listener, &DisChannelListener::propertiesChanged, this,
            [this, id] { invalidateItem(id, QRect()); });
        d->visuals.insert(id, vis);
    }
}

// Draws from left to right, moving the left edge of contents past each piece. A row without a
// listener gets its background only.
void DisJumpMatcher::paintItem(QPainter* painter, const QRegion& region, MoxJump::ItemId item,
    const MoxJump::PaintOptions& options)
{
    drawBackground(painter, options);
    const QPalette& pal = jumpStyle().palette;
    const QPalette::ColorRole role = options.selected ? QPalette::HighlightedText : QPalette::Text;
    const QColor primary = pal.color(QPalette::Current, role);
    const QColor secondary = pal.color(QPalette::Disabled, role);
    const auto vis = d->visuals.value(item);
    if (channelOfItem(item).isNull() || !vis)
        return;
    const DisChannelListener& l = vis->listener;
    painter->setPen(primary);
    painter->setBrush(Qt::NoBrush);
    painter->setFont(jumpStyle().font);

    const SharedImage image = l.channelImage();
    if (!image.isNull() && region.intersects(decorationRect(options)))
        drawDecoration(painter, image.pixmap(), options);

    QRect contents = contentsRect(options);
    if (!region.intersects(contents))
        return;
    const int flags = Qt::AlignVCenter | Qt::TextSingleLine;
    const FlakeId partner = l.otherUserId();
    if (!partner.isNull()) {
        const DisUserStatusCode status = DisCache::userStatusCode(partner);
        if (int(status) != 0) {
            QRect circle;
            // With a left edge of 100 the circle spans 99 to 103, and the name starts at 108.
            circle.setCoords(contents.left() - 1, contents.top(), contents.left() + 3, contents.bottom());
            DisPaintUtils::drawUserStatusCircle(painter, circle, status);
            contents.setLeft(circle.right() + 5);
        }
    }
    QRect bounds;
    painter->drawText(contents, flags | Qt::AlignLeft, l.channelName(), &bounds);
    // QRect::right() is the last column inside the rectangle, so the free space begins one
    // further.
    contents.setLeft(bounds.right() + 1);

    if (l.channelType() == int(DisChannelType::PrivateOneToOne)) {
        if (!partner.isNull() && g_preferences && g_preferences->display_discriminator) {
            const QString discrim = DisCache::userDiscrimWithHash(partner);
            if (!discrim.isEmpty()) {
                contents.setLeft(contents.left() + 5);
                painter->setPen(secondary);
                painter->drawText(contents, flags | Qt::AlignLeft, discrim, &bounds);
                contents.setLeft(bounds.right() + 1);
            }
        }
        painter->setPen(secondary);
        painter->drawText(contents, flags | Qt::AlignRight, QStringLiteral("Direct Message"));
    } else if (l.channelType() == int(DisChannelType::GuildText)) {
        painter->setPen(secondary);
        painter->drawText(contents, flags | Qt::AlignRight,
            DisCache::guildName(DisCache::guildIdOfChannel(channelOfItem(item))));
    }
    const int unread = unreadCountOf(channelOfItem(item));
    if (unread > 0) {
        // The right-aligned text did not move the left edge, so the badge follows the name or
        // discriminator with a gap of 7.
        contents.setLeft(contents.left() + 7);
        MoxBadgePaint::paintNumberBadge(&d->badgeFont, &d->badgeColors, painter, contents, Qt::AlignLeft, unread,
            false);
    }
}
